// BMP loads and saves. BMP streams never carry the stream header.
#include "ImageIO.h"
#include "LoadFailures.h"
#include "formats/BMPFilt.h"
#include "platform/Exceptions.h"
#include "platform/SafeFile.h"

// Does nothing without a buffer. After a read the buffer holds a new single image, so old pages
// are dropped and the display refreshed.
void TImageIO::LoadBmpStream(TStream& Stream) {
    if (!FBitmap) return;
    TProgressRec progress = MakeProgress();
    ReadReportingFailures("BMP", TCodecText::Dropped, false, [&] { ReadBmpStream(Stream, *FBitmap, 0, progress, FParams); });
    DropPages();
    UpdateAttached();
}

void TImageIO::SaveBmpFile(const std::string& FileName) {
    if (!FBitmap) return;
    TProgressRec progress = MakeProgress();
    SaveFileSafely(FileName, [&](TStream& Stream) { WriteBmpStream(Stream, *FBitmap, FParams, progress); });
}

// Writes the bitmap bare; StreamHeaders is not consulted for BMP.
void TImageIO::SaveBmpStream(TStream& Stream) {
    if (!FBitmap) return;
    TProgressRec progress = MakeProgress();
    WriteBmpStream(Stream, *FBitmap, FParams, progress);
}
