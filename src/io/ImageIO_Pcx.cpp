// PCX loads and saves. In streams a PCX image is framed by the 12-byte
// stream header when StreamHeaders is set.
#include "ImageIO.h"
#include "LoadFailures.h"
#include "formats/PCXFilter.h"
#include "platform/Exceptions.h"
#include "platform/SafeFile.h"

#include <limits>

void TImageIO::LoadPcxStream(TStream& Stream) {
    if (!FBitmap) return;
    TProgressRec progress = MakeProgress();
    const int64_t start = Stream.Position();
    bool framed = false;
    int32_t framedLength = 0;
    ReadReportingFailures("PCX", TCodecText::Dropped, false, [&] {
        int64_t dataLength;
        if (StreamHeaders) {
            TStreamHeader header;
            if (!ReadStreamHeader(Stream, header) || header.Tag.compare(0, 3, "PCX") != 0)
                throw EInvalidGraphic("unrecognized PCX stream");
            if (header.Tag == "PCX2") {
                if (!StreamHeaderFits(Stream, header, start + 12)) throw EInvalidGraphic("unrecognized PCX stream");
                framed = true;
                framedLength = header.Length;
                dataLength = header.Length;
            } else {
                // Streams written before the length was recorded have a 4-byte tag only.
                Stream.Seek(start + 4, soBeginning);
                dataLength = Stream.Size() - Stream.Position();
            }
        } else {
            // Counted from where the image starts, so the trailing palette is found
            // when the image does not begin the stream.
            dataLength = Stream.Size() - Stream.Position();
        }
        ReadPcxStream(Stream, *FBitmap, FParams, int32_t(std::min<int64_t>(dataLength, std::numeric_limits<int32_t>::max())),
                      progress);
    });
    PassDpiToView();
    DropPages();
    UpdateAttached();
    // The next framed image starts right after this one, however much the reader consumed.
    if (framed) Stream.Seek(start + 12 + int64_t(framedLength), soBeginning);
}

void TImageIO::SavePcxFile(const std::string& FileName) {
    if (!FBitmap) return;
    TProgressRec progress = MakeProgress();
    SaveFileSafely(FileName, [&](TStream& Stream) { WritePcxStream(Stream, *FBitmap, FParams, progress); });
}

void TImageIO::SavePcxStream(TStream& Stream) {
    if (!FBitmap) return;
    TProgressRec progress = MakeProgress();
    if (!StreamHeaders) {
        WritePcxStream(Stream, *FBitmap, FParams, progress);
        return;
    }
    const int64_t start = BeginStreamHeader(Stream);
    WritePcxStream(Stream, *FBitmap, FParams, progress);
    EndStreamHeader(Stream, start, "PCX2");
}
