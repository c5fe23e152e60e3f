#include "TIFFaxEncode.h"

#include "TIFFaxCodes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Bit i of the word is pixel 63 - i of its 64: the first pixel is the top bit.
inline uint64_t LoadWord(const uint8_t* row, size_t rowBytes, size_t word) {
    const size_t at = word * 8;
    if (at + 8 <= rowBytes) {
        uint64_t w;
        std::memcpy(&w, row + at, 8);
        return __builtin_bswap64(w);
    }
    uint64_t w = 0;
    for (size_t i = 0; i < 8; ++i) w = w << 8 | (at + i < rowBytes ? row[at + i] : 0);
    return w;
}

} // namespace

TFaxEncoder::TFaxEncoder(int32_t Width, TFaxCoding Coding, int32_t K)
    : FWidth(Width > 0 ? Width : 0), FCoding(Coding), FK(K > 0 ? K : 1), FChanges(size_t(FWidth) + 4),
      FReference(size_t(FWidth) + 4) {
    // Before the first row the reference line is white: no changes.
    std::fill(FReference.begin(), FReference.end(), FWidth);
}

// A change is a pixel whose colour differs from the pixel before it; the
// pixel before the first is white. Each word is compared with itself moved
// one pixel on, so that every change is a set bit, found by counting zeros.
void TFaxEncoder::FindChanges(const uint8_t* Row) {
    const size_t rowBytes = (size_t(FWidth) + 7) / 8;
    const size_t words = (size_t(FWidth) + 63) / 64;
    int* out = FChanges.data();
    int n = 0;
    uint64_t before = 1;
    for (size_t i = 0; i < words; ++i) {
        const uint64_t w = LoadWord(Row, rowBytes, i);
        uint64_t d = w ^ (w >> 1 | before << 63);
        const size_t valid = std::min<size_t>(64, size_t(FWidth) - i * 64);
        if (valid < 64) d &= ~uint64_t(0) << (64 - valid);
        const int base = int(i * 64);
        while (d) {
            const int z = __builtin_clzll(d);
            out[n++] = base + z;
            d &= ~(uint64_t(1) << 63 >> z);
        }
        before = w & 1;
    }
    FCount = n;
    out[n] = out[n + 1] = out[n + 2] = FWidth;
}

void TFaxEncoder::Reserve(size_t Bytes) {
    if (FOut.size() < FUsed + Bytes) FOut.resize(std::max(FUsed + Bytes, FOut.size() * 2));
}

inline void TFaxEncoder::PutBits(uint32_t Bits, int Length) {
    FAcc = FAcc << Length | Bits;
    FBits += Length;
    if (FBits >= 32) {
        FBits -= 32;
        const uint32_t v = uint32_t(FAcc >> FBits);
        uint8_t* p = FOut.data() + FUsed;
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
        FUsed += 4;
    }
}

void TFaxEncoder::PutRun(int Run, bool White) {
    const TFaxCode* own = White ? kFaxWhiteCodes : kFaxBlackCodes;
    for (; Run > 2560; Run -= 2560) PutBits(kFaxExtendedCodes[12].Bits, kFaxExtendedCodes[12].Length);
    if (Run >= 64) {
        const int m = Run / 64;
        const TFaxCode c = m <= 27 ? own[63 + m] : kFaxExtendedCodes[m - 28];
        PutBits(c.Bits, c.Length);
        Run -= m * 64;
    }
    PutBits(own[Run].Bits, own[Run].Length);
}

void TFaxEncoder::Encode1D() {
    int a0 = 0;
    bool white = true;
    for (int k = 0; k < FCount; ++k) {
        PutRun(FChanges[size_t(k)] - a0, white);
        a0 = FChanges[size_t(k)];
        white = !white;
    }
    PutRun(FWidth - a0, white);
}

// Changes at even places turn the row black, at odd places white: b1, the
// first change right of a0 to the colour a0 does not have, is at an even
// place when a0 is white.
void TFaxEncoder::Encode2D() {
    const int* c = FChanges.data();
    const int* r = FReference.data();
    int a0 = -1, ai = 0, bj = 0;
    bool white = true;
    while (a0 < FWidth) {
        const int a1 = c[ai], a2 = c[ai + 1];
        while (r[bj] <= a0) ++bj;
        const int b = (bj & 1) == (white ? 0 : 1) ? bj : bj + 1;
        const int b1 = r[b], b2 = r[b + 1];
        if (b2 < a1) {
            PutBits(kFaxPass.Bits, kFaxPass.Length);
            a0 = b2;
        } else if (std::abs(a1 - b1) <= 3) {
            const TFaxCode v = kFaxVertical[a1 - b1 + 3];
            PutBits(v.Bits, v.Length);
            a0 = a1;
            ++ai;
            white = !white;
        } else {
            PutBits(kFaxHorizontal.Bits, kFaxHorizontal.Length);
            PutRun(a1 - std::max(a0, 0), white);
            PutRun(a2 - a1, !white);
            a0 = a2;
            ai += 2;
        }
    }
}

void TFaxEncoder::EncodeRow(const uint8_t* Row) {
    FindChanges(Row);
    // No code is longer than 13 bits: a change of this row costs at most a
    // mode and a run with its make-up code, two changes of the row before a
    // pass code, and a long run a make-up code more per 2560 pixels.
    Reserve(size_t(FCount + FReferenceCount) * 6 + size_t(FWidth) / 256 + 64);
    bool twoD = false;
    switch (FCoding) {
    case TFaxCoding::Group3OneD:
        PutBits(kFaxEol.Bits, kFaxEol.Length);
        break;
    case TFaxCoding::Group3TwoD:
        twoD = FRow % FK != 0;
        PutBits(uint32_t(kFaxEol.Bits) << 1 | (twoD ? 0 : 1), kFaxEol.Length + 1);
        break;
    case TFaxCoding::Group4:
        twoD = true;
        break;
    }
    if (twoD) Encode2D();
    else Encode1D();
    ++FRow;
    std::swap(FChanges, FReference);
    FReferenceCount = FCount;
}

void TFaxEncoder::Finish() {
    Reserve(16);
    if (FCoding == TFaxCoding::Group4) {
        PutBits(kFaxEol.Bits, kFaxEol.Length);
        PutBits(kFaxEol.Bits, kFaxEol.Length);
    }
    if (FBits & 7) PutBits(0, 8 - (FBits & 7));
    for (; FBits >= 8; FBits -= 8) FOut[FUsed++] = uint8_t(FAcc >> (FBits - 8));
}

std::vector<uint8_t> FaxEncodeStrip(const uint8_t* Rows, size_t Stride, int32_t Width, int32_t Height,
                                    TFaxCoding Coding, int32_t K) {
    TFaxEncoder encoder(Width, Coding, K);
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < Height; ++y) {
        encoder.EncodeRow(Rows + size_t(y) * Stride);
        out.insert(out.end(), encoder.Bytes(), encoder.Bytes() + encoder.Size());
        encoder.TakeBytes();
    }
    encoder.Finish();
    out.insert(out.end(), encoder.Bytes(), encoder.Bytes() + encoder.Size());
    return out;
}
