#include "TIFCCITT.h"

#include <array>
#include <cstring>

namespace {

struct TCode {
    uint8_t Length;
    uint16_t Bits;
};

// Terminating codes for runs 0..63, then make-up codes for 64..1728.
constexpr TCode kWhiteCodes[91] = {
    {8, 0x35}, {6, 0x07}, {4, 0x07}, {4, 0x08}, {4, 0x0B}, {4, 0x0C}, {4, 0x0E}, {4, 0x0F},
    {5, 0x13}, {5, 0x14}, {5, 0x07}, {5, 0x08}, {6, 0x08}, {6, 0x03}, {6, 0x34}, {6, 0x35},
    {6, 0x2A}, {6, 0x2B}, {7, 0x27}, {7, 0x0C}, {7, 0x08}, {7, 0x17}, {7, 0x03}, {7, 0x04},
    {7, 0x28}, {7, 0x2B}, {7, 0x13}, {7, 0x24}, {7, 0x18}, {8, 0x02}, {8, 0x03}, {8, 0x1A},
    {8, 0x1B}, {8, 0x12}, {8, 0x13}, {8, 0x14}, {8, 0x15}, {8, 0x16}, {8, 0x17}, {8, 0x28},
    {8, 0x29}, {8, 0x2A}, {8, 0x2B}, {8, 0x2C}, {8, 0x2D}, {8, 0x04}, {8, 0x05}, {8, 0x0A},
    {8, 0x0B}, {8, 0x52}, {8, 0x53}, {8, 0x54}, {8, 0x55}, {8, 0x24}, {8, 0x25}, {8, 0x58},
    {8, 0x59}, {8, 0x5A}, {8, 0x5B}, {8, 0x4A}, {8, 0x4B}, {8, 0x32}, {8, 0x33}, {8, 0x34},
    // 64 .. 1728
    {5, 0x1B}, {5, 0x12}, {6, 0x17}, {7, 0x37}, {8, 0x36}, {8, 0x37}, {8, 0x64}, {8, 0x65},
    {8, 0x68}, {8, 0x67}, {9, 0xCC}, {9, 0xCD}, {9, 0xD2}, {9, 0xD3}, {9, 0xD4}, {9, 0xD5},
    {9, 0xD6}, {9, 0xD7}, {9, 0xD8}, {9, 0xD9}, {9, 0xDA}, {9, 0xDB}, {9, 0x98}, {9, 0x99},
    {9, 0x9A}, {6, 0x18}, {9, 0x9B}};

constexpr TCode kBlackCodes[91] = {
    {10, 0x37}, {3, 0x02}, {2, 0x03}, {2, 0x02}, {3, 0x03}, {4, 0x03}, {4, 0x02}, {5, 0x03},
    {6, 0x05}, {6, 0x04}, {7, 0x04}, {7, 0x05}, {7, 0x07}, {8, 0x04}, {8, 0x07}, {9, 0x18},
    {10, 0x17}, {10, 0x18}, {10, 0x08}, {11, 0x67}, {11, 0x68}, {11, 0x6C}, {11, 0x37}, {11, 0x28},
    {11, 0x17}, {11, 0x18}, {12, 0xCA}, {12, 0xCB}, {12, 0xCC}, {12, 0xCD}, {12, 0x68}, {12, 0x69},
    {12, 0x6A}, {12, 0x6B}, {12, 0xD2}, {12, 0xD3}, {12, 0xD4}, {12, 0xD5}, {12, 0xD6}, {12, 0xD7},
    {12, 0x6C}, {12, 0x6D}, {12, 0xDA}, {12, 0xDB}, {12, 0x54}, {12, 0x55}, {12, 0x56}, {12, 0x57},
    {12, 0x64}, {12, 0x65}, {12, 0x52}, {12, 0x53}, {12, 0x24}, {12, 0x37}, {12, 0x38}, {12, 0x27},
    {12, 0x28}, {12, 0x58}, {12, 0x59}, {12, 0x2B}, {12, 0x2C}, {12, 0x5A}, {12, 0x66}, {12, 0x67},
    // 64 .. 1728
    {10, 0x0F}, {12, 0xC8}, {12, 0xC9}, {12, 0x5B}, {12, 0x33}, {12, 0x34}, {12, 0x35}, {13, 0x6C},
    {13, 0x6D}, {13, 0x4A}, {13, 0x4B}, {13, 0x4C}, {13, 0x4D}, {13, 0x72}, {13, 0x73}, {13, 0x74},
    {13, 0x75}, {13, 0x76}, {13, 0x77}, {13, 0x52}, {13, 0x53}, {13, 0x54}, {13, 0x55}, {13, 0x5A},
    {13, 0x5B}, {13, 0x64}, {13, 0x65}};

// Make-up codes for 1792..2560, shared by both colours.
constexpr TCode kExtendedCodes[13] = {{11, 0x08}, {11, 0x0C}, {11, 0x0D}, {12, 0x12}, {12, 0x13},
                                      {12, 0x14}, {12, 0x15}, {12, 0x16}, {12, 0x17}, {12, 0x1C},
                                      {12, 0x1D}, {12, 0x1E}, {12, 0x1F}};

constexpr int kEntries = 116;
constexpr int kEntryEol = 104;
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
    std::array<uint8_t, 1 << kRunLookupBits> RunLookup[2]; // entry + 1, 0 when no code of at most 13 bits matches
    std::array<uint8_t, 1 << kModeLookupBits> ModeLookup;  // mode table entry

    TTables() {
        for (int colour = 0; colour < 2; ++colour) {
            const TCode* own = colour ? kWhiteCodes : kBlackCodes;
            auto& runs = Runs[colour];
            for (int i = 0; i < 64; ++i) runs[i] = {own[i].Length, own[i].Bits, i};
            for (int i = 64; i < 91; ++i) runs[i] = {own[i].Length, own[i].Bits, (i - 63) * 64};
            for (int i = 0; i < 13; ++i) runs[91 + i] = {kExtendedCodes[i].Length, kExtendedCodes[i].Bits, 1792 + i * 64};
            runs[kEntryEol] = {12, 0x001, kRunEol};
            runs[105] = {9, 0x001, kRunSkipped};
            runs[106] = {10, 0x001, kRunSkipped};
            runs[107] = {11, 0x001, kRunSkipped};
            for (int fill = 1; fill <= 8; ++fill) runs[kEntryFillEol - 1 + fill] = {uint8_t(12 + fill), 0x001, kRunEol};

            auto& lookup = RunLookup[colour];
            lookup.fill(0);
            // Entry order decides between codes that share a prefix: the first one wins.
            for (int e = 0; e < kEntries; ++e) {
                const int length = runs[e].Length;
                if (length > kRunLookupBits) continue;
                const uint32_t first = runs[e].Bits << (kRunLookupBits - length);
                const uint32_t count = 1u << (kRunLookupBits - length);
                for (uint32_t k = 0; k < count; ++k)
                    if (!lookup[first + k]) lookup[first + k] = uint8_t(e + 1);
            }
        }
        const TCode modes[13] = {{12, 0x000}, {4, 0x1}, {3, 0x1}, {7, 0x02}, {6, 0x02}, {3, 0x2}, {1, 0x1},
                                 {3, 0x3},    {6, 0x03}, {7, 0x03}, {10, 0x0F}, {12, 0x00F}, {12, 0x001}};
        ModeLookup.fill(0xFF);
        for (int e = 0; e < 13; ++e) {
            const uint32_t first = uint32_t(modes[e].Bits) << (kModeLookupBits - modes[e].Length);
            const uint32_t count = 1u << (kModeLookupBits - modes[e].Length);
            for (uint32_t k = 0; k < count; ++k)
                if (ModeLookup[first + k] == 0xFF) ModeLookup[first + k] = uint8_t(e);
        }
        // No mode code matches: twelve bits are skipped, as for twelve zeros.
        for (auto& m : ModeLookup)
            if (m == 0xFF) m = mdSkipZeros;
    }
};

const TTables& Tables() {
    static const TTables tables;
    return tables;
}

// The strip's bits from any position; bits past the data read as zeros.
struct TBitSource {
    const uint8_t* Data;
    int64_t Bytes;
    int64_t Bits;
    bool LsbFirst;

    // The next 32 bits from Pos, the first of them in bit 31.
    uint32_t Peek(int64_t Pos) const {
        const int64_t byte = Pos >> 3;
        uint64_t word = 0;
        if (byte + 8 <= Bytes) {
            std::memcpy(&word, Data + byte, 8);
            word = __builtin_bswap64(word);
        } else {
            for (int i = 0; i < 8; ++i) word = (word << 8) | (byte + i < Bytes ? Data[byte + i] : 0);
        }
        if (LsbFirst) {
            word = ((word >> 1) & 0x5555555555555555ull) | ((word & 0x5555555555555555ull) << 1);
            word = ((word >> 2) & 0x3333333333333333ull) | ((word & 0x3333333333333333ull) << 2);
            word = ((word >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((word & 0x0F0F0F0F0F0F0F0Full) << 4);
        }
        return uint32_t((word << (Pos & 7)) >> 32);
    }
};

inline int LeadingZeros(uint32_t v) { return v ? __builtin_clz(v) : 32; }

// The first entry of the colour's table that matches the next bits, or -1.
// Length gives the bits it takes.
inline int LookupRun(const TTables& t, int white, uint32_t bits, int& length) {
    const int e = int(t.RunLookup[white][bits >> (32 - kRunLookupBits)]) - 1;
    if (e >= 0) {
        length = t.Runs[white][e].Length;
        return e;
    }
    // Thirteen zeros: an EOL behind more fill bits than the 13-bit codes show.
    const int zeros = LeadingZeros(bits);
    if (zeros >= 13 && zeros < 32) {
        length = zeros + 1;
        return zeros <= 19 ? kEntryFillEol + zeros - 12 : kEntryEol;
    }
    return -1;
}

// Sets (white) or clears (black) pixels [From, To) of a row.
inline void FillRun(uint8_t* row, int from, int to, bool white) {
    if (from >= to) return;
    int first = from >> 3;
    const int last = (to - 1) >> 3;
    const uint8_t headMask = uint8_t(0xFF >> (from & 7));
    const uint8_t tailMask = uint8_t(0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        const uint8_t mask = headMask & tailMask;
        row[first] = white ? uint8_t(row[first] | mask) : uint8_t(row[first] & ~mask);
        return;
    }
    row[first] = white ? uint8_t(row[first] | headMask) : uint8_t(row[first] & ~headMask);
    ++first;
    if (last > first) std::memset(row + first, white ? 0xFF : 0x00, size_t(last - first));
    row[last] = white ? uint8_t(row[last] | tailMask) : uint8_t(row[last] & ~tailMask);
}

// The first pixel at or after From that has the colour, or Width.
inline int FindPixel(const uint8_t* line, int from, int width, bool white) {
    if (from >= width) return width;
    const uint8_t flip = white ? 0x00 : 0xFF;
    int byte = from >> 3;
    const int bytes = (width + 7) >> 3;
    uint32_t b = uint8_t((line[byte] ^ flip) & (0xFF >> (from & 7)));
    while (!b) {
        if (++byte >= bytes) return width;
        b = uint8_t(line[byte] ^ flip);
    }
    const int x = (byte << 3) + __builtin_clz(b) - 24;
    return x < width ? x : width;
}

int64_t Decode1D(const TTables& t, const TBitSource& src, uint8_t* row, int width, int64_t pos) {
    const int64_t start = pos;
    int done = 0;
    int white = 1;
    bool pending = false;
    while (done < width || pending) {
        if (pos >= src.Bits) {
            // The strip ended inside the row: what is left of it is paper.
            FillRun(row, done, width, true);
            break;
        }
        int length = 0;
        const int e = LookupRun(t, white, src.Peek(pos), length);
        if (e < 0) {
            // No code starts here; step over one bit so the caller always progresses.
            FillRun(row, done, width, true);
            pos += 1;
            break;
        }
        const int64_t codeStart = pos;
        pos += length;
        const int run = t.Runs[white][e].Run;
        if (run == kRunEol) {
            if (codeStart != start) {
                FillRun(row, done, width, true);
                break;
            }
        } else if (run > 0) {
            const int end = run < width - done ? done + run : width;
            FillRun(row, done, end, white != 0);
            done = end;
        }
        if (e < 64) {
            pending = false;
            white ^= 1;
        } else {
            pending = true;
        }
    }
    return pos;
}

// A run of one colour in horizontal mode: make-up codes up to a terminating
// code. False when an EOL, a skipped code or no code stood among them.
inline bool ReadHorizontalRun(const TTables& t, const TBitSource& src, int white, int64_t& pos, int& run) {
    run = 0;
    for (;;) {
        if (pos >= src.Bits) return false;
        int length = 0;
        const int e = LookupRun(t, white, src.Peek(pos), length);
        if (e < 0) return false;
        pos += length;
        const int r = t.Runs[white][e].Run;
        if (r < 0) return false;
        run += r;
        if (e < 64) return true;
        if (run > (1 << 24)) return false; // more make-up than any row can use
    }
}

} // namespace

int64_t FaxDecode1D(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int32_t Width, int32_t FillOrder,
                    int64_t BitPos) {
    const TBitSource src{Data, DataBytes > 0 ? DataBytes : 0, int64_t(DataBytes > 0 ? DataBytes : 0) * 8, FillOrder == 2};
    return Decode1D(Tables(), src, Row, Width > 0 ? Width : 0, BitPos);
}

int32_t FaxDecodeMH(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int32_t Width, int32_t FillOrder) {
    const int64_t bits = FaxDecode1D(Row, Data, DataBytes, Width, FillOrder, 0);
    const int64_t bytes = (bits + 7) / 8;
    return int32_t(bytes < DataBytes ? bytes : (DataBytes > 0 ? DataBytes : 0));
}

int64_t FaxDecode2D(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int32_t Width, int32_t FillOrder,
                    int64_t BitPos, uint8_t* RefLine) {
    const TTables& t = Tables();
    const int width = Width > 0 ? Width : 0;
    const TBitSource src{Data, DataBytes > 0 ? DataBytes : 0, int64_t(DataBytes > 0 ? DataBytes : 0) * 8, FillOrder == 2};
    const int64_t start = BitPos;
    int64_t pos = BitPos;
    int a0 = -1;
    bool white = true;
    const size_t rowBytes = size_t((width + 7) / 8);

    // b1: the first change on the reference line to the other colour right of a0.
    auto findB1 = [&](int from) {
        int p = from < 0 ? (white ? -1 : FindPixel(RefLine, 0, width, white)) : from;
        if (p >= 0 && p < width && bool((RefLine[p >> 3] >> (7 - (p & 7))) & 1) != white)
            p = FindPixel(RefLine, p, width, white);
        return FindPixel(RefLine, p < 0 ? 0 : p, width, !white);
    };

    while (a0 < width) {
        if (pos >= src.Bits) {
            FillRun(Row, a0 < 0 ? 0 : a0, width, true);
            break;
        }
        const uint32_t bits = src.Peek(pos);
        int mode = t.ModeLookup[bits >> (32 - kModeLookupBits)];
        int length = 0;
        if (mode == mdSkipZeros) {
            // Zero fill bits in front of an EOL make it longer than twelve bits.
            const int zeros = LeadingZeros(bits);
            if (zeros >= 11 && zeros < 32) {
                mode = mdEol;
                length = zeros + 1;
            } else {
                length = 12;
            }
        } else {
            static constexpr uint8_t kModeLength[13] = {12, 4, 3, 7, 6, 3, 1, 3, 6, 7, 10, 12, 12};
            length = kModeLength[mode];
        }
        const int64_t codeStart = pos;
        pos += length;
        const int from = a0 < 0 ? 0 : a0;
        switch (mode) {
        case mdPass: {
            const int b1 = findB1(a0);
            const int b2 = FindPixel(RefLine, b1, width, white);
            FillRun(Row, from, b2, white);
            a0 = b2;
            break;
        }
        case mdHorizontal: {
            int run1 = 0, run2 = 0;
            if (!ReadHorizontalRun(t, src, white, pos, run1) || !ReadHorizontalRun(t, src, !white, pos, run2)) break;
            const int mid = run1 < width - from ? from + run1 : width;
            const int end = run2 < width - mid ? mid + run2 : width;
            FillRun(Row, from, mid, white);
            FillRun(Row, mid, end, !white);
            // A horizontal pair that ends exactly at the edge still ends the row.
            a0 = (int64_t(from) + run1 + run2 >= width) ? width : end;
            break;
        }
        case mdV_3: case mdV_2: case mdV_1: case mdV0: case mdV1: case mdV2: case mdV3: {
            int a1 = findB1(a0) + (mode - mdV0);
            if (a1 < 0) a1 = 0;
            if (a1 > width) a1 = width;
            FillRun(Row, from, a1, white);
            white = !white;
            a0 = a1;
            break;
        }
        case mdUncompressed:
        case mdUncompressed12: {
            a0 = from;
            bool leave = false;
            while (!leave && a0 < width) {
                if (pos >= src.Bits) break;
                const int n = LeadingZeros(src.Peek(pos)) + 1;
                if (n > 11) {
                    // No 1 bit where one must come: give up the rest of the row.
                    FillRun(Row, a0, width, true);
                    pos += 11;
                    a0 = width;
                    break;
                }
                pos += n;
                int whites;
                if (n <= 5) {
                    whites = n - 1;
                } else if (n == 6) {
                    whites = 5;
                } else {
                    whites = n - 7;
                    leave = true;
                }
                const int end = whites < width - a0 ? a0 + whites : width;
                FillRun(Row, a0, end, true);
                a0 = end;
                if (n <= 5 && a0 < width) {
                    FillRun(Row, a0, a0 + 1, false);
                    ++a0;
                }
                if (leave) {
                    white = pos < src.Bits ? !(src.Peek(pos) >> 31) : true;
                    pos += 1;
                }
            }
            break;
        }
        case mdEol:
            if (codeStart == start) {
                const bool oneDimensional = pos < src.Bits && (src.Peek(pos) >> 31);
                pos += 1;
                if (oneDimensional) {
                    pos = Decode1D(t, src, Row, width, pos);
                    a0 = width;
                }
            } else {
                FillRun(Row, from, width, white);
                pos = codeStart;
                a0 = width;
            }
            break;
        default: // twelve zero bits: nothing
            break;
        }
    }
    std::memcpy(RefLine, Row, rowBytes);
    return pos;
}
