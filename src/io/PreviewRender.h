#pragma once
// What the parameters preview dialog renders: the settings of its five
// pages, and one render, which saves an image into memory with a page's
// settings and reads it back, as a file saved with them would read.

#include "formats/IOParams.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <span>
#include <string>

class TImageIO;

// The dialog's pages, in their order.
enum TPreviewPage { ppJpeg, ppTiff, ppGif, ppBmp, ppPcx };
constexpr int PreviewPageCount = 5;

// The dialog's working values: what the user has set on each page.
struct TIOPreviewsValues {
    // JPEG
    int32_t JpegQuality = 50;
    bool JpegGrayScale = false;
    int32_t JpegDCTMethod = 0;
    bool JpegOptimalHuffman = false;
    int32_t JpegSmoothing = 0;
    bool JpegProgressive = false;
    // TIFF
    uint8_t TiffCompression = 0;
    int32_t TiffImageIndex = 0;
    uint8_t TiffPhotometric = 2;
    int32_t TiffXPos = 0;
    int32_t TiffYPos = 0;
    std::string TiffDocumentName;
    std::string TiffImageDescription;
    std::string TiffPageName;
    int32_t TiffPageNumber = 0;
    int32_t TiffPageCount = 0;
    int32_t TiffBitsPerSample = 8;
    int32_t TiffSamplesPerPixel = 3;
    TTiffLzwDecodeProc TiffLzwDecoder = nullptr;
    // GIF
    int32_t GifImageIndex = 0;
    int32_t GifXPos = 0;
    int32_t GifYPos = 0;
    int32_t GifDelayTime = 0;
    bool GifTransparent = false;
    TColorTriple GifTranspColor{0, 0, 0};
    bool GifInterlaced = false;
    TColorTriple GifBackground{0, 0, 0};
    int32_t GifBitsPerPixel = 8;
    TGifLzwDecodeProc GifLzwDecoder = nullptr;
    TGifLzwEncodeProc GifLzwEncoder = nullptr;
    // BMP and PCX: the colours choice, an index into the page's ColorsChoices
    uint8_t BmpCompression = 0;
    int32_t BmpColors = 4;
    uint8_t PcxCompression = 1;
    int32_t PcxColors = 3;
};

// One item of a page's colours list: the text the list shows and the depth
// that a save with it chosen writes. The list, the render, the save and the
// record's way back into the dialog all read these tables, so that what is
// shown is what is saved.
struct TColorsChoice {
    const char* Text;
    int32_t BitsPerSample;
    int32_t SamplesPerPixel;
};
using TColorsChoices = std::span<const TColorsChoice>;

// The colours list of a page, in the order shown; empty for the JPEG page,
// which has none.
TColorsChoices ColorsChoices(TPreviewPage Page);

// The depth a colours choice writes; false, and the depth untouched, for a
// choice out of range.
bool DepthOfChoice(TColorsChoices Choices, int Choice, int32_t& BitsPerSample, int32_t& SamplesPerPixel);

// The first choice that writes the depth; -1 when none does.
int ChoiceOfDepth(TColorsChoices Choices, int32_t BitsPerSample, int32_t SamplesPerPixel);

// The choice a page opens on for a record's depth: the one that writes it,
// or else the page's only choice with as many samples (so a colour record of
// a depth PCX does not write opens on its one colour choice); -1 when there
// is neither.
int ChoiceOfRecordDepth(TColorsChoices Choices, int32_t BitsPerSample, int32_t SamplesPerPixel);

// Sets the fields of Params that both a render and the dialog's OK take from
// the page: all the save needs but the JPEG DCT method and the LZW coders.
void ApplyCommonPageValues(TPreviewPage Page, const TIOPreviewsValues& Values, TIOParamsVals& Params);

// Sets the fields of Params that the page's save takes from the dialog;
// every other field keeps its value.
void ApplyPreviewValues(TPreviewPage Page, const TIOPreviewsValues& Values, TIOParamsVals& Params);

// Saves Source into memory with IO, with the page's format and settings, and
// loads the result into Target, which must be another bitmap. IO must not
// write stream headers. CompressedSize is the number of bytes the save
// wrote (-1 until the save is done). Failures of the save or the load pass
// to the caller; Target is then undefined.
void RenderPreview(TImageIO& IO, TPreviewPage Page, const TIOPreviewsValues& Values, TBitmap& Source,
                   TBitmap& Target, int64_t& CompressedSize);
