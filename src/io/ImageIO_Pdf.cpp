// PDF saves: a document of pages, or the buffer as its one page.
#include "ImageIO.h"
#include "formats/PDFWrite.h"
#include "platform/SafeFile.h"

void TImageIO::SavePdfFile(const std::string& FileName, TPageSource* Pages) {
    if (!Pages && !FBitmap) return;
    SaveFileSafely(FileName, [&](TStream& Stream) { SavePdfStream(Stream, Pages); });
}

void TImageIO::SavePdfStream(TStream& Stream, TPageSource* Pages) {
    if (!Pages && !FBitmap) return;
    TProgressRec progress = MakeProgress();
    if (Pages) {
        WritePdfStream(Stream, *Pages, FParams, progress);
        return;
    }
    TBitmapPage buffer(*FBitmap, FParams.DpiX, FParams.DpiY);
    WritePdfStream(Stream, buffer, FParams, progress);
}
