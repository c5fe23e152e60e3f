// The TIFF writer's strip encoders: each gives the bytes of its plain
// reference, and our decoders give back what it encoded. The writer uses
// them only for the compressions it is asked for.
#include "formats/IOParams.h"
#include "formats/TIFCCITT.h"
#include "formats/TIFFaxEncode.h"
#include "formats/TIFFaxEncodePlain.h"
#include "formats/TIFFilt.h"
#include "formats/TIFLZW.h"
#include "formats/TIFLZWEncode.h"
#include "formats/TIFLZWEncodePlain.h"
#include "formats/TIFPackBits.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

uint32_t Next(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 16;
}

// ---------------------------------------------------------------- LZW

enum TData { dtEmpty, dtOneByte, dtNoise, dtOneValue, dtFewValues, dtRamps };

std::vector<uint8_t> MakeData(TData kind, size_t n) {
    std::vector<uint8_t> d;
    uint32_t s = 7;
    switch (kind) {
    case dtEmpty: break;
    case dtOneByte: d.push_back(0xA5); break;
    case dtNoise:
        for (size_t i = 0; i < n; ++i) d.push_back(uint8_t(Next(s)));
        break;
    case dtOneValue: d.assign(n, 0x42); break;
    case dtFewValues:
        for (size_t i = 0; i < n; ++i) d.push_back(uint8_t("abcab"[Next(s) % 5]));
        break;
    case dtRamps:
        for (size_t i = 0; i < n; ++i) d.push_back(uint8_t((i % 1000) * 255 / 999 + (Next(s) & 3)));
        break;
    }
    return d;
}

// Walks the codes the way a TIFF decoder reads them, without the strings:
// the width grows once the next free entry reaches the largest code of the
// width; a Clear starts again at 9 bits. Gives "" when End of Information
// comes with only the padding of its last byte after it, else what is wrong.
std::string WalkCodes(const std::vector<uint8_t>& coded) {
    size_t pos = 0;
    int width = 9, next = 258;
    bool first = true;
    while (pos + size_t(width) <= coded.size() * 8) {
        int code = 0;
        for (int i = 0; i < width; ++i, ++pos) code = code << 1 | (coded[pos >> 3] >> (7 - (pos & 7)) & 1);
        if (code == 256) {
            width = 9;
            next = 258;
            first = true;
            continue;
        }
        if (code == 257) {
            if ((pos + 7) / 8 != coded.size()) return "End of Information before the end, at bit " + std::to_string(pos);
            return "";
        }
        if (code > next) return "code " + std::to_string(code) + " not yet in the table at bit " + std::to_string(pos);
        if (!first && ++next >= (1 << width) - 1 && width < 12) ++width;
        first = false;
    }
    return "no End of Information";
}

struct TLzwCase {
    const char* Name;
    TData Kind;
    size_t Bytes;
    size_t Piece; // the encoder is given this many bytes at a time (0: all at once)
};
void PrintTo(const TLzwCase& c, std::ostream* os) { *os << c.Name; }

class LzwEncoder : public ::testing::TestWithParam<TLzwCase> {};

TEST_P(LzwEncoder, GivesThePlainBytesAndDecodesBack) {
    const TLzwCase c = GetParam();
    const std::vector<uint8_t> data = MakeData(c.Kind, c.Bytes);
    std::vector<uint8_t> coded;
    if (c.Piece == 0) {
        coded = TiffLzwEncode(data.data(), data.size());
    } else {
        TTiffLzwEncoder encoder;
        for (size_t at = 0; at < data.size(); at += c.Piece) {
            encoder.Encode(data.data() + at, std::min(c.Piece, data.size() - at));
            coded.insert(coded.end(), encoder.Bytes(), encoder.Bytes() + encoder.Size());
            encoder.TakeBytes();
        }
        encoder.Finish();
        coded.insert(coded.end(), encoder.Bytes(), encoder.Bytes() + encoder.Size());
    }
    ASSERT_EQ(coded, TiffLzwEncodePlain(data.data(), data.size()));
    // Clear first, at 9 bits.
    ASSERT_GE(coded.size(), 2u);
    EXPECT_EQ(coded[0], 0x80);
    EXPECT_EQ(coded[1] & 0x80, 0);
    EXPECT_EQ(WalkCodes(coded), "");
    if (data.empty()) return;

    // Decoded as one row of the whole data, then asked for one more: the End
    // of Information came where the data ended.
    void* state = nullptr;
    std::vector<uint8_t> row(data.size());
    ASSERT_TRUE(TiffLzwDecode(coded.data(), int32_t(data.size()), state, int32_t(coded.size()), row.data()));
    EXPECT_EQ(row, data);
    TiffLzwDecode(nullptr, 0, state, 0, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Tiff, LzwEncoder,
    ::testing::Values(TLzwCase{"empty", dtEmpty, 0, 0}, TLzwCase{"one_byte", dtOneByte, 1, 0},
                      TLzwCase{"noise_small", dtNoise, 300, 0},
                      // The table fills and clears many times; the widths grow at 511, 1023 and 2047.
                      TLzwCase{"noise_many_tables", dtNoise, 200000, 0},
                      TLzwCase{"noise_in_odd_pieces", dtNoise, 50000, 777},
                      TLzwCase{"noise_a_byte_at_a_time", dtNoise, 9000, 1},
                      // Strings grow to thousands of bytes.
                      TLzwCase{"one_value", dtOneValue, 3000000, 0},
                      TLzwCase{"few_values", dtFewValues, 100000, 0},
                      TLzwCase{"ramps_in_rows", dtRamps, 300000, 4960 * 3}),
    [](const auto& info) { return std::string(info.param.Name); });

// Data whose last code comes just before a width change or the table's end:
// End of Information must be at the width the decoder has then reached.
// The worked example of TIFLZWEncode.md, code by code.
TEST(LzwEncoderExample, AbababaIsTheWorkedExample) {
    const uint8_t data[] = {'A', 'B', 'A', 'B', 'A', 'B', 'A'};
    const std::vector<uint8_t> expected = {0x80, 0x10, 0x48, 0x50, 0x28, 0x24, 0x04};
    EXPECT_EQ(TiffLzwEncode(data, sizeof data), expected);
    EXPECT_EQ(TiffLzwEncodePlain(data, sizeof data), expected);
}

TEST(LzwEncoderEnd, EveryLengthAroundTheWidthChangesEndsRight) {
    const std::vector<uint8_t> noise = MakeData(dtNoise, 7000);
    for (size_t n = 1; n < noise.size(); ++n) {
        const std::vector<uint8_t> coded = TiffLzwEncode(noise.data(), n);
        ASSERT_EQ(WalkCodes(coded), "") << n;
        if (n % 61 == 0) {
            ASSERT_EQ(coded, TiffLzwEncodePlain(noise.data(), n)) << n;
        }
        void* state = nullptr;
        std::vector<uint8_t> row(n);
        ASSERT_TRUE(TiffLzwDecode(coded.data(), int32_t(n), state, int32_t(coded.size()), row.data())) << n;
        ASSERT_TRUE(std::equal(noise.begin(), noise.begin() + std::ptrdiff_t(n), row.begin())) << n;
        TiffLzwDecode(nullptr, 0, state, 0, nullptr);
    }
}

// ---------------------------------------------------------------- PackBits

struct TPackBitsCase {
    const char* Name;
    std::vector<uint8_t> Row, Records;
};
void PrintTo(const TPackBitsCase& c, std::ostream* os) { *os << c.Name; }

class PackBitsEncoder : public ::testing::TestWithParam<TPackBitsCase> {};

TEST_P(PackBitsEncoder, GivesTheRecords) {
    const TPackBitsCase& c = GetParam();
    std::vector<uint8_t> out(PackBitsBound(c.Row.size()));
    out.resize(size_t(PackBitsEncodeRow(c.Row.data(), c.Row.size(), out.data()) - out.data()));
    EXPECT_EQ(out, c.Records);
}

std::vector<uint8_t> Counting(int n) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(uint8_t(i));
    return v;
}
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Tiff, PackBitsEncoder,
    ::testing::Values(TPackBitsCase{"empty", {}, {}}, TPackBitsCase{"one", {5}, {0, 5}},
                      TPackBitsCase{"pair", {1, 1}, {0xFF, 1}},
                      TPackBitsCase{"literal", {1, 2, 3}, {2, 1, 2, 3}},
                      // Two equal bytes inside a literal stay in it; three end it.
                      TPackBitsCase{"pair_inside_literal", {1, 2, 2, 3}, {3, 1, 2, 2, 3}},
                      TPackBitsCase{"literal_then_run", {1, 2, 3, 3, 3}, {1, 1, 2, 0xFE, 3}},
                      TPackBitsCase{"long_run", std::vector<uint8_t>(130, 7), {0x81, 7, 0xFF, 7}},
                      TPackBitsCase{"long_literal", Counting(129), Join(Join({127}, Counting(128)), {0, 128})}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- fax

enum TPattern { ptWhite, ptBlack, ptText, ptNoise, ptColumns, ptLongRuns };

// 1 white, 0 black, as the decoders give rows; the bits after the last pixel are set on purpose.
std::vector<uint8_t> MakePage(TPattern p, int w, int h, size_t stride) {
    std::vector<uint8_t> rows(stride * size_t(h), 0);
    uint32_t s = 99;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = &rows[size_t(y) * stride];
        std::fill(row, row + stride, uint8_t(0));
        for (int x = 0; x < int(stride) * 8; ++x) {
            bool white = true;
            if (x >= w) {
                white = (x + y) & 1;
            } else {
                switch (p) {
                case ptWhite: white = true; break;
                case ptBlack: white = false; break;
                case ptText:
                    white = !(((x / 9 + y / 7) % 4 == 0 && y % 7 < 5) || (x + 2 * y) % 53 == 0 || y % 31 == 2);
                    break;
                case ptNoise: white = Next(s) & 1; break;
                case ptColumns: white = (x / 3 + (y / 4 % 2)) % 2 == 0; break;
                case ptLongRuns: white = x < w / 3 || (x > w / 2 && (x + y) % 997 != 0); break;
                }
            }
            if (white) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    return rows;
}

struct TFaxCase {
    const char* Name;
    TPattern Pattern;
    int Width, Height;
};
void PrintTo(const TFaxCase& c, std::ostream* os) { *os << c.Name; }

struct TFaxCoder {
    const char* Name;
    TFaxCoding Coding;
    int K;
};

const TFaxCoder kFaxCoders[] = {{"g3_1d", TFaxCoding::Group3OneD, 2},
                                {"g3_2d_k2", TFaxCoding::Group3TwoD, 2},
                                {"g3_2d_k4", TFaxCoding::Group3TwoD, 4},
                                {"g4", TFaxCoding::Group4, 2}};

class FaxEncoder : public ::testing::TestWithParam<std::tuple<TFaxCase, TFaxCoder>> {};

TEST_P(FaxEncoder, GivesThePlainBytesAndDecodesBack) {
    const TFaxCase c = std::get<0>(GetParam());
    const TFaxCoder coder = std::get<1>(GetParam());
    const size_t rowBytes = (size_t(c.Width) + 7) / 8, stride = rowBytes + 3;
    const std::vector<uint8_t> page = MakePage(c.Pattern, c.Width, c.Height, stride);
    const std::vector<uint8_t> coded = FaxEncodeStrip(page.data(), stride, c.Width, c.Height, coder.Coding, coder.K);
    ASSERT_EQ(coded, FaxEncodeStripPlain(page.data(), stride, c.Width, c.Height, coder.Coding, coder.K));

    std::vector<uint8_t> row(rowBytes), reference(rowBytes, 0xFF);
    int64_t pos = 0;
    const uint8_t last = uint8_t(0xFF00 >> (((c.Width - 1) & 7) + 1));
    for (int y = 0; y < c.Height; ++y) {
        if (coder.Coding == TFaxCoding::Group3OneD)
            pos = FaxDecode1D(row.data(), coded.data(), int32_t(coded.size()), c.Width, 1, pos);
        else
            pos = FaxDecode2D(row.data(), coded.data(), int32_t(coded.size()), c.Width, 1, pos, reference.data());
        const uint8_t* want = &page[size_t(y) * stride];
        for (size_t i = 0; i + 1 < rowBytes; ++i) ASSERT_EQ(row[i], want[i]) << "row " << y << " byte " << i;
        ASSERT_EQ(row[rowBytes - 1] & last, want[rowBytes - 1] & last) << "row " << y;
    }
    // Group 4 ends with EOFB; every strip ends on a byte boundary.
    const int64_t tail = coder.Coding == TFaxCoding::Group4 ? 24 : 0;
    EXPECT_EQ((pos + tail + 7) / 8, int64_t(coded.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Tiff, FaxEncoder,
    ::testing::Combine(::testing::Values(TFaxCase{"one_pixel", ptText, 1, 5}, TFaxCase{"seven_black", ptBlack, 7, 3},
                                         TFaxCase{"eight_noise", ptNoise, 8, 40}, TFaxCase{"nine_text", ptText, 9, 17},
                                         TFaxCase{"sixty_four_columns", ptColumns, 64, 12},
                                         TFaxCase{"sixty_five_noise", ptNoise, 65, 30},
                                         TFaxCase{"fax_width_white", ptWhite, 1728, 4},
                                         TFaxCase{"fax_width_text", ptText, 1728, 64},
                                         TFaxCase{"fax_width_noise", ptNoise, 1728, 9},
                                         TFaxCase{"odd_width_columns", ptColumns, 203, 61},
                                         // Runs beyond the longest make-up code.
                                         TFaxCase{"wide_long_runs", ptLongRuns, 9001, 6},
                                         TFaxCase{"wide_black", ptBlack, 5121, 3}),
                       ::testing::ValuesIn(kFaxCoders)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
    });

// ---------------------------------------------------------------- the writer

// Values the writer has no coder for, and fax codings asked of an RGB image,
// give the bytes of an uncompressed file.
TEST(TiffWriterCompression, ValuesItCannotMakeWriteTheUncompressedBytes) {
    struct TImage {
        bool Bilevel;
        std::vector<uint8_t> Values;
    };
    const TImage images[] = {{true, {tcCCITT1D, tcOldJpeg, tcJpeg, 9, 255}},
                             {false, {tcCCITT1D, tcG3Fax1D, tcG3Fax2D, tcG4Fax, tcOldJpeg, tcJpeg, 9}}};
    for (const TImage& image : images) {
        TBitmap b;
        if (image.Bilevel) testutil::Fill1(b, 37, 11, [](int x, int y) { return (x * y) % 5 != 0; });
        else testutil::Fill24(b, 37, 11, [](int x, int y) { return uint32_t(x * 0x10305 + y * 0x70003); });
        auto write = [&](uint8_t compression) {
            TIOParamsVals params;
            params.BitsPerSample = image.Bilevel ? 1 : 8;
            params.SamplesPerPixel = image.Bilevel ? 1 : 3;
            params.TiffCompression = compression;
            TMemoryStream s;
            TProgressRec progress;
            WriteTiffStream(s, b, params, progress);
            return testutil::StreamBytes(s);
        };
        const std::vector<uint8_t> plain = write(tcUncompressed);
        for (uint8_t value : image.Values) EXPECT_EQ(write(value), plain) << int(value) << " " << image.Bilevel;
        // And the ones it can make do change the file.
        EXPECT_NE(write(tcLZW), plain);
        EXPECT_NE(write(tcPackBits), plain);
    }
}

} // namespace
