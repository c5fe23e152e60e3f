/*
 * Picks a TIFF strip coding from the record's compression and the image kind, gives the matching
 * Compression field, and writes the image as one coded strip. WriteTiffStrip builds each row in
 * one buffer: packed bits for bilevel images, red-green-blue bytes otherwise. It hands the row to
 * PackBits, the streaming LZW encoder or the fax encoder, and writes coded bytes to the stream in
 * batches of about a megabyte. Each encoder is finished before its last bytes are drained.
 */
#include "TIFStrip.h"

#include "TIFFaxEncode.h"
#include "TIFLZWEncode.h"
#include "TIFPackBits.h"
#include "image/ImageUtils.h"
#include "platform/RgbSwap.h"

#include <vector>

TTiffStripCoding TiffStripCoding(uint8_t TiffCompression, bool Bilevel) {
    switch (TiffCompression) {
    case tcLZW: return TTiffStripCoding::Lzw;
    case tcPackBits: return TTiffStripCoding::PackBits;
    case tcG3Fax1D: return Bilevel ? TTiffStripCoding::Group3OneD : TTiffStripCoding::None;
    case tcG3Fax2D: return Bilevel ? TTiffStripCoding::Group3TwoD : TTiffStripCoding::None;
    case tcG4Fax: return Bilevel ? TTiffStripCoding::Group4 : TTiffStripCoding::None;
    default: return TTiffStripCoding::None;
    }
}

uint16_t TiffCompressionField(TTiffStripCoding Coding) {
    switch (Coding) {
    case TTiffStripCoding::Lzw: return 5;
    case TTiffStripCoding::PackBits: return 32773;
    case TTiffStripCoding::Group3OneD:
    case TTiffStripCoding::Group3TwoD: return 3;
    case TTiffStripCoding::Group4: return 4;
    case TTiffStripCoding::None: break;
    }
    // None, and any coding not listed above, gives 1 (uncompressed).
    return 1;
}

int32_t Group3RowsPerCycle(int32_t DpiY) { return DpiY > 150 ? 4 : 2; }

namespace {

// Coded bytes are gathered up to this much before they go to the stream.
constexpr size_t kFlushBytes = size_t(1) << 20;

} // namespace

void WriteTiffStrip(TStream& Stream, const TBitmap& Image, bool Bilevel, TTiffStripCoding Coding, int32_t DpiY,
                    TProgressRec& Progress) {
    const int width = Image.Width(), height = Image.Height();
    // A bilevel row packs eight pixels per byte, rounded up; for example, width 10 gives 2 bytes,
    // while a colour row of width 10 gives 30 bytes.
    const size_t rowBytes = Bilevel ? (size_t(width) + 7) / 8 : size_t(width) * 3;
    // The bgr buffer is only needed for colour images that are not 24-bit: their pixels are first
    // read as 24-bit, then reordered to red, green, blue.
    std::vector<uint8_t> row(rowBytes + 8), bgr(!Bilevel && Image.PixelFormat() != pf24bit ? size_t(width) * 3 : 0);
    auto makeRow = [&](int y) {
        if (Bilevel) {
            CopyBilevelRow(Image.ScanLine(y), width, row.data());
        } else if (bgr.empty()) {
            SwapRedBlueRow(Image.ScanLine(y), row.data(), size_t(width), false, nullptr);
        } else {
            Image.ReadPixels24(y, 0, width, bgr.data());
            SwapRedBlueRow(bgr.data(), row.data(), size_t(width), false, nullptr);
        }
    };
    // An empty image skips this, so there is no division by zero.
    if (height > 0) Progress.per = 100.0 / double(height);

    std::vector<uint8_t> coded;
    auto flush = [&](bool always) {
        // Coded bytes are held back until they reach kFlushBytes, unless this is the final call.
        if (coded.empty() || (!always && coded.size() < kFlushBytes)) return;
        Stream.WriteBuffer(coded.data(), int64_t(coded.size()));
        coded.clear();
    };

    if (Coding == TTiffStripCoding::PackBits) {
        for (int y = 0; y < height; ++y) {
            Progress.Report(y);
            makeRow(y);
            const size_t at = coded.size();
            coded.resize(at + PackBitsBound(rowBytes));
            // The buffer grows by the worst case first, then shrinks to where the records end, so
            // each row's records follow the previous row's with no gap.
            coded.resize(size_t(PackBitsEncodeRow(row.data(), rowBytes, coded.data() + at) - coded.data()));
            flush(false);
        }
        flush(true);
        return;
    }

    // This generic lambda serves both encoders through their Size, Bytes and TakeBytes.
    auto drain = [&](auto& encoder, bool always) {
        if (encoder.Size() == 0 || (!always && encoder.Size() < kFlushBytes)) return;
        Stream.WriteBuffer(encoder.Bytes(), int64_t(encoder.Size()));
        encoder.TakeBytes();
    };
    if (Coding == TTiffStripCoding::Lzw) {
        TTiffLzwEncoder encoder;
        for (int y = 0; y < height; ++y) {
            Progress.Report(y);
            makeRow(y);
            encoder.Encode(row.data(), rowBytes);
            drain(encoder, false);
        }
        // Finish adds the last code and End of Information, so it must come before the final
        // drain.
        encoder.Finish();
        drain(encoder, true);
    } else {
        const TFaxCoding fax = Coding == TTiffStripCoding::Group3OneD   ? TFaxCoding::Group3OneD
                               : Coding == TTiffStripCoding::Group3TwoD ? TFaxCoding::Group3TwoD
                                                                        : TFaxCoding::Group4;
        TFaxEncoder encoder(width, fax, Group3RowsPerCycle(DpiY));
        for (int y = 0; y < height; ++y) {
            Progress.Report(y);
            makeRow(y);
            encoder.EncodeRow(row.data());
            drain(encoder, false);
        }
        encoder.Finish();
        drain(encoder, true);
    }
}
