// A load that fails leaves the image as it was, whichever format and however
// late the failure comes; framed streams with lengths that lie fail as the
// format's failure; writers refuse sizes their format cannot hold.
#include "TestUtil.h"

#include "formats/BMPFilt.h"
#include "formats/GIFFilter.h"
#include "formats/PCXFilter.h"
#include "formats/TIFFilt.h"
#include "formats/jpegfilt.h"
#include "image/BufferOps.h"
#include "io/ImageIO.h"
#include "io/LzwCoders.h"
#include "platform/Exceptions.h"
#include "platform/GlobalMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

using namespace testutil;

namespace {

using Bytes = std::vector<uint8_t>;

struct Format {
    const char* Name;
    void (TImageIO::*Save)(TStream&);
    std::function<void(TImageIO&, TStream&)> Load;
};

const Format kFormats[] = {
    {"bmp", &TImageIO::SaveBmpStream, [](TImageIO& io, TStream& s) { io.LoadBmpStream(s); }},
    {"pcx", &TImageIO::SavePcxStream, [](TImageIO& io, TStream& s) { io.LoadPcxStream(s); }},
    {"gif", &TImageIO::SaveGifStream, [](TImageIO& io, TStream& s) { io.LoadGifStream(s); }},
    {"tiff", &TImageIO::SaveTiffStream, [](TImageIO& io, TStream& s) { io.LoadTiffStream(s); }},
    {"jpeg", &TImageIO::SaveJpegStream, [](TImageIO& io, TStream& s) { io.LoadJpegStream(s); }},
};

// The image every failed load must leave exactly as it was.
void Original(TBitmap& b) { Fill24(b, 10, 10, [](int x, int y) { return uint32_t(x * 25 + y * 0x1900 + 0x400000); }); }

Bytes Saved(const Format& f, int w, int h) {
    TBitmap image;
    Fill24(image, w, h, [](int x, int y) { return uint32_t((x * 7) ^ (y * 0x0B0300)); });
    TImageIO io;
    InstallLzwCoders(io.IOParams());
    io.SetAttachedBitmap(&image);
    TMemoryStream s;
    (io.*f.Save)(s);
    return StreamBytes(s);
}

// Loads Data into the original image with the given progress handler; gives
// the failure's text ("" when the load succeeded) and checks the image.
std::string LoadFails(const Format& f, const Bytes& data, TProgressEvent progress = {}) {
    TBitmap image, before;
    Original(image);
    Original(before);
    TImageIO io;
    InstallLzwCoders(io.IOParams());
    io.SetAttachedBitmap(&image);
    io.OnProgress = progress;
    TReadOnlyMemoryStream s(data.data(), int64_t(data.size()));
    std::string text;
    try {
        f.Load(io, s);
    } catch (const Exception& e) {
        text = e.Message();
    }
    std::string why;
    if (!text.empty()) {
        EXPECT_TRUE(SamePixels(image, before, &why)) << "the failed load changed the image: " << why;
    }
    return text;
}

struct Cancelled : Exception {
    Cancelled() : Exception("cancelled") {}
};

} // namespace

TEST(LoadFailures, ACancelledLoadLeavesTheImageAsItWas) {
    // A handler that gives up at the load's last report, when nearly all of
    // the image has been decoded.
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.Name);
        const Bytes data = Saved(f, 40, 30);
        int reports = 0;
        EXPECT_EQ(LoadFails(f, data, [&](TObject*, int32_t) { ++reports; }), "");
        ASSERT_GT(reports, 0);
        int seen = 0;
        // The handler's own exception comes back as it was thrown, whatever
        // the format: no load calls a cancellation an unrecognized stream.
        EXPECT_EQ(LoadFails(f, data,
                            [&](TObject*, int32_t) {
                                if (++seen == reports) throw Cancelled();
                            }),
                  "cancelled");
        // Nor a lack of memory.
        seen = 0;
        EXPECT_THROW(LoadFails(f, data,
                               [&](TObject*, int32_t) {
                                   if (++seen == reports) throw std::bad_alloc();
                               }),
                     std::bad_alloc);
    }
}

TEST(LoadFailures, BrokenFilesLeaveTheImageAsItWas) {
    const Format &bmp = kFormats[0], &pcx = kFormats[1], &gif = kFormats[2], &tiff = kFormats[3], &jpeg = kFormats[4];
    struct Case {
        const char* What;
        const Format& F;
        std::function<Bytes()> Data;
    };
    auto header = [](const Format& f, const char* tag, int32_t length, Bytes rest) {
        Bytes b(12, 0);
        std::memcpy(b.data(), tag, 4);
        for (int i = 0; i < 4; ++i) b[8 + size_t(i)] = uint8_t(uint32_t(length) >> (8 * i));
        (void)f;
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    const Case cases[] = {
        {"bmp larger than any image", bmp,
         [&] {
             Bytes b = Saved(bmp, 4, 4);
             const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
             std::memcpy(&b[18], huge, 4); // width
             std::memcpy(&b[22], huge, 4); // height
             return b;
         }},
        {"pcx of 8 bits cut before its palette", pcx,
         [&] {
             // 100 x 100 pixels, one 8-bit plane, 200 bytes in all.
             Bytes b(200, 0);
             b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 8, b[8] = 99, b[10] = 99, b[65] = 1, b[66] = 100;
             return header(pcx, "PCX2", 200, b);
         }},
        {"pcx whose frame runs past the stream", pcx, [&] { return header(pcx, "PCX2", 1 << 20, Saved(pcx, 8, 8)); }},
        {"pcx whose frame has a negative length", pcx, [&] { return header(pcx, "PCX2", -24, Saved(pcx, 8, 8)); }},
        {"gif whose codes start at 12 bits", gif,
         [&] {
             Bytes b = Saved(gif, 8, 8);
             size_t at = 13 + ((b[10] & 0x80) ? 3 * (size_t(2) << (b[10] & 7)) : 0);
             while (at < b.size() && b[at] == 0x21) { // extensions: label, then sub-blocks
                 at += 2;
                 while (at < b.size() && b[at] != 0) at += size_t(b[at]) + 1;
                 ++at;
             }
             EXPECT_EQ(b.at(at), 0x2C);
             const uint8_t packed = b.at(at + 9);
             at += 10 + ((packed & 0x80) ? 3 * (size_t(2) << (packed & 7)) : 0);
             b.at(at) = 12; // the minimum code size
             return b;
         }},
        {"tiff frame with a negative length", tiff, [&] { return header(tiff, "TIFF", -100, Saved(tiff, 8, 8)); }},
        {"jpeg frame past the stream", jpeg, [&] { return header(jpeg, "JFIF", 1 << 24, Saved(jpeg, 8, 8)); }},
        {"jpeg frame with a negative length", jpeg, [&] { return header(jpeg, "JFIF", -12, Saved(jpeg, 8, 8)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const Bytes data = c.Data();
        EXPECT_NE(LoadFails(c.F, data), "") << "the load should fail";
    }
}

TEST(LoadFailures, FramedStreamWithANegativeLengthDoesNotGoBackwards) {
    // Two framed images, the second one's length negative: a loop reading
    // framed images must end instead of reading the first one again.
    for (const Format* f : {&kFormats[1], &kFormats[3], &kFormats[4]}) {
        SCOPED_TRACE(f->Name);
        TBitmap image;
        Original(image);
        TImageIO io;
        InstallLzwCoders(io.IOParams());
        io.SetAttachedBitmap(&image);
        TMemoryStream s;
        (io.*f->Save)(s);
        const int64_t second = s.Position();
        (io.*f->Save)(s);
        const int32_t back = -int32_t(second) - 12;
        s.SetPosition(second + 8);
        s.WriteBuffer(&back, 4);
        s.SetPosition(0);
        int loads = 0;
        try {
            while (s.Position() < s.Size() && loads < 5) {
                f->Load(io, s);
                ++loads;
            }
        } catch (const EInvalidGraphic&) {
        }
        EXPECT_EQ(loads, 1);
    }
}

TEST(LoadFailures, DibsThatCannotBeReadLeaveTheBufferAlone) {
    auto dib = [](Bytes bytes) {
        HGLOBAL h = GlobalAlloc(GHND, bytes.size());
        std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
        GlobalUnlock(h);
        return h;
    };
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // 0 is given and the buffer stays as it was.
    auto expectUnread = [&dib](const Bytes& b) {
        HGLOBAL h = dib(b);
        TBitmap buffer, before;
        Original(buffer);
        Original(before);
        EXPECT_EQ(DibToBuffer(h, buffer), 0);
        EXPECT_TRUE(SamePixels(buffer, before));
        GlobalFree(h);
    };
    {
        // Bit count 0: nothing to read.
        Bytes b(40, 0);
        put32(b, 0, 40), put32(b, 4, 10000), put32(b, 8, 10000);
        expectUnread(b);
    }
    for (uint32_t headerSize = 41; headerSize <= 51; headerSize += 5) {
        // A 16-bit bit-field DIB whose masks would lie past the end of a block
        // that holds only the header: not read at all.
        SCOPED_TRACE(headerSize);
        Bytes b(headerSize, 0);
        put32(b, 0, headerSize), put32(b, 4, 1), put32(b, 8, 1);
        b[12] = 1, b[14] = 16, b[16] = 3;
        expectUnread(b);
    }
}

TEST(GlobalMemory, StaleHandlesNameNoBlock) {
    // Enough blocks freed that the allocator hands their addresses out again.
    std::vector<HGLOBAL> old, fresh;
    for (int i = 0; i < 16; ++i) old.push_back(GlobalAlloc(GHND, 64));
    for (HGLOBAL h : old) EXPECT_EQ(GlobalFree(h), nullptr);
    for (int i = 0; i < 16; ++i) fresh.push_back(GlobalAlloc(GHND, 64));
    for (HGLOBAL h : old) {
        // Recognised as stale, given back rather than freed, never a new block.
        EXPECT_EQ(std::find(fresh.begin(), fresh.end(), h), fresh.end());
        EXPECT_EQ(GlobalLock(h), nullptr);
        EXPECT_EQ(GlobalSize(h), 0u);
        EXPECT_EQ(GlobalFree(h), h);
    }
    for (HGLOBAL h : fresh) {
        EXPECT_EQ(GlobalSize(h), 64u) << "a new block must survive the stale handles' frees";
        EXPECT_EQ(GlobalFree(h), nullptr);
    }
}

TEST(WriterLimits, SizesTheFormatCannotHoldAreRefusedWithTheReason) {
    TIOParamsVals params;
    TProgressRec progress;
    TBitmap wide;
    wide.Allocate(pf1bit, 70000, 2);
    std::memset(wide.RowBlock(), 0xFF, wide.RowBlockSize());
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    TMemoryStream pcx;
    try {
        WritePcxStream(pcx, wide, params, progress);
        ADD_FAILURE() << "a 70000-pixel-wide PCX was written";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "image too large for PCX");
    }
    TBitmap tall;
    tall.Allocate(pf1bit, 1, 65501);
    TMemoryStream jpeg;
    try {
        WriteJpegStream(jpeg, tall, params, progress);
        ADD_FAILURE() << "a 65501-pixel-tall JPEG was written";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "image too large for JPEG");
    }
}
