#include "BufferOps.h"

#include "image/ImageUtils.h"
#include "platform/DibHeader.h"
#include "platform/LittleEndian.h"
#include "platform/LockedBlock.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// 8 pixels of 3 bytes for every byte value, leftmost pixel from the top bit.
struct ExpansionTable {
    std::array<std::array<uint8_t, 24>, 256> Entries{};
    ExpansionTable() {
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 8; ++k) {
                const uint8_t c = (v & (0x80 >> k)) ? 255 : 0;
                Entries[v][k * 3] = Entries[v][k * 3 + 1] = Entries[v][k * 3 + 2] = c;
            }
    }
};
const ExpansionTable gExpansion;

// Luminance (30 R + 59 G + 11 B) / 100, rounded with halves to even.
int Luminance(uint32_t value) {
    const int r = (value >> 16) & 0xFF, g = (value >> 8) & 0xFF, b = value & 0xFF;
    const int sum = Luminance100(r, g, b);
    int q = sum / 100;
    const int rest = sum % 100;
    if (rest > 50 || (rest == 50 && (q & 1))) ++q;
    return q;
}

TColorTriple TripleOf(uint32_t value) {
    return TColorTriple{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16)};
}

// Sixteen pixels compared with the two colours of a two-colour image at once.
class TwoColorRuns {
public:
    void Set(uint32_t first, uint32_t second) {
        Fill(first, FFirst);
        Fill(second, FSecond);
    }
    // Writes the two bytes of 16 pixels (1 where a pixel is not the first
    // colour); false when one of them is neither colour.
    bool Reduce16(const uint8_t* src, uint8_t* out) const {
#if defined(__SSE2__)
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        auto mask = [&](const uint8_t* run) {
            const uint64_t m0 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(run))))),
                           m1 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + 16))))),
                           m2 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + 32)))));
            const uint64_t m = m0 | (m1 << 16) | (m2 << 32);
            return m & (m >> 1) & (m >> 2) & kPixelStarts; // bit 3k: pixel k matches
        };
        const uint64_t isFirst = mask(FFirst), isSecond = mask(FSecond);
#else
        uint64_t isFirst = 0, isSecond = 0;
        for (int k = 0; k < 16; ++k) {
            isFirst |= uint64_t(std::memcmp(src + k * 3, FFirst, 3) == 0) << (3 * k);
            isSecond |= uint64_t(std::memcmp(src + k * 3, FSecond, 3) == 0) << (3 * k);
        }
#endif
        if ((isFirst | isSecond) != kPixelStarts) return false;
        const Compression& table = Compressed();
        out[0] = uint8_t(~((table.Nibble[isFirst & 0xFFF] << 4) | table.Nibble[(isFirst >> 12) & 0xFFF]));
        out[1] = uint8_t(~((table.Nibble[(isFirst >> 24) & 0xFFF] << 4) | table.Nibble[(isFirst >> 36) & 0xFFF]));
        return true;
    }

private:
    static constexpr uint64_t kPixelStarts = 0x249249249249ull;
    // Bits 0, 3, 6, 9 of a 12-bit index gathered into a nibble, leftmost pixel highest.
    struct Compression {
        uint8_t Nibble[4096];
        Compression() {
            for (int i = 0; i < 4096; ++i)
                Nibble[i] = uint8_t(((i & 1) << 3) | (((i >> 3) & 1) << 2) | (((i >> 6) & 1) << 1) | ((i >> 9) & 1));
        }
    };
    static const Compression& Compressed() {
        static const Compression table;
        return table;
    }
    static void Fill(uint32_t value, uint8_t* run) {
        for (int k = 0; k < 16; ++k) {
            run[k * 3] = uint8_t(value);
            run[k * 3 + 1] = uint8_t(value >> 8);
            run[k * 3 + 2] = uint8_t(value >> 16);
        }
    }
    uint8_t FFirst[48] = {};
    uint8_t FSecond[48] = {};
};

} // namespace

void CopyBuffer(const TBitmap& Source, TBitmap& Dest) {
    if (&Source == &Dest) return;
    Dest.Allocate(Source.PixelFormat(), Source.Width(), Source.Height());
    const size_t bytes = size_t(RowBytes(Source.Width(), BitsPerPixel(Source.PixelFormat()))) * Source.Height();
    if (bytes) std::memcpy(Dest.RowBlock(), Source.RowBlock(), std::min(bytes, Source.RowBlockSize()));
    Dest.Palette() = Source.Palette();
    Dest.Modified();
}

TColorTriple MakeTriple(uint8_t Red, uint8_t Green, uint8_t Blue) { return TColorTriple{Blue, Green, Red}; }

TColorTriple ColorToTriple(TColor Color) {
    const int32_t rgb = ColorToRGB(Color); // 00BBGGRR
    return MakeTriple(uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16));
}

uint32_t SwapColorBytes(uint32_t Value) { return ((Value & 0xFF) << 16) | (Value & 0xFF00) | ((Value >> 16) & 0xFF); }

void ExpandTo24Bit(const TBitmap& Source, TBitmap& Dest) {
    const int w = Source.Width(), h = Source.Height();
    Dest.Allocate(pf24bit, w, h);
    const int whole = w / 8, rest = w % 8;
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = Source.ScanLine(y);
        uint8_t* dst = Dest.ScanLine(y);
        for (int i = 0; i < whole; ++i, dst += 24) std::memcpy(dst, gExpansion.Entries[src[i]].data(), 24);
        if (rest) std::memcpy(dst, gExpansion.Entries[src[whole]].data(), size_t(rest) * 3);
    }
    Dest.Modified();
}

std::unique_ptr<TBitmap> ReduceToTwoColors(const TBitmap& Source, TColorTriple& Dark, TColorTriple& Light) {
    if (Source.PixelFormat() != pf24bit) return nullptr;
    const int w = Source.Width(), h = Source.Height();
    THash1 colors(13);
    auto result = std::make_unique<TBitmap>();
    result->Allocate(pf1bit, w, h);

    uint32_t first = 0, second = 0;
    TwoColorRuns runs;
    for (int y = 0; y < h && colors.Count() <= 2; ++y) {
        const uint8_t* src = Source.ScanLine(y);
        uint8_t* dst = result->ScanLine(y);
        int x0 = 0;
        while (x0 < w) {
            // Once both colours are known, sixteen pixels at a time.
            if (colors.Count() == 2 && x0 + 16 <= w && runs.Reduce16(src, dst + (x0 >> 3))) {
                src += 48;
                x0 += 16;
                continue;
            }
            const int n = std::min(8, w - x0);
            uint8_t bits = 0;
            for (int k = 0; k < n; ++k, src += 3) {
                const uint32_t v = GetLE24(src);
                // Only a value differing from both known colours can be new to the set.
                const bool known = (colors.Count() >= 1 && v == first) || (colors.Count() >= 2 && v == second);
                if (!known && colors.AddValue(v)) {
                    if (colors.Count() == 1) first = v;
                    else if (colors.Count() == 2) runs.Set(first, v), second = v;
                }
                if (v != first) bits |= uint8_t(0x80 >> k);
            }
            dst[x0 >> 3] = bits;
            x0 += 8;
        }
    }
    if (colors.Count() != 2) return nullptr;

    if (Luminance(second) < Luminance(first)) {
        InvertBits(*result);
        std::swap(first, second);
        // Keep the bits after the last pixel and the padding at 0, as a fresh buffer has them.
        const int used = (w + 7) / 8;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = result->ScanLine(y);
            row[used - 1] &= LastByteMask(w);
            std::memset(row + used, 0, size_t(result->Stride() - used));
        }
    }
    Dark = TripleOf(first);
    Light = TripleOf(second);
    return result;
}

void InvertBits(TBitmap& Buffer) { InvertBytes(Buffer.RowBlock(), Buffer.RowBlock(), Buffer.RowBlockSize()); }

int NearestPaletteIndex(const TColorTriple* Palette, int Count, uint32_t Value) {
    const int r = (Value >> 16) & 0xFF, g = (Value >> 8) & 0xFF, b = Value & 0xFF;
    int best = 0, bestDistance = 1000;
    for (int i = 0; i < Count; ++i) {
        const int d = std::abs(r - Palette[i].rgbtRed) + std::abs(g - Palette[i].rgbtGreen) + std::abs(b - Palette[i].rgbtBlue);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void SwapPaletteRB(TColorTriple* Palette, int Count) {
    for (int i = 0; i < Count; ++i) std::swap(Palette[i].rgbtBlue, Palette[i].rgbtRed);
}

namespace {

// Where the parts of a packed DIB lie in its block, and how many of its rows
// the block holds.
struct TDibLayout {
    int32_t Width = 0;
    int Height = 0;
    int Bits = 0;
    uint32_t Compression = 0;
    bool TopDown = false;
    TPixelFormat Format = pf24bit; // the buffer's
    size_t TableOffset = 0, TableEntries = 0;
    size_t PixelOffset = 0;
    size_t SourceRow = 0; // bytes
    // Whole rows in the block; none where the pixels are in a form we cannot read.
    int Rows = 0;

    // The buffer row of the DIB's i-th row.
    int BufferRow(int i) const { return TopDown ? i : Height - 1 - i; }
};

// False for a block that holds no DIB we can read, or one whose image would
// be larger than an image may be.
bool MeasureDib(const uint8_t* dib, size_t size, TDibLayout& layout) {
    const TDibHeader header = ReadDibHeader(dib);
    // A bit count of 0 (pixels in some compressed form) is no DIB we can read.
    if (!header.Plausible(size) || header.Bits == 0) return false;
    const uint32_t headerSize = header.HeaderSize, c = header.Compression, colorsUsed = header.ColorsUsed;
    const int n = header.Bits;
    layout.Width = header.Width;
    layout.Bits = n;
    layout.Compression = c;
    layout.TopDown = header.RawHeight < 0;
    layout.Height = layout.TopDown ? -header.RawHeight : header.RawHeight;
    layout.Format = n == 1 ? pf1bit : pf24bit;
    if (!WithinImageLimit(layout.Width, layout.Height, layout.Format == pf1bit ? 1 : 24)) return false;

    // The colour table follows the header (and the three masks of a 40-byte
    // header with bit fields); the pixels follow the table. For the usual
    // layouts these are the fixed offsets 48 (1 bit), 104 (4), 1064 (8),
    // 52 (bit fields) and 40.
    // The masks are bytes 40 to 51 whatever the header's size says, so the
    // table starts after them at the earliest.
    const bool bitFields = c == 3 && (n == 16 || n == 32);
    if (bitFields && size < 52) return false;
    size_t tableOffset = headerSize;
    if (bitFields && headerSize < 52) tableOffset = 52;
    size_t tableEntries = colorsUsed;
    if (n == 1 || n == 4 || n == 8) tableEntries = (colorsUsed > 0 && colorsUsed < (1u << n)) ? colorsUsed : (1u << n);
    if (tableEntries > (size - tableOffset) / 4 + 1 || tableOffset + tableEntries * 4 > size) return false;
    layout.TableOffset = tableOffset;
    layout.TableEntries = tableEntries;
    layout.PixelOffset = tableOffset + tableEntries * 4;

    const bool readable = n == 1 || ((n == 4 || n == 8) && c == 0) || (n == 16) || (n == 24 && c == 0) ||
                          (n == 32 && (c == 0 || c == 3));
    layout.SourceRow = size_t(RowBytes(layout.Width, n));
    layout.Rows = readable && layout.SourceRow
                      ? int(std::min<size_t>(size_t(layout.Height), (size - layout.PixelOffset) / layout.SourceRow))
                      : 0;
    return true;
}

// Rows the DIB does not supply are white.
void WhitenMissingRows(const TDibLayout& layout, TBitmap& Buffer) {
    const size_t used = layout.Format == pf1bit ? size_t(layout.Width + 7) / 8 : size_t(layout.Width) * 3;
    for (int i = layout.Rows; i < layout.Height; ++i) std::memset(Buffer.ScanLine(layout.BufferRow(i)), 0xFF, used);
}

// A row of 4- or 8-bit colour indexes as 24-bit pixels; an index past the
// table is black.
void ExpandIndexedRow(const uint8_t* src, int w, int n, const uint8_t* table, size_t tableEntries, uint8_t* dst) {
    for (int x = 0; x < w; ++x, dst += 3) {
        const unsigned index = n == 8 ? src[x] : (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
        if (index < tableEntries) {
            std::memcpy(dst, table + index * 4, 3);
        } else {
            dst[0] = dst[1] = dst[2] = 0;
        }
    }
}

// The DIB's rows one by one into the buffer's rows, in the buffer's format.
void ConvertDibRows(const uint8_t* dib, const TDibLayout& layout, TBitmap& Buffer) {
    const int n = layout.Bits, w = layout.Width;
    const uint32_t c = layout.Compression;
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (n == 16 && c == 3) {
        for (int k = 0; k < 3; ++k) masks[k] = GetLE32(dib + 40 + 4 * k);
    } else if (n == 16 && c != 0) {
        masks[0] = masks[1] = masks[2] = 0;
    }
    const uint8_t* pixels = dib + layout.PixelOffset;
    const uint8_t* table = dib + layout.TableOffset;
    for (int i = 0; i < layout.Rows; ++i) {
        const uint8_t* src = pixels + size_t(i) * layout.SourceRow;
        uint8_t* dst = Buffer.ScanLine(layout.BufferRow(i));
        switch (n) {
        case 1:
        case 24: std::memcpy(dst, src, layout.SourceRow); break;
        case 4:
        case 8: ExpandIndexedRow(src, w, n, table, layout.TableEntries, dst); break;
        case 16: ExpandBitFields16(src, w, masks, dst); break;
        case 32: Expand32To24(src, w, dst); break;
        }
    }
}

int ReadDib(HGLOBAL& Handle, TBitmap& Buffer, bool MayTake) {
    const TLockedBlock lock(Handle);
    const uint8_t* dib = lock.Bytes();
    const size_t size = GlobalSize(Handle);
    if (!dib || size < 40) return 0;
    TDibLayout layout;
    if (!MeasureDib(dib, size, layout)) return 0;
    const int n = layout.Bits;
    // Bottom-up rows of 1 or 24 bits are the buffer's layout already.
    const bool bufferLayout = !layout.TopDown && (n == 1 || n == 24);

    if (MayTake && bufferLayout && layout.Rows == layout.Height) {
        Buffer.AdoptRows(Handle, layout.Format, layout.Width, layout.Height, layout.PixelOffset);
        Handle = nullptr;
        Buffer.Modified();
        return n;
    }
    Buffer.Allocate(layout.Format, layout.Width, layout.Height);
    WhitenMissingRows(layout, Buffer);
    if (bufferLayout) {
        std::memcpy(Buffer.RowBlock(), dib + layout.PixelOffset, layout.SourceRow * size_t(layout.Rows));
    } else if (layout.Rows > 0) {
        ConvertDibRows(dib, layout, Buffer);
    }
    Buffer.Modified();
    return n;
}

} // namespace

int DibToBuffer(HGLOBAL Handle, TBitmap& Buffer) { return ReadDib(Handle, Buffer, false); }

int DibToBufferTaking(HGLOBAL& Handle, TBitmap& Buffer) { return ReadDib(Handle, Buffer, true); }

HGLOBAL BufferToDib(const TBitmap& Buffer, int x1, int y1, int x2, int y2) {
    const bool mono = Buffer.PixelFormat() == pf1bit;
    if (x1 < 0 || y1 < 0 || x1 > x2 || y1 > y2 || x2 >= Buffer.Width() || y2 >= Buffer.Height()) return nullptr;
    const int w = x2 - x1 + 1, h = y2 - y1 + 1;
    const size_t rowLength = size_t(RowBytes(w, mono ? 1 : 24));
    const size_t offset = mono ? 48 : 40;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, offset + 4 + rowLength * size_t(h));
    if (!block) return nullptr;
    auto* dib = static_cast<uint8_t*>(GlobalLock(block));
    WriteDibHeader(dib, w, h, mono ? 1 : 24);
    uint8_t* out = dib + offset;
    if (!mono) {
        if (x1 == 0 && x2 == Buffer.Width() - 1) {
            // Whole rows: the DIB's rows are the buffer's, in the same bottom-up order.
            std::memcpy(out, Buffer.ScanLine(y2), rowLength * size_t(h));
        } else {
            for (int y = y2; y >= y1; --y, out += rowLength) std::memcpy(out, Buffer.ScanLine(y) + size_t(x1) * 3, size_t(w) * 3);
        }
    } else {
        std::memset(dib + 44, 0xFF, 4);
        const int shift = x1 & 7;
        const size_t bytes = size_t(w + 7) / 8;
        const size_t available = size_t(RowBytes(Buffer.Width(), 1)) - size_t(x1 >> 3);
        const uint8_t lastMask = LastByteMask(w);
        for (int y = y2; y >= y1; --y, out += rowLength) {
            const uint8_t* src = Buffer.ScanLine(y) + (x1 >> 3);
            if (shift == 0) {
                std::memcpy(out, src, bytes);
            } else {
                for (size_t i = 0; i < bytes; ++i) {
                    const uint8_t next = i + 1 < available ? src[i + 1] : 0;
                    out[i] = uint8_t((src[i] << shift) | (next >> (8 - shift)));
                }
            }
            out[bytes - 1] &= lastMask;
        }
    }
    GlobalUnlock(block);
    return block;
}
