// The parameters preview dialog opened on the component's buffer: the record
// goes into the dialog's working values, and after OK the active page's
// values come back into the record.
#include "io/ImageIO.h"

#include "image/BufferOps.h"
#include "io/gui/IOPreviews.h"
#include "io/gui/SaveSettings.h"

namespace {

void CopyIn(const TIOParamsVals& p, TIOPreviewsValues& v) {
    v.JpegQuality = p.JpegQuality;
    v.JpegGrayScale = p.JpegColorSpace == 1;
    if (p.JpegDCTMethod <= 2) v.JpegDCTMethod = p.JpegDCTMethod;
    v.JpegOptimalHuffman = p.JpegOptimalHuffman;
    v.JpegSmoothing = p.JpegSmoothing;
    v.JpegProgressive = p.JpegProgressive;

    v.TiffLzwDecoder = p.TiffLzwDecoder;
    v.TiffCompression = p.TiffCompression;
    v.TiffImageIndex = p.TiffImageIndex;
    v.TiffPhotometric = p.TiffPhotometric;
    v.TiffXPos = p.TiffXPos;
    v.TiffYPos = p.TiffYPos;
    v.TiffDocumentName = p.TiffDocumentName;
    v.TiffImageDescription = p.TiffImageDescription;
    v.TiffPageName = p.TiffPageName;
    v.TiffPageNumber = p.TiffPageNumber;
    v.TiffPageCount = p.TiffPageCount;
    v.TiffSamplesPerPixel = p.SamplesPerPixel;
    v.TiffBitsPerSample = p.BitsPerSample;

    v.GifLzwDecoder = p.GifLzwDecoder;
    v.GifLzwEncoder = p.GifLzwEncoder;
    v.GifImageIndex = p.GifImageIndex;
    v.GifXPos = p.GifXPos;
    v.GifYPos = p.GifYPos;
    v.GifDelayTime = p.GifDelayTime;
    v.GifTransparent = p.GifTransparent;
    v.GifTranspColor = p.GifTranspColor;
    v.GifInterlaced = p.GifInterlaced;
    v.GifBackground = p.GifBackground;
    v.GifBitsPerPixel = p.BitsPerSample;

    v.BmpCompression = p.BmpCompression;
    // A depth that a page has no choice for leaves that page's choice as it was.
    const int bmpColors = ChoiceOfRecordDepth(ColorsChoices(ppBmp), p.BitsPerSample, p.SamplesPerPixel);
    if (bmpColors >= 0) v.BmpColors = bmpColors;
    const int pcxColors = ChoiceOfRecordDepth(ColorsChoices(ppPcx), p.BitsPerSample, p.SamplesPerPixel);
    if (pcxColors >= 0) v.PcxColors = pcxColors;
    v.PcxCompression = p.PcxCompression;
}

// The page's values after OK: what a render takes from it (the coders
// aside, which the dialog never changes) and the rest the page shows. A DCT
// method out of range leaves the record's.
void CopyBack(TPreviewPage Page, const TIOPreviewsValues& v, TIOParamsVals& p) {
    ApplyCommonPageValues(Page, v, p);
    switch (Page) {
    case ppJpeg:
        if (v.JpegDCTMethod >= 0 && v.JpegDCTMethod <= 2) p.JpegDCTMethod = uint8_t(v.JpegDCTMethod);
        break;
    case ppTiff:
        p.TiffImageIndex = v.TiffImageIndex;
        p.TiffXPos = v.TiffXPos;
        p.TiffYPos = v.TiffYPos;
        p.TiffDocumentName = v.TiffDocumentName;
        p.TiffImageDescription = v.TiffImageDescription;
        p.TiffPageName = v.TiffPageName;
        p.TiffPageNumber = v.TiffPageNumber;
        p.TiffPageCount = v.TiffPageCount;
        break;
    case ppGif:
        p.GifImageIndex = v.GifImageIndex;
        p.GifXPos = v.GifXPos;
        p.GifYPos = v.GifYPos;
        p.GifDelayTime = v.GifDelayTime;
        p.GifTransparent = v.GifTransparent;
        p.GifTranspColor = v.GifTranspColor;
        p.GifBackground = v.GifBackground;
        break;
    case ppBmp:
    case ppPcx: break;
    }
}

} // namespace

bool TImageIO::ShowParamsPreview(TPreviewPages Pages) {
    if (!FBitmap) return false;
    TfIOPreviews dialog;
    dialog.DefaultLockPreview = PreviewsParams & (1u << ioppDefaultLockPreview);
    // The preview writes what the save will write: fields the pages do not
    // set (the BMP header kind, the resolution, the GIF version) start as
    // this record holds them.
    dialog.PreviewIO().AssignParams(this);
    CopyIn(FParams, dialog.Values);
    dialog.SetLanguage(MsgLanguage);
    dialog.SetPreviewFont(PreviewFont);
    // The source view shows the image itself, not a copy: nothing changes it
    // while the dialog is open, and "<<" gives the view an image of its own.
    dialog.ImageBox1->Bitmap()->BorrowRows(*FBitmap);
    dialog.ImageBox1->Update();
    dialog.Pages = Pages;
    const bool ok = dialog.exec() == QDialog::Accepted;
    if (ok) {
        CopyBack(dialog.ActivePage(), dialog.Values, FParams);
        StoreSaveSettings(dialog.ActivePage(), FParams);
    }
    UpdateAttached();
    return ok;
}
