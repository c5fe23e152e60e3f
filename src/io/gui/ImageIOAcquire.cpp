// Scanning into the IO component's buffer and choosing the scanner.

#include "io/ImageIO.h"

#include "image/BufferOps.h"
#include "image/CustomImageView.h"
#include "platform/PageSpool.h"
#include "platform/RemoveOnKill.h"
#include "scan/Twain.h"

#include <memory>

namespace {

// Releases the DIB however the conversion ends.
class DibHolder {
public:
    explicit DibHolder(HGLOBAL Dib) : FDib(Dib) {}
    DibHolder(const DibHolder&) = delete;
    DibHolder& operator=(const DibHolder&) = delete;
    ~DibHolder() { Release(); }
    HGLOBAL Get() const { return FDib; }
    // Where a conversion that takes the block over leaves 0.
    HGLOBAL& Ref() { return FDib; }
    void Release() {
        ReleaseDib(FDib);
        FDib = nullptr;
    }

private:
    HGLOBAL FDib;
};

// The scanner's depth as the record keeps it, so that a later save writes
// that depth again; false for a bit count the record has no entry for.
bool DepthOfBitCount(int BitCount, int32_t& BitsPerSample, int32_t& SamplesPerPixel) {
    switch (BitCount) {
    case 1: BitsPerSample = 1, SamplesPerPixel = 1; return true;
    case 4: BitsPerSample = 4, SamplesPerPixel = 1; return true;
    case 8: BitsPerSample = 8, SamplesPerPixel = 1; return true;
    case 15: BitsPerSample = 5, SamplesPerPixel = 3; return true;
    case 16:
    case 24:
    case 32: BitsPerSample = 8, SamplesPerPixel = 3; return true;
    default: return false;
    }
}

} // namespace

bool TImageIO::AcquireImage() {
    if (!FBitmap) return false;
    DibHolder dib(AcquireDib(nullptr));
    // The scanner's backend may have taken a kill signal from us meanwhile.
    RetakeKillSignals();
    if (!dib.Get()) return false;
    if (!TakeScannedPage(dib.Ref())) return false;
    DropPages();
    dib.Release();
    UpdateAttached();
    return true;
}

bool TImageIO::TakeScannedPage(HGLOBAL& Dib) {
    // A page scanned as 24-bit colour or line art becomes the image as it
    // is, without a copy.
    const int bitCount = DibToBufferTaking(Dib, *FBitmap);
    // A DIB whose header cannot be read leaves the buffer as it was: that is
    // no image, not a scan of the old one.
    if (bitCount == 0) return false;
    int32_t bitsPerSample, samplesPerPixel;
    if (DepthOfBitCount(bitCount, bitsPerSample, samplesPerPixel)) {
        FParams.BitsPerSample = bitsPerSample;
        FParams.SamplesPerPixel = samplesPerPixel;
    }
    FParams.DpiX = AcquiredDpiX();
    FParams.DpiY = AcquiredDpiY();
    PassDpiToView();
    FParams.ImageWidth = FBitmap->Width();
    FParams.ImageHeight = FBitmap->Height();
    FParams.FreePalette();
    return true;
}

bool TImageIO::AcquirePages() {
    if (!FBitmap) return false;
    // The pages after the first wait in a spool of their own until the scan
    // has given a first page: a scan that gives none leaves the old document.
    auto spool = std::make_unique<TPageSpool>();
    TBitmap page;
    int32_t taken = 0;
    const int pages = ::AcquirePages(nullptr, [&](HGLOBAL Handle) {
        DibHolder dib(Handle);
        if (taken == 0) {
            if (!TakeScannedPage(dib.Ref())) return;
            DropPages();
            // The first page shows while the feeder goes on.
            UpdateAttached();
        } else {
            // A page that cannot be read is no page of the document.
            if (DibToBufferTaking(dib.Ref(), page) == 0) return;
            spool->Store(taken, page, AcquiredDpiX(), AcquiredDpiY());
            // Its rows go before the next page is read.
            page.Allocate(page.PixelFormat(), 0, 0);
        }
        ++taken;
    });
    RetakeKillSignals();
    if (pages == 0 || taken == 0) return false;
    if (taken > 1) {
        FSpool = std::move(spool);
        FPageCount = taken;
        FCurrentPage = 0;
    }
    UpdateAttached();
    return true;
}

bool TImageIO::SelectSource() {
    if (!FBitmap) return false;
    const bool chosen = ChooseSource(nullptr);
    RetakeKillSignals();
    return chosen;
}
