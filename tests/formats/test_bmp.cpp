// BMP codec: RLE row encoders, the writer's layout and depth choice, the
// reader on hand-made files (every header kind, bit fields, RLE, top-down,
// lying headers), the IO component's loads and saves, and ImageMagick as the
// independent judge of what we write and of what we read.

#include "TestUtil.h"

#include "Pnm.h"
#include "formats/BMPFilt.h"
#include "image/BufferOps.h"
#include "io/ImageIO.h"
#include "platform/Exceptions.h"
#include "platform/Screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace testutil;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a little-endian 16-bit value at byte offset at, low byte first: bytes 0x42, 0x4D read as
// 0x4D42. The caller must keep at + 1 inside b.
uint32_t U16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
// Combines two little-endian halves, the one at at + 2 shifted up 16 bits, to read the 32-bit
// header fields such as the file size at offset 2 and the data offset at 10.
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }
// Appends v as two bytes, low byte first, which is the byte order of every BMP field. Bits above
// 16 are dropped.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Appends v as four little-endian bytes by writing the low half and then the high half through
// Put16.
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A BMP made by hand: file header, an information header of HeaderSize bytes
// (the fields beyond 40 zero unless Extra fills them), the table and the data.
struct BmpFixture {
    // Size of the information header. The value 12 makes Make write the core layout with 16-bit
    // width and height. Any other value writes the 40-byte field set, padded or truncated to this
    // size.
    uint32_t HeaderSize = 40;
    int32_t Width = 1, Height = 1;
    uint16_t Bits = 24;
    uint32_t Compression = 0;
    uint32_t ImageSize = 0;
    // Pixels per metre. The default of 3780 is what the writer tests expect for 96 dpi.
    int32_t PpmX = 3780, PpmY = 3780;
    uint32_t ColorsUsed = 0;
    Bytes Extra;       // bytes 40.. of a longer header
    Bytes AfterHeader; // masks of a 40-byte bit-field header
    Bytes Table;
    Bytes Data;
    // When set, the file header's data offset is written as 0, so the reader has to find the pixel
    // data without that field.
    bool ZeroDataOffset = false;

    // Lays out file header, information header, masks, table and data back to back. Each field
    // comes from the members above, so a test can corrupt exactly one of them.
    Bytes Make() const {
        Bytes info;
        Put32(info, HeaderSize);
        // A 12-byte core header holds only width, height, planes and bit count, each 16 bits, so a
        // negative Height is truncated to its low 16 bits here.
        if (HeaderSize == 12) {
            Put16(info, uint32_t(Width));
            Put16(info, uint32_t(Height));
            Put16(info, 1);
            Put16(info, Bits);
        } else {
            Put32(info, uint32_t(Width));
            Put32(info, uint32_t(Height));
            Put16(info, 1);
            Put16(info, Bits);
            Put32(info, Compression);
            // An ImageSize of 0 falls back to the real data length, so tests get a consistent
            // header unless they set a size on purpose.
            Put32(info, ImageSize ? ImageSize : uint32_t(Data.size()));
            Put32(info, uint32_t(PpmX));
            Put32(info, uint32_t(PpmY));
            Put32(info, ColorsUsed);
            // The important-colours field is always written as 0 by this fixture.
            Put32(info, 0);
            info.insert(info.end(), Extra.begin(), Extra.end());
            // Padding with zeros makes longer headers (64, 108, 124) carry Extra at byte 40 and
            // zeros after it. A HeaderSize below 40 truncates instead: with 8, only the size field
            // and the width remain, which is how the too-small-header case is built.
            info.resize(HeaderSize, 0);
        }
        // The data offset counts the 14-byte file header, the information header, any masks and
        // the table. A plain 40-byte header with no table gives 54.
        const uint32_t offset = uint32_t(14 + info.size() + AfterHeader.size() + Table.size());
        Bytes file = {'B', 'M'};
        // The file-size field always uses the computed offset, even when ZeroDataOffset blanks the
        // offset field itself.
        Put32(file, uint32_t(offset + Data.size()));
        Put32(file, 0);
        Put32(file, ZeroDataOffset ? 0 : offset);
        file.insert(file.end(), info.begin(), info.end());
        file.insert(file.end(), AfterHeader.begin(), AfterHeader.end());
        file.insert(file.end(), Table.begin(), Table.end());
        file.insert(file.end(), Data.begin(), Data.end());
        return file;
    }
};

// One 4-byte colour table entry in blue, green, red, reserved order. 0x102030 becomes {0x30, 0x20,
// 0x10, 0}.
Bytes Quad(uint32_t rgb) { return {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0}; }
Bytes Quads(std::initializer_list<uint32_t> colors) {
    Bytes out;
    for (uint32_t c : colors) {
        Bytes q = Quad(c);
        out.insert(out.end(), q.begin(), q.end());
    }
    return out;
}

// Decodes a byte vector through a read-only memory stream. A default progress record stands in
// when the caller passes none.
void ReadBytes(const Bytes& file, TBitmap& buffer, TIOParamsVals& params, TProgressRec* progress = nullptr) {
    TReadOnlyMemoryStream stream(file.data(), int64_t(file.size()));
    TProgressRec none;
    ReadBmpStream(stream, buffer, 0, progress ? *progress : none, params);
}

// Encodes into a memory stream and returns its bytes. It also expects the stream position to end
// at the stream's size, so the writer must leave the position after the image.
Bytes WriteBytes(TBitmap& buffer, TIOParamsVals& params, TProgressRec* progress = nullptr) {
    TMemoryStream stream;
    TProgressRec none;
    WriteBmpStream(stream, buffer, params, progress ? *progress : none);
    EXPECT_EQ(stream.Position(), stream.Size());
    return StreamBytes(stream);
}

using testutil::Picture;

// Walks the RLE records of one compressed file; gives the number of
// end-of-line records and whether the data ended with end-of-bitmap.
void WalkRle(const Bytes& file, bool four, int& lines, bool& endOfBitmap) {
    // The walk starts at the data offset stored at byte 10 of the file header.
    size_t i = U32(file, 10);
    lines = 0;
    endOfBitmap = false;
    // Each record is at least two bytes, so a single trailing byte ends the walk without counting
    // anything.
    while (i + 1 < file.size()) {
        const uint8_t a = file[i], b = file[i + 1];
        i += 2;
        // A non-zero first byte is an encoded run (count, value) with nothing after it to skip.
        if (a) continue;
        if (b == 0) ++lines;
        else if (b == 1) {
            // End of bitmap counts only if no bytes follow it; any trailing data leaves
            // endOfBitmap false.
            endOfBitmap = i == file.size();
            return;
        } else if (b == 2) i += 2;
        else {
            // An absolute record of b pixels takes b bytes in RLE8, or (b + 1) / 2 in RLE4 where
            // two pixels share a byte, padded to an even length. RLE4 with b = 5 gives n = 3, so 4
            // bytes are skipped.
            const size_t n = four ? (b + 1) / 2 : b;
            i += n + (n & 1);
        }
    }
}

} // namespace

// ---- RLE row encoders

struct RleCase {
    const char* Name;
    bool Four;
    Bytes Row;
    // The whole encoded row, including the end-of-line pair 0, 0 that each case ends with.
    Bytes Expected;
};

// Row of n values i % modulo. Neighbouring values always differ, so no pixel repeats next to
// itself; 300 with 256 gives 0..255 then 0..43.
static Bytes Distinct(int n, int modulo) {
    Bytes row;
    for (int i = 0; i < n; ++i) row.push_back(uint8_t(i % modulo));
    return row;
}

// Builds the absolute record the encoder should produce: 0, count, then count raw bytes, plus one
// pad byte when count is odd. For count 45 that is 2 + 45 + 1 = 48 bytes.
static Bytes AbsoluteRecords(const Bytes& row, int from, int count) {
    Bytes out = {0, uint8_t(count)};
    out.insert(out.end(), row.begin() + from, row.begin() + from + count);
    if (count & 1) out.push_back(0);
    return out;
}

static std::vector<RleCase> RleCases() {
    std::vector<RleCase> cases;
    {
        // 300 distinct pixels exceed one record's 255-pixel limit, so they split into an absolute
        // record of 255 and one of 45, each padded to even length.
        const Bytes row = Distinct(300, 256);
        Bytes expected = AbsoluteRecords(row, 0, 255);
        const Bytes rest = AbsoluteRecords(row, 255, 45);
        expected.insert(expected.end(), rest.begin(), rest.end());
        expected.insert(expected.end(), {0, 0});
        cases.push_back({"Rle8ThreeHundredDistinct", false, row, expected});
    }
    // 300 equal pixels likewise split into a run of 255 and a run of 45.
    cases.push_back({"Rle8ThreeHundredEqual", false, Bytes(300, 9), {255, 9, 45, 9, 0, 0}});
    // A single pixel is expected as a run of 1, not as an absolute record.
    cases.push_back({"Rle8WidthOne", false, {77}, {1, 77, 0, 0}});
    // Two differing pixels are expected as two runs of 1 rather than one absolute record.
    cases.push_back({"Rle8TwoDistinct", false, {3, 4}, {1, 3, 1, 4, 0, 0}});
    // Run of three 5s, then the absolute record 1, 2, 3 with one pad byte, then a run of two 7s.
    cases.push_back({"Rle8Mixed", false, {5, 5, 5, 1, 2, 3, 7, 7}, {3, 5, 0, 3, 1, 2, 3, 0, 2, 7, 0, 0}});
    // Four literal bytes already have even length, so no pad follows them.
    cases.push_back({"Rle8EvenAbsolute", false, {1, 2, 3, 4, 9, 9}, {0, 4, 1, 2, 3, 4, 2, 9, 0, 0}});
    // RLE4 absolute records pack two pixels per byte, high nibble first. Five pixels fill 0x12,
    // 0x34, 0x50, and one zero byte pads the three data bytes to four.
    cases.push_back({"Rle4FiveDistinct", true, {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}});
    cases.push_back({"Rle4SixDistinct", true, {1, 2, 3, 4, 5, 6}, {0, 6, 0x12, 0x34, 0x56, 0, 0, 0}});
    cases.push_back({"Rle4FourDistinct", true, {1, 2, 3, 4}, {0, 4, 0x12, 0x34, 0, 0}});
    // An RLE4 run of one pixel keeps its colour in the high nibble: 7 becomes 0x70.
    cases.push_back({"Rle4WidthOne", true, {7}, {1, 0x70, 0, 0}});
    // An RLE4 run alternates the two nibbles of its value byte, so the distinct pair 3, 4 is
    // expected as a run of 2 with 0x34.
    cases.push_back({"Rle4TwoDistinct", true, {3, 4}, {2, 0x34, 0, 0}});
    // Equal nibbles give a value byte holding the same colour twice, 0xAA, split at 255 like RLE8.
    cases.push_back({"Rle4Run", true, Bytes(300, 0xA), {255, 0xAA, 45, 0xAA, 0, 0}});
    return cases;
}

// Fixture for the parameterised row cases; each case names its instance.
class RleRows : public ::testing::TestWithParam<RleCase> {};

TEST_P(RleRows, EncodesRecords) {
    const RleCase& c = GetParam();
    // Room of twice the row plus two bytes, the worst case below. The 0xEE fill makes any
    // unwritten byte inside the result fail the comparison.
    Bytes out(c.Row.size() * 2 + 2, 0xEE);
    const int n = c.Four ? EncodeRle4Row(c.Row.data(), int(c.Row.size()), out.data())
                         : EncodeRle8Row(c.Row.data(), int(c.Row.size()), out.data());
    ASSERT_LE(size_t(n), c.Row.size() * 2 + 2);
    out.resize(size_t(n));
    EXPECT_EQ(out, c.Expected);
}

// Instance names come from RleCase::Name, so a failure reports the case by name.
INSTANTIATE_TEST_SUITE_P(Bmp, RleRows, ::testing::ValuesIn(RleCases()),
                         [](const ::testing::TestParamInfo<RleCase>& i) { return std::string(i.param.Name); });

// The worst case of the output room: alternating pairs and singles.
TEST(BmpRle, WorstCaseFitsTwicePlusTwo) {
    // Widths around 255 and 256 and at 511 cross the 255-pixel record limit, where a new record
    // must start.
    for (bool four : {false, true}) {
        for (int w : {1, 2, 3, 7, 254, 255, 256, 511, 1000}) {
            Bytes row;
            // The modulo keeps values within a nibble for RLE4 and within a byte for RLE8.
            for (int i = 0; i < w; ++i) row.push_back(uint8_t(((i % 3) == 2 ? i / 3 + 1 : i / 3) % (four ? 16 : 256)));
            Bytes out(size_t(2 * w + 2));
            const int n = four ? EncodeRle4Row(row.data(), w, out.data()) : EncodeRle8Row(row.data(), w, out.data());
            EXPECT_LE(n, 2 * w + 2) << w;
        }
    }
}

// ---- writer layout

struct DepthCase {
    // Requested bits per sample and samples per pixel, and the bit count the writer should store
    // at offset 28.
    int BitsPerSample, SamplesPerPixel, ExpectedBits;
};

class BmpDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(BmpDepth, ChoosesBitCountAndLaysOutFile) {
    const DepthCase c = GetParam();
    TBitmap image;
    // A 13 by 5 picture: an odd width, so rows need padding at every depth.
    Picture(image, 13, 5);
    TIOParamsVals params;
    params.BitsPerSample = c.BitsPerSample;
    params.SamplesPerPixel = c.SamplesPerPixel;
    const Bytes file = WriteBytes(image, params);

    // 54 bytes is the 14-byte file header plus a 40-byte information header.
    ASSERT_GE(file.size(), 54u);
    // The signature 'B', 'M' reads as 0x4D42 in little-endian.
    EXPECT_EQ(U16(file, 0), 0x4D42u);
    EXPECT_EQ(U16(file, 28), uint32_t(c.ExpectedBits));
    EXPECT_EQ(U32(file, 14), 40u);
    // Depths up to 8 carry a full table of 2^bits entries, for example 16 for 4 bits. True colour
    // has none.
    const uint32_t tableEntries = c.ExpectedBits <= 8 ? 1u << c.ExpectedBits : 0;
    EXPECT_EQ(U32(file, 46), tableEntries);            // colours used
    EXPECT_EQ(U32(file, 50), uint32_t(c.ExpectedBits)); // important colours: the bit count
    // For 8 bits this is 14 + 40 + 4 * 256 = 1078.
    const uint32_t offset = 14 + 40 + 4 * tableEntries;
    // Rows are padded to whole 32-bit words. 13 pixels at 24 bits are 39 bytes, padded to 40; at 4
    // bits they are 52 bits, padded to 8 bytes.
    const uint32_t rowSize = ((13 * c.ExpectedBits + 31) / 32) * 4;
    EXPECT_EQ(U32(file, 10), offset);
    EXPECT_EQ(U32(file, 2), uint32_t(file.size()));
    EXPECT_EQ(file.size(), offset + 5 * rowSize);
    EXPECT_EQ(U32(file, 34), 5 * rowSize); // image size
    if (c.ExpectedBits <= 8) {
        // The writer also leaves its palette in params, one entry per table slot.
        EXPECT_EQ(params.PaletteCount(), int32_t(tableEntries));
    }
}

// Cases include requests with no exact BMP depth: 5 or 2 bits with 3 samples are expected at 24, 4
// bits with 3 samples at 4, and 16 bits with 1 sample at 8.
INSTANTIATE_TEST_SUITE_P(Bmp, BmpDepth,
                         ::testing::Values(DepthCase{8, 3, 24}, DepthCase{5, 3, 24}, DepthCase{8, 1, 8}, DepthCase{4, 1, 4},
                                           DepthCase{4, 3, 4}, DepthCase{2, 3, 24}, DepthCase{16, 1, 8}),
                         [](const ::testing::TestParamInfo<DepthCase>& i) {
                             return "Bits" + std::to_string(i.param.BitsPerSample) + "Samples" +
                                    std::to_string(i.param.SamplesPerPixel);
                         });

// With BmpCompression set, the stored compression is expected to be 1 for 8-bit and 2 for 4-bit
// data.
TEST(BmpWriter, Rle8RowsEndWithEndOfLineAndDataWithEndOfBitmap) {
    for (int bits : {8, 4}) {
        TBitmap image;
        Picture(image, 40, 7);
        TIOParamsVals params;
        params.BitsPerSample = bits;
        params.SamplesPerPixel = 1;
        params.BmpCompression = 1;
        const Bytes file = WriteBytes(image, params);
        EXPECT_EQ(U32(file, 30), bits == 8 ? 1u : 2u);
        int lines = 0;
        bool end = false;
        // Each of the 7 rows must end in an end-of-line record, and the data must finish with end
        // of bitmap as its last bytes.
        WalkRle(file, bits == 4, lines, end);
        EXPECT_EQ(lines, 7) << bits;
        EXPECT_TRUE(end) << bits;
        // For compressed data the image-size field must equal exactly the bytes after the data
        // offset.
        EXPECT_EQ(U32(file, 34), file.size() - U32(file, 10));
        EXPECT_EQ(U32(file, 2), file.size());
    }
}

// BmpVersion 2 selects the 12-byte core header, which has no compression field, so the RLE request
// must be dropped.
TEST(BmpWriter, CoreHeaderIgnoresCompression) {
    TBitmap image;
    Picture(image, 9, 4);
    TIOParamsVals params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    params.BmpCompression = 1;
    params.BmpVersion = 2;
    const Bytes file = WriteBytes(image, params);
    EXPECT_EQ(U32(file, 14), 12u);
    EXPECT_EQ(U16(file, 18), 9u);
    EXPECT_EQ(U16(file, 20), 4u);
    EXPECT_EQ(U16(file, 24), 8u);
    // 3-byte table entries, uncompressed rows padded to 12 bytes, no end record.
    EXPECT_EQ(U32(file, 10), 14u + 12 + 3 * 256);
    // 9 bytes of 8-bit pixels pad to 12 per row, and 4 rows follow the 26 header bytes and the
    // 768-byte table.
    EXPECT_EQ(file.size(), 14u + 12 + 3 * 256 + 4 * 12);

    TBitmap back;
    TIOParamsVals read;
    ReadBytes(file, back, read);
    // Reading back reports the core header as version 2 and the data as uncompressed.
    EXPECT_EQ(read.BmpVersion, 2);
    EXPECT_EQ(read.BmpCompression, 0);
    EXPECT_EQ(read.BitsPerSample, 8);
}

// BmpVersion 3 writes a 64-byte header whose bytes past the common 40 are all zero, and it reads
// back as version 3 with the same pixels.
TEST(BmpWriter, SixtyFourByteHeaderEndsInZeros) {
    TBitmap image;
    Picture(image, 3, 2);
    TIOParamsVals params;
    params.BmpVersion = 3;
    const Bytes file = WriteBytes(image, params);
    EXPECT_EQ(U32(file, 14), 64u);
    EXPECT_EQ(U32(file, 10), 14u + 64);
    for (size_t i = 14 + 40; i < 14 + 64; ++i) EXPECT_EQ(file[i], 0) << i;
    TBitmap back;
    TIOParamsVals read;
    ReadBytes(file, back, read);
    EXPECT_EQ(read.BmpVersion, 3);
    EXPECT_TRUE(SamePixels(image, back));
}

// A 1-bit request is honoured only when the image has exactly two colours; one or three colours
// are expected to fall back to 24 bits.
TEST(BmpWriter, OneBitSavesNeedExactlyTwoColours) {
    struct Case {
        const char* Name;
        uint32_t A, B, C; // the image's colours: left third, middle, right third
        int ExpectedBits;
    };
    const Case cases[] = {
        {"BlackWhite", 0xFFFFFF, 0x000000, 0xFFFFFF, 1},
        {"RedYellow", 0xFFFF00, 0xC00000, 0xC00000, 1},
        {"ThreeColours", 0x000000, 0x808080, 0xFFFFFF, 24},
        {"OneColour", 0x123456, 0x123456, 0x123456, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap image;
        // Columns 0..2 take A, 3..5 take B and 6..8 take C. In the two-colour cases C repeats A or
        // B.
        Fill24(image, 9, 3, [&](int x, int) { return x < 3 ? c.A : x < 6 ? c.B : c.C; });
        TIOParamsVals params;
        params.BitsPerSample = 1;
        params.SamplesPerPixel = 1;
        const Bytes file = WriteBytes(image, params);
        EXPECT_EQ(U16(file, 28), uint32_t(c.ExpectedBits));
        TBitmap back;
        TIOParamsVals read;
        ReadBytes(file, back, read);
        if (c.ExpectedBits == 24) {
            EXPECT_EQ(U32(file, 10), 54u); // no colour table
            EXPECT_EQ(U32(file, 46), 0u);
            EXPECT_TRUE(SamePixels(image, back));
            continue;
        }
        // The darker colour is entry 0 and bit 0.
        const uint32_t dark = c.A < c.B ? c.A : c.B, light = c.A < c.B ? c.B : c.A;
        // With a 40-byte header the two table entries sit at 54 and 58.
        EXPECT_EQ(U32(file, 54) & 0xFFFFFF, dark);
        EXPECT_EQ(U32(file, 58) & 0xFFFFFF, light);
        ASSERT_EQ(read.PaletteCount(), 2);
        ASSERT_EQ(back.PixelFormat(), pf1bit);
        for (int x = 0; x < 9; ++x) {
            const uint32_t expected = x < 3 ? c.A : x < 6 ? c.B : c.C;
            // A set bit in the read-back buffer marks a pixel of the light colour.
            EXPECT_EQ(Bit(back, x, 1), expected == light) << x;
        }
        // A row is 2 bytes of pixels with the bits after pixel 9 clear, then padding.
        const size_t row = U32(file, 10);
        // Nine pixels fill one byte and the top bit of the next, so the low 7 bits of the second
        // byte must be zero.
        EXPECT_EQ(file[row + 1] & 0x7F, 0);
        EXPECT_EQ(file[row + 2], 0);
        EXPECT_EQ(file[row + 3], 0);
    }
}

TEST(BmpWriter, OneBitBufferWritesItsBitsWithBlackAndWhite) {
    TBitmap image;
    // Pixel on where (x + y) is a multiple of 3, over an 11 by 3 buffer.
    Fill1(image, 11, 3, [](int x, int y) { return (x + y) % 3 == 0; });
    // Stray bits beyond the last pixel must not reach the file.
    for (int y = 0; y < 3; ++y) image.ScanLine(y)[1] |= 0x1F;
    TIOParamsVals params;
    params.BitsPerSample = 1;
    const Bytes file = WriteBytes(image, params);
    // A 1-bit buffer is written with black as entry 0 and white as entry 1.
    EXPECT_EQ(U32(file, 54) & 0xFFFFFF, 0u);
    EXPECT_EQ(U32(file, 58) & 0xFFFFFF, 0xFFFFFFu);
    TBitmap back;
    TIOParamsVals read;
    ReadBytes(file, back, read);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 11; ++x) EXPECT_EQ(Bit(back, x, y), (x + y) % 3 == 0);
    // 62 is 14 + 40 + 2 * 4, the first row, and its second byte must have the stray positions
    // clear.
    EXPECT_EQ(file[62 + 1] & 0x1F, 0);
}

TEST(BmpWriter, PixelsPerMetreFromResolution) {
    const struct {
        int Dpi;
        uint32_t Ppm;
    } cases[] = {{96, 3780}, {300, 11811}, {72, 2835}, {600, 23622}, {0, 0}, {1, 39}};
    for (const auto& c : cases) {
        TBitmap image;
        Picture(image, 2, 2);
        TIOParamsVals params;
        params.DpiX = c.Dpi;
        // Doubling DpiY keeps the X and Y fields distinct, so a field written from the wrong axis
        // would show.
        params.DpiY = c.Dpi * 2;
        const Bytes file = WriteBytes(image, params);
        EXPECT_EQ(U32(file, 38), c.Ppm) << c.Dpi;
        TIOParamsVals again;
        again.DpiY = c.Dpi * 2;
        // The vertical field must match a write where only DpiY is set, so it cannot depend on
        // DpiX.
        EXPECT_EQ(U32(file, 42), U32(WriteBytes(image, again), 42));
    }
}

// Ten rows give ten reports. A palette write is expected to count down from 90 to 0, a true-colour
// write to count up from 0 to 90.
TEST(BmpWriter, ProgressFallsForPaletteFilesAndRisesForTrueColour) {
    for (int bits : {8, 24}) {
        TBitmap image;
        Picture(image, 5, 10);
        TIOParamsVals params;
        params.SamplesPerPixel = bits == 8 ? 1 : 3;
        std::vector<int> reports;
        TProgressRec progress;
        progress.fOnProgress = [&](TObject*, int32_t per) { reports.push_back(per); };
        WriteBytes(image, params, &progress);
        ASSERT_EQ(reports.size(), 10u) << bits;
        if (bits == 8)
            EXPECT_EQ(reports, (std::vector<int>{90, 80, 70, 60, 50, 40, 30, 20, 10, 0}));
        else
            EXPECT_EQ(reports, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    }
}

// ---- write, then read back

TEST(BmpRoundTrip, EveryDepthAndHeaderReadsBack) {
    // 4 header versions, 4 depths, 2 compression settings and 6 widths make 192 files, each
    // written and then read back.
    for (int version : {0, 1, 2, 3})
        for (int bits : {1, 4, 8, 24})
            for (int rle : {0, 1})
                for (int w : {1, 2, 3, 5, 8, 37}) {
                    SCOPED_TRACE("version " + std::to_string(version) + " bits " + std::to_string(bits) + " rle " +
                                 std::to_string(rle) + " width " + std::to_string(w));
                    TBitmap image;
                    if (bits == 1)
                        Fill1(image, w, 6, [](int x, int y) { return (x * 3 + y) % 5 < 2; });
                    else
                        Picture(image, w, 6);
                    TIOParamsVals params;
                    // Depth 24 is requested as 8 bits times 3 samples; the other depths as one
                    // sample.
                    params.BitsPerSample = bits == 24 ? 8 : bits;
                    params.SamplesPerPixel = bits == 24 ? 3 : 1;
                    params.BmpVersion = uint8_t(version);
                    params.BmpCompression = uint8_t(rle);
                    params.DpiX = 300;
                    params.DpiY = 150;
                    const Bytes file = WriteBytes(image, params);
                    EXPECT_EQ(U32(file, 2), file.size());

                    TBitmap back;
                    TIOParamsVals read;
                    ReadBytes(file, back, read);
                    EXPECT_EQ(read.BmpVersion, version == 0 ? 1 : version); // 0 is written as the 40-byte header
                    // Compression survives only for 4- and 8-bit data and only outside the core
                    // header (version 2), which has no compression field.
                    EXPECT_EQ(read.BmpCompression, rle && version != 2 && (bits == 4 || bits == 8) ? 1 : 0);
                    EXPECT_EQ(read.BitsPerSample, params.BitsPerSample);
                    // The core header has no resolution fields, so only the other versions must
                    // return the dpi.
                    if (version != 2) {
                        EXPECT_EQ(read.DpiX, 300);
                        EXPECT_EQ(read.DpiY, 150);
                    }
                    // 1-bit and true-colour files are expected to be lossless. Palette depths
                    // quantise the picture, so they are checked against the palette instead.
                    if (bits == 1 || bits == 24) {
                        std::string why;
                        EXPECT_TRUE(SamePixels(image, back, &why)) << why;
                        continue;
                    }
                    // Palette files give back palette colours near the source.
                    ASSERT_EQ(read.PaletteCount(), 1 << bits);
                    ASSERT_EQ(back.Width(), w);
                    for (int y = 0; y < 6; ++y)
                        for (int x = 0; x < w; ++x) {
                            const uint32_t v = Pixel24(back, x, y);
                            bool inPalette = false;
                            // Each pixel must equal some palette entry, packed as 0xRRGGBB for the
                            // comparison.
                            for (int i = 0; i < read.PaletteCount() && !inPalette; ++i) {
                                const TColorTriple& p = read.Palette()[i];
                                inPalette = (uint32_t(p.rgbtRed) << 16 | uint32_t(p.rgbtGreen) << 8 | p.rgbtBlue) == v;
                            }
                            EXPECT_TRUE(inPalette) << x << "," << y;
                        }
                }
}

// ---- reader on hand-made files

TEST(BmpReader, SixteenBitPixelsSplitByMasks) {
    struct Case {
        const char* Name;
        uint32_t HeaderSize, Compression;
        Bytes Masks;
        uint16_t Pixel;
        uint32_t Expected;
    };
    // RGB565 masks: 5 red bits, 6 green, 5 blue.
    Bytes m565;
    Put32(m565, 0xF800);
    Put32(m565, 0x07E0);
    Put32(m565, 0x001F);
    const Case cases[] = {
        {"Plain555White", 40, 0, {}, 0x7FFF, 0xF8F8F8},
        {"Plain555Red", 40, 0, {}, 0x7C00, 0xF80000},
        {"Plain555Blue", 40, 0, {}, 0x001F, 0x0000F8},
        {"Fields565White", 40, 3, m565, 0xFFFF, 0xF8FCF8},
        {"Fields565Green", 40, 3, m565, 0x07E0, 0x00FC00},
        {"Fields565In108ByteHeader", 108, 3, m565, 0xF81F, 0xF800F8},
        {"Fields565In124ByteHeader", 124, 3, m565, 0x07E0, 0x00FC00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BmpFixture f;
        f.HeaderSize = c.HeaderSize;
        f.Bits = 16;
        f.Width = 1;
        f.Compression = c.Compression;
        // Headers of 52 bytes or more hold the masks in their own bytes 40..51; a 40-byte header
        // needs them right after it.
        if (c.HeaderSize >= 52)
            f.Extra = c.Masks;
        else
            f.AfterHeader = c.Masks;
        // Two bytes of pixel, then two padding bytes to end the row on a 4-byte boundary.
        f.Data = {uint8_t(c.Pixel), uint8_t(c.Pixel >> 8), 0, 0};
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(f.Make(), b, params);
        EXPECT_EQ(Pixel24(b, 0, 0), c.Expected);
        // Both 555 and 565 files are expected to report 5 bits per sample and 3 samples.
        EXPECT_EQ(params.BitsPerSample, 5);
        EXPECT_EQ(params.SamplesPerPixel, 3);
    }
}

// 32-bit pixels whose bit fields lie in any order are read through their
// masks, as ImageMagick reads them; the usual masks read as plain bytes.
TEST(BmpReader, ThirtyTwoBitPixelsSplitByMasksInAnyOrder) {
    struct Case {
        const char* Name;
        uint32_t HeaderSize;
        uint32_t Red, Green, Blue;
    };
    const Case cases[] = {
        {"Usual", 40, 0x00FF0000, 0x0000FF00, 0x000000FF},
        {"UsualIn108ByteHeader", 108, 0x00FF0000, 0x0000FF00, 0x000000FF},
        {"Reversed", 40, 0x000000FF, 0x0000FF00, 0x00FF0000},
        {"RedInTheTopByte", 40, 0xFF000000, 0x00FF0000, 0x0000FF00},
        {"BlueInTheTopByteIn108ByteHeader", 108, 0x0000FF00, 0x00FF0000, 0xFF000000},
    };
    TempDir dir;
    TBitmap source;
    Picture(source, 23, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Moves an 8-bit sample up to the lowest set bit of its mask. With 0xFF000000 the shift is
        // 24, so 0x12 becomes 0x12000000.
        auto place = [](uint32_t sample, uint32_t mask) {
            int shift = 0;
            while (!(mask & (1u << shift))) ++shift;
            return (sample << shift) & mask;
        };
        Bytes masks;
        Put32(masks, c.Red);
        Put32(masks, c.Green);
        Put32(masks, c.Blue);
        BmpFixture f;
        f.HeaderSize = c.HeaderSize;
        f.Bits = 32;
        f.Width = source.Width();
        f.Height = source.Height();
        f.Compression = 3;
        if (c.HeaderSize >= 52)
            f.Extra = masks;
        else
            f.AfterHeader = masks;
        // Rows bottom-up; the bits no mask holds are set, as a reader must ignore them.
        for (int y = source.Height() - 1; y >= 0; --y)
            for (int x = 0; x < source.Width(); ++x) {
                const uint32_t p = Pixel24(source, x, y);
                const uint32_t v = place(p >> 16 & 0xFF, c.Red) | place(p >> 8 & 0xFF, c.Green) |
                                   place(p & 0xFF, c.Blue) | ~(c.Red | c.Green | c.Blue);
                Put32(f.Data, v);
            }
        const std::string file = dir.File(std::string(c.Name) + ".bmp");
        WriteFileBytes(file, f.Make());
        TBitmap theirs;
        // An empty string from ImageMagickReads means ImageMagick read the file. Its pixels must
        // first match the source, and then ours must match its pixels.
        ASSERT_EQ(ImageMagickReads(file, theirs, dir), "");
        std::string why;
        EXPECT_TRUE(SamePixels(theirs, source, &why)) << "ImageMagick: " << why;
        TBitmap ours;
        TIOParamsVals params;
        ReadBytes(f.Make(), ours, params);
        EXPECT_TRUE(SamePixels(ours, theirs, &why)) << why;
        EXPECT_EQ(params.BitsPerSample, 8);
        EXPECT_EQ(params.SamplesPerPixel, 3);
    }
}

TEST(BmpReader, ResolutionFromPixelsPerMetre) {
    const struct {
        int32_t Ppm;
        int Dpi;
    } cases[] = {{0, ScreenDpiX}, {3780, 96}, {11811, 300}, {2835, 72}, {-5000, ScreenDpiX}};
    for (const auto& c : cases) {
        BmpFixture f;
        f.PpmX = f.PpmY = c.Ppm;
        f.Data = {1, 2, 3, 0};
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(f.Make(), b, params);
        EXPECT_EQ(params.DpiX, c.Dpi) << c.Ppm;
        EXPECT_EQ(params.DpiY, c.Dpi) << c.Ppm;
    }
}

TEST(BmpReader, PaletteFilesAndTables) {
    // 4-bit, 40-byte header, colours used 0: a 16-entry table.
    {
        BmpFixture f;
        f.Bits = 4;
        // The 40-byte header with colours used 0 makes the reader take all 16 entries. Only
        // entries 14 and 15 are non-zero.
        f.Width = 3;
        f.Table = Bytes(16 * 4, 0);
        Bytes q = Quads({0x102030, 0xA0B0C0});
        std::copy(q.begin(), q.end(), f.Table.begin() + 4 * 14);
        // High nibble first: 0xEF gives indexes 14 and 15, and 0xE0 gives 14. Two padding bytes
        // end the 4-byte row.
        f.Data = {0xEF, 0xE0, 0, 0};
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(f.Make(), b, params);
        EXPECT_EQ(params.PaletteCount(), 16);
        EXPECT_EQ(params.BitsPerSample, 4);
        EXPECT_EQ(Pixel24(b, 0, 0), 0x102030u);
        EXPECT_EQ(Pixel24(b, 1, 0), 0xA0B0C0u);
        EXPECT_EQ(Pixel24(b, 2, 0), 0x102030u);
    }
    // A 108-byte header: the table starts right after it.
    {
        BmpFixture f;
        f.HeaderSize = 108;
        f.Bits = 8;
        f.Width = 2;
        // Only two table entries follow the 108-byte header. Data 1, 0 picks the second colour,
        // then the first.
        f.ColorsUsed = 2;
        f.Table = Quads({0x111111, 0x00FF80});
        f.Data = {1, 0, 0, 0};
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(f.Make(), b, params);
        // The test expects a 108-byte header to report version 0.
        EXPECT_EQ(params.BmpVersion, 0);
        EXPECT_EQ(params.PaletteCount(), 2);
        EXPECT_EQ(Pixel24(b, 0, 0), 0x00FF80u);
        EXPECT_EQ(Pixel24(b, 1, 0), 0x111111u);
    }
    // 300 table entries: 256 kept, the rest skipped, found even without a data offset.
    {
        BmpFixture f;
        f.Bits = 8;
        f.Width = 2;
        // 300 entries exceed the 256 an 8-bit index can reach, so 44 must be skipped. With the
        // data offset zeroed, the reader has to find the pixels by counting past the whole table.
        f.ColorsUsed = 300;
        for (int i = 0; i < 300; ++i) {
            Bytes q = Quad(uint32_t(i) * 0x010203u);
            f.Table.insert(f.Table.end(), q.begin(), q.end());
        }
        f.Data = {255, 7, 0, 0};
        f.ZeroDataOffset = true;
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(f.Make(), b, params);
        EXPECT_EQ(params.PaletteCount(), 256);
        // 255 * 0x010203 is 0x010100FD, and only the low 24 bits, 0x0100FD, survive in a table
        // entry.
        EXPECT_EQ(Pixel24(b, 0, 0), (255u * 0x010203u) & 0xFFFFFF);
        EXPECT_EQ(Pixel24(b, 1, 0), 7u * 0x010203u);
    }
    // A core header: 3-byte entries, screen resolution.
    {
        BmpFixture f;
        f.HeaderSize = 12;
        f.Bits = 1;
        f.Width = 10;
        f.Height = 2;
        f.Table = {0, 0, 0, 255, 255, 255};
        // Each 10-pixel row is 2 bytes of bits plus 2 bytes of padding. Bottom row 0xA5, 0x80; top
        // row 0x5A, 0x40.
        f.Data = {0xA5, 0x80, 0, 0, 0x5A, 0x40, 0, 0};
        TBitmap b;
        TIOParamsVals params;
        // A DpiX set beforehand must be replaced, since a core header has no resolution and the
        // screen's dpi is expected.
        params.DpiX = 1;
        ReadBytes(f.Make(), b, params);
        EXPECT_EQ(params.BmpVersion, 2);
        EXPECT_EQ(params.DpiX, ScreenDpiX);
        ASSERT_EQ(b.PixelFormat(), pf1bit);
        EXPECT_EQ(b.ScanLine(1)[0], 0xA5); // bottom row first
        EXPECT_EQ(b.ScanLine(0)[0], 0x5A);
        // Pixel 8 comes from 0x80 in the bottom row (y 1); pixel 9 from 0x40 in the top row (y 0).
        EXPECT_TRUE(Bit(b, 8, 1));
        EXPECT_TRUE(Bit(b, 9, 0));
    }
}

TEST(BmpReader, OneBitFileWithLightFirstColourReadsRightWayRound) {
    BmpFixture f;
    f.Bits = 1;
    f.Width = 8;
    f.Table = Quads({0xFFFFFF, 0x000000});
    // 0xF0 sets the first four pixels to index 1, black in this table, and the last four to index
    // 0, white.
    f.Data = {0xF0, 0, 0, 0};
    TBitmap b;
    TIOParamsVals params;
    ReadBytes(f.Make(), b, params);
    // Bits 1 are black in this file; in the buffer black is 0.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Bit(b, x, 0), x >= 4) << x;
    // The palette keeps the file's order, white first, even though the buffer's bits are inverted.
    EXPECT_EQ(params.Palette()[0].rgbtRed, 255);
}

TEST(BmpReader, TopDownRowsReadRightWayUp) {
    for (int bits : {24, 8, 32}) {
        BmpFixture f;
        f.Bits = uint16_t(bits);
        f.Width = 1;
        // A negative height marks rows stored top-down, so the first stored row is the top one.
        f.Height = -3;
        if (bits == 8) {
            f.ColorsUsed = 3;
            f.Table = Quads({0x0000FF, 0x00FF00, 0xFF0000});
            // Each 8-bit row is one index and three padding bytes.
            f.Data = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
        } else {
            for (uint32_t c : {0x0000FFu, 0x00FF00u, 0xFF0000u}) {
                Bytes q = Quad(c);
                // 24-bit takes three bytes of the entry plus one pad byte; 32-bit takes all four
                // bytes, so no pad is needed.
                f.Data.insert(f.Data.end(), q.begin(), q.begin() + bits / 8);
                if (bits == 24) f.Data.push_back(0);
            }
        }
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(f.Make(), b, params);
        // ImageHeight must come back positive even though the header holds -3.
        EXPECT_EQ(params.ImageHeight, 3);
        ASSERT_EQ(b.Height(), 3);
        EXPECT_EQ(Pixel24(b, 0, 0), 0x0000FFu) << bits;
        EXPECT_EQ(Pixel24(b, 0, 1), 0x00FF00u) << bits;
        EXPECT_EQ(Pixel24(b, 0, 2), 0xFF0000u) << bits;
    }
}

TEST(BmpReader, RleRecordsWithDeltaAbsoluteAndStrayRuns) {
    // RLE8, 6 x 3, palette index i -> grey i * 0x10.
    BmpFixture f;
    f.Bits = 8;
    f.Width = 6;
    f.Height = 3;
    f.Compression = 1;
    f.ColorsUsed = 16;
    for (int i = 0; i < 16; ++i) {
        Bytes q = Quad(uint32_t(i) * 0x101010u);
        f.Table.insert(f.Table.end(), q.begin(), q.end());
    }
    f.Data = {
        2, 1, 0, 3, 2, 3, 4, 0, // bottom row: 1 1 2 3 4, absolute run padded
        0, 0,                   // end of line
        9, 5,                   // run past the row's end: 6 pixels kept
        0, 0,                   //
        0, 2, 2, 0,             // delta 2 right
        0, 3, 6, 7, 8, 0,       // absolute after the delta: columns 2..4
        0, 1,                   // end of bitmap
        1, 9,                   // never reached
    };
    TBitmap b;
    TIOParamsVals params;
    ReadBytes(f.Make(), b, params);
    EXPECT_EQ(params.BmpCompression, 1);
    // Rows listed top to bottom, so the first stored row is last. Pixels never written stay at
    // index 0, such as the bottom row's sixth pixel and columns 0, 1 and 5 of the top row, where
    // the delta skipped and the absolute record stopped.
    const uint32_t expected[3][6] = {{0, 0, 6, 7, 8, 0}, {5, 5, 5, 5, 5, 5}, {1, 1, 2, 3, 4, 0}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(Pixel24(b, x, y), expected[y][x] * 0x101010u) << x << "," << y;
}

TEST(BmpReader, Rle4NibblesAlternate) {
    BmpFixture f;
    f.Bits = 4;
    f.Width = 7;
    f.Height = 1;
    f.Compression = 2;
    for (int i = 0; i < 16; ++i) {
        Bytes q = Quad(uint32_t(i) * 0x010101u);
        f.Table.insert(f.Table.end(), q.begin(), q.end());
    }
    // A run of 3 with 0x12 alternates 1, 2, 1. The absolute record packs 4, 5, 6 into two bytes,
    // already even. A run of 1 with 0xF0 takes the high nibble 15. Then end of bitmap.
    f.Data = {3, 0x12, 0, 3, 0x45, 0x60, 1, 0xF0, 0, 1};
    TBitmap b;
    TIOParamsVals params;
    ReadBytes(f.Make(), b, params);
    const int expected[7] = {1, 2, 1, 4, 5, 6, 15};
    for (int x = 0; x < 7; ++x) EXPECT_EQ(Pixel24(b, x, 0), uint32_t(expected[x]) * 0x010101u) << x;
}

TEST(BmpReader, LyingFilesFailOrGiveDefinedImages) {
    auto base = [] {
        BmpFixture f;
        f.Width = 4;
        f.Height = 2;
        // 4 pixels of 3 bytes make 12 bytes per row, already a multiple of 4, so two rows need 24
        // bytes.
        f.Data = Bytes(24, 0x55);
        return f;
    };
    // Rejected outright, buffer untouched.
    struct Bad {
        const char* Name;
        Bytes File;
    };
    std::vector<Bad> bad;
    {
        Bytes file = base().Make();
        file[0] = 'X';
        bad.push_back({"Signature", file});
    }
    // Only four bytes, short of the 14-byte file header.
    bad.push_back({"CutInFileHeader", Bytes{'B', 'M', 1, 2}});
    {
        BmpFixture f = base();
        f.HeaderSize = 8;
        bad.push_back({"HeaderTooSmall", f.Make()});
    }
    {
        BmpFixture f = base();
        // 100000 by 100000 is 10^10 pixels.
        f.Width = 100000;
        f.Height = 100000;
        bad.push_back({"Giant", f.Make()});
    }
    {
        BmpFixture f = base();
        f.Width = -5;
        bad.push_back({"NegativeWidth", f.Make()});
    }
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.Name);
        TBitmap b;
        // The buffer and a one-entry palette are set up first, so each rejected file can be
        // checked to leave both as they were.
        Fill24(b, 2, 2, [](int, int) { return 0x123456u; });
        TIOParamsVals params;
        const TColorTriple earlier{1, 2, 3};
        params.SetPalette(&earlier, 1);
        try {
            ReadBytes(c.File, b, params);
            ADD_FAILURE() << "no failure";
        } catch (const EInvalidGraphic& e) {
            // The reader's message is compared exactly.
            EXPECT_STREQ(e.what(), "unrecognized BMP");
        }
        EXPECT_EQ(b.Width(), 2);
        EXPECT_EQ(Pixel24(b, 1, 1), 0x123456u);
        EXPECT_EQ(params.PaletteCount(), 1);
    }

    // Cut short: the rows present are read, the rest is black.
    {
        BmpFixture f = base();
        Bytes file = f.Make();
        // Dropping 6 of the 24 data bytes leaves the 12-byte bottom row whole and 6 bytes, two
        // pixels, of the top row.
        file.resize(file.size() - 6);
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(file, b, params);
        EXPECT_EQ(Pixel24(b, 3, 1), 0x555555u); // bottom row complete
        EXPECT_EQ(Pixel24(b, 0, 0), 0x555555u); // first pixels of the top row
        EXPECT_EQ(Pixel24(b, 3, 0), 0u);
    }
    // A data offset past the end gives a black image of the header's size.
    for (int bits : {16, 24, 32}) {
        BmpFixture f = base();
        f.Bits = uint16_t(bits);
        Bytes file = f.Make();
        // Bytes 10 and 11 set to 0xFF give a data offset of 65535, far beyond this small file.
        file[10] = 0xFF;
        file[11] = 0xFF;
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(file, b, params);
        ASSERT_EQ(b.Width(), 4);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel24(b, x, y), 0u);
    }
    // The same for palette data: every pixel is the first colour.
    {
        // With a palette, the blank image is the first table colour instead of black.
        BmpFixture f = base();
        f.Bits = 8;
        f.ColorsUsed = 1;
        f.Table = Quads({0x00FF00});
        Bytes file = f.Make();
        file[10] = 0xFF;
        file[11] = 0xFF;
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(file, b, params);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel24(b, x, y), 0x00FF00u);
    }
    // No rows: nothing is decoded, however wide; a single row past the ceiling fails.
    for (int32_t width : {100000000, 0x40000000}) {
        BmpFixture f = base();
        f.Bits = 8;
        f.Compression = 1;
        f.Width = width;
        f.Height = 0;
        // A run of 5 pixels of index 1, end of line, end of bitmap.
        f.Data = {5, 1, 0, 0, 0, 1};
        TBitmap b;
        TIOParamsVals params;
        if (width == 0x40000000) {
            EXPECT_THROW(ReadBytes(f.Make(), b, params), EInvalidGraphic);
            continue;
        }
        ReadBytes(f.Make(), b, params);
        EXPECT_EQ(params.ImageWidth, width);
        EXPECT_TRUE(b.Empty());
    }
    // RLE runs past the data and deltas out of the image end decoding cleanly.
    const Bytes rleTails[] = {{0, 200, 1, 2}, {0, 2, 200, 0, 3, 3}, {0, 2, 1, 200, 3, 3}, {0, 2}, {0}, {5}};
    for (const Bytes& tail : rleTails) {
        BmpFixture f = base();
        f.Bits = 8;
        f.Compression = 1;
        f.Table = Quads({0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF});
        f.ColorsUsed = 4;
        // Run of 2 of index 3, white, at the start of the bottom row (y 1), which each tail must
        // leave intact.
        f.Data = {2, 3};
        f.Data.insert(f.Data.end(), tail.begin(), tail.end());
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(f.Make(), b, params);
        EXPECT_EQ(Pixel24(b, 0, 1), 0xFFFFFFu);
        EXPECT_EQ(Pixel24(b, 1, 1), 0xFFFFFFu);
    }
    // Compressions a bit count does not have: the size is known, the image blank.
    {
        BmpFixture f = base();
        f.Bits = 8;
        // Compression 2 is the 4-bit RLE code, paired here with 8-bit data. The header is still
        // read, and the test expects white pixels of the stated size.
        f.Compression = 2;
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(f.Make(), b, params);
        EXPECT_EQ(params.ImageWidth, 4);
        EXPECT_EQ(params.BitsPerSample, 8);
        EXPECT_EQ(b.Width(), 4);
        EXPECT_EQ(Pixel24(b, 3, 1), 0xFFFFFFu);
    }
}

// Four rows stored bottom-up; reports are expected to fall 75, 50, 25, 0 as rows are read.
TEST(BmpReader, ProgressFallsFromTheBottomRow) {
    BmpFixture f;
    f.Width = 1;
    f.Height = 4;
    f.Data = Bytes(16, 0);
    TBitmap b;
    TIOParamsVals params;
    std::vector<int> reports;
    TProgressRec progress;
    progress.fOnProgress = [&](TObject*, int32_t per) { reports.push_back(per); };
    ReadBytes(f.Make(), b, params, &progress);
    EXPECT_EQ(reports, (std::vector<int>{75, 50, 25, 0}));
}

// ---- the IO component

TEST(BmpLoads, FailuresCarryTheStreamText) {
    TBitmap buffer;
    TImageIO io;
    io.SetAttachedBitmap(&buffer);
    // 18 bytes starting 'P', 'K' rather than 'B', 'M'.
    const Bytes junk = {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    TReadOnlyMemoryStream stream(junk.data(), int64_t(junk.size()));
    try {
        io.LoadBmpStream(stream);
        ADD_FAILURE() << "no failure";
    } catch (const EInvalidGraphic& e) {
        // Through the IO component the message gains the word "stream", unlike the reader's
        // "unrecognized BMP".
        EXPECT_STREQ(e.what(), "unrecognized BMP stream");
    }
}

// Two images are saved back to back into one stream. Loading from each start position must give
// that image, so each save and load must stop at the end of its own image.
TEST(BmpLoads, StreamSaveAndLoadLeaveThePositionAfterTheImage) {
    TBitmap a, b;
    Picture(a, 7, 3);
    Fill24(b, 2, 5, [](int x, int y) { return uint32_t(x * 100 + y); });
    TImageIO io;
    TMemoryStream stream;
    io.SetAttachedBitmap(&a);
    io.SaveBmpStream(stream);
    const int64_t first = stream.Position();
    io.SetAttachedBitmap(&b);
    io.SaveBmpStream(stream);

    TBitmap back;
    io.SetAttachedBitmap(&back);
    stream.SetPosition(0);
    io.LoadBmpStream(stream);
    EXPECT_TRUE(SamePixels(a, back));
    stream.SetPosition(first);
    io.LoadBmpStream(stream);
    EXPECT_TRUE(SamePixels(b, back));
}

TEST(BmpLoads, FileSaveWritesWhatTheStreamSaveWrites) {
    TBitmap image;
    Picture(image, 6, 4);
    TImageIO io;
    io.SetAttachedBitmap(&image);
    // One sample per pixel makes the save take the palette path.
    io.IOParams().SamplesPerPixel = 1;
    TempDir dir;
    io.SaveBmpFile(dir.File("a.bmp"));
    TMemoryStream stream;
    io.SaveBmpStream(stream);
    // The file and stream saves must produce identical bytes.
    EXPECT_EQ(ReadFileBytes(dir.File("a.bmp")), StreamBytes(stream));
}

// ---- ImageMagick as the judge

TEST(BmpOracle, ImageMagickReadsWhatWeWrite) {
    TempDir dir;
    struct Config {
        const char* Name;
        int Bits, Samples, Version, Rle;
    };
    // The 64-byte header with a colour table is left out: ImageMagick takes
    // that header for an OS/2 one with 3-byte table entries.
    const Config configs[] = {
        {"True24", 8, 3, 1, 0},  {"Pal8", 8, 1, 1, 0},   {"Rle8", 8, 1, 1, 1},   {"Pal4", 4, 1, 1, 0},
        {"Rle4", 4, 1, 1, 1},    {"Core24", 8, 3, 2, 0}, {"Core8", 8, 1, 2, 1}, {"Core4", 4, 1, 2, 0},
        {"Header64True24", 8, 3, 3, 0}, {"Bilevel", 1, 1, 1, 0}, {"CoreBilevel", 1, 1, 2, 0}, {"Version0Rle8", 8, 1, 0, 1},
    };
    // Every configuration is written at widths 1, 3, 6 and 37, then read both by our reader and by
    // ImageMagick.
    for (const Config& c : configs)
        for (int w : {1, 3, 6, 37}) {
            SCOPED_TRACE(std::string(c.Name) + " width " + std::to_string(w));
            TBitmap image;
            testutil::OracleImage(image, c.Bits, w, 5);
            TImageIO io;
            io.SetAttachedBitmap(&image);
            io.IOParams().BitsPerSample = c.Bits;
            io.IOParams().SamplesPerPixel = c.Samples;
            io.IOParams().BmpVersion = uint8_t(c.Version);
            io.IOParams().BmpCompression = uint8_t(c.Rle);
            const std::string file = dir.File(std::string(c.Name) + ".bmp");
            io.SaveBmpFile(file);

            TBitmap ours;
            TImageIO reader;
            reader.SetAttachedBitmap(&ours);
            TFileStream in(file, fmOpenRead);
            reader.LoadBmpStream(in);
            TBitmap theirs;
            ASSERT_EQ(ImageMagickReads(file, theirs, dir), "");
            // What we expect: the source for 1 and 24 bits, our own palette decoding otherwise
            // (whose colours the round-trip test checks against the palette).
            TBitmap expected;
            // 1-bit sources are widened to 24 bits for the comparison, true colour is compared
            // with the source as is, and palette depths with our own decoding.
            if (c.Bits == 1)
                ExpandTo24Bit(image, expected);
            else if (c.Bits == 8 && c.Samples == 3)
                CopyBuffer(image, expected);
            else
                CopyBuffer(ours, expected);
            std::string why;
            EXPECT_TRUE(SamePixels(expected, theirs, &why)) << why;
        }
}

TEST(BmpOracle, WeReadWhatImageMagickWrites) {
    TempDir dir;
    TBitmap source;
    Picture(source, 37, 11);
    // Sources go to PNM files that ImageMagick converts into BMP variants.
    WritePnmFile(dir.File("src.ppm"), source);
    // A few colours, so ImageMagick keeps them exactly in palette files.
    TBitmap few;
    // Three colours only: 0x3366CC, 0xF0E0D0 and 0x101010.
    Fill24(few, 29, 9, [](int x, int y) { return (x / 4 + y / 3) % 2 ? 0x3366CCu : (x % 5 ? 0xF0E0D0u : 0x101010u); });
    WritePnmFile(dir.File("few.ppm"), few);
    TBitmap bw;
    Fill1(bw, 29, 9, [](int x, int y) { return (x + 2 * y) % 7 < 3; });
    WritePnmFile(dir.File("bw.pbm"), bw);

    struct Case {
        const char* Name;
        const char* Input;
        const char* Options;
        const char* Output;
        int ExpectedBitsPerSample; // 0: ImageMagick picks the palette depth
        // We widen 5- and 6-bit channels by shifting, ImageMagick by scaling:
        // the top bits agree.
        uint32_t ChannelMask;
        int ExpectedCompression;
        bool AlsoTopDown; // read again with the rows stored top-down
    };
    const Case cases[] = {
        {"Bmp3True", "src.ppm", "", "BMP3:", 8, 0xFFFFFF, 0, true},
        {"Bmp4True", "src.ppm", "", "BMP:", 8, 0xFFFFFF, 0, false},
        {"Os2", "src.ppm", "", "BMP2:", 8, 0xFFFFFF, 0, false},
        {"Palette", "few.ppm", "-type palette", "BMP3:", 0, 0xFFFFFF, 0, false},
        {"PaletteRle", "few.ppm", "-type palette -compress RLE", "BMP3:", 0, 0xFFFFFF, 1, false},
        {"Palette256Rle", "src.ppm", "-colors 200 -type palette -compress RLE", "BMP3:", 8, 0xFFFFFF, 1, false},
        {"Os2Palette", "few.ppm", "-type palette", "BMP2:", 0, 0xFFFFFF, 0, false},
        {"Rgb565", "src.ppm", "-define bmp:subtype=RGB565", "BMP:", 5, 0xF8FCF8, 0, false},
        {"Rgb555", "src.ppm", "-define bmp:subtype=RGB555", "BMP:", 5, 0xF8F8F8, 0, false},
        {"Argb32", "src.ppm", "-alpha on -define bmp:subtype=ARGB8888", "BMP:", 8, 0xFFFFFF, 0, false},
        {"Bilevel", "bw.pbm", "-type bilevel", "BMP3:", 1, 0xFFFFFF, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File(std::string(c.Name) + ".bmp");
        TBitmap theirs;
        // ImageMagick converts the input with the options into the output format. It also returns
        // its own decoding of the result in theirs.
        ASSERT_EQ(testutil::ImageMagickWrites(dir.File(c.Input), c.Options, c.Output, file, theirs, dir), "");
        for (int y = 0; y < theirs.Height(); ++y) {
            uint8_t* row = theirs.ScanLine(y);
            // Each byte is masked by the byte of ChannelMask at the same position modulo 3. For
            // 565 that is 0xF8, 0xFC, 0xF8, keeping only the bits both decoders share.
            for (int x = 0; x < theirs.Width() * 3; ++x) row[x] &= uint8_t(c.ChannelMask >> (8 * (x % 3)));
        }

        TBitmap ours;
        TIOParamsVals params;
        TFileStream in(file, fmOpenRead);
        TProgressRec progress;
        ReadBmpStream(in, ours, 0, progress, params);
        // A zero expectation accepts any palette depth up to 8.
        if (c.ExpectedBitsPerSample) {
            EXPECT_EQ(params.BitsPerSample, c.ExpectedBitsPerSample);
        } else {
            EXPECT_LE(params.BitsPerSample, 8);
        }
        EXPECT_EQ(params.BmpCompression, c.ExpectedCompression);
        TBitmap ours24;
        // 1-bit results are widened to 24 bits to match ImageMagick's decoding.
        if (ours.PixelFormat() == pf1bit)
            ExpandTo24Bit(ours, ours24);
        else
            CopyBuffer(ours, ours24);
        std::string why;
        EXPECT_TRUE(SamePixels(theirs, ours24, &why)) << why;

        // The same file stored top-down (negative height, rows reversed) reads the same.
        if (c.AlsoTopDown) {
            // Only the uncompressed true-colour case does this. Its row size is the data length
            // divided by the height, which holds because every row has the same padded length.
            Bytes bytes = ReadFileBytes(file);
            const uint32_t offset = U32(bytes, 10);
            const int32_t h = int32_t(U32(bytes, 22));
            const size_t rowSize = (bytes.size() - offset) / size_t(h);
            Bytes flipped(bytes.begin(), bytes.begin() + offset);
            for (int r = h - 1; r >= 0; --r)
                flipped.insert(flipped.end(), bytes.begin() + offset + size_t(r) * rowSize,
                               bytes.begin() + offset + size_t(r + 1) * rowSize);
            // The height is stored negated in the four bytes at offset 22, which marks the
            // now-reversed rows as top-down.
            const uint32_t neg = uint32_t(-h);
            for (int i = 0; i < 4; ++i) flipped[22 + i] = uint8_t(neg >> (8 * i));
            const std::string topDown = dir.File("topdown.bmp");
            WriteFileBytes(topDown, flipped);
            TBitmap theirsTopDown, oursTopDown;
            ASSERT_EQ(ImageMagickReads(topDown, theirsTopDown, dir), "");
            // ImageMagick must read the flipped file the same as the original, and then our reader
            // must match it.
            EXPECT_TRUE(SamePixels(theirs, theirsTopDown));
            TIOParamsVals p2;
            TReadOnlyMemoryStream s2(flipped.data(), int64_t(flipped.size()));
            ReadBmpStream(s2, oursTopDown, 0, progress, p2);
            EXPECT_TRUE(SamePixels(theirsTopDown, oursTopDown, &why)) << why;
        }
    }
}
