#pragma once
// The parameter record shared by all codecs (settings for writing, facts of
// the last image read or acquired) and the progress context they report through.

#include "image/ComponentTypes.h"
#include "platform/Colors.h"
#include "platform/Component.h"
#include "platform/Streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TBitmap;

// GIF LZW coders: pixels are colour indexes, Width bytes per row, rows from the
// top in display order whether or not the data is interlaced.
using TGifLzwDecodeProc = void (*)(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Pixels);
using TGifLzwEncodeProc = void (*)(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Pixels,
                                   int32_t BitsPerPixel);
// TIFF LZW strip decoder, one row per call. The first call (State null) makes
// the state from the strip's bytes, DataLength of them, and the row size Count;
// later calls with Data set give the next row; a call with Data null frees the
// state. Gives the row's bytes, valid until the next call.
using TTiffLzwDecodeProc = bool (*)(const uint8_t* Data, int32_t Count, void*& State, int32_t DataLength, uint8_t* Row);

enum TTiffCompression : uint8_t { tcUncompressed, tcCCITT1D, tcG3Fax1D, tcG3Fax2D, tcG4Fax, tcLZW, tcOldJpeg, tcJpeg, tcPackBits };
enum TTiffPhotometric : uint8_t { tpWhiteIsZero, tpBlackIsZero, tpRGB, tpRGBPalette, tpTransparentMask, tpCMYK, tpYCbCr, tpCIELab };

// What the record asks of the component that owns it when it resets.
class TIOParamsOwner {
public:
    virtual ~TIOParamsOwner() = default;
    virtual TBitmap* ParamsBitmap() const = 0;
    // True, with the resolution, when a view is attached.
    virtual bool ParamsViewDpi(int& DpiX, int& DpiY) const = 0;
};

class TIOParamsVals : public TObject {
public:
    explicit TIOParamsVals(const TIOParamsOwner* Owner = nullptr);
    TIOParamsVals(const TIOParamsVals&) = delete;
    TIOParamsVals& operator=(const TIOParamsVals&) = delete;

    void ResetParams();
    // Deep copy of every field, the coders and the palette included.
    void Assign(const TIOParamsVals& Source);

    // The palette block belongs to the record; replacing it releases the old one.
    TColorTriple* Palette() { return FPalette.get(); }
    const TColorTriple* Palette() const { return FPalette.get(); }
    int32_t PaletteCount() const { return FPaletteCount; }
    // Releases the old block and gives a new zero-filled one of Count entries.
    TColorTriple* AllocPalette(int32_t Count);
    void SetPalette(const TColorTriple* Entries, int32_t Count);
    void FreePalette();

    int32_t BitsPerSample;
    int32_t SamplesPerPixel;
    int32_t DpiX;
    int32_t DpiY;
    uint8_t TiffCompression;
    int32_t TiffImageIndex;
    uint8_t TiffPhotometric;
    int32_t TiffPlanarConfig;
    int32_t TiffXPos;
    int32_t TiffYPos;
    std::string TiffDocumentName;
    std::string TiffImageDescription;
    std::string TiffPageName;
    int32_t TiffPageNumber;
    int32_t TiffPageCount;
    TTiffLzwDecodeProc TiffLzwDecoder;
    std::string GifVersion;
    int32_t GifImageIndex;
    int32_t GifXPos;
    int32_t GifYPos;
    int32_t GifDelayTime;
    bool GifTransparent;
    TColorTriple GifTranspColor;
    bool GifInterlaced;
    int32_t GifWinWidth;
    int32_t GifWinHeight;
    TColorTriple GifBackground;
    int32_t GifRatio;
    TGifLzwDecodeProc GifLzwDecoder;
    TGifLzwEncodeProc GifLzwEncoder;
    uint8_t JpegColorSpace;
    int32_t JpegQuality;
    uint8_t JpegDCTMethod;
    bool JpegOptimalHuffman;
    int32_t JpegSmoothing;
    bool JpegProgressive;
    int32_t PcxVersion;
    uint8_t PcxCompression;
    uint8_t BmpVersion;
    uint8_t BmpCompression;
    std::string FileName;
    int32_t ImageWidth;
    int32_t ImageHeight;

private:
    const TIOParamsOwner* FOwner;
    std::unique_ptr<TColorTriple[]> FPalette;
    int32_t FPaletteCount = 0;
};


// Built by each load or save and handed to the codec, which keeps the count
// and the factor and reports only when a handler is assigned.
struct TProgressRec {
    TProgressEvent fOnProgress;
    TObject* Sender = nullptr;
    int32_t val = 0;   // rows (or scanlines) done
    double per = 0.0;  // percent per row: 100 / number of rows

    // Reports Trunc(n * per).
    void Report(int32_t n) const {
        if (fOnProgress) fOnProgress(Sender, int32_t(double(n) * per));
    }
    // Reports a fixed percentage.
    void ReportPercent(int32_t percent) const {
        if (fOnProgress) fOnProgress(Sender, percent);
    }
};
