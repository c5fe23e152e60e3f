#pragma once
// A document's pages, handed out one at a time so that a writer never holds
// them all.

#include "platform/Bitmap.h"

#include <cstdint>

class TPageSource {
public:
    virtual ~TPageSource() = default;
    virtual int32_t PageCount() = 0;
    // Page Index (from 0) with its resolution in dots per inch (0 when not
    // known). The reference stays valid until the next call of Page or the
    // source's end.
    virtual const TBitmap& Page(int32_t Index, int& DpiX, int& DpiY) = 0;
};

// The one page of a buffer, for the saves that have no document.
class TBitmapPage : public TPageSource {
public:
    TBitmapPage(const TBitmap& Bitmap, int DpiX, int DpiY) : FBitmap(Bitmap), FDpiX(DpiX), FDpiY(DpiY) {}
    int32_t PageCount() override { return 1; }
    const TBitmap& Page(int32_t, int& DpiX, int& DpiY) override {
        DpiX = FDpiX;
        DpiY = FDpiY;
        return FBitmap;
    }

private:
    const TBitmap& FBitmap;
    int FDpiX, FDpiY;
};
