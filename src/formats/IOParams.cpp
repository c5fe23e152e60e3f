/*
 * Implements the parameter record's lifetime: construction resets it, ResetParams restores
 * defaults (taking the image size from the owner's bitmap and the resolution from its view when an
 * owner is given), and Assign copies another record field by field. The palette block and its
 * count are changed only together: AllocPalette always frees the old block first, and SetPalette
 * and Assign both go through it.
 */
#include "IOParams.h"

#include "platform/Bitmap.h"

#include <cstring>

TIOParamsVals::TIOParamsVals(const TIOParamsOwner* Owner) : FOwner(Owner) { ResetParams(); }

// A Count of zero or less leaves no block, so the result is null and PaletteCount is 0; for 256
// the value-initialising new gives 256 zeroed triples.
TColorTriple* TIOParamsVals::AllocPalette(int32_t Count) {
    FreePalette();
    if (Count > 0) {
        FPalette.reset(new TColorTriple[size_t(Count)]());
        FPaletteCount = Count;
    }
    return FPalette.get();
}

void TIOParamsVals::SetPalette(const TColorTriple* Entries, int32_t Count) {
    TColorTriple* block = AllocPalette(Count);
    // The block is non-null only for a positive Count, so the size is never negative; a null
    // Entries keeps the zero-filled block.
    if (block && Entries) std::memcpy(block, Entries, size_t(Count) * sizeof(TColorTriple));
}

void TIOParamsVals::FreePalette() {
    FPalette.reset();
    FPaletteCount = 0;
}

void TIOParamsVals::ResetParams() {
    FreePalette();
    FileName.clear();
    BitsPerSample = 8;
    SamplesPerPixel = 3;
    ImageWidth = ImageHeight = 0;
    DpiX = DpiY = 0;
    // Without an owner, or when it has no bitmap or view, width, height and both resolutions stay
    // 0.
    if (FOwner) {
        if (const TBitmap* bitmap = FOwner->ParamsBitmap()) {
            ImageWidth = bitmap->Width();
            ImageHeight = bitmap->Height();
        }
        int x, y;
        if (FOwner->ParamsViewDpi(x, y)) {
            DpiX = x;
            DpiY = y;
        }
    }
    TiffCompression = tcUncompressed;
    TiffImageIndex = 0;
    TiffPhotometric = tpRGB;
    TiffPlanarConfig = 1;
    TiffXPos = TiffYPos = 0;
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
    TiffPageNumber = TiffPageCount = 0;
    TiffLzwDecoder = nullptr;
    GifVersion = "GIF89a";
    GifImageIndex = 0;
    GifXPos = GifYPos = 0;
    GifDelayTime = 0;
    GifTransparent = false;
    GifTranspColor = TColorTriple{0, 0, 0};
    GifInterlaced = false;
    GifWinWidth = GifWinHeight = 0;
    GifBackground = TColorTriple{0, 0, 0};
    GifRatio = 0;
    GifLzwDecoder = nullptr;
    GifLzwEncoder = nullptr;
    JpegColorSpace = 0;
    JpegQuality = 50;
    JpegDCTMethod = 0;
    JpegOptimalHuffman = false;
    JpegSmoothing = 0;
    JpegProgressive = false;
    PcxVersion = 5;
    PcxCompression = 1;
    BmpVersion = 1;
    BmpCompression = 0;
}

void TIOParamsVals::Assign(const TIOParamsVals& Source) {
    // Needed because SetPalette frees this record's block before copying from the source, which
    // for self-assignment would read freed memory.
    if (&Source == this) return;
    BitsPerSample = Source.BitsPerSample;
    SamplesPerPixel = Source.SamplesPerPixel;
    DpiX = Source.DpiX;
    DpiY = Source.DpiY;
    TiffCompression = Source.TiffCompression;
    TiffImageIndex = Source.TiffImageIndex;
    TiffPhotometric = Source.TiffPhotometric;
    TiffPlanarConfig = Source.TiffPlanarConfig;
    TiffXPos = Source.TiffXPos;
    TiffYPos = Source.TiffYPos;
    TiffDocumentName = Source.TiffDocumentName;
    TiffImageDescription = Source.TiffImageDescription;
    TiffPageName = Source.TiffPageName;
    TiffPageNumber = Source.TiffPageNumber;
    TiffPageCount = Source.TiffPageCount;
    TiffLzwDecoder = Source.TiffLzwDecoder;
    GifVersion = Source.GifVersion;
    GifImageIndex = Source.GifImageIndex;
    GifXPos = Source.GifXPos;
    GifYPos = Source.GifYPos;
    GifDelayTime = Source.GifDelayTime;
    GifTransparent = Source.GifTransparent;
    GifTranspColor = Source.GifTranspColor;
    GifInterlaced = Source.GifInterlaced;
    GifWinWidth = Source.GifWinWidth;
    GifWinHeight = Source.GifWinHeight;
    GifBackground = Source.GifBackground;
    GifRatio = Source.GifRatio;
    GifLzwDecoder = Source.GifLzwDecoder;
    GifLzwEncoder = Source.GifLzwEncoder;
    JpegColorSpace = Source.JpegColorSpace;
    JpegQuality = Source.JpegQuality;
    JpegDCTMethod = Source.JpegDCTMethod;
    JpegOptimalHuffman = Source.JpegOptimalHuffman;
    JpegSmoothing = Source.JpegSmoothing;
    JpegProgressive = Source.JpegProgressive;
    PcxVersion = Source.PcxVersion;
    PcxCompression = Source.PcxCompression;
    BmpVersion = Source.BmpVersion;
    BmpCompression = Source.BmpCompression;
    FileName = Source.FileName;
    ImageWidth = Source.ImageWidth;
    ImageHeight = Source.ImageHeight;
    // The palette is copied last, through SetPalette, so the two records never share a block; a
    // source without a palette leaves this one empty. The owner is not copied.
    SetPalette(Source.Palette(), Source.PaletteCount());
}
