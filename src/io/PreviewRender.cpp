/*
 * Turns the preview dialog's page settings into save parameters, and shows what a format does to
 * an image by sending it through memory and back. The colours tables tie each list position to a
 * bits-per-sample and samples-per-pixel pair, and DepthOfChoice, ChoiceOfDepth and
 * ChoiceOfRecordDepth convert between positions and pairs in both directions.
 * ApplyCommonPageValues copies a page's values into a TIOParamsVals, and ApplyPreviewValues adds
 * the DCT method and the LZW coders. RenderPreview applies them, saves the attached source into a
 * memory stream, then attaches the target and loads the stream back.
 */
#include "PreviewRender.h"

#include "io/ImageIO.h"

namespace {

// TIFF choices run from one-bit black and white to three 8-bit samples; "16M" is 8 bits times 3
// samples, 24 bits a pixel.
constexpr TColorsChoice TiffChoices[] = {
    {"B/W", 1, 1}, {"16", 4, 1}, {"256", 8, 1}, {"65536", 16, 1}, {"16M", 8, 3},
};
// The GIF page chooses the bits per pixel of the palette.
constexpr TColorsChoice GifChoices[] = {
    {"B/W", 1, 1}, {"4", 2, 1}, {"8", 3, 1}, {"16", 4, 1}, {"32", 5, 1}, {"64", 6, 1}, {"128", 7, 1}, {"256", 8, 1},
};
// The BMP writer has no 32-bit form: "16M (32bit)" writes 24-bit.
constexpr TColorsChoice BmpChoices[] = {
    {"B/W", 1, 1}, {"16", 4, 1}, {"256", 8, 1}, {"65536", 5, 3}, {"16M", 8, 3}, {"16M (32bit)", 8, 3},
};
// PCX has no 16-bit colour entry, so a record holding 5 bits by 3 samples finds no exact match;
// ChoiceOfRecordDepth then opens on index 3, the only three-sample item.
constexpr TColorsChoice PcxChoices[] = {
    {"B/W", 1, 1}, {"16", 4, 1}, {"256", 8, 1}, {"16M", 8, 3},
};

} // namespace

// Each list is a span over one of the static tables above, so it stays valid for the program's
// life. The JPEG page breaks out of the switch and gets the empty span.
TColorsChoices ColorsChoices(TPreviewPage Page) {
    switch (Page) {
    case ppTiff: return TiffChoices;
    case ppGif: return GifChoices;
    case ppBmp: return BmpChoices;
    case ppPcx: return PcxChoices;
    case ppJpeg: break;
    }
    return {};
}

bool DepthOfChoice(TColorsChoices Choices, int Choice, int32_t& BitsPerSample, int32_t& SamplesPerPixel) {
    // The negative test comes first because the size_t cast would turn -1 into a huge value. Out
    // of range, both outputs keep what the caller put in them: BmpChoices with Choice 3 gives 5
    // and 3, with Choice 9 it gives false and changes nothing.
    if (Choice < 0 || size_t(Choice) >= Choices.size()) return false;
    BitsPerSample = Choices[size_t(Choice)].BitsPerSample;
    SamplesPerPixel = Choices[size_t(Choice)].SamplesPerPixel;
    return true;
}

// A linear scan that returns the lowest matching index. In BmpChoices, 8 bits by 3 samples matches
// index 4 ("16M") before index 5 ("16M (32bit)"), so a depth never selects the 32-bit item.
int ChoiceOfDepth(TColorsChoices Choices, int32_t BitsPerSample, int32_t SamplesPerPixel) {
    for (size_t i = 0; i < Choices.size(); ++i)
        if (Choices[i].BitsPerSample == BitsPerSample && Choices[i].SamplesPerPixel == SamplesPerPixel) return int(i);
    return -1;
}

int ChoiceOfRecordDepth(TColorsChoices Choices, int32_t BitsPerSample, int32_t SamplesPerPixel) {
    const int exact = ChoiceOfDepth(Choices, BitsPerSample, SamplesPerPixel);
    if (exact >= 0) return exact;
    // The fallback holds only when exactly one choice has the record's sample count. PCX with 5 by
    // 3 yields 3; BMP with 16 by 3 finds indices 3, 4 and 5, returns -1 at the second; TIFF with 2
    // by 1 returns -1 the same way.
    int only = -1;
    for (size_t i = 0; i < Choices.size(); ++i) {
        if (Choices[i].SamplesPerPixel != SamplesPerPixel) continue;
        if (only >= 0) return -1;
        only = int(i);
    }
    return only;
}

// Only the fields of the given page are written. GIF sets BitsPerSample alone and leaves
// SamplesPerPixel as it was; TIFF copies its depth pair straight; BMP and PCX look theirs up in
// the tables.
void ApplyCommonPageValues(TPreviewPage Page, const TIOPreviewsValues& v, TIOParamsVals& p) {
    switch (Page) {
    case ppJpeg:
        p.JpegQuality = v.JpegQuality;
        // The grey scale check box becomes colour space 1, anything else 0, the two values the
        // settings file accepts.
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
        // The return value is ignored: a colours index outside the table leaves the record's depth
        // as it was.
        DepthOfChoice(BmpChoices, v.BmpColors, p.BitsPerSample, p.SamplesPerPixel);
        break;
    case ppPcx:
        p.PcxCompression = v.PcxCompression;
        DepthOfChoice(PcxChoices, v.PcxColors, p.BitsPerSample, p.SamplesPerPixel);
        break;
    }
}

// The common fields are written first; the switch then adds what only a save needs. The DCT method
// is narrowed to a byte, and LoadSaveSettings only takes 0 to 2 for it.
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
    // Set before anything can throw: a failed save leaves -1, while a failed load leaves the size
    // the save wrote.
    CompressedSize = -1;
    TMemoryStream stream;
    // Room for the image written without compression, taken at once: a
    // stream grown by doubling leaves its smaller steps behind in the
    // worker's heap, tens of megabytes for a page at 600 dpi. What a format
    // does not write of it is never touched, so never resident.
    stream.Reserve(RowBytes(Source.Width(), 24) * Source.Height() + 65536);
    // The save reads the attached bitmap, so Source must be attached before the save and Target
    // after it. Target must be a different bitmap because the load writes into it.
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
    // The save leaves the position at the end of what it wrote; the load must start from the first
    // byte.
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
