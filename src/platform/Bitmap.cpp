/*
 * Stores bitmaps whose rows lie bottom-up in one block, each row padded to 4 bytes. Reallocate is
 * the one place that sizes that block, reached from SetSize directly and from SetPixelFormat
 * through Allocate. AdoptRows and BorrowRows install rows the bitmap did not allocate, and
 * TFreeRows decides at release how each kind is let go. Every drawing operation writes through
 * WritePixels24, and those that copy read through ReadPixels24, so drawing between any two formats
 * needs no code for each pair.
 */
#include "Bitmap.h"

#include "Exceptions.h"

#include <sys/mman.h>


#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Storage depth per format: 15-bit pixels take two bytes like 16-bit, and every format not listed
// (device, 32-bit, custom) takes four.
int StorageBitsOf(TPixelFormat f) {
    switch (f) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
    }
}

// Threshold for writes to 1-bit rows: mid grey 128,128,128 gives exactly 12800 and counts as
// light, so it becomes white.
bool IsLight(uint8_t b, uint8_t g, uint8_t r) { return Luminance100(r, g, b) >= 128 * 100; }

// Palette index closest by summed absolute channel differences, entries read as 00RRGGBB. Only a
// strictly smaller distance replaces the best, so ties keep the earlier index, and an empty
// palette yields 0.
int NearestEntry(const std::vector<uint32_t>& pal, uint8_t b, uint8_t g, uint8_t r) {
    int best = 0;
    int bestDist = std::numeric_limits<int>::max();
    for (size_t i = 0; i < pal.size(); ++i) {
        int pr = (pal[i] >> 16) & 0xFF, pg = (pal[i] >> 8) & 0xFF, pb = pal[i] & 0xFF;
        int d = std::abs(pr - r) + std::abs(pg - g) + std::abs(pb - b);
        if (d < bestDist) {
            bestDist = d;
            best = int(i);
        }
    }
    return best;
}

} // namespace

size_t BitmapBytes(int Width, int Height, int Bits) {
    // Negative sizes and an overflowing product both report SIZE_MAX.
    if (Width < 0 || Height < 0) return SIZE_MAX;
    // Example: width 10 at 1 bit gives (10+31)/32*4 = 4 bytes per row, so height 3 needs 12.
    const size_t stride = size_t(RowBytes(Width, Bits));
    if (Height != 0 && stride > SIZE_MAX / size_t(Height)) return SIZE_MAX;
    return stride * size_t(Height);
}

TBitmap::TBitmap() { SetDefaultPalette(); }

int TBitmap::StorageBits() const { return StorageBitsOf(FPixelFormat); }

void TBitmap::SetDefaultPalette() {
    switch (FPixelFormat) {
    case pf1bit: FPalette = {0x000000, 0xFFFFFF}; break;
    case pf4bit:
        FPalette = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        break;
    case pf8bit:
        // Grey ramp: entry 0x40 becomes 0x404040.
        FPalette.resize(256);
        for (uint32_t i = 0; i < 256; ++i) FPalette[i] = i * 0x010101u;
        break;
    default: FPalette.clear(); break;
    }
}

namespace {

// A scan's worth of rows is filled right after it is allocated: where the
// kernel offers large pages, that costs one fault per 2 MiB instead of one
// per 4 KiB. Such rows start on a large-page boundary and take whole large
// pages, so that none of them is left to small pages. Small images are left
// to the heap as they are.
uint8_t* AllocateRows(size_t Size) {
    constexpr size_t kLarge = size_t(2) << 20;
    // Blocks under 4 MiB go to malloc; the upper bound keeps the rounding below from wrapping.
    if (Size < 2 * kLarge || Size > SIZE_MAX - kLarge) return static_cast<uint8_t*>(std::malloc(Size));
    // Rounds up to whole 2 MiB pages: 5 MiB becomes 6 MiB.
    const size_t whole = (Size + kLarge - 1) & ~(kLarge - 1);
    void* p = nullptr;
    if (posix_memalign(&p, kLarge, whole) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    // Only a hint: without large pages the rows fill page by page.
    madvise(p, whole, MADV_HUGEPAGE);
#endif
    return static_cast<uint8_t*>(p);
}

} // namespace

// Borrowed rows are left alone, heap rows are freed, and adopted rows have their block unlocked
// and freed; p then points past Offset inside the block and is not passed to any free.
void TBitmap::TFreeRows::operator()(uint8_t* p) const {
    if (Borrowed) return;
    if (!Block) {
        std::free(p);
        return;
    }
    GlobalUnlock(Block);
    GlobalFree(Block);
}

// With keepPixels the old top-left overlap is copied and the rest made white; otherwise pixel
// bytes are left as they are and only padding is zeroed. Both throws come before any member
// changes, so a failed call leaves the bitmap as it was. Callers set FPixelFormat afterwards.
void TBitmap::Reallocate(TPixelFormat Format, int AWidth, int AHeight, bool keepPixels) {
    const int bits = StorageBitsOf(Format);
    const size_t bytes = BitmapBytes(AWidth, AHeight, bits);
    if (bytes == SIZE_MAX || bytes > size_t(std::numeric_limits<ptrdiff_t>::max() / 2))
        throw EOutOfResources("Out of system resources");
    const int stride = int(RowBytes(AWidth, bits));

    std::unique_ptr<uint8_t[], TFreeRows> old;
    // Storage is reused only when the new size fits and fills at least half: with 8 MB held, 5 MB
    // reuses it but 3 MB allocates anew. keepPixels needs the old rows intact to copy from.
    const bool reuse = !keepPixels && !BorrowsRows() && bytes <= FCapacity && bytes >= FCapacity / 2;
    if (!reuse) {
        uint8_t* fresh = bytes ? AllocateRows(bytes) : nullptr;
        if (bytes && !fresh) throw EOutOfResources("Out of system resources");
        // The old rows live in old until return, so the copy below can read them; their own
        // deleter releases them then.
        old = std::move(FBits);
        // A fresh deleter: the old rows may have been a block's.
        FBits = std::unique_ptr<uint8_t[], TFreeRows>(fresh);
        FCapacity = bytes;
    }

    if (keepPixels) {
        // New area white; then the top-left overlap of the old image.
        if (bytes) std::memset(FBits.get(), 0xFF, bytes);
        const size_t rowBytes = std::min<size_t>(FStride, (size_t(std::min(FWidth, AWidth)) * bits + 7) / 8);
        const int rows = rowBytes ? std::min(FHeight, AHeight) : 0;
        for (int y = 0; y < rows; ++y) {
            // Both offsets count from the bottom row, as ScanLine does, so top rows line up when
            // heights differ.
            uint8_t* dst = FBits.get() + size_t(AHeight - 1 - y) * stride;
            const uint8_t* src = old.get() + size_t(FHeight - 1 - y) * FStride;
            std::memcpy(dst, src, rowBytes);
            // A partial last byte of a narrower sub-byte row keeps white beyond the old width.
            const size_t oldBits = size_t(std::min(FWidth, AWidth)) * bits;
            // Example: 1-bit width 10 grown to 20 gives rowBytes 2 and oldBits 10, so 0x3F is ORed
            // into the second byte, whitening pixels 10 to 15.
            if (oldBits % 8 && rowBytes) dst[rowBytes - 1] |= uint8_t(0xFF >> (oldBits % 8));
        }
    } else if (bytes) {
        // Zeroes the padding after each row's pixel bytes: 24-bit width 5 uses 15 of 16 bytes, so
        // one byte per row.
        const size_t used = (size_t(AWidth) * bits + 7) / 8;
        if (used < size_t(stride))
            for (int y = 0; y < AHeight; ++y) std::memset(FBits.get() + size_t(y) * stride + used, 0, stride - used);
    }
    FWidth = AWidth;
    FHeight = AHeight;
    FStride = stride;
}

void TBitmap::SetSize(int AWidth, int AHeight) {
    if (AWidth == FWidth && AHeight == FHeight) return;
    Reallocate(FPixelFormat, AWidth, AHeight, true);
    Modified();
}

void TBitmap::AdoptRows(HGLOBAL Block, TPixelFormat Format, int AWidth, int AHeight, size_t Offset) {
    auto* bytes = static_cast<uint8_t*>(GlobalLock(Block));
    const size_t rows = BitmapBytes(AWidth, AHeight, StorageBitsOf(Format));
    // Offset is checked before subtracting so the difference cannot wrap.
    if (!bytes || rows == SIZE_MAX || Offset > GlobalSize(Block) || GlobalSize(Block) - Offset < rows) {
        // No deleter owns the block yet, so the lock is released here.
        if (bytes) GlobalUnlock(Block);
        throw EOutOfResources("Out of system resources");
    }
    const bool formatChanged = Format != FPixelFormat;
    // From here replacing or destroying FBits unlocks and frees the block.
    FBits = std::unique_ptr<uint8_t[], TFreeRows>(bytes + Offset, TFreeRows{Block});
    FCapacity = rows;
    FWidth = AWidth;
    FHeight = AHeight;
    FStride = int(RowBytes(AWidth, StorageBitsOf(Format)));
    FPixelFormat = Format;
    if (formatChanged) SetDefaultPalette();
}

void TBitmap::BorrowRows(const TBitmap& Source) {
    TFreeRows borrowed;
    borrowed.Borrowed = true;
    // The Borrowed deleter makes release do nothing; the palette is copied, not shared.
    FBits = std::unique_ptr<uint8_t[], TFreeRows>(const_cast<uint8_t*>(Source.FBits.get()), borrowed);
    // No capacity: the next Allocate never reuses (writes into) these rows.
    FCapacity = 0;
    FWidth = Source.FWidth;
    FHeight = Source.FHeight;
    FStride = Source.FStride;
    FPixelFormat = Source.FPixelFormat;
    FPalette = Source.FPalette;
}

void TBitmap::Allocate(TPixelFormat Format, int AWidth, int AHeight) {
    const bool formatChanged = Format != FPixelFormat;
    Reallocate(Format, AWidth, AHeight, false);
    FPixelFormat = Format;
    if (formatChanged) SetDefaultPalette();
}

void TBitmap::Exchange(TBitmap& Other) {
    std::swap(FWidth, Other.FWidth);
    std::swap(FHeight, Other.FHeight);
    std::swap(FStride, Other.FStride);
    std::swap(FPixelFormat, Other.FPixelFormat);
    std::swap(FBits, Other.FBits);
    std::swap(FCapacity, Other.FCapacity);
    std::swap(FPalette, Other.FPalette);
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value == FPixelFormat) return;
    // With width or height 0 there is nothing to convert, so only format, storage and palette
    // change.
    if (Empty()) {
        const int w = FWidth, h = FHeight;
        Allocate(Value, w, h);
        Modified();
        return;
    }
    // Convert through 24-bit colour, row by row.
    TBitmap converted;
    // converted starts as pf24bit, so Allocate gives it the default palette of Value; 4- and 8-bit
    // targets map colours to that palette, not to this bitmap's.
    converted.Allocate(Value, FWidth, FHeight);
    std::vector<uint8_t> row(size_t(FWidth) * 3);
    for (int y = 0; y < FHeight; ++y) {
        ReadPixels24(y, 0, FWidth, row.data());
        converted.WritePixels24(y, 0, FWidth, row.data());
    }
    FBits = std::move(converted.FBits);
    FCapacity = converted.FCapacity;
    FStride = converted.FStride;
    FPixelFormat = Value;
    FPalette = std::move(converted.FPalette);
    Modified();
}

// Precondition: x >= 0 and x + count <= Width; no bound is checked here.
void TBitmap::ReadPixels24(int y, int x, int count, uint8_t* bgr) const {
    const uint8_t* row = ScanLine(y);
    switch (FPixelFormat) {
    case pf24bit: std::memcpy(bgr, row + size_t(x) * 3, size_t(count) * 3); return;
    case pf1bit:
        for (int i = 0; i < count; ++i, bgr += 3) {
            const int px = x + i;
            // The leftmost pixel sits in the top bit; a set bit reads white and a clear one black,
            // without the palette.
            const uint8_t v = (row[px >> 3] & (0x80 >> (px & 7))) ? 0xFF : 0;
            bgr[0] = bgr[1] = bgr[2] = v;
        }
        return;
    case pf4bit:
    case pf8bit:
        for (int i = 0; i < count; ++i, bgr += 3) {
            const int px = x + i;
            // Even pixels take the high nibble; an index beyond the palette reads as black.
            const unsigned index = FPixelFormat == pf8bit ? row[px] : (px & 1) ? (row[px >> 1] & 0x0F) : (row[px >> 1] >> 4);
            const uint32_t c = index < FPalette.size() ? FPalette[index] : 0;
            bgr[0] = uint8_t(c);
            bgr[1] = uint8_t(c >> 8);
            bgr[2] = uint8_t(c >> 16);
        }
        return;
    case pf15bit:
    case pf16bit:
        for (int i = 0; i < count; ++i, bgr += 3) {
            const unsigned p = row[(x + i) * 2] | (row[(x + i) * 2 + 1] << 8);
            if (FPixelFormat == pf15bit) {
                // Five-bit channels shift left by 3, so 31 reads back as 248; 16-bit green has six
                // bits, shifted by 2.
                bgr[2] = uint8_t(((p >> 10) & 31) << 3);
                bgr[1] = uint8_t(((p >> 5) & 31) << 3);
            } else {
                bgr[2] = uint8_t(((p >> 11) & 31) << 3);
                bgr[1] = uint8_t(((p >> 5) & 63) << 2);
            }
            bgr[0] = uint8_t((p & 31) << 3);
        }
        return;
    default:
        for (int i = 0; i < count; ++i, bgr += 3) std::memcpy(bgr, row + size_t(x + i) * 4, 3);
        return;
    }
}

void TBitmap::WritePixels24(int y, int x, int count, const uint8_t* bgr) {
    uint8_t* row = ScanLine(y);
    switch (FPixelFormat) {
    case pf24bit: std::memcpy(row + size_t(x) * 3, bgr, size_t(count) * 3); return;
    case pf1bit:
        for (int i = 0; i < count; ++i, bgr += 3) {
            const int px = x + i;
            const uint8_t mask = uint8_t(0x80 >> (px & 7));
            if (IsLight(bgr[0], bgr[1], bgr[2]))
                row[px >> 3] |= mask;
            else
                row[px >> 3] &= uint8_t(~mask);
        }
        return;
    case pf4bit:
    case pf8bit:
        for (int i = 0; i < count; ++i, bgr += 3) {
            const int px = x + i;
            const int index = NearestEntry(FPalette, bgr[0], bgr[1], bgr[2]);
            if (FPixelFormat == pf8bit)
                row[px] = uint8_t(index);
            else if (px & 1)
                row[px >> 1] = uint8_t((row[px >> 1] & 0xF0) | index);
            else
                row[px >> 1] = uint8_t((row[px >> 1] & 0x0F) | (index << 4));
        }
        return;
    case pf15bit:
    case pf16bit:
        for (int i = 0; i < count; ++i, bgr += 3) {
            unsigned p;
            if (FPixelFormat == pf15bit)
                p = ((bgr[2] >> 3) << 10) | ((bgr[1] >> 3) << 5) | (bgr[0] >> 3);
            else
                p = ((bgr[2] >> 3) << 11) | ((bgr[1] >> 2) << 5) | (bgr[0] >> 3);
            row[(x + i) * 2] = uint8_t(p);
            row[(x + i) * 2 + 1] = uint8_t(p >> 8);
        }
        return;
    default:
        for (int i = 0; i < count; ++i, bgr += 3) {
            uint8_t* p = row + size_t(x + i) * 4;
            std::memcpy(p, bgr, 3);
            p[3] = 0;
        }
        return;
    }
}

void TBitmap::FillRect(const TRect& R, TColor Color) {
    const int x1 = std::max(R.Left, 0), x2 = std::min(R.Right, FWidth);
    const int y1 = std::max(R.Top, 0), y2 = std::min(R.Bottom, FHeight);
    if (x1 >= x2 || y1 >= y2) return;
    const int32_t rgb = ColorToRGB(Color);
    // ColorToRGB yields 00BBGGRR, so the bytes come out blue, green, red; one filled line serves
    // every row.
    const uint8_t px[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    std::vector<uint8_t> line(size_t(x2 - x1) * 3);
    for (size_t i = 0; i < line.size(); i += 3) std::memcpy(&line[i], px, 3);
    for (int y = y1; y < y2; ++y) WritePixels24(y, x1, x2 - x1, line.data());
    Modified();
}

void TBitmap::Draw(int X, int Y, const TBitmap& Source) {
    if (&Source == this) return;
    const int x1 = std::max(X, 0), x2 = std::min(X + Source.Width(), FWidth);
    const int y1 = std::max(Y, 0), y2 = std::min(Y + Source.Height(), FHeight);
    if (x1 >= x2 || y1 >= y2) return;
    std::vector<uint8_t> line(size_t(x2 - x1) * 3);
    for (int y = y1; y < y2; ++y) {
        Source.ReadPixels24(y - Y, x1 - X, x2 - x1, line.data());
        WritePixels24(y, x1, x2 - x1, line.data());
    }
    Modified();
}

void TBitmap::StretchDraw(const TRect& R, const TBitmap& Source) {
    if (&Source == this || Source.Empty() || R.Width() <= 0 || R.Height() <= 0) return;
    const int x1 = std::max(R.Left, 0), x2 = std::min(R.Right, FWidth);
    const int y1 = std::max(R.Top, 0), y2 = std::min(R.Bottom, FHeight);
    if (x1 >= x2 || y1 >= y2) return;
    // Nearest neighbour: destination pixel d takes source pixel d * src / dst.
    std::vector<int> srcX(size_t(x2 - x1));
    // The 64-bit product avoids overflow. Example: R 200 wide, Source 100 wide, column R.Left+150
    // takes source column 150*100/200 = 75; clipped columns still count from R.Left.
    for (int x = x1; x < x2; ++x) srcX[size_t(x - x1)] = int(int64_t(x - R.Left) * Source.Width() / R.Width());
    std::vector<uint8_t> srcRow(size_t(Source.Width()) * 3), line(size_t(x2 - x1) * 3);
    int loaded = -1;
    for (int y = y1; y < y2; ++y) {
        const int sy = int(int64_t(y - R.Top) * Source.Height() / R.Height());
        // Consecutive rows that map to one source row, as when enlarging, reuse the line already
        // built.
        if (sy != loaded) {
            Source.ReadPixels24(sy, 0, Source.Width(), srcRow.data());
            for (size_t i = 0; i < srcX.size(); ++i) std::memcpy(&line[i * 3], &srcRow[size_t(srcX[i]) * 3], 3);
            loaded = sy;
        }
        WritePixels24(y, x1, x2 - x1, line.data());
    }
    Modified();
}
