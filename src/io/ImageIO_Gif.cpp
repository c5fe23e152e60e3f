// GIF loads and saves. GIF streams are never framed by the stream header.
#include "ImageIO.h"
#include "LoadFailures.h"
#include "formats/GIFFilter.h"
#include "platform/Exceptions.h"

// Returns the count the reader reports, or 0 without a buffer.
int32_t TImageIO::LoadGifStream(TStream& Stream) {
    if (!FBitmap) return 0;
    int32_t count = 0;
    TProgressRec progress = MakeProgress();
    ReadReportingFailures("GIF", TCodecText::Kept, false, [&] { ReadGifStream(Stream, *FBitmap, count, FParams, progress); });
    // The record's file name is cleared after every stream load.
    FParams.FileName.clear();
    // The transparent colour wins over the GIF background when transparency is set. With a view
    // attached, the colour goes to the view.
    SetBackground(TripleToColor(FParams.GifTransparent ? FParams.GifTranspColor : FParams.GifBackground));
    DropPages();
    UpdateAttached();
    return count;
}

void TImageIO::SaveGifFile(const std::string& FileName) {
    if (!FBitmap) return;
    TProgressRec progress = MakeProgress();
    WriteGifFile(FileName, *FBitmap, FParams, progress);
}

void TImageIO::SaveGifStream(TStream& Stream) {
    if (!FBitmap) return;
    TProgressRec progress = MakeProgress();
    WriteGifStream(Stream, *FBitmap, FParams, progress);
}
