/*
 * Encodes a fax strip by following the coding's definition one pixel at a time. Bits gather in
 * TBitsPlain, most significant first. FaxEncodeStripPlain chooses, row by row, between Encode1D,
 * which writes alternating white and black runs, and Encode2D, which codes each change against the
 * row before. Both use PutRun for run codes and NextChange to find changes.
 */
#include "TIFFaxEncodePlain.h"

#include "TIFFaxCodes.h"

#include <cstdlib>

namespace {

struct TBitsPlain {
    std::vector<uint8_t> Out;
    // Starting at 8 makes the first bit push a fresh byte. A byte is added only when a bit needs
    // it, and it starts as 0, so the last byte is padded with zero bits and no empty byte ends the
    // output.
    int Used = 8; // bits used of the last byte

    void Put(uint32_t bits, int length) {
        for (int i = length - 1; i >= 0; --i) {
            if (Used == 8) {
                Out.push_back(0);
                Used = 0;
            }
            if (bits >> i & 1) Out.back() |= uint8_t(0x80 >> Used);
            ++Used;
        }
    }
    void Put(TFaxCode c) { Put(c.Bits, c.Length); }
};

// 1 white, 0 black; left of the row is white.
bool White(const uint8_t* row, int x) { return x < 0 || (row[x >> 3] >> (7 - (x & 7)) & 1); }

// The first pixel right of From whose colour differs from the pixel before it, or Width.
int NextChange(const uint8_t* row, int width, int from) {
    int x = from + 1;
    while (x < width && White(row, x) == White(row, x - 1)) ++x;
    return x < width ? x : width;
}

void PutRun(TBitsPlain& bits, int run, bool white) {
    const TFaxCode* own = white ? kFaxWhiteCodes : kFaxBlackCodes;
    while (run > 2560) {
        bits.Put(kFaxExtendedCodes[12]);
        run -= 2560;
    }
    // For a run of 1850, the extended code (1850-1792)/64 = 0 (the 1792 make-up) is written, then
    // own[58]. A run of exactly 2560 takes extended[12] and then the terminating code for 0.
    if (run >= 1792) {
        bits.Put(kFaxExtendedCodes[(run - 1792) / 64]);
        run %= 64;
    } else if (run >= 64) {
        bits.Put(own[63 + run / 64]);
        run %= 64;
    }
    bits.Put(own[run]);
}

void Encode1D(TBitsPlain& bits, const uint8_t* row, int width) {
    bool white = true;
    int start = 0;
    while (start < width) {
        int end = start;
        while (end < width && White(row, end) == white) ++end;
        PutRun(bits, end - start, white);
        start = end;
        white = !white;
    }
    // A row that ends black still ends with a run; an empty or black-first row starts with a white run of 0.
    if (width == 0) PutRun(bits, 0, true);
}

void Encode2D(TBitsPlain& bits, const uint8_t* row, const uint8_t* ref, int width) {
    // The value -1 stands for the white pixel before the row, so the first a1 and b1 may fall on
    // pixel 0, and horizontal mode counts its first run from 0.
    int a0 = -1;
    bool white = true;
    while (a0 < width) {
        const int a1 = NextChange(row, width, a0);
        const int a2 = a1 < width ? NextChange(row, width, a1) : width;
        int b1 = NextChange(ref, width, a0);
        while (b1 < width && White(ref, b1) == white) b1 = NextChange(ref, width, b1);
        const int b2 = b1 < width ? NextChange(ref, width, b1) : width;
        if (b2 < a1) {
            bits.Put(kFaxPass);
            a0 = b2;
        } else if (std::abs(a1 - b1) <= 3) {
            bits.Put(kFaxVertical[a1 - b1 + 3]);
            a0 = a1;
            white = !white;
        } else {
            bits.Put(kFaxHorizontal);
            PutRun(bits, a1 - (a0 < 0 ? 0 : a0), white);
            PutRun(bits, a2 - a1, !white);
            a0 = a2;
        }
    }
}

} // namespace

std::vector<uint8_t> FaxEncodeStripPlain(const uint8_t* Rows, size_t Stride, int32_t Width, int32_t Height,
                                         TFaxCoding Coding, int32_t K) {
    const int width = Width > 0 ? Width : 0;
    if (K < 1) K = 1;
    TBitsPlain bits;
    // With every bit set, this is a white row: the reference for the first row.
    const std::vector<uint8_t> paper((size_t(width) + 7) / 8, 0xFF);
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* row = Rows + size_t(y) * Stride;
        const uint8_t* ref = y > 0 ? Rows + size_t(y - 1) * Stride : paper.data();
        if (Coding == TFaxCoding::Group3OneD) {
            bits.Put(kFaxEol);
            Encode1D(bits, row, width);
        } else if (Coding == TFaxCoding::Group3TwoD) {
            bits.Put(kFaxEol);
            // With K = 2, rows 0, 2, 4 and so on are one-dimensional and marked by a 1 bit after
            // the EOL.
            const bool oneD = y % K == 0;
            bits.Put(oneD ? 1 : 0, 1);
            if (oneD) Encode1D(bits, row, width);
            else Encode2D(bits, row, ref, width);
        } else {
            Encode2D(bits, row, ref, width);
        }
    }
    if (Coding == TFaxCoding::Group4) {
        bits.Put(kFaxEol);
        bits.Put(kFaxEol);
    }
    return bits.Out;
}
