// Images of more than 16 MiB take their own way through the PCX and TIFF
// codecs (rows stored past the caches): through the IO component into memory
// and back, every pixel must come out as it went in, whether the rows lie on
// 16-byte boundaries or not.

#include "TestUtil.h"

#include "io/ImageIO.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void Pattern(TBitmap& b, int w, int h) {
    b.Allocate(pf24bit, w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        // Runs and single values both, so the run-length coders meet each.
        for (int x = 0; x < 3 * w; ++x) row[x] = uint8_t((x / 7) * 13 + y * (x % 3 + 1) + (x % 11 == 0 ? x : 0));
    }
}

} // namespace

TEST(LargeImages, RoundTripThroughTheStreamingStores) {
    struct Case {
        const char* Format;
        void (*Save)(TImageIO&, TStream&);
        void (*Load)(TImageIO&, TStream&);
    };
    const Case cases[] = {
        {"pcx", [](TImageIO& io, TStream& s) { io.SavePcxStream(s); }, [](TImageIO& io, TStream& s) { io.LoadPcxStream(s); }},
        {"tiff", [](TImageIO& io, TStream& s) { io.SaveTiffStream(s); },
         [](TImageIO& io, TStream& s) { io.LoadTiffStream(s); }},
    };
    // Rows of 6144 bytes lie on 16-byte boundaries; rows of 6156 only every fourth.
    const int sizes[][2] = {{2048, 2800}, {2052, 2730}};
    for (const auto& size : sizes) {
        TBitmap image;
        Pattern(image, size[0], size[1]);
        ASSERT_GE(size_t(image.Stride()) * size_t(image.Height()), size_t(16) << 20);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Format) + " width " + std::to_string(size[0]));
            TImageIO io;
            io.SetAttachedBitmap(&image);
            TMemoryStream stream;
            c.Save(io, stream);
            stream.SetPosition(0);
            TBitmap back;
            TImageIO reader;
            reader.SetAttachedBitmap(&back);
            c.Load(reader, stream);
            ASSERT_EQ(back.Width(), image.Width());
            ASSERT_EQ(back.Height(), image.Height());
            ASSERT_EQ(back.PixelFormat(), pf24bit);
            int wrongRows = 0;
            for (int y = 0; y < image.Height(); ++y)
                wrongRows += std::memcmp(back.ScanLine(y), image.ScanLine(y), size_t(3 * image.Width())) != 0;
            EXPECT_EQ(wrongRows, 0);
        }
    }
}
