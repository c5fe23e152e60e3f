#pragma once
// The platform bitmap: a device-independent bitmap whose rows lie bottom-up in
// one contiguous block (the lowest address holds the bottom row), each padded
// to a multiple of 4 bytes, exactly like the pixel array of a bottom-up DIB.

#include "Colors.h"
#include "GlobalMemory.h"
#include "Types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

class TBitmap {
public:
    TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // No pixels at all.
    bool Empty() const { return FWidth == 0 || FHeight == 0; }

    // Resizing keeps the overlapping top-left pixels and fills new area white.
    void SetWidth(int Value) { SetSize(Value, FHeight); }
    void SetSize(int AWidth, int AHeight);
    // Changing the format converts the pixels (through 24-bit colour).
    void SetPixelFormat(TPixelFormat Value);

    // Gives the bitmap a format and size whose pixels the caller is about to
    // write in full: no pixel is converted or filled (row padding is zeroed).
    // Storage of the same size is reused, so rebuilding a large image in
    // place costs no allocation.
    void Allocate(TPixelFormat Format, int AWidth, int AHeight);
    // Takes rows that lie in a global memory block, laid out as this
    // bitmap's would be (a packed DIB's pixels): the bitmap keeps the block
    // locked and frees it when it lets go of the rows, so a scanned page
    // becomes an image without being copied.
    void AdoptRows(HGLOBAL Block, TPixelFormat Format, int AWidth, int AHeight, size_t Offset);

    // Shows Source's rows without copying them, for a bitmap that only
    // reads them (a view of another's image) while Source stays as it is
    // and outlives the borrowing. The rows are never written or freed
    // through this bitmap: its next Allocate, size or format change gives it
    // rows of its own, and Exchange hands the borrowing on.
    void BorrowRows(const TBitmap& Source);
    bool BorrowsRows() const { return FBits.get_deleter().Borrowed; }

    // Trades pixels, format, size and palette with Other (the change
    // notifications stay with each): a reader decodes into a bitmap of its own
    // and hands it over only once it succeeded.
    void Exchange(TBitmap& Other);

    // Row y (0 = top).
    uint8_t* ScanLine(int y) { return FBits.get() + size_t(FHeight - 1 - y) * FStride; }
    const uint8_t* ScanLine(int y) const { return FBits.get() + size_t(FHeight - 1 - y) * FStride; }
    // The whole row block, starting with the bottom row.
    uint8_t* RowBlock() { return FBits.get(); }
    const uint8_t* RowBlock() const { return FBits.get(); }
    size_t RowBlockSize() const { return size_t(FStride) * size_t(FHeight); }
    int Stride() const { return FStride; }
    // Bits per pixel of the storage (device and custom formats are kept as 32-bit).
    int StorageBits() const;

    // Colour table of the 1-, 4- and 8-bit formats, entries 00RRGGBB. The
    // system's own code never consults it (0 is black and 1 white in a
    // 1-bit image); drawing onto other formats does.
    std::vector<uint32_t>& Palette() { return FPalette; }
    const std::vector<uint32_t>& Palette() const { return FPalette; }

    // Change notification: called after every change made through this class
    // and by Modified(), which code that writes rows directly calls.
    std::function<void()> OnChange;
    void Modified() { if (OnChange) OnChange(); }

    // Canvas operations. Coordinates are bitmap pixels; rectangles exclude
    // Right and Bottom and are clipped to the bitmap.
    void FillRect(const TRect& R, TColor Color);
    void Draw(int X, int Y, const TBitmap& Source);
    void StretchDraw(const TRect& R, const TBitmap& Source);

    // Conversion of part of a row to and from 24-bit blue-green-red bytes;
    // writing onto a 1-bit row thresholds by luminance.
    void ReadPixels24(int y, int x, int count, uint8_t* bgr) const;
    void WritePixels24(int y, int x, int count, const uint8_t* bgr);

private:
    void Reallocate(TPixelFormat Format, int AWidth, int AHeight, bool keepPixels);
    void SetDefaultPalette();

    int FWidth = 0;
    int FHeight = 0;
    int FStride = 0;
    TPixelFormat FPixelFormat = pf24bit;
    // Rows come from malloc, large ones aligned to large pages, lie in a
    // global memory block the bitmap was given, or are another's, borrowed.
    struct TFreeRows {
        TFreeRows() : Block(nullptr) {}
        explicit TFreeRows(HGLOBAL AdoptedBlock) : Block(AdoptedBlock) {}
        void operator()(uint8_t* p) const;
        HGLOBAL Block;
        bool Borrowed = false; // another bitmap's rows: nothing to free
    };
    std::unique_ptr<uint8_t[], TFreeRows> FBits;
    size_t FCapacity = 0;
    std::vector<uint32_t> FPalette;
};

// Bytes a bitmap of this size and storage depth needs; SIZE_MAX when it cannot exist.
size_t BitmapBytes(int Width, int Height, int Bits);

// The largest row block a reader or a conversion makes: an image beyond it
// fails with the reader's own text before anything is allocated.
constexpr size_t kMaxImageBytes = size_t(1) << 30;
// Whether a bitmap of this size and storage depth stays within kMaxImageBytes.
inline bool WithinImageLimit(int Width, int Height, int Bits) { return BitmapBytes(Width, Height, Bits) <= kMaxImageBytes; }

// Bytes of a row of Width pixels at Bits per pixel, padded to a multiple of 4:
// the row of the bitmap and of a DIB.
constexpr int64_t RowBytes(int64_t Width, int Bits) { return (Width * Bits + 31) / 32 * 4; }
