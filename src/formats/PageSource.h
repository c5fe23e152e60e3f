#pragma once
// The pages of a document as the multi-page writers take them: one at a
// time, so that a document of many large pages never lies in memory whole.

#include "formats/IOParams.h"
#include "platform/Bitmap.h"

#include <cstdint>

// A document's pages, handed out one at a time so a writer never holds them all.
class TPageSource {
public:
    virtual ~TPageSource() = default;
    virtual int32_t PageCount() = 0;
    // Page Index (from 0) with its resolution in dots per inch (0 when not known).
    // The reference stays valid until the next call of Page or the source's end.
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

// The progress context of page Index of Count: the page's own percentages go
// to the whole document's handler as that page's share of the whole.
inline TProgressRec PageProgress(const TProgressRec& Whole, int32_t Index, int32_t Count) {
    TProgressRec page;
    page.Sender = Whole.Sender;
    if (Whole.fOnProgress && Count > 0)
        page.fOnProgress = [handler = Whole.fOnProgress, Index, Count](TObject* Sender, int32_t Percent) {
            handler(Sender, int32_t((int64_t(Index) * 100 + Percent) / Count));
        };
    return page;
}
