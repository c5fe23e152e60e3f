// The JPEG codec's glue and the IO component's JPEG operations: record
// mapping, header fields as written, stream framing, failures, progress.
// Decoded pixels are judged against djpeg in test_jpeg_oracle.cpp.
#include "RecordingView.h"
#include "TestUtil.h"

#include "formats/jpegfilt.h"
#include "io/ImageIO.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jerror.h>
#include <string>
#include <vector>

using namespace testutil;

namespace {

// Builds the message that EInvalidGraphic carries when the codec reports a library error code.
// BadInputFailsWithTheLibraryCode and EmptyBufferIsNotWritten compare against this text exactly,
// so it has to follow the codec's wording letter for letter.
std::string JpegErrorText(int code) { return "Unrecognized JPeg - JPEG error #" + std::to_string(code); }

// A smooth colour image, so that quality settings change little.
void MakePhoto(TBitmap& b, int w, int h) {
    // Red ramps from 0 to 255 across the width, green ramps down the height, and blue is (x + y) *
    // 2 mod 256. With w = 40, column 20 gives red 255 * 20 / 39 = 130. The guard turns a divisor
    // of 0 into 1 for one-pixel sizes.
    Fill24(b, w, h, [w, h](int x, int y) {
        const uint32_t r = uint32_t(255 * x / (w > 1 ? w - 1 : 1));
        const uint32_t g = uint32_t(255 * y / (h > 1 ? h - 1 : 1));
        const uint32_t blue = uint32_t((x + y) * 2 % 256);
        return (r << 16) | (g << 8) | blue;
    });
}

// Writes into a fresh memory stream with a throwaway progress record and returns every byte
// written.
std::vector<uint8_t> Encode(const TBitmap& b, TIOParamsVals& params) {
    TMemoryStream s;
    TProgressRec progress;
    WriteJpegStream(s, b, params, progress);
    return StreamBytes(s);
}

// Reads with a throwaway progress record. The tests then check that the fields of params have been
// overwritten with what the file says, so callers preset them to values the file will contradict.
void Decode(const std::vector<uint8_t>& bytes, TBitmap& b, TIOParamsVals& params) {
    TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TProgressRec progress;
    ReadJpegStream(s, b, params, progress);
}

// What the markers before the first scan say, read straight from the bytes.
struct TMarkers {
    bool jfif = false;
    int unit = -1, xDensity = -1, yDensity = -1;
    // The marker byte of the frame header found last before the scan.
    int sof = -1; // 0xC0 baseline, 0xC2 progressive, ...
    int components = 0;
    int width = 0, height = 0;
    int restartInterval = 0;
    // Offset of the density unit byte inside the JFIF segment.
    size_t unitOffset = 0;
    // Offset of the frame header's body, where the sample precision byte sits, followed by height,
    // width and component count.
    size_t sofOffset = 0;
    // Where the entropy-coded data of the first scan starts.
    size_t scanData = 0;
};

// Walks the segments after the start marker. Each segment is 0xFF, a marker byte and a big-endian
// length that counts its own two bytes, so the next segment starts at p + 2 + len. The walk stops
// at the first byte that is not 0xFF, at the end of the data, or at the scan header.
TMarkers ReadMarkers(const std::vector<uint8_t>& f) {
    TMarkers m;
    EXPECT_GE(f.size(), 4u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    size_t p = 2;
    while (p + 4 <= f.size() && f[p] == 0xFF) {
        const int marker = f[p + 1];
        const size_t len = size_t(f[p + 2]) << 8 | f[p + 3];
        const uint8_t* seg = &f[p + 4];
        // The five-byte identifier includes its terminating zero. Two version bytes follow, so the
        // unit sits at body offset 7 and the two big-endian densities at 8 and 10.
        if (marker == 0xE0 && len >= 16 && std::memcmp(seg, "JFIF", 5) == 0) {
            m.jfif = true;
            m.unitOffset = p + 4 + 7;
            m.unit = seg[7];
            m.xDensity = seg[8] << 8 | seg[9];
            m.yDensity = seg[10] << 8 | seg[11];
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            m.sof = marker;
            m.sofOffset = p + 4;
            // Body byte 0 is the sample precision, so height, width and component count follow at
            // 1, 3 and 5.
            m.height = seg[1] << 8 | seg[2];
            m.width = seg[3] << 8 | seg[4];
            m.components = seg[5];
        } else if (marker == 0xDD) {
            m.restartInterval = seg[0] << 8 | seg[1];
        } else if (marker == 0xDA) {
            // The scan header's own length is skipped, so scanData points at the first
            // entropy-coded byte.
            m.scanData = p + 2 + len;
            break;
        }
        p += 2 + len;
    }
    return m;
}

// Throws whatever the stream says after Limit bytes have been read or written.
class TFailingStream : public TMemoryStream {
public:
    // With mThrow, a write that would pass the limit throws. With mShort, it writes only the bytes
    // that fit and returns that smaller count. Reads throw past the limit in either mode.
    enum Mode { mThrow, mShort };
    TFailingStream(int64_t Limit, Mode How) : FLimit(Limit), FHow(How) {}
    int64_t Read(void* Buffer, int64_t Count) override {
        // The check counts the whole request, so a read that straddles the limit fails even though
        // part of it would fit.
        if (Position() + Count > FLimit) throw EReadError("Stream read error");
        return TMemoryStream::Read(Buffer, Count);
    }
    int64_t Write(const void* Buffer, int64_t Count) override {
        if (Position() + Count > FLimit) {
            if (FHow == mThrow) throw EWriteError("Stream write error");
            // Example: limit 100, position 90, count 20 writes 10 bytes and returns 10. A position
            // already past the limit writes nothing.
            return TMemoryStream::Write(Buffer, std::max<int64_t>(FLimit - Position(), 0));
        }
        return TMemoryStream::Write(Buffer, Count);
    }

private:
    int64_t FLimit;
    Mode FHow;
};

// A view that records what the IO component asks of it.
// Hands out at most Chunk bytes per read, as a slow device would.
class TTrickleStream : public TReadOnlyMemoryStream {
public:
    TTrickleStream(const std::vector<uint8_t>& Bytes, int64_t Chunk)
        : TReadOnlyMemoryStream(Bytes.data(), int64_t(Bytes.size())), FChunk(Chunk) {}
    // Caps every read at FChunk bytes. A reader that treated a short read as the end of the data
    // would stop early here.
    int64_t Read(void* Buffer, int64_t Count) override { return TReadOnlyMemoryStream::Read(Buffer, std::min(Count, FChunk)); }

private:
    int64_t FChunk;
};

// An IO component with a bitmap attached, so that loads fill buffer and saves read from it.
struct TJpegIO {
    TBitmap buffer;
    TImageIO io;
    TJpegIO() { io.SetAttachedBitmap(&buffer); }
};

} // namespace

// ---- writing and reading back

TEST(JpegCodec, GrayScaleFileFromColourImage) {
    // A uniform colour whose gray value by the 30/59/11 weights is known.
    TBitmap src;
    Fill24(src, 24, 16, [](int, int) { return 0xC86432u; }); // r 200, g 100, b 50
    TIOParamsVals params;
    // Colour space 1 requests a grayscale file, which the header check below sees as one
    // component.
    params.JpegColorSpace = 1;
    params.JpegQuality = 95;
    const auto bytes = Encode(src, params);
    EXPECT_EQ(ReadMarkers(bytes).components, 1);

    TIOParamsVals read;
    // Preset to the other value, so the check after decoding proves the reader reports the file's
    // colour space.
    read.JpegColorSpace = 0;
    TBitmap out;
    Decode(bytes, out, read);
    EXPECT_EQ(read.JpegColorSpace, 1);
    ASSERT_EQ(out.PixelFormat(), pf24bit);
    // (6000 + 5900 + 550) / 100 = 124. The assertions below allow ±1 and require all three
    // channels to be equal.
    const int expected = (200 * 30 + 100 * 59 + 50 * 11) / 100;
    for (int y = 0; y < out.Height(); ++y)
        for (int x = 0; x < out.Width(); ++x) {
            const uint32_t p = Pixel24(out, x, y);
            ASSERT_EQ(p >> 16, p & 0xFF) << x << "," << y;
            ASSERT_EQ((p >> 8) & 0xFF, p & 0xFF) << x << "," << y;
            ASSERT_NEAR(int(p & 0xFF), expected, 1) << x << "," << y;
        }
}

TEST(JpegCodec, ColourFileKeepsChannelsApart) {
    // Blue, green and red blocks: a swapped channel order shows at once.
    TBitmap src;
    // Each colour fills a 16-pixel-wide block. Sampling at each block's centre (x = 8, 24, 40)
    // keeps away from the edges, where compression blends neighbouring colours.
    Fill24(src, 48, 16, [](int x, int) { return x < 16 ? 0xFF0000u : x < 32 ? 0x00FF00u : 0x0000FFu; });
    TIOParamsVals params;
    params.JpegQuality = 95;
    params.JpegColorSpace = 0;
    const auto bytes = Encode(src, params);
    EXPECT_EQ(ReadMarkers(bytes).components, 3);

    TIOParamsVals read;
    read.JpegColorSpace = 1;
    TBitmap out;
    Decode(bytes, out, read);
    EXPECT_EQ(read.JpegColorSpace, 0);
    EXPECT_EQ(read.BitsPerSample, 8);
    EXPECT_EQ(read.SamplesPerPixel, 3);
    EXPECT_EQ(read.ImageWidth, 48);
    EXPECT_EQ(read.ImageHeight, 16);
    const uint32_t expect[3] = {0xFF0000u, 0x00FF00u, 0x0000FFu};
    for (int i = 0; i < 3; ++i) {
        const uint32_t p = Pixel24(out, i * 16 + 8, 8);
        // Channel 0 is the low byte (blue), 1 is green and 2 is red. A swapped red and blue would
        // miss by about 255, far beyond the tolerance of 8.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int((p >> (8 * c)) & 0xFF), int((expect[i] >> (8 * c)) & 0xFF), 8) << "block " << i << " channel " << c;
    }
}

TEST(JpegCodec, ProgressionIsWrittenAndReported) {
    TBitmap src;
    MakePhoto(src, 40, 30);
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        TIOParamsVals params;
        params.JpegProgressive = progressive;
        const auto bytes = Encode(src, params);
        EXPECT_EQ(ReadMarkers(bytes).sof, progressive ? 0xC2 : 0xC0);
        TIOParamsVals read;
        // Preset to the opposite value so that only the reader can make it match.
        read.JpegProgressive = !progressive;
        TBitmap out;
        Decode(bytes, out, read);
        EXPECT_EQ(read.JpegProgressive, progressive);
        EXPECT_EQ(out.Width(), 40);
        EXPECT_EQ(out.Height(), 30);
    }
}

TEST(JpegCodec, ResolutionIsWrittenAsDotsPerInch) {
    TBitmap src;
    MakePhoto(src, 8, 8);
    struct Case {
        int dpiX, dpiY;
        int x, y; // stored densities: the low 16 bits
    } cases[] = {{300, 300, 300, 300}, {300, 150, 300, 150}, {0, 0, 0, 0}, {70000, 65535, 70000 & 0xFFFF, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpiX);
        TIOParamsVals params;
        params.DpiX = c.dpiX;
        params.DpiY = c.dpiY;
        const TMarkers m = ReadMarkers(Encode(src, params));
        ASSERT_TRUE(m.jfif);
        EXPECT_EQ(m.unit, 1);
        EXPECT_EQ(m.xDensity, c.x);
        EXPECT_EQ(m.yDensity, c.y);
    }
}

TEST(JpegCodec, ResolutionIsReadFromTheDensity) {
    TBitmap src;
    MakePhoto(src, 8, 8);
    TIOParamsVals params;
    const auto base = Encode(src, params);
    // The offset is taken once from the unmodified file. Each case patches the unit byte and the
    // four density bytes in a copy, leaving the segment's layout unchanged.
    const size_t at = ReadMarkers(base).unitOffset;
    ASSERT_GT(at, 0u);
    struct Case {
        int unit, x, y;
        int dpiX, dpiY;
    } cases[] = {
        {1, 300, 300, 300, 300},  // dots per inch as they are
        {2, 118, 118, 299, 299},  // dots per centimetre, truncated
        {2, 100, 50, 254, 127},   // exact products stay exact
        {0, 1, 1, 1, 1},          // aspect ratio only: taken as it is
        {0, 2, 3, 2, 3},
        {7, 500, 500, -5, -6},    // unknown unit: the record keeps its values
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.unit << " " << c.x << "x" << c.y);
        auto bytes = base;
        bytes[at] = uint8_t(c.unit);
        bytes[at + 1] = uint8_t(c.x >> 8);
        bytes[at + 2] = uint8_t(c.x);
        bytes[at + 3] = uint8_t(c.y >> 8);
        bytes[at + 4] = uint8_t(c.y);
        TIOParamsVals read;
        // Sentinels that show whether the reader touched the resolution; only the unknown unit
        // leaves them in place.
        read.DpiX = -5;
        read.DpiY = -6;
        TBitmap out;
        Decode(bytes, out, read);
        EXPECT_EQ(read.DpiX, c.dpiX);
        EXPECT_EQ(read.DpiY, c.dpiY);
    }
}

TEST(JpegCodec, ReadingReleasesThePalette) {
    TBitmap src;
    MakePhoto(src, 8, 8);
    TIOParamsVals params;
    const auto bytes = Encode(src, params);
    TIOParamsVals read;
    // A 16-entry palette and 1-bit settings that a JPEG read has to clear and replace.
    read.AllocPalette(16);
    read.BitsPerSample = 1;
    read.SamplesPerPixel = 1;
    TBitmap out;
    Decode(bytes, out, read);
    EXPECT_EQ(read.PaletteCount(), 0);
    EXPECT_EQ(read.Palette(), nullptr);
    EXPECT_EQ(read.BitsPerSample, 8);
    EXPECT_EQ(read.SamplesPerPixel, 3);
}

TEST(JpegCodec, ThinAndTinyImages) {
    struct Case {
        int w, h;
    } cases[] = {{37, 1}, {1, 1}, {1, 29}, {17, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        TBitmap src;
        Fill24(src, c.w, c.h, [](int, int) { return 0x3080C0u; });
        TIOParamsVals params;
        params.JpegQuality = 90;
        const auto bytes = Encode(src, params);
        const TMarkers m = ReadMarkers(bytes);
        EXPECT_EQ(m.width, c.w);
        EXPECT_EQ(m.height, c.h);
        TIOParamsVals read;
        TBitmap out;
        Decode(bytes, out, read);
        ASSERT_EQ(out.Width(), c.w);
        ASSERT_EQ(out.Height(), c.h);
        const uint32_t p = Pixel24(out, c.w - 1, c.h - 1);
        EXPECT_NEAR(int(p >> 16), 0x30, 4);
        EXPECT_NEAR(int((p >> 8) & 0xFF), 0x80, 4);
        EXPECT_NEAR(int(p & 0xFF), 0xC0, 4);
    }
}

TEST(JpegCodec, BilevelBufferIsWrittenAsBlackAndWhite) {
    TBitmap src;
    // The left half is set and comes back near white; the right half is clear and comes back near
    // black. Both colour space settings must keep that mapping.
    Fill1(src, 32, 16, [](int x, int) { return x < 16; });
    for (const uint8_t colorSpace : {0, 1}) {
        SCOPED_TRACE(int(colorSpace));
        TIOParamsVals params;
        params.JpegColorSpace = colorSpace;
        params.JpegQuality = 90;
        TIOParamsVals read;
        TBitmap out;
        Decode(Encode(src, params), out, read);
        ASSERT_EQ(out.PixelFormat(), pf24bit);
        EXPECT_GT(int(Pixel24(out, 4, 8) & 0xFF), 240);
        EXPECT_GT(int(Pixel24(out, 4, 8) >> 16), 240);
        EXPECT_LT(int(Pixel24(out, 28, 8) & 0xFF), 16);
        EXPECT_LT(int(Pixel24(out, 28, 8) >> 16), 16);
    }
}

TEST(JpegCodec, QualityOutsideTheRangeIsClamped) {
    TBitmap src;
    MakePhoto(src, 32, 32);
    auto encodeAt = [&](int quality) {
        TIOParamsVals params;
        params.JpegQuality = quality;
        return Encode(src, params);
    };
    // Out-of-range qualities must give exactly the bytes of the nearest valid value, 1 or 100. The
    // inequality shows that quality does change the output, so these equalities are not trivially
    // true.
    EXPECT_EQ(encodeAt(-20), encodeAt(1));
    EXPECT_EQ(encodeAt(0), encodeAt(1));
    EXPECT_EQ(encodeAt(250), encodeAt(100));
    EXPECT_NE(encodeAt(1), encodeAt(100));
}

TEST(JpegCodec, SmoothingOutsideTheRangeIsClamped) {
    TBitmap src;
    MakePhoto(src, 32, 32);
    auto encodeWith = [&](int smoothing) {
        TIOParamsVals params;
        params.JpegSmoothing = smoothing;
        return Encode(src, params);
    };
    // Smoothing is clamped to 0..100 in the same way as quality; again the inequality shows the
    // setting has an effect.
    EXPECT_EQ(encodeWith(1 << 30), encodeWith(100));
    EXPECT_EQ(encodeWith(-3), encodeWith(0));
    EXPECT_NE(encodeWith(0), encodeWith(100));
}

// ---- failures

TEST(JpegCodec, BadInputFailsWithTheLibraryCode) {
    TBitmap src;
    MakePhoto(src, 16, 16);
    TIOParamsVals params;
    const auto good = Encode(src, params);
    const size_t sof = ReadMarkers(good).sofOffset;
    ASSERT_GT(sof, 0u);
    // sof + 1..2 hold the height and sof + 3..4 the width: 40000 × 40000 is 1.6e9 pixels.
    auto huge = good; // 40000 x 40000: over a gigabyte of pixels
    huge[sof + 1] = 40000 >> 8;
    huge[sof + 2] = 40000 & 0xFF;
    huge[sof + 3] = 40000 >> 8;
    huge[sof + 4] = 40000 & 0xFF;
    auto cmyk = good; // a fourth component the library cannot turn into RGB
    // Only the count changes, so the header promises a fourth component it has no specification
    // bytes for.
    cmyk[sof + 5] = 4;

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int code;
    } cases[] = {
        {"empty", {}, JERR_INPUT_EMPTY},
        {"not a JPEG", {'h', 'e', 'l', 'l', 'o'}, JERR_NO_SOI},
        {"too large", huge, JERR_IMAGE_TOO_BIG},
        {"no image", {0xFF, 0xD8, 0xFF, 0xD9}, JERR_NO_IMAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals read;
        TBitmap out;
        // A 3×2 image that must survive a refused decode unchanged in size.
        Fill24(out, 3, 2, [](int, int) { return 0u; });
        try {
            Decode(c.bytes, out, read);
            ADD_FAILURE() << "no failure";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), JpegErrorText(c.code));
        }
        // Nothing was allocated for a refused image.
        EXPECT_EQ(out.Width(), 3);

        // The same bytes through the IO component. Its load replaces the library's message with
        // its own fixed text.
        TJpegIO t;
        TMemoryStream s;
        s.WriteBuffer(c.bytes.data(), int64_t(c.bytes.size()));
        s.SetPosition(0);
        try {
            t.io.LoadJpegStream(s);
            ADD_FAILURE() << "no failure from the load";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), "unrecognized JPEG stream");
        }
    }
    // A fourth component with no data for it fails somewhere in the library.
    TIOParamsVals read;
    TBitmap out;
    EXPECT_THROW(Decode(cmyk, out, read), EInvalidGraphic);
}

TEST(JpegCodec, StreamExceptionsPassUnchanged) {
    TBitmap src;
    MakePhoto(src, 64, 64);
    TIOParamsVals params;
    const auto bytes = Encode(src, params);
    ASSERT_GT(bytes.size(), 600u);

    {
        TFailingStream s(int64_t(bytes.size()) / 2, TFailingStream::mThrow);
        // Calls the base class Write directly, bypassing the limit, to fill the stream with the
        // whole file.
        s.TMemoryStream::Write(bytes.data(), int64_t(bytes.size()));
        s.SetPosition(0);
        TBitmap out;
        TIOParamsVals read;
        TProgressRec progress;
        // Blocks of 4096 bytes: the first read already asks past the limit.
        EXPECT_THROW(ReadJpegStream(s, out, read, progress), EReadError);

        TJpegIO t;
        s.SetPosition(0);
        try {
            // Unlike ReadJpegStream above, which lets EReadError through, the load reports the
            // read failure as EInvalidGraphic with its own text.
            t.io.LoadJpegStream(s);
            ADD_FAILURE() << "no failure from the load";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), "unrecognized JPEG stream");
        }
    }
    {
        // A write limit of 100 bytes is hit while the headers are still being written. EWriteError
        // reaches the caller unchanged both through the codec and through SaveJpegStream.
        TFailingStream s(100, TFailingStream::mThrow);
        TProgressRec progress;
        EXPECT_THROW(WriteJpegStream(s, src, params, progress), EWriteError);
        TJpegIO t;
        MakePhoto(t.buffer, 64, 64);
        TFailingStream s2(100, TFailingStream::mThrow);
        EXPECT_THROW(t.io.SaveJpegStream(s2), EWriteError);
    }
    {
        // A stream that takes fewer bytes than it is given fails with the
        // stream's own error, which for a file names it and says why.
        TFailingStream s(100, TFailingStream::mShort);
        TProgressRec progress;
        // The short write returns fewer bytes than requested without throwing, yet the caller
        // still ends with EWriteError.
        EXPECT_THROW(WriteJpegStream(s, src, params, progress), EWriteError);
    }
}

TEST(JpegCodec, EmptyBufferIsNotWritten) {
    TBitmap empty;
    // A 0×0 buffer is refused by the library with JERR_EMPTY_IMAGE rather than being written as an
    // empty file.
    empty.Allocate(pf24bit, 0, 0);
    TIOParamsVals params;
    TMemoryStream s;
    TProgressRec progress;
    try {
        WriteJpegStream(s, empty, params, progress);
        ADD_FAILURE() << "no failure";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), JpegErrorText(JERR_EMPTY_IMAGE));
    }
}

TEST(JpegCodec, CutFileStillLoads) {
    TBitmap src;
    MakePhoto(src, 64, 64);
    TIOParamsVals params;
    params.JpegQuality = 90;
    const auto whole = Encode(src, params);
    TIOParamsVals read;
    TBitmap full;
    Decode(whole, full, read);

    // Keep about half of the scan: the first rows of blocks decode in full.
    const size_t scanData = ReadMarkers(whole).scanData;
    ASSERT_GT(scanData, 0u);
    // Keeps the headers plus half of the entropy-coded bytes. Rows 0–7, the first row of blocks,
    // must match the full decode, while row 63 must differ.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(scanData + (whole.size() - scanData) / 2));
    TBitmap partial;
    Decode(cut, partial, read);
    ASSERT_EQ(partial.Width(), 64);
    ASSERT_EQ(partial.Height(), 64);
    for (int y = 0; y < 8; ++y)
        ASSERT_EQ(std::memcmp(full.ScanLine(y), partial.ScanLine(y), 64 * 3), 0) << "row " << y;
    EXPECT_NE(std::memcmp(full.ScanLine(63), partial.ScanLine(63), 64 * 3), 0);

    // Cut right after the headers: still an image, filled in by the library.
    const std::vector<uint8_t> headerOnly(whole.begin(), whole.begin() + long(scanData));
    TBitmap blank;
    Decode(headerOnly, blank, read);
    EXPECT_EQ(blank.Width(), 64);
    EXPECT_EQ(blank.Height(), 64);
}

// ---- the IO component

TEST(JpegIO, FramedAndBareStreamsBothLoad) {
    for (const bool headers : {true, false}) {
        SCOPED_TRACE(headers);
        TJpegIO writer;
        MakePhoto(writer.buffer, 30, 20);
        writer.io.StreamHeaders = headers;
        writer.io.IOParams().DpiX = 200;
        writer.io.IOParams().DpiY = 100;
        TMemoryStream s;
        // Three bytes before the image show that the save starts at the stream's position, so
        // every offset below is shifted by 3.
        s.WriteBuffer("xyz", 3); // the save works at the stream's position
        writer.io.SaveJpegStream(s);
        const auto bytes = StreamBytes(s);
        const int64_t size = int64_t(bytes.size());
        // Layout of the framed header: "JFIF" at 3..6, a zero byte at 7, and a little-endian
        // 32-bit length at 11..14 that counts every byte after the header. The JPEG itself starts
        // at 15, with its start marker.
        if (headers) {
            ASSERT_GE(size, 15);
            EXPECT_EQ(std::string(bytes.begin() + 3, bytes.begin() + 7), "JFIF");
            EXPECT_EQ(bytes[7], 0);
            const int32_t length = int32_t(bytes[11] | bytes[12] << 8 | bytes[13] << 16 | bytes[14] << 24);
            EXPECT_EQ(length, size - 15);
            EXPECT_EQ(bytes[15], 0xFF);
            EXPECT_EQ(bytes[16], 0xD8);
        } else {
            EXPECT_EQ(bytes[3], 0xFF);
            EXPECT_EQ(bytes[4], 0xD8);
        }

        // The load looks for the header whatever its own setting says.
        TJpegIO reader;
        // The reader's setting is flipped, so the load has to recognise the framing from the bytes
        // themselves.
        reader.io.StreamHeaders = !headers;
        s.SetPosition(3);
        reader.io.LoadJpegStream(s);
        EXPECT_EQ(reader.buffer.Width(), 30);
        EXPECT_EQ(reader.buffer.Height(), 20);
        EXPECT_EQ(reader.io.IOParams().DpiX, 200);
        EXPECT_EQ(reader.io.IOParams().DpiY, 100);
        if (headers) {
            // Only the framed form is checked to leave the stream exactly at the end of the image.
            EXPECT_EQ(s.Position(), size);
        }
    }
}

TEST(JpegIO, TwoFramedImagesReadOneAfterTheOther) {
    TJpegIO writer;
    TMemoryStream s;
    MakePhoto(writer.buffer, 30, 20);
    writer.io.SaveJpegStream(s);
    // Both images go into the same stream. The second save uses a different size and colour space,
    // so each load shows which image it read.
    const int64_t firstEnd = s.Position();
    writer.io.IOParams().JpegColorSpace = 1;
    MakePhoto(writer.buffer, 11, 7);
    writer.io.SaveJpegStream(s);
    const int64_t secondEnd = s.Position();

    TJpegIO reader;
    s.SetPosition(0);
    reader.io.LoadJpegStream(s);
    EXPECT_EQ(reader.buffer.Width(), 30);
    EXPECT_EQ(reader.io.IOParams().JpegColorSpace, 0);
    // Each load stops at the end of the image it read, so the next load begins at the following
    // image.
    EXPECT_EQ(s.Position(), firstEnd);
    reader.io.LoadJpegStream(s);
    EXPECT_EQ(reader.buffer.Width(), 11);
    EXPECT_EQ(reader.buffer.Height(), 7);
    EXPECT_EQ(reader.io.IOParams().JpegColorSpace, 1);
    EXPECT_EQ(s.Position(), secondEnd);
}

TEST(JpegIO, ProgressCountsRowsToOneHundred) {
    TJpegIO t;
    MakePhoto(t.buffer, 20, 37);
    std::vector<int> seen;
    TObject* sender = nullptr;
    t.io.OnProgress = [&](TObject* Sender, int32_t per) {
        sender = Sender;
        seen.push_back(per);
    };
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(sender, &t.io);
        ASSERT_EQ(seen.size(), 37u);
        // One call per row, with int((i + 1) × 100 / 37). Row 1 reports 2, row 18 reports 48 and
        // row 37 reports 100. The same sequence is expected when loading and when saving.
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], int((i + 1) * (100.0 / 37))) << i;
        EXPECT_EQ(seen.back(), 100);
    };
    TMemoryStream s;
    t.io.SaveJpegStream(s);
    check("save");
    seen.clear();
    sender = nullptr;
    s.SetPosition(0);
    t.io.LoadJpegStream(s);
    check("load");
}

TEST(JpegIO, FileSaveReplacesOnlyOnSuccess) {
    TempDir dir;
    const std::string name = dir.File("page.jpg");
    WriteFileBytes(name, {'o', 'l', 'd'});
    TJpegIO t;
    t.buffer.Allocate(pf24bit, 0, 0);
    // A 0×0 buffer makes the save fail. The existing file keeps its old bytes, and the directory
    // listing shows that no other file is left behind.
    EXPECT_THROW(t.io.SaveJpegFile(name), EInvalidGraphic);
    EXPECT_EQ(ReadFileBytes(name), (std::vector<uint8_t>{'o', 'l', 'd'}));
    std::string listing;
    testutil::Run("ls -A " + Quote(dir.Path()), &listing);
    EXPECT_EQ(listing, "page.jpg\n");

    MakePhoto(t.buffer, 16, 12);
    t.io.SaveJpegFile(name);
    const auto bytes = ReadFileBytes(name);
    ASSERT_GT(bytes.size(), 4u);
    // Files start directly with the start marker, unlike framed streams.
    EXPECT_EQ(bytes[0], 0xFF); // no stream header in files
    EXPECT_EQ(bytes[1], 0xD8);
    TMemoryStream back;
    back.LoadFromFile(name);
    TJpegIO reader;
    reader.io.LoadJpegStream(back);
    EXPECT_EQ(reader.buffer.Width(), 16);
    EXPECT_EQ(reader.buffer.Height(), 12);
}

TEST(JpegIO, LoadPassesResolutionToTheViewOnlyOnSuccess) {
    TJpegIO writer;
    MakePhoto(writer.buffer, 12, 10);
    writer.io.IOParams().DpiX = 300;
    writer.io.IOParams().DpiY = 150;
    TMemoryStream s;
    writer.io.SaveJpegStream(s);

    testutil::TRecordingView view;
    TImageIO io;
    io.SetAttachedImageView(&view);
    s.SetPosition(0);
    io.LoadJpegStream(s);
    EXPECT_EQ(view.Buffer.Width(), 12);
    // A successful load hands the view the file's resolution and exactly one update and one
    // change.
    EXPECT_EQ(view.X, 300);
    EXPECT_EQ(view.Y, 150);
    EXPECT_EQ(view.Updates, 1);
    EXPECT_EQ(view.Changes, 1);

    TMemoryStream junk;
    // A start marker and a frame marker followed by text where the length should be: 12 bytes in
    // all.
    junk.WriteBuffer("\xFF\xD8\xFF\xC0 broken", 12);
    junk.SetPosition(0);
    view.X = view.Y = 72;
    EXPECT_THROW(io.LoadJpegStream(junk), EInvalidGraphic);
    // After the failed load the view still shows the preset 72 and the earlier counts, so nothing
    // reached it.
    EXPECT_EQ(view.X, 72);
    EXPECT_EQ(view.Updates, 1);
    EXPECT_EQ(view.Changes, 1);
}

TEST(JpegCodec, ShortReadsAndSkippedSegmentsDecodeAlike) {
    TBitmap src;
    MakePhoto(src, 40, 24);
    TIOParamsVals params;
    params.JpegProgressive = true;
    const auto plain = Encode(src, params);
    // An application segment the library skips, longer than two input blocks.
    std::vector<uint8_t> withSegment(plain.begin(), plain.begin() + 2);
    // The length counts its own two bytes, so 8998 filler bytes follow it, more than two 4096-byte
    // input blocks.
    const size_t length = 9000;
    withSegment.insert(withSegment.end(), {0xFF, 0xE5, uint8_t(length >> 8), uint8_t(length & 0xFF)});
    withSegment.insert(withSegment.end(), length - 2, 0x5A);
    withSegment.insert(withSegment.end(), plain.begin() + 2, plain.end());

    TIOParamsVals read;
    TBitmap expected;
    Decode(plain, expected, read);
    // A const reference, so that both addresses have the same type and the braced list can deduce
    // a single element type.
    const std::vector<uint8_t>& segmented = withSegment;
    for (const auto* bytes : {&plain, &segmented})
        for (const int64_t chunk : {1, 7, 4095, 1 << 20}) {
            SCOPED_TRACE(::testing::Message() << bytes->size() << " bytes in chunks of " << chunk);
            // Chunks of 1 and 7 split markers and segment lengths across reads. 4095 falls just
            // short of a 4096-byte block, and 1 << 20 delivers everything in one read.
            TTrickleStream s(*bytes, chunk);
            TBitmap out;
            TProgressRec progress;
            ReadJpegStream(s, out, read, progress);
            std::string why;
            EXPECT_TRUE(SamePixels(out, expected, &why)) << why;
        }
}

// Damaged files either load or fail with the load's own text; nothing else
// escapes, and the sanitizer builds check that nothing reads astray.
TEST(JpegIO, DamagedFilesFailCleanly) {
    TBitmap src;
    MakePhoto(src, 24, 17);
    std::vector<std::vector<uint8_t>> files;
    for (const bool progressive : {false, true}) {
        TIOParamsVals params;
        params.JpegProgressive = progressive;
        files.push_back(Encode(src, params));
    }
    int loaded = 0, failed = 0;
    // Only EInvalidGraphic is caught, so any other exception escapes and fails the test. Each
    // attempt gets a fresh component and a read-only stream over the exact bytes.
    auto attempt = [&](const std::vector<uint8_t>& bytes) {
        TJpegIO t;
        TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
        try {
            t.io.LoadJpegStream(s);
            ++loaded;
        } catch (const EInvalidGraphic& e) {
            ASSERT_EQ(e.Message(), "unrecognized JPEG stream");
            ++failed;
        }
    };
    for (const auto& file : files) {
        // Every prefix of each file, from empty up to all but the last byte.
        for (size_t n = 0; n < file.size(); ++n) attempt(std::vector<uint8_t>(file.begin(), file.begin() + long(n)));
        for (size_t i = 0; i < file.size(); ++i) {
            auto flipped = file;
            // Every single byte inverted in turn, markers and lengths included.
            flipped[i] ^= 0xFF;
            attempt(flipped);
        }
    }
    // Both outcomes occur: cut scans still load, cut headers do not.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(failed, 0);
}
