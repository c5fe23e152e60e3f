// The fax decoders: strips that libtiff's encoders make of an image decode to
// that image, in both fill orders; hand-made rows pin down EOLs, make-up
// codes, the Group 3 tag bit and uncompressed mode; damaged strips end cleanly
// without reading past their bytes; the TIFF reader's strip decoder gives the
// row functions' rows.
#include "formats/TIFCCITT.h"
#include "LibtiffStrips.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

enum TCoding { cdMH, cdG3_1D, cdG3_2D, cdG4 };

// A bilevel image as rows of bytes, 1 = white, most significant bit leftmost.
struct TImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::vector<uint8_t>> Rows;
    bool White(int x, int y) const { return (Rows[size_t(y)][size_t(x >> 3)] >> (7 - (x & 7))) & 1; }
};

// Paper with blocks of ink, thin lines and specks: runs of every length,
// rows equal to the one above and rows unlike it.
TImage PageLike(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    TImage image;
    image.Width = width;
    image.Height = height;
    const size_t bytes = size_t((width + 7) / 8);
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> row(bytes, 0xFF);
        auto ink = [&](int x) { row[size_t(x >> 3)] &= uint8_t(~(0x80 >> (x & 7))); };
        for (int x = 0; x < width; ++x) {
            const bool block = ((x / 37 + y / 11) % 5 == 0) && (y % 11 < 8);
            const bool line = (x + y) % 97 == 0 || (y % 50 == 3 && x > width / 3);
            const bool speck = random() % 61 == 0;
            if (block || line || speck) ink(x);
        }
        if (y % 17 == 0) std::fill(row.begin(), row.end(), 0x00); // all-black row
        if (!image.Rows.empty() && y % 13 == 5) row = image.Rows.back();
        // What lies after the last pixel is none of the decoder's business.
        if (width & 7) row.back() |= uint8_t(0xFF >> (width & 7));
        image.Rows.push_back(row);
    }
    return image;
}

// The one strip libtiff makes of the image with the coding and fill order.
std::vector<uint8_t> LibtiffStrip(const TImage& image, TCoding coding, int fillOrder) {
    testutil::TempDir dir;
    const std::string name = dir.File("fax.tif");
    TIFF* out = TIFFOpen(name.c_str(), "w");
    EXPECT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, uint32_t(image.Width));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, uint32_t(image.Height));
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_FILLORDER, fillOrder == 2 ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, uint32_t(image.Height));
    switch (coding) {
    case cdMH: TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE); break;
    case cdG3_1D:
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, 0);
        break;
    case cdG3_2D:
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
        break;
    case cdG4: TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4); break;
    }
    for (int y = 0; y < image.Height; ++y) {
        // Photometric "white is zero": the file's 1 bits are ink.
        std::vector<uint8_t> samples(image.Rows[size_t(y)]);
        for (auto& b : samples) b = uint8_t(~b);
        TIFFWriteScanline(out, samples.data(), uint32_t(y), 0);
    }
    TIFFClose(out);
    return testutil::RawFirstStrip(name);
}

// Decodes Rows rows the way the TIFF reader does: a block of exactly the
// strip's size (a read past it is a fault the sanitizers see), the position
// carried from row to row, and the reference line starting all white.
TImage DecodeStrip(const std::vector<uint8_t>& strip, TCoding coding, int width, int rows, int fillOrder,
                   std::vector<int64_t>* positions = nullptr) {
    std::unique_ptr<uint8_t[]> data(new uint8_t[strip.empty() ? 1 : strip.size()]);
    if (!strip.empty()) std::memcpy(data.get(), strip.data(), strip.size());
    const int32_t bytes = int32_t(strip.size());
    const size_t rowBytes = size_t((width + 7) / 8);
    std::vector<uint8_t> reference(rowBytes, 0xFF);
    TImage image;
    image.Width = width;
    int64_t pos = 0;
    for (int y = 0; y < rows; ++y) {
        // Bits after the last pixel must be left alone: fill them with 1 and see.
        std::vector<uint8_t> row(rowBytes, 0x5A);
        switch (coding) {
        case cdMH:
            pos += FaxDecodeMH(row.data(), data.get() + pos, int32_t(bytes - pos), width, fillOrder);
            break;
        case cdG3_1D: pos = FaxDecode1D(row.data(), data.get(), bytes, width, fillOrder, pos); break;
        case cdG3_2D:
        case cdG4: pos = FaxDecode2D(row.data(), data.get(), bytes, width, fillOrder, pos, reference.data()); break;
        }
        if (positions) positions->push_back(pos);
        image.Rows.push_back(row);
        ++image.Height;
    }
    return image;
}

void ExpectSamePixels(const TImage& expected, const TImage& actual) {
    ASSERT_EQ(actual.Height, expected.Height);
    for (int y = 0; y < expected.Height; ++y)
        for (int x = 0; x < expected.Width; ++x)
            ASSERT_EQ(actual.White(x, y), expected.White(x, y)) << "pixel " << x << ", " << y;
}

struct TOracleCase {
    const char* Name;
    TCoding Coding;
    int Width;
    int FillOrder;
};
void PrintTo(const TOracleCase& c, std::ostream* os) { *os << c.Name; }

class LibtiffFaxStrips : public ::testing::TestWithParam<TOracleCase> {};

TEST_P(LibtiffFaxStrips, DecodeToTheImage) {
    const TOracleCase c = GetParam();
    const TImage image = PageLike(c.Width, 120, unsigned(c.Width));
    const std::vector<uint8_t> strip = LibtiffStrip(image, c.Coding, c.FillOrder);
    ASSERT_FALSE(strip.empty());
    const TImage decoded = DecodeStrip(strip, c.Coding, c.Width, image.Height, c.FillOrder);
    ExpectSamePixels(image, decoded);
    if (c.Width & 7) {
        const uint8_t after = uint8_t(0xFF >> (c.Width & 7));
        for (const auto& row : decoded.Rows) ASSERT_EQ(row.back() & after, 0x5A & after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fax, LibtiffFaxStrips,
    ::testing::Values(TOracleCase{"mh_1728", cdMH, 1728, 1}, TOracleCase{"mh_13_lsb_first", cdMH, 13, 2},
                      TOracleCase{"g3_1d_1728", cdG3_1D, 1728, 1}, TOracleCase{"g3_1d_5000_lsb_first", cdG3_1D, 5000, 2},
                      TOracleCase{"g3_2d_1728", cdG3_2D, 1728, 1}, TOracleCase{"g3_2d_5003_lsb_first", cdG3_2D, 5003, 2},
                      TOracleCase{"g3_2d_13", cdG3_2D, 13, 1}, TOracleCase{"g4_1728", cdG4, 1728, 1},
                      TOracleCase{"g4_4960", cdG4, 4960, 1}, TOracleCase{"g4_77_lsb_first", cdG4, 77, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FaxDecode, FillOrderTwoReadsTheBitReversedStripAlike) {
    const TImage image = PageLike(300, 40, 3);
    std::vector<uint8_t> strip = LibtiffStrip(image, cdG4, 1);
    for (auto& b : strip) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r |= uint8_t(((b >> i) & 1) << (7 - i));
        b = r;
    }
    ExpectSamePixels(image, DecodeStrip(strip, cdG4, 300, 40, 2));
}

// Codes written most significant bit first, as text of 0 and 1.
std::vector<uint8_t> Bits(const std::string& text) {
    std::vector<uint8_t> bytes;
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) bytes.push_back(0);
        if (c == '1') bytes.back() |= uint8_t(0x80 >> (n % 8));
        ++n;
    }
    return bytes;
}

const char* const kEol = "000000000001";

struct THandCase {
    const char* Name;
    TCoding Coding;
    int Width;
    std::string Code;
    std::vector<std::vector<uint8_t>> Rows;  // expected, bits after the width ignored
    std::vector<int64_t> Positions;          // expected position after each row (bytes for MH), if given
};
void PrintTo(const THandCase& c, std::ostream* os) { *os << c.Name; }

std::vector<THandCase> HandCases() {
    const std::vector<uint8_t> white1728(216, 0xFF);
    // White 3 (1000), black 2 (11), white 3 (1000): WWWBBWWW.
    const std::string wbw = "1000 11 1000";
    return {
        {"mh_rows_of_1728_white_take_3_bytes", cdMH, 1728,
         // 1728 make-up 010011011, then white 0 00110101: 17 bits, 3 bytes a row.
         "010011011 00110101 0000000 010011011 00110101 0000000",
         {white1728, white1728},
         {3, 6}},
        {"g3_row_without_eol", cdG3_1D, 8, wbw, {{0xE7}}, {10}},
        {"g3_row_with_leading_eol", cdG3_1D, 8, kEol + wbw, {{0xE7}}, {22}},
        {"g3_make_up_plus_terminating", cdG3_1D, 72,
         // white 64 (11011) + white 3 (1000), black 2 (11), white 3 (1000)
         "11011 1000 11 1000", {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE7}}, {15}},
        {"g3_early_eol_ends_row_with_white", cdG3_1D, 16,
         // WWWBB, then EOL; the next row (white 16: 101010) starts right after it.
         std::string("1000 11") + kEol + "101010", {{0xE7, 0xFF}, {0xFF, 0xFF}}, {18, 24}},
        {"g4_all_white_row_is_v0", cdG4, 1728, "1 1", {white1728, white1728}, {1, 2}},
        {"g4_pass_and_horizontal", cdG4, 16,
         // Row 1, horizontal: white 3, black 2, then V0 against white: WWWBBWWW WWWWWWWW.
         // Row 2: pass (b2 is the end of the black run, 5), then horizontal white 0 (00110101)
         // black 2 (11), then V0: white 0..5, black 5..7, white after.
         "001 1000 11 1   0001 001 00110101 11 1",
         {{0xE7, 0xFF}, {0xF9, 0xFF}},
         {}},
        {"g3_2d_tag_bit_chooses_coding", cdG3_2D, 8,
         // EOL 1: one-dimensional WWWBBWWW; EOL 0: three V0 copy it; EOL 1: white 8 (10011).
         std::string(kEol) + "1" + wbw + kEol + "0 1 1 1" + kEol + "1 10011",
         {{0xE7}, {0xE7}, {0xFF}},
         {}},
        {"g3_2d_eol_mid_row_ends_it", cdG3_2D, 16,
         // V-1 would start black at 15 against white... instead: horizontal W3 B2, then EOL.
         std::string(kEol) + "0 001 1000 11" + kEol + "1 101010",
         // The row is completed in the colour current at a0 (white) and the next starts at the EOL.
         {{0xE7, 0xFF}, {0xFF, 0xFF}},
         {}},
        {"g4_uncompressed_mode", cdG4, 16,
         // Enter (0000001111); 1: black; 01: white, black; 000001: five white;
         // 00000001: one white and leave, then 0: white is current; V0 finishes the row white.
         "0000001111 1 01 000001 00000001 0 1",
         {{0x5F, 0xFF}},
         {}},
    };
}

class HandMadeFax : public ::testing::TestWithParam<THandCase> {};

TEST_P(HandMadeFax, DecodesAsTheCodesSay) {
    const THandCase& c = GetParam();
    std::vector<int64_t> positions;
    const TImage decoded = DecodeStrip(Bits(c.Code), c.Coding, c.Width, int(c.Rows.size()), 1, &positions);
    TImage expected;
    expected.Width = c.Width;
    expected.Height = int(c.Rows.size());
    expected.Rows = c.Rows;
    ExpectSamePixels(expected, decoded);
    if (!c.Positions.empty()) {
        EXPECT_EQ(positions, c.Positions);
    }
}

INSTANTIATE_TEST_SUITE_P(Fax, HandMadeFax, ::testing::ValuesIn(HandCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FaxDecode, G3TwoDimensionalRowsAfterFillBitsBeforeTheirEol) {
    // Byte-aligned EOLs: zero fill bits in front of each EOL.
    const TImage image = PageLike(203, 30, 9);
    testutil::TempDir dir;
    // libtiff writes byte-aligned EOLs on request.
    const std::string name = dir.File("fill.tif");
    TIFF* out = TIFFOpen(name.c_str(), "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, uint32_t(image.Width));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, uint32_t(image.Height));
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, uint32_t(image.Height));
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
    for (int y = 0; y < image.Height; ++y) {
        std::vector<uint8_t> samples(image.Rows[size_t(y)]);
        for (auto& b : samples) b = uint8_t(~b);
        TIFFWriteScanline(out, samples.data(), uint32_t(y), 0);
    }
    TIFFClose(out);
    const std::vector<uint8_t> strip = testutil::RawFirstStrip(name);
    ASSERT_FALSE(strip.empty());
    ExpectSamePixels(image, DecodeStrip(strip, cdG3_2D, image.Width, image.Height, 1));
}

TEST(FaxDecode, DamagedStripsEndEveryRowAndStayInside) {
    std::mt19937 random(5);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> strip(size_t(random() % 64));
        for (auto& b : strip) b = uint8_t(random() % 4 ? random() : 0); // zeros are the hard case
        const int width = int(1 + random() % 3000);
        for (TCoding coding : {cdMH, cdG3_1D, cdG3_2D, cdG4}) {
            std::vector<int64_t> positions;
            DecodeStrip(strip, coding, width, 8, 1 + int(random() % 2), &positions);
            int64_t before = 0;
            for (int64_t pos : positions) {
                const int64_t end = coding == cdMH ? int64_t(strip.size()) : int64_t(strip.size()) * 8 + 32;
                ASSERT_LE(pos, end) << "round " << round;
                // Rows start where data remains make progress; at the end they stay put.
                if (before < (coding == cdMH ? int64_t(strip.size()) : int64_t(strip.size()) * 8)) {
                    ASSERT_GT(pos, before) << "round " << round << " coding " << coding;
                }
                before = pos;
            }
        }
    }
}

// The strip decoder the TIFF reader uses keeps the row before as its colour
// changes and draws straight into the destination, inverted on request, with
// the bits after the last pixel set: its rows and positions must be the row
// functions' ones, on libtiff's strips and on damaged copies of them, and a
// Restart must forget the strip before.
struct TStripCase {
    const char* Name;
    TCoding Coding;
    int Width;
    int FillOrder;
    bool Invert;
};
void PrintTo(const TStripCase& c, std::ostream* os) { *os << c.Name; }

class FaxStripDecoder : public ::testing::TestWithParam<TStripCase> {};

TEST_P(FaxStripDecoder, GivesTheRowFunctionsRows) {
    const TStripCase c = GetParam();
    // Rows 1 to 51 of a page: the last one all ink, the first one not.
    TImage image = PageLike(c.Width, 52, unsigned(c.Width + c.Coding));
    image.Rows.erase(image.Rows.begin());
    image.Height = int(image.Rows.size());
    const int rows = image.Height;
    const std::vector<uint8_t> whole = LibtiffStrip(image, c.Coding, c.FillOrder);
    // Whole strips and damaged ones by turns: each strip starts after one that
    // ended on a row with ink.
    std::vector<std::vector<uint8_t>> strips{whole};
    std::mt19937 random(unsigned(c.Width));
    for (int damaged = 0; damaged < 12; ++damaged) {
        std::vector<uint8_t> strip = whole;
        for (int i = 0; i < 1 + damaged; ++i) {
            const size_t at = random() % strip.size();
            strip[at] = damaged % 3 == 0 ? 0 : uint8_t(random());
        }
        if (damaged % 4 == 3) strip.resize(strip.size() / 2);
        strips.push_back(strip);
        strips.push_back(whole);
    }

    const size_t rowBytes = size_t((c.Width + 7) / 8);
    const uint8_t flip = c.Invert ? 0xFF : 0x00;
    const uint8_t tail = uint8_t(0xFF >> (c.Width & 7 ? c.Width & 7 : 8));
    TFaxStripDecoder decoder(c.Width, c.FillOrder, c.Invert);
    for (size_t k = 0; k < strips.size(); ++k) {
        const std::vector<uint8_t>& strip = strips[k];
        std::vector<int64_t> positions;
        const TImage expected = DecodeStrip(strip, c.Coding, c.Width, rows, c.FillOrder, &positions);
        std::unique_ptr<uint8_t[]> data(new uint8_t[strip.size()]);
        std::memcpy(data.get(), strip.data(), strip.size());
        const int32_t bytes = int32_t(strip.size());
        decoder.Restart();
        int64_t pos = 0;
        for (int y = 0; y < rows; ++y) {
            std::vector<uint8_t> row(rowBytes + 1, 0x5A);
            switch (c.Coding) {
            case cdMH: pos += decoder.DecodeMH(row.data(), data.get() + pos, int32_t(bytes - pos)); break;
            case cdG3_1D: pos = decoder.Decode1D(row.data(), data.get(), bytes, pos); break;
            case cdG3_2D:
            case cdG4: pos = decoder.Decode2D(row.data(), data.get(), bytes, pos); break;
            }
            ASSERT_EQ(pos, positions[size_t(y)]) << "strip " << k << " row " << y;
            for (int x = 0; x < c.Width; ++x) {
                const bool white = ((row[size_t(x >> 3)] ^ flip) >> (7 - (x & 7))) & 1;
                ASSERT_EQ(white, expected.White(x, y)) << "strip " << k << " pixel " << x << ", " << y;
            }
            EXPECT_EQ(row[rowBytes - 1] & tail, flip & tail) << "strip " << k << " row " << y;
            EXPECT_EQ(row[rowBytes], 0x5A) << "strip " << k << " row " << y;
            // Rows past the end of the data are the caller's to skip.
            if (c.Coding == cdMH ? pos >= bytes : pos >= int64_t(bytes) * 8) break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fax, FaxStripDecoder,
    ::testing::Values(TStripCase{"mh_203", cdMH, 203, 1, false}, TStripCase{"mh_64_inverted", cdMH, 64, 1, true},
                      TStripCase{"g3_1d_1728_lsb_first", cdG3_1D, 1728, 2, false},
                      TStripCase{"g3_1d_13_inverted", cdG3_1D, 13, 1, true},
                      TStripCase{"g3_2d_5003", cdG3_2D, 5003, 1, false},
                      TStripCase{"g3_2d_77_inverted_lsb_first", cdG3_2D, 77, 2, true},
                      TStripCase{"g4_4960_inverted", cdG4, 4960, 1, true}, TStripCase{"g4_1", cdG4, 1, 1, false},
                      TStripCase{"g4_130_lsb_first", cdG4, 130, 2, false},
                      TStripCase{"g4_2047_inverted", cdG4, 2047, 1, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A decoder is ready once made: its first two-dimensional row is coded
// against the white line, as after a Restart, with no Restart called.
TEST(FaxStripDecoder, DecodesTwoDimensionalRowsWithoutARestartFirst) {
    // Horizontal white 3, black 2, then V0 against white; the second row copies it with V0s.
    const std::vector<uint8_t> strip = Bits("001 1000 11 1   1 1 1");
    for (const bool invert : {false, true}) {
        TFaxStripDecoder decoder(16, 1, invert);
        const uint8_t flip = invert ? 0xFF : 0x00;
        int64_t pos = 0;
        for (int y = 0; y < 2; ++y) {
            uint8_t row[2] = {0x5A, 0x5A};
            pos = decoder.Decode2D(row, strip.data(), int32_t(strip.size()), pos);
            EXPECT_EQ(row[0], 0xE7 ^ flip) << "row " << y << (invert ? " inverted" : "");
            EXPECT_EQ(row[1], 0xFF ^ flip) << "row " << y << (invert ? " inverted" : "");
        }
        EXPECT_EQ(pos, 13);
    }
}

TEST(FaxDecode, UncompressedGroupWithoutAOneBitEndsTheRow) {
    // Uncompressed mode, then twenty zeros: no group can end.
    const std::vector<uint8_t> strip = Bits("0000001111 1 00000000000000000000");
    const TImage decoded = DecodeStrip(strip, cdG4, 16, 1, 1);
    EXPECT_FALSE(decoded.White(0, 0));
    for (int x = 1; x < 16; ++x) EXPECT_TRUE(decoded.White(x, 0)) << x;
}

} // namespace
