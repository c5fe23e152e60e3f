// JPEG loads and saves. A JPEG stream may come framed by the stream header
// or bare; the load takes either, whatever StreamHeaders says.
#include "ImageIO.h"
#include "LoadFailures.h"
#include "formats/jpegfilt.h"
#include "platform/Exceptions.h"
#include "platform/SafeFile.h"

void TImageIO::LoadJpegStream(TStream& Stream) {
    if (!FBitmap) return;
    ReadReportingFailures("JPEG", TCodecText::Dropped, true, [&] {
        const int64_t start = Stream.Position();
        TStreamHeader header;
        const bool framed = ReadStreamHeader(Stream, header) && header.Tag == "JFIF";
        if (!framed) Stream.Seek(start, soBeginning);
        else if (!StreamHeaderFits(Stream, header, start + 12)) throw EInvalidGraphic("unrecognized JPEG stream");
        TProgressRec progress = MakeProgress();
        ReadJpegStream(Stream, *FBitmap, FParams, progress);
        // The reader reads ahead in blocks; the header says where the image ends.
        if (framed) Stream.Seek(start + 12 + header.Length, soBeginning);
    });
    PassDpiToView();
    DropPages();
    UpdateAttached();
}

void TImageIO::SaveJpegFile(const std::string& FileName) {
    if (!FBitmap) return;
    SaveFileSafely(FileName, [this](TStream& Stream) {
        TProgressRec progress = MakeProgress();
        WriteJpegStream(Stream, *FBitmap, FParams, progress);
    });
}

void TImageIO::SaveJpegStream(TStream& Stream) {
    if (!FBitmap) return;
    TProgressRec progress = MakeProgress();
    if (!StreamHeaders) {
        WriteJpegStream(Stream, *FBitmap, FParams, progress);
        return;
    }
    const int64_t start = BeginStreamHeader(Stream);
    WriteJpegStream(Stream, *FBitmap, FParams, progress);
    EndStreamHeader(Stream, start, "JFIF");
}
