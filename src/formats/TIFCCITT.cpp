#include "TIFCCITT.h"
#include "TIFFaxCodes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int kEntries = 116;
constexpr int kEntryEol = 104;
// How the lookup tables tell the special codes from runs (at most 2560).
constexpr int kRunValueMaxRun = 2560;
constexpr int kRunValueSkipped = 4094;
constexpr int kRunValueEol = 4095;
constexpr int kEntryFillEol = 108; // 108..115: 1..8 zero fill bits, then EOL
constexpr int kRunEol = -3;
constexpr int kRunSkipped = -1;

struct TRunEntry {
    uint8_t Length;
    uint32_t Bits;
    int32_t Run;
};

// The run codes are decoded by looking up the next 13 bits; only an EOL with
// more than one fill bit is longer, and it is recognised by its leading zeros.
constexpr int kRunLookupBits = 13;
// Every mode code fits in 12 bits.
constexpr int kModeLookupBits = 12;

enum TMode : uint8_t { mdSkipZeros, mdPass, mdHorizontal, mdV_3, mdV_2, mdV_1, mdV0, mdV1, mdV2, mdV3, mdUncompressed,
                       mdUncompressed12, mdEol };

struct TTables {
    std::array<TRunEntry, kEntries> Runs[2]; // [0] black, [1] white
    // What the next 13 bits start with, for each colour: the code's length in
    // the low 4 bits, above them its run (0..2560) or kRunValueSkipped or
    // kRunValueEol; 0 when no code of at most 13 bits matches.
    std::array<uint16_t, 1 << kRunLookupBits> RunLookup[2];
    std::array<uint8_t, 1 << kModeLookupBits> ModeLookup;  // mode table entry, its code length above bit 4

    TTables() {
        for (int colour = 0; colour < 2; ++colour) {
            const TFaxCode* own = colour ? kFaxWhiteCodes : kFaxBlackCodes;
            auto& runs = Runs[colour];
            for (int i = 0; i < 64; ++i) runs[i] = {own[i].Length, own[i].Bits, i};
            for (int i = 64; i < 91; ++i) runs[i] = {own[i].Length, own[i].Bits, (i - 63) * 64};
            for (int i = 0; i < 13; ++i) runs[91 + i] = {kFaxExtendedCodes[i].Length, kFaxExtendedCodes[i].Bits, 1792 + i * 64};
            runs[kEntryEol] = {12, 0x001, kRunEol};
            runs[105] = {9, 0x001, kRunSkipped};
            runs[106] = {10, 0x001, kRunSkipped};
            runs[107] = {11, 0x001, kRunSkipped};
            for (int fill = 1; fill <= 8; ++fill) runs[kEntryFillEol - 1 + fill] = {uint8_t(12 + fill), 0x001, kRunEol};

            // Entry order decides between codes that share a prefix: the first one wins.
            std::array<uint8_t, 1 << kRunLookupBits> first{};
            for (int e = 0; e < kEntries; ++e) {
                const int length = runs[e].Length;
                if (length > kRunLookupBits) continue;
                const uint32_t from = runs[e].Bits << (kRunLookupBits - length);
                const uint32_t count = 1u << (kRunLookupBits - length);
                for (uint32_t k = 0; k < count; ++k)
                    if (!first[from + k]) first[from + k] = uint8_t(e + 1);
            }
            for (size_t i = 0; i < first.size(); ++i) {
                if (!first[i]) {
                    RunLookup[colour][i] = 0;
                    continue;
                }
                const TRunEntry& r = runs[first[i] - 1];
                const int value = r.Run == kRunEol ? kRunValueEol : r.Run == kRunSkipped ? kRunValueSkipped : r.Run;
                RunLookup[colour][i] = uint16_t(value << 4 | r.Length);
            }
        }
        // In TMode's order: twelve zeros, the mode codes, the two extension
        // codes into uncompressed mode, EOL.
        const TFaxCode modes[13] = {{12, 0x000},     kFaxPass,        kFaxHorizontal,  kFaxVertical[0], kFaxVertical[1],
                                    kFaxVertical[2], kFaxVertical[3], kFaxVertical[4], kFaxVertical[5], kFaxVertical[6],
                                    {10, 0x0F},      {12, 0x00F},     kFaxEol};
        ModeLookup.fill(0xFF);
        for (int e = 0; e < 13; ++e) {
            const uint32_t first = uint32_t(modes[e].Bits) << (kModeLookupBits - modes[e].Length);
            const uint32_t count = 1u << (kModeLookupBits - modes[e].Length);
            for (uint32_t k = 0; k < count; ++k)
                if (ModeLookup[first + k] == 0xFF) ModeLookup[first + k] = uint8_t(e);
        }
        // No mode code matches: twelve bits are skipped, as for twelve zeros.
        for (auto& m : ModeLookup) {
            if (m == 0xFF) m = mdSkipZeros;
            m = uint8_t(modes[m].Length << 4 | m);
        }
    }
};

const TTables& Tables() {
    static const TTables tables;
    return tables;
}

#define FAX_INLINE inline __attribute__((always_inline))
// Codes a page hardly ever holds: kept out of the decoding loops, which call
// them with copies of their reader and row (see DecodeRow2D).
#define FAX_RARE __attribute__((noinline, cold))

// Reads the strip's bits from a 64-bit register refilled a word at a time;
// bits past the data read as zeros. The decoding loops keep it in locals, so
// that the register stays in a machine register.
struct TBitReader {
    const uint8_t* Next; // the next byte to load
    const uint8_t* End;
    uint64_t Acc;        // the next Avail bits from bit 63 down; below them zeros or the bits that follow
    int Avail;
    bool LsbFirst;
    int64_t Pos;         // bits taken
    int64_t Bits;

    TBitReader(const uint8_t* data, int32_t bytes, bool lsbFirst, int64_t pos) {
        const int64_t n = bytes > 0 ? bytes : 0;
        End = data + n;
        Bits = n * 8;
        LsbFirst = lsbFirst;
        Pos = pos < 0 ? 0 : pos;
        Acc = 0;
        Avail = 0;
        Next = data + std::min<int64_t>(Pos >> 3, n);
        Refill();
        if (Pos < Bits) {
            const int bit = int(Pos & 7);
            Acc <<= bit;
            Avail -= bit;
        }
    }
    bool AtEnd() const { return Pos >= Bits; }
    // The next 32 bits, the first of them in bit 31.
    FAX_INLINE uint32_t Peek() {
        if (Avail < 32) Refill();
        return uint32_t(Acc >> 32);
    }
    // N is at most 32, and a Peek came since the last Skip.
    FAX_INLINE void Skip(int n) {
        Pos += n;
        Acc <<= n;
        Avail -= n;
    }

    static uint64_t ReverseEachByte(uint64_t w) {
        w = ((w >> 1) & 0x5555555555555555ull) | ((w & 0x5555555555555555ull) << 1);
        w = ((w >> 2) & 0x3333333333333333ull) | ((w & 0x3333333333333333ull) << 2);
        return ((w >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((w & 0x0F0F0F0F0F0F0F0Full) << 4);
    }
    FAX_INLINE void Refill() {
        if (End - Next >= 8) {
            // A whole word: the bytes beyond the ones taken are loaded again next time.
            uint64_t word;
            std::memcpy(&word, Next, 8);
            word = __builtin_bswap64(word);
            if (LsbFirst) word = ReverseEachByte(word);
            Acc |= word >> Avail;
            const int bytes = (63 - Avail) >> 3;
            Next += bytes;
            Avail += bytes * 8;
        } else {
            RefillTail();
        }
    }
    // The last bytes one at a time; once they are all in, the zeros after
    // them count as loaded, so that Avail never runs short.
    void RefillTail() {
        while (Avail <= 56 && Next < End) {
            uint64_t byte = *Next++;
            if (LsbFirst) byte = ReverseEachByte(byte) & 0xFF;
            Acc |= byte << (56 - Avail);
            Avail += 8;
        }
        if (Next == End) Avail = 64;
    }
};

inline int LeadingZeros(uint32_t v) { return v ? __builtin_clz(v) : 32; }

// The code of the colour that starts the next bits: its run, kRunValueEol or
// kRunValueSkipped, or -1 when none does. Length gives the bits it takes.
FAX_INLINE int LookupRun(const TTables& t, int white, uint32_t bits, int& length) {
    const int e = t.RunLookup[white][bits >> (32 - kRunLookupBits)];
    if (e) {
        length = e & 15;
        return e >> 4;
    }
    // Thirteen zeros: an EOL behind more fill bits than the 13-bit codes show.
    const int zeros = LeadingZeros(bits);
    if (zeros >= 13 && zeros < 32) {
        length = zeros + 1;
        return kRunValueEol;
    }
    return -1;
}

// A row under construction, kept as the pixels where its colour changes
// (white before pixel 0). Runs are given left to right, each starting where
// the one before ended, so the changes rise and stay below the width. Empty
// runs change nothing. The list is made big enough beforehand (RowRoom).
struct TRowChanges {
    int* Out;
    int Count;
    int End;
    bool White;

    explicit TRowChanges(int* out) : Out(out), Count(0), End(0), White(true) {}
    FAX_INLINE void Run(int from, int to, bool white) {
        if (from >= to) return;
        if (white != White) {
            Out[Count++] = from;
            White = white;
        }
        End = to;
    }
    // What follows the last run is paper.
    void Finish(int width) {
        if (!White && End < width) Out[Count++] = End;
    }
};

// Makes room in a change list for the changes of a row decoded from the
// data, and for the three end marks it gets as the next row's reference
// line. The changes are distinct pixels; and each comes from a code that
// starts inside the data (every code is at least a bit long and gives at
// most two), or is the last one, or the one that fills the row when the
// data ends or an EOL comes. A wide row of little data needs little room.
void RowRoom(std::vector<int>& list, int width, int32_t dataBytes) {
    const int64_t codes = int64_t(dataBytes > 0 ? dataBytes : 0) * 8;
    const size_t need = size_t(std::min<int64_t>(width, 2 * codes + 4)) + 8;
    if (list.size() < need) list.resize(need);
}

// Writes where the colour of a line changes, from white before pixel 0, and
// gives how many there are. A word of 64 pixels at a time: the changes are
// the bits where a pixel differs from the one before it.
// The list grows as needed and keeps room for three more entries after it.
int ListChanges(const uint8_t* line, int width, std::vector<int>& list) {
    int n = 0;
    int* out = list.data();
    uint64_t before = 1; // the white pixel in front of the line
    const int bytes = (width + 7) >> 3;
    for (int byte = 0; byte < bytes; byte += 8) {
        uint64_t word = 0;
        if (byte + 8 <= bytes) {
            std::memcpy(&word, line + byte, 8);
            word = __builtin_bswap64(word);
        } else {
            for (int i = 0; i < 8; ++i) word = (word << 8) | (byte + i < bytes ? line[byte + i] : 0);
        }
        uint64_t flips = word ^ ((word >> 1) | (before << 63));
        before = word & 1;
        const int base = byte << 3;
        // Pixels past the width are not part of the line.
        if (width - base < 64) flips &= ~(~uint64_t(0) >> (width - base));
        if (size_t(n) + 64 + 4 > list.size()) {
            list.resize(list.size() * 2 + 64 + 4);
            out = list.data();
        }
        while (flips) {
            const int z = __builtin_clzll(flips);
            out[n++] = base + z;
            flips ^= (uint64_t(1) << 63) >> z;
        }
    }
    return n;
}

// Draws a row from its changes: Invert 0 gives 1 for white, 0xFF gives 0.
// With KeepTail the bits after the last pixel stay as they are, otherwise
// they become 0 (Invert 0) or 1.
//
// Each change flips its pixel and every one after it in its 64-pixel word;
// whether the words after it are flipped too is the parity of the changes
// so far, which the word's last bit carries (every flip reaches it). No
// branch depends on where the changes fall.
void DrawChanges(uint8_t* row, const int* changes, int count, int width, uint8_t invert, bool keepTail,
                 std::vector<uint64_t>& scratch) {
    const size_t words = size_t(width + 63) >> 6;
    if (scratch.size() < words + 1) scratch.resize(words + 1);
    uint64_t* w = scratch.data();
    std::memset(w, 0, words * 8);
    for (int i = 0; i < count; ++i) {
        const int c = changes[i];
        w[c >> 6] ^= ~uint64_t(0) >> (c & 63);
    }
    const int full = width >> 3;
    const int bytes = (width + 7) >> 3;
    uint64_t state = invert ? 0 : ~uint64_t(0);
    int byte = 0;
    for (size_t i = 0; byte + 8 <= full; ++i, byte += 8) {
        const uint64_t word = w[i] ^ state;
        state ^= -(w[i] & 1);
        const uint64_t bits = __builtin_bswap64(word);
        std::memcpy(row + byte, &bits, 8);
    }
    if (byte < bytes) {
        const uint64_t word = w[size_t(byte) >> 3] ^ state;
        for (int i = 0; byte + i < bytes; ++i) {
            const uint8_t b = uint8_t(word >> (56 - 8 * i));
            if (byte + i < full) {
                row[byte + i] = b;
            } else {
                const uint8_t mask = uint8_t(0xFF << (8 - (width & 7)));
                const uint8_t tail = keepTail ? row[byte + i] : invert;
                row[byte + i] = uint8_t((tail & ~mask) | (b & mask));
            }
        }
    }
}

void DecodeRow1D(const TTables& t, TBitReader& in, TRowChanges& out, int width) {
    const int64_t start = in.Pos;
    int done = 0;
    int white = 1;
    bool pending = false;
    while (done < width || pending) {
        // The strip ended inside the row: what is left of it is paper.
        if (in.AtEnd()) break;
        int length = 0;
        const int64_t codeStart = in.Pos;
        const int run = LookupRun(t, white, in.Peek(), length);
        if (run < 0) {
            // No code starts here; step over one bit so the caller always progresses.
            in.Skip(1);
            break;
        }
        in.Skip(length);
        if (run == kRunValueEol) {
            if (codeStart != start) break;
        } else if (run != kRunValueSkipped && run > 0) {
            const int end = run < width - done ? done + run : width;
            out.Run(done, end, white != 0);
            done = end;
        }
        // Only the terminating codes (runs below 64) end a run.
        if (run < 64) {
            pending = false;
            white ^= 1;
        } else {
            pending = true;
        }
    }
}

// A run of one colour in horizontal mode: make-up codes up to a terminating
// code. False when an EOL, a skipped code or no code stood among them.
FAX_INLINE bool ReadHorizontalRun(const TTables& t, TBitReader& in, int white, int& run) {
    run = 0;
    for (;;) {
        if (in.AtEnd()) return false;
        int length = 0;
        const int r = LookupRun(t, white, in.Peek(), length);
        if (r < 0) return false;
        in.Skip(length);
        if (r > kRunValueMaxRun) return false;
        run += r;
        if (r < 64) return true;
        if (run > (1 << 24)) return false; // more make-up than any row can use
    }
}

// Uncompressed mode from pixel From on: each group of up to five whites ends
// in a black, or in the exit code, which gives the colour current after it.
// Gives the pixel where the row goes on (Width when the mode ended the row).
FAX_RARE int DecodeUncompressed(TBitReader& in, TRowChanges& out, int from, int width, bool& white) {
    int a0 = from;
    bool leave = false;
    while (!leave && a0 < width) {
        if (in.AtEnd()) break;
        const int n1 = LeadingZeros(in.Peek()) + 1;
        if (n1 > 11) {
            // No 1 bit where one must come: give up the rest of the row.
            out.Run(a0, width, true);
            in.Skip(11);
            return width;
        }
        in.Skip(n1);
        int whites;
        if (n1 <= 5) {
            whites = n1 - 1;
        } else if (n1 == 6) {
            whites = 5;
        } else {
            whites = n1 - 7;
            leave = true;
        }
        const int end = whites < width - a0 ? a0 + whites : width;
        out.Run(a0, end, true);
        a0 = end;
        if (n1 <= 5 && a0 < width) {
            out.Run(a0, a0 + 1, false);
            ++a0;
        }
        if (leave) {
            // Past the end the bit reads as 0: white.
            white = !(in.Peek() >> 31);
            in.Skip(1);
        }
    }
    return a0;
}

// An EOL read at CodeStart. At the start of the row it is the row's own, and
// its tag bit says whether a one-dimensionally coded row follows; inside the
// row it ends the row in the current colour and is left for the next row to
// read. Gives the pixel where the row goes on (A0 when a two-dimensionally
// coded row follows).
FAX_RARE int DecodeAtEol(const TTables& t, TBitReader& in, TRowChanges& out, bool rowStart, int64_t codeStart,
                           int from, int width, bool white, int a0) {
    if (!rowStart) {
        out.Run(from, width, white);
        in.Pos = codeStart;
        return width;
    }
    // Past the end the tag bit reads as 0: two-dimensional.
    const bool oneDimensional = in.Peek() >> 31;
    in.Skip(1);
    if (!oneDimensional) return a0;
    DecodeRow1D(t, in, out, width);
    return width;
}

// One two-dimensionally coded row against the reference line given by its
// changes (Changes[Count..Count+2] are set to Width here, so that b1 and b2
// always exist). Writes the row's changes to Out; gives the bit position
// after the row and the number of changes in OutCount.
int64_t DecodeRow2D(const TTables& t, const uint8_t* data, int32_t dataBytes, bool lsbFirst, int64_t bitPos, int width,
                 int* changes, int count, int* rowOut, int& outCount) {
    TBitReader in(data, dataBytes, lsbFirst, bitPos);
    const int64_t start = in.Pos;
    changes[count] = changes[count + 1] = changes[count + 2] = width;
    TRowChanges out(rowOut);

    int a0 = -1;
    bool white = true;
    int k = 0;
    // b1 is the first change right of a0 to the colour that is not the current
    // one. Vertical modes may put a0 left of the change last looked at.
    auto findB1 = [&]() {
        while (k > 0 && changes[k - 1] > a0) --k;
        while (changes[k] <= a0) ++k;
        if ((k & 1) != (white ? 0 : 1)) ++k;
        return changes[k];
    };

    while (a0 < width) {
        const int from = a0 < 0 ? 0 : a0;
        const uint32_t bits = in.Peek();
        const int entry = t.ModeLookup[bits >> (32 - kModeLookupBits)];
        int mode = entry & 15;
        int length = entry >> 4;
        if (mode == mdV0) {
            // The commonest code by far: a1 = b1.
            in.Skip(1);
            int a1 = findB1();
            if (a1 < from) a1 = from;
            if (a1 > width) a1 = width;
            out.Run(from, a1, white);
            white = !white;
            a0 = a1;
            continue;
        }
        if (mode == mdSkipZeros) {
            // Past the end of the strip every bit reads as zero: what is left of the row is paper.
            if (in.AtEnd()) {
                out.Run(from, width, true);
                break;
            }
            // Zero fill bits in front of an EOL make it longer than twelve bits.
            const int zeros = LeadingZeros(bits);
            if (zeros >= 11 && zeros < 32) {
                mode = mdEol;
                length = zeros + 1;
            }
        }
        const int64_t codeStart = in.Pos;
        in.Skip(length);
        switch (mode) {
        case mdPass: {
            findB1();
            const int b2 = changes[k + 1];
            out.Run(from, b2, white);
            a0 = b2;
            break;
        }
        case mdHorizontal: {
            int run1 = 0, run2 = 0;
            if (!ReadHorizontalRun(t, in, white, run1) || !ReadHorizontalRun(t, in, !white, run2)) break;
            const int mid = run1 < width - from ? from + run1 : width;
            const int end = run2 < width - mid ? mid + run2 : width;
            out.Run(from, mid, white);
            out.Run(mid, end, !white);
            a0 = end;
            break;
        }
        case mdV_3: case mdV_2: case mdV_1: case mdV1: case mdV2: case mdV3: {
            int a1 = findB1() + (mode - mdV0);
            // A damaged row may point left of a0: the row does not go back.
            if (a1 < from) a1 = from;
            if (a1 > width) a1 = width;
            out.Run(from, a1, white);
            white = !white;
            a0 = a1;
            break;
        }
        case mdUncompressed:
        case mdUncompressed12:
        case mdEol: {
            // The rare codes work on copies of the reader and the row: were
            // their own addresses taken, the loop could no longer keep them
            // in registers.
            TBitReader rareIn = in;
            TRowChanges rareOut = out;
            if (mode == mdEol)
                a0 = DecodeAtEol(t, rareIn, rareOut, codeStart == start, codeStart, from, width, white, a0);
            else
                a0 = DecodeUncompressed(rareIn, rareOut, from, width, white);
            in = rareIn;
            out = rareOut;
            break;
        }
        default: // twelve zero bits: nothing
            break;
        }
    }
    out.Finish(width);
    outCount = out.Count;
    return in.Pos;
}

// The public decoders keep their working lists between calls, per thread.
struct TScratch {
    std::vector<int> Reference, Row;
    std::vector<uint64_t> Words;
    // The last row FaxDecode2D made, as bits and as its changes: usually the
    // reference line of the next call, whose changes need not be found again.
    std::vector<uint8_t> Bits;
    int Count = -1;
    int Width = -1;
};

TScratch& Scratch() {
    thread_local TScratch scratch;
    return scratch;
}

} // namespace

int64_t FaxDecode1D(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int32_t Width, int32_t FillOrder,
                    int64_t BitPos) {
    const int width = Width > 0 ? Width : 0;
    TScratch& s = Scratch();
    RowRoom(s.Row, width, DataBytes);
    TRowChanges out(s.Row.data());
    TBitReader in(Data, DataBytes, FillOrder == 2, BitPos);
    DecodeRow1D(Tables(), in, out, width);
    out.Finish(width);
    DrawChanges(Row, out.Out, out.Count, width, 0, true, s.Words);
    return in.Pos;
}

int32_t FaxDecodeMH(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int32_t Width, int32_t FillOrder) {
    const int64_t bits = FaxDecode1D(Row, Data, DataBytes, Width, FillOrder, 0);
    const int64_t bytes = (bits + 7) / 8;
    return int32_t(bytes < DataBytes ? bytes : (DataBytes > 0 ? DataBytes : 0));
}

int64_t FaxDecode2D(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int32_t Width, int32_t FillOrder,
                    int64_t BitPos, uint8_t* RefLine) {
    const int width = Width > 0 ? Width : 0;
    TScratch& s = Scratch();
    const size_t rowBytes = size_t((width + 7) / 8);
    RowRoom(s.Row, width, DataBytes);
    int n = s.Count;
    if (n < 0 || s.Width != width || s.Bits.size() < rowBytes ||
        (rowBytes && std::memcmp(s.Bits.data(), RefLine, rowBytes) != 0))
        n = ListChanges(RefLine, width, s.Reference);
    if (s.Reference.size() < size_t(n) + 3) s.Reference.resize(size_t(n) + 3);
    int count = 0;
    const int64_t pos = DecodeRow2D(Tables(), Data, DataBytes, FillOrder == 2, BitPos, width, s.Reference.data(), n,
                                 s.Row.data(), count);
    DrawChanges(Row, s.Row.data(), count, width, 0, true, s.Words);
    if (rowBytes) {
        std::memcpy(RefLine, Row, rowBytes);
        if (s.Bits.size() < rowBytes) s.Bits.resize(rowBytes);
        std::memcpy(s.Bits.data(), Row, rowBytes);
    }
    std::swap(s.Reference, s.Row);
    s.Count = count;
    s.Width = width;
    return pos;
}

TFaxStripDecoder::TFaxStripDecoder(int32_t Width, int32_t FillOrder, bool Invert)
    : FWidth(Width > 0 ? Width : 0), FLsbFirst(FillOrder == 2), FInvert(Invert ? 0xFF : 0) {
    Restart();
}

void TFaxStripDecoder::Restart() {
    FCount = 0;
    // The end marks of the white line.
    if (FReference.size() < 3) FReference.resize(3);
}

int32_t TFaxStripDecoder::DecodeMH(uint8_t* Row, const uint8_t* Data, int32_t DataBytes) {
    RowRoom(FRow, FWidth, DataBytes);
    TRowChanges out(FRow.data());
    TBitReader in(Data, DataBytes, FLsbFirst, 0);
    DecodeRow1D(Tables(), in, out, FWidth);
    out.Finish(FWidth);
    DrawChanges(Row, out.Out, out.Count, FWidth, FInvert, false, FWords);
    const int64_t bytes = (in.Pos + 7) / 8;
    return int32_t(bytes < DataBytes ? bytes : (DataBytes > 0 ? DataBytes : 0));
}

int64_t TFaxStripDecoder::Decode1D(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int64_t BitPos) {
    RowRoom(FRow, FWidth, DataBytes);
    TRowChanges out(FRow.data());
    TBitReader in(Data, DataBytes, FLsbFirst, BitPos);
    DecodeRow1D(Tables(), in, out, FWidth);
    out.Finish(FWidth);
    DrawChanges(Row, out.Out, out.Count, FWidth, FInvert, false, FWords);
    return in.Pos;
}

int64_t TFaxStripDecoder::Decode2D(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int64_t BitPos) {
    RowRoom(FRow, FWidth, DataBytes);
    int count = 0;
    const int64_t pos =
        DecodeRow2D(Tables(), Data, DataBytes, FLsbFirst, BitPos, FWidth, FReference.data(), FCount, FRow.data(), count);
    DrawChanges(Row, FRow.data(), count, FWidth, FInvert, false, FWords);
    std::swap(FReference, FRow);
    FCount = count;
    return pos;
}
