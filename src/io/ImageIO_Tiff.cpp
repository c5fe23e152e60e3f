// TIFF loads and saves. Streams may frame the TIFF with the "TIFF" stream header.
#include "ImageIO.h"
#include "LoadFailures.h"
#include "formats/TIFFilt.h"
#include "platform/Exceptions.h"
#include "platform/SafeFile.h"

// Returns the reader's count, or 0 without a buffer.
int32_t TImageIO::LoadTiffStream(TStream& Stream) {
    if (!FBitmap) return 0;
    TProgressRec progress = MakeProgress();
    int32_t count = 0;
    ReadReportingFailures("TIFF", TCodecText::Kept, false, [&] {
        TStreamHeader header;
        // Stays 0 when StreamHeaders is off; the seek after reading only uses it when framed.
        int64_t afterHeader = 0;
        if (StreamHeaders) {
            if (!ReadStreamHeader(Stream, header) || header.Tag != "TIFF")
                throw EInvalidGraphic("unrecognized TIFF stream");
            afterHeader = Stream.Position();
            // The length is checked from the data start, so a negative or overlong length stops
            // the read before the seek.
            if (!StreamHeaderFits(Stream, header, afterHeader)) throw EInvalidGraphic("unrecognized TIFF stream");
        }
        // After this read, a framed stream is set to just past the image's data, however far the
        // reader went.
        count = ReadTiffStream(*FBitmap, Stream, FParams, progress);
        // The next framed image starts after this one's data, wherever the reader stopped.
        if (StreamHeaders) Stream.Seek(afterHeader + header.Length, soBeginning);
    });
    // Resolution, pages and display are updated in the same order as the other loads.
    PassDpiToView();
    DropPages();
    UpdateAttached();
    return count;
}

// A page source is written even when there is no buffer; only the single-image path needs FBitmap.
void TImageIO::SaveTiffFile(const std::string& FileName, TPageSource* Pages) {
    TProgressRec progress = MakeProgress();
    if (Pages) {
        SaveFileSafely(FileName, [&](TStream& Stream) { WriteTiffPages(Stream, *Pages, FParams, progress); });
        return;
    }
    if (!FBitmap) return;
    SaveFileSafely(FileName, [&](TStream& Stream) { WriteTiffStream(Stream, *FBitmap, FParams, progress); });
}

void TImageIO::SaveTiffStream(TStream& Stream) {
    if (!FBitmap) return;
    TProgressRec progress = MakeProgress();
    // With headers on, the data is framed under the tag "TIFF", which LoadTiffStream requires when
    // StreamHeaders is set.
    if (StreamHeaders) {
        const int64_t start = BeginStreamHeader(Stream);
        WriteTiffStream(Stream, *FBitmap, FParams, progress);
        EndStreamHeader(Stream, start, "TIFF");
    } else {
        WriteTiffStream(Stream, *FBitmap, FParams, progress);
    }
}
