#include "PreviewRender.h"

#include "io/ImageIO.h"

bool BmpDepthOfChoice(int Choice, int32_t& BitsPerSample, int32_t& SamplesPerPixel) {
    switch (Choice) {
    case 0: BitsPerSample = 1, SamplesPerPixel = 1; return true;
    case 1: BitsPerSample = 4, SamplesPerPixel = 1; return true;
    case 2: BitsPerSample = 8, SamplesPerPixel = 1; return true;
    case 3: BitsPerSample = 5, SamplesPerPixel = 3; return true;
    // The BMP writer has no 32-bit form: "16M (32bit)" writes 24-bit.
    case 4:
    case 5: BitsPerSample = 8, SamplesPerPixel = 3; return true;
    default: return false;
    }
}

bool PcxDepthOfChoice(int Choice, int32_t& BitsPerSample, int32_t& SamplesPerPixel) {
    switch (Choice) {
    case 0: BitsPerSample = 1, SamplesPerPixel = 1; return true;
    case 1: BitsPerSample = 4, SamplesPerPixel = 1; return true;
    case 2: BitsPerSample = 8, SamplesPerPixel = 1; return true;
    case 3: BitsPerSample = 8, SamplesPerPixel = 3; return true;
    default: return false;
    }
}

void ApplyCommonPageValues(TPreviewPage Page, const TIOPreviewsValues& v, TIOParamsVals& p) {
    switch (Page) {
    case ppJpeg:
        p.JpegQuality = v.JpegQuality;
        p.JpegColorSpace = v.JpegGrayScale ? 1 : 0;
        p.JpegOptimalHuffman = v.JpegOptimalHuffman;
        p.JpegSmoothing = v.JpegSmoothing;
        p.JpegProgressive = v.JpegProgressive;
        break;
    case ppTiff:
        p.TiffCompression = v.TiffCompression;
        p.TiffPhotometric = v.TiffPhotometric;
        p.SamplesPerPixel = v.TiffSamplesPerPixel;
        p.BitsPerSample = v.TiffBitsPerSample;
        break;
    case ppGif:
        p.BitsPerSample = v.GifBitsPerPixel;
        p.GifInterlaced = v.GifInterlaced;
        break;
    case ppBmp:
        p.BmpCompression = v.BmpCompression;
        BmpDepthOfChoice(v.BmpColors, p.BitsPerSample, p.SamplesPerPixel);
        break;
    case ppPcx:
        p.PcxCompression = v.PcxCompression;
        PcxDepthOfChoice(v.PcxColors, p.BitsPerSample, p.SamplesPerPixel);
        break;
    }
}

void ApplyPreviewValues(TPreviewPage Page, const TIOPreviewsValues& v, TIOParamsVals& p) {
    ApplyCommonPageValues(Page, v, p);
    switch (Page) {
    case ppJpeg: p.JpegDCTMethod = uint8_t(v.JpegDCTMethod); break;
    // The render codes with the coders the dialog was given.
    case ppTiff: p.TiffLzwDecoder = v.TiffLzwDecoder; break;
    case ppGif:
        p.GifLzwDecoder = v.GifLzwDecoder;
        p.GifLzwEncoder = v.GifLzwEncoder;
        break;
    case ppBmp:
    case ppPcx: break;
    }
}

void RenderPreview(TImageIO& IO, TPreviewPage Page, const TIOPreviewsValues& Values, TBitmap& Source,
                   TBitmap& Target, int64_t& CompressedSize) {
    CompressedSize = -1;
    TMemoryStream stream;
    // Room for the image written without compression, taken at once: a
    // stream grown by doubling leaves its smaller steps behind in the
    // worker's heap, tens of megabytes for a page at 600 dpi. What a format
    // does not write of it is never touched, so never resident.
    stream.Reserve(RowBytes(Source.Width(), 24) * Source.Height() + 65536);
    IO.SetAttachedBitmap(&Source);
    ApplyPreviewValues(Page, Values, IO.IOParams());
    switch (Page) {
    case ppJpeg: IO.SaveJpegStream(stream); break;
    case ppTiff: IO.SaveTiffStream(stream); break;
    case ppGif: IO.SaveGifStream(stream); break;
    case ppBmp: IO.SaveBmpStream(stream); break;
    case ppPcx: IO.SavePcxStream(stream); break;
    }
    CompressedSize = stream.Size();
    stream.Seek(0, soBeginning);
    IO.SetAttachedBitmap(&Target);
    switch (Page) {
    case ppJpeg: IO.LoadJpegStream(stream); break;
    case ppTiff: IO.LoadTiffStream(stream); break;
    case ppGif: IO.LoadGifStream(stream); break;
    case ppBmp: IO.LoadBmpStream(stream); break;
    case ppPcx: IO.LoadPcxStream(stream); break;
    }
}
