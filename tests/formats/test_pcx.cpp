// PCX codec: the depth choice, run-length records and evened lines of the
// writer, the reader on hand-made files (lying ones included), the stream
// header of the IO component, and ImageMagick as the independent judge.

#include "TestUtil.h"

#include "Pnm.h"
#include "formats/PCXFilter.h"
#include "formats/PcxRunLengthPlain.h"
#include "image/BufferOps.h"
#include "io/ImageIO.h"
#include "platform/Exceptions.h"
#include "platform/Screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace testutil;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a little-endian 16-bit value from two bytes; for example, 0x45 at `at` and 0x23 after it
// give 0x2345.
uint32_t U16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// Writes the buffer into a memory stream and returns the bytes. With no progress record given, a
// fresh TProgressRec is passed.
Bytes WriteBytes(TBitmap& buffer, TIOParamsVals& params, TProgressRec* progress = nullptr,
                 TPcxCoder coder = PcxFastestCoder()) {
    TMemoryStream stream;
    TProgressRec none;
    WritePcxStream(stream, buffer, params, progress ? *progress : none, coder);
    // The writer must leave the stream at its end; it must not stop short or seek back.
    EXPECT_EQ(stream.Position(), stream.Size());
    return StreamBytes(stream);
}

// Reads the PCX from a read-only memory stream over the bytes, passing the byte count as the
// length the reader may consume.
void ReadBytes(const Bytes& file, TBitmap& buffer, TIOParamsVals& params, TProgressRec* progress = nullptr,
               TPcxCoder coder = PcxFastestCoder()) {
    TReadOnlyMemoryStream stream(file.data(), int64_t(file.size()));
    TProgressRec none;
    ReadPcxStream(stream, buffer, params, int32_t(file.size()), progress ? *progress : none, coder);
}

// Every run-length coder this processor has; those it lacks are named in the
// test's output, since they go untested here.
std::vector<TPcxCoder> Coders() {
    std::vector<TPcxCoder> have;
    // Tries the four coders in this order and keeps those available. Tests looping over the result
    // therefore cover only the coders this processor runs.
    for (TPcxCoder c : {TPcxCoder::Plain, TPcxCoder::Vector16, TPcxCoder::Vector32, TPcxCoder::Vector64}) {
        if (PcxCoderAvailable(c))
            have.push_back(c);
        else
            std::printf("PCX coder %s: not on this processor, not tested\n", PcxCoderName(c));
    }
    return have;
}

using testutil::Picture;

// A PCX header made by hand.
struct PcxHeader {
    // Defaults give a valid 8-bit, one-plane, run-length-coded file of width 1 and height 1, since
    // XMax and YMax are inclusive.
    uint8_t Manufacturer = 10, Version = 5, Encoding = 1, Bits = 8, Planes = 1;
    int XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    int DpiX = 300, DpiY = 300;
    // Two bytes per line already evens out the one-pixel default width.
    int BytesPerLine = 2;
    Bytes ColorMap; // up to 48 bytes, red, green, blue

    // Builds the 128-byte header: the window at 4..11, resolution at 12..15, colour map from 16,
    // plane count at 65 and bytes per line at 66, all 16-bit fields little-endian. Unset bytes
    // stay zero.
    Bytes Make() const {
        Bytes h(128, 0);
        h[0] = Manufacturer;
        h[1] = Version;
        h[2] = Encoding;
        h[3] = Bits;
        auto put = [&h](size_t at, int v) {
            h[at] = uint8_t(v);
            h[at + 1] = uint8_t(v >> 8);
        };
        put(4, XMin);
        put(6, YMin);
        put(8, XMax);
        put(10, YMax);
        put(12, DpiX);
        put(14, DpiY);
        // The map is copied as given, so a one-bit test can put two colours in 6 bytes and a
        // 16-colour test all 48.
        std::copy(ColorMap.begin(), ColorMap.end(), h.begin() + 16);
        h[65] = Planes;
        put(66, BytesPerLine);
        // Offset 68 is written as 1, as the writer does for files of one plane (see
        // ChoosesLayout).
        put(68, 1);
        return h;
    }
};

// Decodes the run-length lines of a file; for each line tells whether its
// last byte came as a literal zero.
struct DecodedLines {
    std::vector<Bytes> Lines;
    std::vector<bool> EndsWithLiteralZero;
};
// Decodes from offset 128 until each line holds bytesPerLine bytes or the file ends. A run may
// overshoot the line; the line then comes out longer, and callers check sizes. For example, C3 40
// 00 with bytesPerLine 4 gives 40 40 40 00 with a literal zero at the end.
DecodedLines DecodeAll(const Bytes& file, int lines, int bytesPerLine) {
    DecodedLines out;
    size_t i = 128;
    for (int l = 0; l < lines; ++l) {
        Bytes line;
        bool literalZero = false;
        while (int(line.size()) < bytesPerLine && i < file.size()) {
            const uint8_t b = file[i++];
            // Top two bits set make a count record: the low six bits repeat the next byte. A run
            // always clears literalZero, so an evening zero hidden in a run shows as false.
            if ((b & 0xC0) == 0xC0) {
                line.insert(line.end(), size_t(b & 0x3F), file[i++]);
                literalZero = false;
            } else {
                line.push_back(b);
                literalZero = b == 0;
            }
        }
        out.Lines.push_back(line);
        out.EndsWithLiteralZero.push_back(literalZero);
    }
    return out;
}

} // namespace

// ---- writer

struct DepthCase {
    // BitsPerSample and SamplesPerPixel are what the writer is asked for. ExpectedBits and
    // ExpectedPlanes are what the header must then say.
    const char* Name;
    int BitsPerSample, SamplesPerPixel;
    int Colours; // 0: the picture; 1: a 1-bit buffer; 2: two colours
    int ExpectedBits, ExpectedPlanes;
};

class PcxDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(PcxDepth, ChoosesLayout) {
    const DepthCase c = GetParam();
    const int w = 5, h = 3;
    TBitmap image;
    // Colours selects the source: 1 a real 1-bit buffer of a checkerboard, 2 a 24-bit checkerboard
    // of just two colours, otherwise the varied test picture.
    if (c.Colours == 1)
        Fill1(image, w, h, [](int x, int y) { return (x + y) % 2 == 0; });
    else if (c.Colours == 2)
        Fill24(image, w, h, [](int x, int y) { return (x + y) % 2 ? 0x203040u : 0xE0D0C0u; });
    else
        Picture(image, w, h);
    TIOParamsVals params;
    params.BitsPerSample = c.BitsPerSample;
    params.SamplesPerPixel = c.SamplesPerPixel;
    // Compression off makes every line raw, so file offsets index the data directly and byte 2
    // must be 0.
    params.PcxCompression = 0;
    // Wider than 16 bits on purpose. The header keeps only the low 16 bits, 0x2345.
    params.DpiX = 0x12345;
    params.DpiY = 200;
    const Bytes file = WriteBytes(image, params);

    EXPECT_EQ(file[0], 10);
    EXPECT_EQ(file[1], 5);
    EXPECT_EQ(file[2], 0);
    EXPECT_EQ(file[3], c.ExpectedBits);
    EXPECT_EQ(file[65], c.ExpectedPlanes);
    EXPECT_EQ(U16(file, 8), uint32_t(w - 1));
    EXPECT_EQ(U16(file, 10), uint32_t(h - 1));
    EXPECT_EQ(U16(file, 12), 0x2345u); // low 16 bits
    EXPECT_EQ(U16(file, 14), 200u);
    // Offset 68 is 0 for three planes and 1 for a single plane.
    EXPECT_EQ(U16(file, 68), c.ExpectedPlanes == 3 ? 0u : 1u);
    // Bytes of data per line: at width 5, 1 bit needs (5+7)/8 = 1, 4 bits need (5+1)/2 = 3 and 8
    // bits need 5.
    const int values = c.ExpectedBits == 1 ? (w + 7) / 8 : c.ExpectedBits == 4 ? (w + 1) / 2 : w;
    // Lines are evened to an even length: 1 becomes 2, 3 becomes 4, 5 becomes 6.
    const int bytesPerLine = values + values % 2;
    EXPECT_EQ(U16(file, 66), uint32_t(bytesPerLine));
    // Only the 8-bit one-plane layout carries the trailing palette: a marker byte 12 and then 768
    // colour bytes, 769 in all.
    const bool trailer = c.ExpectedBits == 8 && c.ExpectedPlanes == 1;
    // Raw size check: Default is 128 + 6*3*3 = 182 bytes, and Palette256 is 128 + 6*1*3 + 769 =
    // 915.
    EXPECT_EQ(file.size(), size_t(128 + bytesPerLine * c.ExpectedPlanes * h + (trailer ? 769 : 0)));
    if (trailer) {
        EXPECT_EQ(file[file.size() - 769], 12);
    }
    // Evening bytes are zero.
    for (int l = 0; l < h * c.ExpectedPlanes && values % 2; ++l) EXPECT_EQ(file[size_t(128 + l * bytesPerLine + values)], 0) << l;
    if (c.Colours == 2 && c.ExpectedBits == 1) {
        // The two colours enter the map in the order 0x203040 then 0xE0D0C0, the darker first.
        const Bytes map(file.begin() + 16, file.begin() + 22);
        EXPECT_EQ(map, (Bytes{0x20, 0x30, 0x40, 0xE0, 0xD0, 0xC0}));
    }
    if (c.ExpectedBits == 4) {
        const Bytes map(file.begin() + 16, file.begin() + 64);
        // A 16-colour file must carry a non-empty map in the header, since it has no trailing
        // palette.
        EXPECT_NE(map, Bytes(48, 0));
    }

    TBitmap back;
    TIOParamsVals read;
    ReadBytes(file, back, read);
    EXPECT_EQ(read.BitsPerSample, c.ExpectedBits);
    EXPECT_EQ(read.SamplesPerPixel, c.ExpectedPlanes);
    // Pixels are compared only for true-colour files made from a 24-bit source. Palette layouts
    // may map colours, and a 1-bit source differs in pixel format from what is read back.
    if (c.ExpectedPlanes == 3 && c.Colours != 1) {
        EXPECT_TRUE(SamePixels(image, back));
    }
}

// The cases show the fallbacks. A 1-bit request with many colours, and depths of 2 or 5 bits with
// no PCX layout, all give 8 bits in three planes. Only a two-colour image or a real 1-bit buffer
// keeps 1 bit.
INSTANTIATE_TEST_SUITE_P(Pcx, PcxDepth,
                         ::testing::Values(DepthCase{"Default", 8, 3, 0, 8, 3}, DepthCase{"Palette256", 8, 1, 0, 8, 1},
                                           DepthCase{"Palette16", 4, 1, 0, 4, 1}, DepthCase{"OneBitManyColours", 1, 1, 0, 8, 3},
                                           DepthCase{"OneBitTwoColours", 1, 1, 2, 1, 1}, DepthCase{"OneBitBuffer", 1, 1, 1, 1, 1},
                                           DepthCase{"OneBitBufferAsTrueColour", 8, 3, 1, 8, 3},
                                           DepthCase{"TwoBitsHasNoLayout", 2, 1, 0, 8, 3},
                                           DepthCase{"FifteenBits", 5, 3, 0, 8, 3}),
                         [](const ::testing::TestParamInfo<DepthCase>& i) { return std::string(i.param.Name); });

// Green and blue are both 1 throughout, so the first line written is the red plane alone, and its
// records can be spelled out byte for byte.
TEST(PcxWriter, RunsOfTheRedPlane) {
    struct Case {
        const char* Name;
        Bytes Red;
        Bytes Expected; // the first line as written
    };
    Bytes mixed = {1, 1, 0xC0, 2, 0xFF, 0xFF, 0xFF, 3};
    // For 100 equal values, a full record of 63 (0xFF) is followed by one of 37 (0xE5). A single
    // value of 0xC0 or more needs a count of 1. An odd width ends with the evening zero, and 64
    // zeros split into 63 and a lone literal.
    const Case cases[] = {
        {"HundredEqual", Bytes(100, 0x33), {0xFF, 0x33, 0xE5, 0x33}},
        {"SingleHighByte", {0xC5}, {0xC1, 0xC5, 0x00}},
        {"SingleLowByte", {0xBF}, {0xBF, 0x00}},
        {"SixtyFourZeros", Bytes(64, 0), {0xFF, 0x00, 0x00}},
        {"Mixed", mixed, {0xC2, 1, 0xC1, 0xC0, 2, 0xC3, 0xFF, 3}},
        {"Literals", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xC2, 17}},
        {"LiteralsThenHigh", {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xD0, 11}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xC1, 0xD0, 11, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap image;
        // Red goes in bits 16..23 and green and blue are both 0x01, making the two other planes
        // constant runs.
        Fill24(image, int(c.Red.size()), 1, [&](int x, int) { return uint32_t(c.Red[size_t(x)]) << 16 | 0x0101u; });
        TIOParamsVals params;
        const Bytes file = WriteBytes(image, params);
        // Checked first so that the slice below cannot run past the end of a short file.
        ASSERT_GE(file.size(), 128 + c.Expected.size());
        EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 128 + long(c.Expected.size())), c.Expected);
        TBitmap back;
        TIOParamsVals read;
        ReadBytes(file, back, read);
        EXPECT_TRUE(SamePixels(image, back));
    }
}

namespace {

// Values with runs of every length, pairs, and values that look like counts,
// in proportions that keep each kind of neighbourhood common. Now and then a
// run is longer than a record holds, or than the encoder takes in at a time.
// Every other stretch of 256 is calm, as photographs are: mostly single values.
Bytes MixedValues(std::mt19937& random, size_t n) {
    Bytes v;
    while (v.size() < n) {
        // `kind` picks the length class and `calm` the stretch: positions 256..511, 768..1023 and
        // so on are calm.
        const uint32_t kind = random() % 8;
        const bool calm = v.size() / 256 % 2 == 1;
        // Three times in four a long run is at most 80 values. Otherwise it reaches 300, far past
        // the 63 a record holds.
        const size_t longest = random() % 4 ? 80 : 300;
        const size_t length = calm ? (kind < 6 ? 1 : kind == 6 ? 2 : 3)
                              : kind < 4 ? 1 : kind < 6 ? 2 : kind == 6 ? 3 + random() % 3 : 1 + random() % longest;
        // One value in five is 0xC0..0xFF, which must go in a count record even when alone.
        const uint8_t value = uint8_t(random() % 5 == 0 ? 0xC0 + random() % 64 : random() % 0xC0);
        // The last run is clipped so that exactly n values come out.
        v.insert(v.end(), std::min(length, n - v.size()), value);
    }
    return v;
}

// The records of one line as the format defines them, found the plain way:
// each run of equal values (at most 63) is a count and a value, and so is a
// single value that looks like a count; the rest stand as they are.
void PlainEncode(const uint8_t* v, int n, Bytes& out) {
    // The run is capped at 63 because a count record's six bits hold no more. A longer run
    // continues in the next record.
    for (int k = 0; k < n;) {
        int run = 1;
        while (run < 63 && k + run < n && v[k + run] == v[k]) ++run;
        // For example, {5, 5, 5, 0xC8} gives C3 05 C1 C8: a count for the triple, and a count of 1
        // for the high single value.
        if (run > 1 || v[k] >= 0xC0) out.push_back(uint8_t(0xC0 | run));
        out.push_back(v[k]);
        k += run;
    }
    // An odd count of values gets the evening zero as a literal after the last record.
    if (n & 1) out.push_back(0);
}

// Gives bytes in pieces of at most 777, as a pipe or socket might; the reader
// cannot see its memory.
class PiecewiseStream : public TStream {
public:
    // Keeps a reference to the bytes, so they must outlive the stream.
    explicit PiecewiseStream(const Bytes& bytes) : FBytes(bytes) {}
    int64_t Read(void* Buffer, int64_t Count) override {
        // At most 777 bytes per call, fewer near the end. A position past the end gives a negative
        // n, clamped to zero everywhere below.
        const int64_t n = std::min<int64_t>({Count, 777, int64_t(FBytes.size()) - FPosition});
        std::memcpy(Buffer, FBytes.data() + FPosition, size_t(std::max<int64_t>(n, 0)));
        FPosition += std::max<int64_t>(n, 0);
        return std::max<int64_t>(n, 0);
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        // The offset is relative to the current position, the end, or otherwise the start.
        FPosition = Offset + (Origin == soCurrent ? FPosition : Origin == soEnd ? int64_t(FBytes.size()) : 0);
        return FPosition;
    }
    int64_t Size() override { return int64_t(FBytes.size()); }
    void SetSize(int64_t) override {}

private:
    const Bytes& FBytes;
    int64_t FPosition = 0;
};

} // namespace

// Whole images of mixed values against the plain encoder, byte for byte, at
// widths around the sizes the encoder works in.
TEST(PcxWriter, RecordsMatchThePlainEncoding) {
    // A fixed seed makes every run see the same images, so a failure repeats.
    std::mt19937 random(7);
    for (TPcxCoder coder : Coders())
    for (int w : {1, 2, 15, 16, 17, 63, 64, 65, 66, 81, 127, 128, 129, 200, 1001}) {
        SCOPED_TRACE("width " + std::to_string(w) + " coder " + PcxCoderName(coder));
        const int h = 6;
        Bytes red = MixedValues(random, size_t(w * h)), green = MixedValues(random, size_t(w * h)),
              blue = MixedValues(random, size_t(w * h));
        TBitmap image;
        Fill24(image, w, h, [&](int x, int y) {
            const size_t i = size_t(y * w + x);
            return uint32_t(red[i]) << 16 | uint32_t(green[i]) << 8 | blue[i];
        });
        TIOParamsVals params;
        const Bytes file = WriteBytes(image, params, nullptr, coder);
        // The header is taken from the written file, so only the records are compared with the
        // plain encoding.
        Bytes expected(file.begin(), file.begin() + 128);
        for (int y = 0; y < h; ++y)
            for (const Bytes* plane : {&red, &green, &blue}) PlainEncode(plane->data() + y * w, w, expected);
        ASSERT_EQ(file.size(), expected.size());
        EXPECT_TRUE(file == expected);
        TBitmap back;
        TIOParamsVals read;
        ReadBytes(file, back, read, nullptr, coder);
        EXPECT_TRUE(SamePixels(image, back));
    }
}

// Records of every kind, runs that go beyond their line (cut there) and
// counts of zero, read from memory and from a stream that gives its bytes in
// pieces, against the plain decoding.
TEST(PcxReader, RecordsMatchThePlainDecoding) {
    std::mt19937 random(11);
    for (TPcxCoder coder : Coders())
    for (int w : {3, 64, 200, 999}) {
        SCOPED_TRACE("width " + std::to_string(w) + " coder " + PcxCoderName(coder));
        // Lines are evened, so an odd width's line carries one extra byte beyond the pixels.
        const int h = 40, bytesPerLine = w + (w & 1);
        PcxHeader header;
        header.Planes = 3;
        header.XMax = w - 1;
        header.YMax = h - 1;
        header.BytesPerLine = bytesPerLine;
        Bytes file = header.Make();
        std::vector<Bytes> lines;
        for (int l = 0; l < 3 * h; ++l) {
            // Calm lines are plain bytes and pairs, as photographs give, now
            // and then a pair of C2 (which is also the count of a pair); the
            // others have records of every kind.
            const bool calm = l % 2 == 0;
            Bytes line;
            while (int(line.size()) < bytesPerLine) {
                const uint32_t kind = random() % 100;
                uint8_t value = uint8_t(random() % 0xC0);
                // A count of -1 writes the value as a bare byte. Values drawn here are below 0xC0,
                // so a bare byte is always a valid literal.
                int count = -1; // -1: a plain byte
                if (calm) {
                    // Calm lines: one value in five is a pair, and 3 in 100 of all values become
                    // 0xC2. A pair of them is written C2 C2, count and value alike.
                    if (kind >= 80) count = 2;
                    if (kind >= 97) value = 0xC2;
                } else {
                    // On busy lines a quarter of kinds give values of 0xC0 or more. The next line
                    // sends all of them through a count record, since written bare they would read
                    // as counts.
                    if (kind % 4 == 0) value = uint8_t(0xC0 + random() % 64);
                    // Counts are 2 for kinds below 70, 1 for kinds below 85, and otherwise 0 to
                    // 63. A count of zero adds nothing, and a large one overshoots the line.
                    if (kind >= 40 || value >= 0xC0) count = kind < 70 ? 2 : kind < 85 ? 1 : int(random() % 64);
                }
                if (count < 0) {
                    file.push_back(value);
                    line.push_back(value);
                } else {
                    file.push_back(uint8_t(0xC0 | count));
                    file.push_back(value);
                    // The expected line is cut at bytesPerLine. The rest of an overshooting run is
                    // dropped, not carried into the next line.
                    line.insert(line.end(), size_t(std::min(count, bytesPerLine - int(line.size()))), value);
                }
            }
            lines.push_back(line);
        }
        for (int piecewise = 0; piecewise < 2; ++piecewise) {
            SCOPED_TRACE(piecewise ? "in pieces" : "in memory");
            TBitmap back;
            TIOParamsVals params;
            TProgressRec progress;
            TReadOnlyMemoryStream memory(file.data(), int64_t(file.size()));
            PiecewiseStream pieces(file);
            // The same bytes are read once from memory and once in pieces of 777, which cross
            // records and lines at many points.
            TStream& stream = piecewise ? static_cast<TStream&>(pieces) : memory;
            ReadPcxStream(stream, back, params, int32_t(file.size()), progress, coder);
            ASSERT_EQ(back.Width(), w);
            ASSERT_EQ(back.Height(), h);
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint32_t expected = uint32_t(lines[size_t(3 * y)][size_t(x)]) << 16 |
                                              uint32_t(lines[size_t(3 * y + 1)][size_t(x)]) << 8 |
                                              lines[size_t(3 * y + 2)][size_t(x)];
                    wrong += Pixel24(back, x, y) != expected;
                }
            EXPECT_EQ(wrong, 0);
            // The stream is left just after the last record.
            EXPECT_EQ(stream.Position(), int64_t(file.size()));
        }
    }
}

// The line coders themselves, each vector width against the plain coder of
// the library: lines of every length around the widths they take in at a
// time, encoded, then decoded from a buffer that ends at every few bytes (the
// vector decoders stop short of its end, where the plain one goes on).
TEST(PcxCoders, EveryWidthMatchesThePlainCoder) {
    std::mt19937 random(5);
    for (TPcxCoder coder : Coders()) {
        // Plain is the reference here, so only the vector coders are checked against it.
        if (coder == TPcxCoder::Plain) continue;
        for (int n : {1, 2, 3, 16, 17, 18, 31, 33, 34, 63, 64, 65, 66, 67, 95, 96, 97, 128, 130, 300, 1000}) {
            SCOPED_TRACE("values " + std::to_string(n) + " coder " + PcxCoderName(coder));
            Bytes values = MixedValues(random, size_t(n));
            // The values are followed by the margin the vector encoder may read past n, filled
            // with 0x55 so that a stray read would show in the records.
            values.resize(values.size() + kPcxValuesMargin, 0x55);
            // Space for 2n+1 bytes covers the worst case, where every value takes a count and a
            // value and the evening zero follows. The vector coder also gets its own margin.
            Bytes expected(2 * size_t(n) + 1), records(2 * size_t(n) + 1 + kPcxRecordsMargin);
            // Each encoder returns its end pointer, so the difference is the record length.
            expected.resize(size_t(PcxEncodeLinePlain(values.data(), n, expected.data()) - expected.data()));
            records.resize(size_t(PcxEncodeLine(coder, values.data(), n, records.data()) - records.data()));
            ASSERT_TRUE(records == expected);

            // Decoding: the records of this line and of a next one after them.
            Bytes data = records;
            // Appends the records of a next line: a run of five 7s, then 8 and 9. Decoding must
            // stop at n values and not take them.
            data.insert(data.end(), {0xC5, 7, 8, 9});
            // End points step by 1 up to 8, then by 2 (10, 12, ...), then wider, keeping the loop
            // short on long lines.
            for (size_t stop = 0; stop <= data.size(); stop += 1 + stop / 8) {
                // Lines include the decoders' margin and start as 0xEE. Only the first `finished`
                // bytes are compared, so what a decoder writes past them does not matter.
                Bytes plainLine(size_t(n) + kPcxLineMargin, 0xEE), line = plainLine;
                const uint8_t *p = data.data(), *q = data.data();
                // Both decoders read up to data + stop. The two read positions must end equal, and
                // the values made must agree.
                const int plainMade = PcxDecodeRecordsPlain(p, data.data() + stop, plainLine.data(), 0, n);
                const int made = PcxDecodeRecords(coder, q, data.data() + stop, line.data(), 0, n);
                // The vector decoder may stop early; the plain one finishes from there.
                const int finished = PcxDecodeRecordsPlain(q, data.data() + stop, line.data(), made, n);
                EXPECT_EQ(finished, plainMade) << "stop " << stop;
                EXPECT_EQ(q, p) << "stop " << stop;
                EXPECT_TRUE(std::equal(line.begin(), line.begin() + finished, plainLine.begin())) << "stop " << stop;
            }
        }
    }
}

TEST(PcxWriter, OddWidthsEndEveryLineWithALiteralZero) {
    for (int w : {1, 3, 5, 37}) {
        for (int samples : {1, 3}) {
            SCOPED_TRACE("width " + std::to_string(w) + " samples " + std::to_string(samples));
            TBitmap image;
            // Runs reaching the last pixel, so the evening byte cannot hide in a run.
            Fill24(image, w, 4, [](int x, int y) { return y % 2 ? 0x404040u : uint32_t(x * 0x030201); });
            TIOParamsVals params;
            params.SamplesPerPixel = samples;
            const Bytes file = WriteBytes(image, params);
            // Odd widths are evened: width w gives w+1 bytes per line.
            EXPECT_EQ(U16(file, 66), uint32_t(w + 1));
            // One sample per pixel gives a single palette plane; three give one plane per colour.
            const int planes = samples == 1 ? 1 : 3;
            // The file has 4 rows of `planes` lines each, each w+1 bytes long.
            const DecodedLines lines = DecodeAll(file, 4 * planes, w + 1);
            for (size_t l = 0; l < lines.Lines.size(); ++l) {
                ASSERT_EQ(lines.Lines[l].size(), size_t(w + 1)) << l;
                EXPECT_TRUE(lines.EndsWithLiteralZero[l]) << l;
            }
        }
    }
}

TEST(PcxWriter, OneBitRowsAsTheyLie) {
    TBitmap image;
    Fill1(image, 10, 2, [](int x, int y) { return (x + y) % 3 == 0; });
    // Ten pixels fill the top two bits of the second byte. Its low six bits lie past the last
    // pixel and are set here on purpose.
    for (int y = 0; y < 2; ++y) image.ScanLine(y)[1] |= 0x3F; // beyond the last pixel
    TIOParamsVals params;
    params.BitsPerSample = 1;
    params.PcxCompression = 0;
    const Bytes file = WriteBytes(image, params);
    // Raw 1-bit data: 128 header bytes plus 2 rows of 2 bytes, with no trailing palette.
    ASSERT_EQ(file.size(), 128u + 2 * 2);
    // The two-entry map is black then white.
    EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 22), (Bytes{0, 0, 0, 255, 255, 255}));
    // Row 0: pixels 0, 3, 6, 9 white -> 1001 0010 01..
    EXPECT_EQ(file[128], 0x92);
    // Pixel 8 is clear and pixel 9 set, giving 0x40. The six bits set past the last pixel do not
    // reach the file.
    EXPECT_EQ(file[129], 0x40);
    TBitmap back;
    TIOParamsVals read;
    ReadBytes(file, back, read);
    ASSERT_EQ(back.PixelFormat(), pf1bit);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(Bit(back, x, y), (x + y) % 3 == 0);
    // A 1-bit file reads back with a palette of two entries.
    EXPECT_EQ(read.PaletteCount(), 2);
}

TEST(PcxProgress, RisesBeforeEachRowForBothDirections) {
    TBitmap image;
    Picture(image, 3, 4);
    TIOParamsVals params;
    std::vector<int> written, read;
    TProgressRec progress;
    // Progress is recorded before each of the 4 rows: 0, 25, 50 and 75 percent.
    progress.fOnProgress = [&](TObject*, int32_t per) { written.push_back(per); };
    const Bytes file = WriteBytes(image, params, &progress);
    progress.fOnProgress = [&](TObject*, int32_t per) { read.push_back(per); };
    TBitmap back;
    // Reading must report the same sequence as writing did.
    ReadBytes(file, back, params, &progress);
    EXPECT_EQ(written, (std::vector<int>{0, 25, 50, 75}));
    EXPECT_EQ(read, written);
}

// ---- reader on hand-made files

TEST(PcxReader, ResolutionZeroMeansTheScreens) {
    const struct {
        int X, Y, ExpectX, ExpectY;
    } cases[] = {{0, 0, ScreenDpiX, ScreenDpiY}, {300, 0, ScreenDpiX, ScreenDpiY}, {0, 72, ScreenDpiX, ScreenDpiY}, {300, 150, 300, 150}};
    for (const auto& c : cases) {
        PcxHeader h;
        // 1 bit at width 8 gives one data byte per row. BytesPerLine keeps its default of 2.
        h.Bits = 1;
        h.XMax = 7;
        h.DpiX = c.X;
        h.DpiY = c.Y;
        Bytes file = h.Make();
        // AA and 00 are both below 0xC0, so they read as two literal bytes filling the line.
        file.insert(file.end(), {0xAA, 0});
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(file, b, params);
        EXPECT_EQ(params.DpiX, c.ExpectX);
        EXPECT_EQ(params.DpiY, c.ExpectY);
    }
}

TEST(PcxReader, FourBitOddWidthFillsExactlyItsPixels) {
    PcxHeader h;
    h.Bits = 4;
    h.XMax = 2; // width 3
    h.YMax = 1;
    h.BytesPerLine = 2;
    // Entry i is (i*16, i, 255-i), so every index maps to a distinct colour.
    for (int i = 0; i < 16; ++i) h.ColorMap.insert(h.ColorMap.end(), {uint8_t(i * 16), uint8_t(i), uint8_t(255 - i)});
    Bytes file = h.Make();
    // Row 0 is 12 3F, giving indices 1, 2, 3; the low nibble F lies past width 3. Row 1 is C2 AB,
    // a pair of AB giving indices A, B, A.
    file.insert(file.end(), {0x12, 0x3F, 0xC2, 0xAB});
    TBitmap b;
    TIOParamsVals params;
    ReadBytes(file, b, params);
    ASSERT_EQ(b.Width(), 3);
    EXPECT_EQ(params.PaletteCount(), 16);
    auto colour = [](int i) { return uint32_t(i * 16) << 16 | uint32_t(i) << 8 | uint32_t(255 - i); };
    EXPECT_EQ(Pixel24(b, 0, 0), colour(1));
    EXPECT_EQ(Pixel24(b, 1, 0), colour(2));
    EXPECT_EQ(Pixel24(b, 2, 0), colour(3));
    EXPECT_EQ(Pixel24(b, 0, 1), colour(0xA));
    EXPECT_EQ(Pixel24(b, 2, 1), colour(0xA));
}

TEST(PcxReader, TwoColourFilesKeepTheirBitsAndMap) {
    for (bool lightFirst : {false, true}) {
        PcxHeader h;
        h.Bits = 1;
        h.XMax = 9;
        h.BytesPerLine = 2;
        h.ColorMap = lightFirst ? Bytes{250, 250, 250, 10, 20, 30} : Bytes{10, 20, 30, 250, 250, 250};
        Bytes file = h.Make();
        // C1 A5 is a count record of one A5 (10100101), followed by the literal 80 (10000000).
        // Together they give the ten bits listed below.
        file.insert(file.end(), {0xC1, 0xA5, 0x80});
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(file, b, params);
        ASSERT_EQ(b.PixelFormat(), pf1bit);
        ASSERT_EQ(params.PaletteCount(), 2);
        EXPECT_EQ(params.Palette()[0].rgbtRed, lightFirst ? 250 : 10);
        EXPECT_EQ(params.Palette()[0].rgbtBlue, lightFirst ? 250 : 30);
        // The buffer's 1 is white: a map with the light colour first stores the negative.
        const bool bits[10] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
        // Expected bits are inverted when the light colour is entry 0.
        for (int x = 0; x < 10; ++x) EXPECT_EQ(Bit(b, x, 0), bits[x] != lightFirst) << x;
    }
}

TEST(PcxReader, PlanesAndPalettesGiveColours) {
    // Three planes: red, green, blue lines of each row.
    {
        PcxHeader h;
        h.Planes = 3;
        h.XMax = 1;
        // Encoding 0 makes all bytes raw. Width 2 with two bytes per line gives one red, one green
        // and one blue line.
        h.Encoding = 0;
        Bytes file = h.Make();
        file.insert(file.end(), {0x11, 0x12, 0x21, 0x22, 0x31, 0x32});
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(file, b, params);
        EXPECT_EQ(Pixel24(b, 0, 0), 0x112131u);
        EXPECT_EQ(Pixel24(b, 1, 0), 0x122232u);
        EXPECT_EQ(params.SamplesPerPixel, 3);
    }
    // 256 colours from the trailing palette; a run longer than the line is cut there.
    {
        PcxHeader h;
        h.XMax = 3;
        h.YMax = 1;
        h.BytesPerLine = 4;
        Bytes file = h.Make();
        // C6 07 is a run of six 7s cut at four for row 0. Row 1 is 1 2 3 4, then the marker 12 and
        // the palette entries (i, 255-i, 0x55).
        file.insert(file.end(), {0xC6, 0x07, 1, 2, 3, 4, 12});
        for (int i = 0; i < 256; ++i) file.insert(file.end(), {uint8_t(i), uint8_t(255 - i), 0x55});
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(file, b, params);
        EXPECT_EQ(params.PaletteCount(), 256);
        for (int x = 0; x < 4; ++x) {
            // Index 7 maps to (7, 248, 0x55), which is 0x07F855. Row 1 uses index x+1, giving
            // (x+1, 254-x, 0x55).
            EXPECT_EQ(Pixel24(b, x, 0), 0x07F855u) << x;
            EXPECT_EQ(Pixel24(b, x, 1), uint32_t(x + 1) << 16 | uint32_t(254 - x) << 8 | 0x55u) << x;
        }
    }
}

TEST(PcxReader, BadHeadersFailAndChangeNothing) {
    struct Case {
        const char* Name;
        void (*Change)(PcxHeader&);
    };
    // Each case breaks one header field: an unknown manufacturer, 16 bits, 2 or 4 planes, an
    // unknown encoding, a window ending before it starts, and a three-plane image of 65536 by
    // 65536.
    const Case cases[] = {
        {"Manufacturer", [](PcxHeader& h) { h.Manufacturer = 9; }},
        {"SixteenBits", [](PcxHeader& h) { h.Bits = 16; }},
        {"TwoPlanes", [](PcxHeader& h) { h.Planes = 2; }},
        {"FourPlanes", [](PcxHeader& h) { h.Planes = 4; }},
        {"Encoding", [](PcxHeader& h) { h.Encoding = 2; }},
        {"WindowBackwards", [](PcxHeader& h) { h.XMin = 10, h.XMax = 3; }},
        {"Giant", [](PcxHeader& h) { h.XMax = 65535, h.YMax = 65535, h.Planes = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PcxHeader h;
        h.XMax = 1;
        c.Change(h);
        Bytes file = h.Make();
        // 2000 zero bytes follow the header, so a short file cannot be what causes the failure.
        file.resize(file.size() + 2000, 0);
        TBitmap b;
        // The buffer and DpiX are preset so that the checks below can show the failure left them
        // as they were.
        Fill24(b, 2, 2, [](int, int) { return 0x654321u; });
        TIOParamsVals params;
        params.DpiX = 7;
        try {
            ReadBytes(file, b, params);
            ADD_FAILURE() << "no failure";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "unrecognized PCX");
        }
        EXPECT_EQ(Pixel24(b, 1, 1), 0x654321u);
        EXPECT_EQ(params.DpiX, 7);
        // BitsPerSample and SamplesPerPixel keep their defaults of 8 and 3.
        EXPECT_EQ(params.BitsPerSample, 8);
        EXPECT_EQ(params.SamplesPerPixel, 3);
    }
    // Cut inside the header.
    TBitmap b;
    TIOParamsVals params;
    Bytes cut = PcxHeader().Make();
    // Cut to 100 bytes, inside the 128-byte header.
    cut.resize(100);
    EXPECT_THROW(ReadBytes(cut, b, params), EInvalidGraphic);
}

TEST(PcxReader, ShortDataGivesDefinedImages) {
    // 256 colours without room for the palette: a failure, the buffer as it was.
    {
        PcxHeader h;
        h.XMax = 3;
        h.YMax = 2;
        h.BytesPerLine = 4;
        Bytes file = h.Make();
        file.insert(file.end(), {1, 2, 3, 4});
        TBitmap b;
        TIOParamsVals params;
        Fill24(b, 2, 2, [](int, int) { return 0x123456u; });
        // With 4 bytes of data and no room for the 769-byte palette, reading fails, and the buffer
        // keeps its size and pixels.
        EXPECT_THROW(ReadBytes(file, b, params), EInvalidGraphic);
        EXPECT_EQ(b.Width(), 2);
        EXPECT_EQ(b.Height(), 2);
        EXPECT_EQ(Pixel24(b, 1, 1), 0x123456u);
    }
    // True colour cut after one line: the rest of the image is black.
    for (int encoding : {0, 1}) {
        PcxHeader h;
        h.Planes = 3;
        h.Encoding = uint8_t(encoding);
        h.XMax = 1;
        h.YMax = 1;
        Bytes file = h.Make();
        // The red line is 40 41 and the green line starts with 50; nothing more follows. The bytes
        // are below 0xC0, so raw and run-length files read alike.
        file.insert(file.end(), {0x40, 0x41, 0x50});
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(file, b, params);
        EXPECT_EQ(Pixel24(b, 0, 0), 0x405000u);
        EXPECT_EQ(Pixel24(b, 1, 0), 0x410000u);
        EXPECT_EQ(Pixel24(b, 0, 1), 0u);
        EXPECT_EQ(Pixel24(b, 1, 1), 0u);
    }
    // A run count as the last byte, a zero-length run, a line length of 0.
    const Bytes tails[] = {{0xC5}, {0xC0, 9, 0xC2, 9}, {}};
    for (const Bytes& tail : tails) {
        PcxHeader h;
        h.Bits = 8;
        h.Planes = 3;
        h.XMax = 2;
        h.BytesPerLine = tail.empty() ? 0 : 4;
        Bytes file = h.Make();
        file.insert(file.end(), tail.begin(), tail.end());
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(file, b, params);
        EXPECT_EQ(b.Width(), 3);
        // Only green and blue of the last pixel are checked, since none of the tails reaches them.
        EXPECT_EQ(Pixel24(b, 2, 0) & 0xFFFF, 0u);
    }
    // Lines shorter than the image, of runs cut at their end, through every
    // decoder: the pixels past them are black whatever the decoder wrote there.
    for (TPcxCoder coder : Coders()) {
        SCOPED_TRACE(std::string("coder ") + PcxCoderName(coder));
        PcxHeader h;
        h.Planes = 3;
        h.XMax = 199;
        h.YMax = 49;
        h.BytesPerLine = 2;
        Bytes file = h.Make();
        // Every line is C3 v, a run of three cut to the 2-byte line. v cycles 40, 41, 42 for red,
        // green, blue over 150 lines, which is 50 rows of 3.
        for (int l = 0; l < 150; ++l) file.insert(file.end(), {0xC3, uint8_t(0x40 + l % 3)});
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(file, b, params, nullptr, coder);
        int wrong = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 200; ++x) wrong += Pixel24(b, x, y) != (x < 2 ? 0x404142u : 0u);
        EXPECT_EQ(wrong, 0);
    }
    // Depths without a layout leave the image blank.
    {
        PcxHeader h;
        h.Bits = 2;
        h.XMax = 3;
        Bytes file = h.Make();
        // Two bits per pixel has no layout, so the image stays white. The header's depth is still
        // reported.
        file.insert(file.end(), {0x1B, 0});
        TBitmap b;
        TIOParamsVals params;
        ReadBytes(file, b, params);
        EXPECT_EQ(Pixel24(b, 0, 0), 0xFFFFFFu);
        EXPECT_EQ(params.BitsPerSample, 2);
    }
}

// ---- the IO component and its stream header

namespace {

// Saves with the component's current settings, headers included unless they were turned off.
Bytes SavedStream(TImageIO& io, TBitmap& image) {
    io.SetAttachedBitmap(&image);
    TMemoryStream stream;
    io.SavePcxStream(stream);
    return StreamBytes(stream);
}

} // namespace

TEST(PcxStreams, FramedSaveAndLoad) {
    TBitmap a, b;
    Picture(a, 7, 3);
    Fill24(b, 4, 6, [](int x, int y) { return uint32_t(x * 0x100 + y * 0x10000 + 5); });
    TImageIO io;
    TMemoryStream stream;
    io.SetAttachedBitmap(&a);
    io.SavePcxStream(stream);
    const Bytes first = StreamBytes(stream);
    // The frame is a 12-byte header before the 128-byte PCX header.
    ASSERT_GE(first.size(), 12u + 128);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 5), (Bytes{'P', 'C', 'X', '2', 0}));
    // The frame length is little-endian at bytes 8..11, counting the bytes after the 12-byte
    // header.
    const uint32_t length = U16(first, 8) | (U16(first, 10) << 16);
    EXPECT_EQ(length, first.size() - 12);
    io.SetAttachedBitmap(&b);
    // The second save appends to the same stream, right after the first frame.
    io.SavePcxStream(stream);

    TBitmap back;
    io.SetAttachedBitmap(&back);
    stream.SetPosition(0);
    io.LoadPcxStream(stream);
    EXPECT_TRUE(SamePixels(a, back));
    // Each load leaves the stream at the end of its own frame, ready for the next.
    EXPECT_EQ(stream.Position(), int64_t(12 + length));
    io.LoadPcxStream(stream);
    EXPECT_TRUE(SamePixels(b, back));
    EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(PcxStreams, PositionAfterALoadIsTheFramesEnd) {
    // The frame holds more than the reader needs.
    TBitmap a;
    Picture(a, 5, 2);
    TImageIO io;
    Bytes framed = SavedStream(io, a);
    // Pads the data with 3000 bytes inside the frame, then rewrites the frame length at 8..11 to
    // include them.
    framed.insert(framed.end(), 3000, 0x77);
    const uint32_t length = uint32_t(framed.size() - 12);
    for (int i = 0; i < 4; ++i) framed[8 + size_t(i)] = uint8_t(length >> (8 * i));
    // Bytes after the frame must remain unread.
    framed.insert(framed.end(), {9, 9, 9});
    TMemoryStream stream;
    stream.WriteBuffer(framed.data(), int64_t(framed.size()));
    stream.SetPosition(0);
    TBitmap back;
    io.SetAttachedBitmap(&back);
    io.LoadPcxStream(stream);
    EXPECT_TRUE(SamePixels(a, back));
    // The reader stops at the frame's end, not where its data ends and not at the stream's end.
    EXPECT_EQ(stream.Position(), int64_t(12 + length));
}

TEST(PcxStreams, HeaderVariants) {
    TBitmap a;
    Picture(a, 6, 2);
    TImageIO io;
    // A single sample per pixel puts the 256-colour palette after the data, so the reader needs
    // the data's full extent.
    io.IOParams().SamplesPerPixel = 1; // the palette sits at the end of the data
    io.StreamHeaders = false;
    const Bytes bare = SavedStream(io, a);
    ASSERT_EQ(bare[0], 10);

    struct Case {
        const char* Name;
        Bytes Prefix;
        bool Headers;
        bool Loads;
        bool MidStream; // the image starts after other bytes
    };
    // The old four-byte tags are accepted with or without a preceding offset. A foreign 12-byte
    // tag, or bare data while headers are expected, fails.
    const Case cases[] = {
        {"Bare", {}, false, true, false},
        {"OldFourByteTag", {'P', 'C', 'X', '1'}, true, true, false},
        {"OldFourByteTagMidStream", {'P', 'C', 'X', ' '}, true, true, true},
        {"WrongTag", {'J', 'F', 'I', 'F', 0, 0, 0, 0, 0, 0, 0, 0}, true, false, false},
        {"BareWhileHeadersExpected", {}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream stream;
        // Four bytes precede the image; the stream is positioned past them before loading.
        if (c.MidStream) stream.WriteBuffer("junk", 4);
        stream.WriteBuffer(c.Prefix.data(), int64_t(c.Prefix.size()));
        stream.WriteBuffer(bare.data(), int64_t(bare.size()));
        stream.SetPosition(c.MidStream ? 4 : 0);
        TBitmap back;
        TImageIO reader;
        reader.SetAttachedBitmap(&back);
        reader.StreamHeaders = c.Headers;
        if (c.Loads) {
            reader.LoadPcxStream(stream);
            EXPECT_EQ(back.Width(), 6);
            // The palette count shows the trailing palette was found after the prefix.
            EXPECT_EQ(reader.IOParams().PaletteCount(), 256);
            continue;
        }
        try {
            reader.LoadPcxStream(stream);
            ADD_FAILURE() << "no failure";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "unrecognized PCX stream");
        }
    }
}

TEST(PcxStreams, FilesCarryNoStreamHeader) {
    TBitmap a;
    Picture(a, 3, 3);
    TImageIO io;
    io.SetAttachedBitmap(&a);
    TempDir dir;
    io.SavePcxFile(dir.File("a.pcx"));
    const Bytes file = ReadFileBytes(dir.File("a.pcx"));
    ASSERT_FALSE(file.empty());
    // A saved file begins with the PCX manufacturer byte 10, not with a frame.
    EXPECT_EQ(file[0], 10);
    io.StreamHeaders = false;
    TMemoryStream stream;
    io.SavePcxStream(stream);
    // The file's bytes equal a stream saved with headers turned off.
    EXPECT_EQ(file, StreamBytes(stream));
}

// ---- ImageMagick as the judge

TEST(PcxOracle, ImageMagickReadsWhatWeWrite) {
    TempDir dir;
    struct Config {
        const char* Name;
        int Bits, Samples, Compression;
    };
    // Each depth the writer offers, compressed and raw, at widths from 1 to 37 (odd widths
    // exercise evening).
    const Config configs[] = {{"True", 8, 3, 1}, {"TrueRaw", 8, 3, 0}, {"Pal256", 8, 1, 1}, {"Pal256Raw", 8, 1, 0},
                              {"Pal16", 4, 1, 1}, {"Pal16Raw", 4, 1, 0}, {"Bilevel", 1, 1, 1}, {"BilevelRaw", 1, 1, 0}};
    for (const Config& c : configs)
        for (int w : {1, 2, 3, 9, 37}) {
            SCOPED_TRACE(std::string(c.Name) + " width " + std::to_string(w));
            TBitmap image;
            testutil::OracleImage(image, c.Bits, w, 5);
            TImageIO io;
            io.SetAttachedBitmap(&image);
            io.IOParams().BitsPerSample = c.Bits;
            io.IOParams().SamplesPerPixel = c.Samples;
            io.IOParams().PcxCompression = uint8_t(c.Compression);
            const std::string file = dir.File(std::string(c.Name) + ".pcx");
            io.SavePcxFile(file);

            TBitmap theirs;
            // ImageMagickReads returns an empty string on success, and a message otherwise.
            ASSERT_EQ(ImageMagickReads(file, theirs, dir), "");
            TBitmap expected;
            if (c.Bits == 1) {
                // ImageMagick reads a set bit of a one-plane 1-bit file as black
                // whatever the colour map says; it shows our image as its negative.
                TBitmap negative;
                CopyBuffer(image, negative);
                InvertBits(negative);
                ExpandTo24Bit(negative, expected);
            } else if (c.Samples == 3) {
                CopyBuffer(image, expected);
            } else {
                TImageIO reader;
                reader.SetAttachedBitmap(&expected);
                reader.StreamHeaders = false;
                TFileStream in(file, fmOpenRead);
                reader.LoadPcxStream(in);
            }
            std::string why;
            EXPECT_TRUE(SamePixels(expected, theirs, &why)) << why;
        }
}

TEST(PcxOracle, WeReadWhatImageMagickWrites) {
    TempDir dir;
    TBitmap source;
    // The 37 by 11 source has an odd width, as does every file ImageMagick makes from it.
    Picture(source, 37, 11);
    WritePnmFile(dir.File("src.ppm"), source);
    struct Case {
        const char* Name;
        const char* Options;
        int ExpectedBits, ExpectedPlanes;
    };
    // "-colors 16" and "-colors 200" are both expected to read as 8 bits in one plane. Grey is
    // expected as three planes.
    const Case cases[] = {
        {"TrueColour", "", 8, 3},
        {"Sixteen", "-colors 16", 8, 1},
        {"TwoHundred", "-colors 200", 8, 1},
        {"Gray", "-colorspace gray", 8, 3},
        {"Uncompressed", "-compress none", 8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File(std::string(c.Name) + ".pcx");
        TBitmap theirs;
        ASSERT_EQ(testutil::ImageMagickWrites(dir.File("src.ppm"), c.Options, "PCX:", file, theirs, dir), "");
        TBitmap ours;
        TImageIO io;
        io.SetAttachedBitmap(&ours);
        // ImageMagick's files are bare PCX, so stream headers are off for reading.
        io.StreamHeaders = false;
        TFileStream in(file, fmOpenRead);
        io.LoadPcxStream(in);
        EXPECT_EQ(io.IOParams().BitsPerSample, c.ExpectedBits);
        EXPECT_EQ(io.IOParams().SamplesPerPixel, c.ExpectedPlanes);
        std::string why;
        EXPECT_TRUE(SamePixels(theirs, ours, &why)) << why;
    }
}
