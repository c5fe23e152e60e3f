// PDF saves: a document of pages, or the buffer as its one page.
#include "ImageIO.h"
#include "formats/PDFWrite.h"
#include "platform/SafeFile.h"

void TImageIO::SavePdfFile(const std::string& FileName, TPageSource* Pages, TPageText* Text) {
    // Needs a page source or a buffer, otherwise nothing is written.
    if (!Pages && !FBitmap) return;
    SaveFileSafely(FileName, [&](TStream& Stream) { SavePdfStream(Stream, Pages, Text); });
}

void TImageIO::SavePdfStream(TStream& Stream, TPageSource* Pages, TPageText* Text) {
    if (!Pages && !FBitmap) return;
    TProgressRec progress = MakeProgress();
    if (Pages) {
        WritePdfStream(Stream, *Pages, FParams, progress, Text);
        return;
    }
    // The buffer is wrapped as a one-page source at the record's resolution, so the same writer
    // handles both cases.
    TBitmapPage buffer(*FBitmap, FParams.DpiX, FParams.DpiY);
    WritePdfStream(Stream, buffer, FParams, progress, Text);
}
