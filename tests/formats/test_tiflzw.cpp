// The TIFF LZW strip decoder: strips made by libtiff's encoder decode to the
// bytes it was given, and hand-made code streams pin down the code widths,
// Clear, End of Information and the damaged cases.
#include "formats/TIFLZW.h"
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

// The strip libtiff's LZW encoder makes of Bytes, as rows of RowSize bytes.
std::vector<uint8_t> LibtiffStrip(const std::vector<uint8_t>& bytes, int rowSize) {
    testutil::TempDir dir;
    const std::string name = dir.File("lzw.tif");
    const int rows = int(bytes.size()) / rowSize;
    TIFF* out = TIFFOpen(name.c_str(), "w");
    EXPECT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, uint32_t(rowSize));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, uint32_t(rows));
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, uint32_t(rows));
    TIFFWriteEncodedStrip(out, 0, const_cast<uint8_t*>(bytes.data()), tmsize_t(bytes.size()));
    TIFFClose(out);
    return testutil::RawFirstStrip(name);
}

// Codes written most significant bit first, each at the width the decoder
// must expect: 9 bits after a Clear, one more once the next free code
// reaches 511, 1023 and 2047.
class TCodeWriter {
public:
    void Clear() {
        Put(256);
        FNext = 258;
        FFirst = true;
    }
    // A code that adds a table entry (every code but the first after a Clear).
    void Code(int code) {
        Put(code);
        if (!FFirst && FNext < 4096) ++FNext;
        FFirst = false;
    }
    void End() { Put(257); }
    int Width() const { return FNext >= 2047 ? 12 : FNext >= 1023 ? 11 : FNext >= 511 ? 10 : 9; }
    void PutWidth(int code, int width) {
        for (int i = width - 1; i >= 0; --i) {
            if (FBits % 8 == 0) FBytes.push_back(0);
            if ((code >> i) & 1) FBytes.back() |= uint8_t(0x80 >> (FBits % 8));
            ++FBits;
        }
    }
    const std::vector<uint8_t>& Bytes() const { return FBytes; }

private:
    void Put(int code) { PutWidth(code, Width()); }
    std::vector<uint8_t> FBytes;
    int FBits = 0;
    int FNext = 258;
    bool FFirst = true;
};

// Decodes Rows rows from a copy of the strip in a block of exactly its size,
// so that a read past it is a fault the sanitizers see.
std::vector<uint8_t> DecodeRows(const std::vector<uint8_t>& strip, int rowSize, int rows) {
    std::unique_ptr<uint8_t[]> data(new uint8_t[strip.size() ? strip.size() : 1]);
    if (!strip.empty()) std::memcpy(data.get(), strip.data(), strip.size());
    std::vector<uint8_t> out;
    void* state = nullptr;
    for (int r = 0; r < rows; ++r) {
        // A row of exactly its size, so that a write past it is seen too.
        std::unique_ptr<uint8_t[]> row(new uint8_t[size_t(rowSize ? rowSize : 1)]);
        std::memset(row.get(), 0xA5, size_t(rowSize));
        const bool decoded = TiffLzwDecode(data.get(), rowSize, state, int32_t(strip.size()), row.get());
        EXPECT_TRUE(decoded);
        if (!decoded) break;
        out.insert(out.end(), row.get(), row.get() + rowSize);
    }
    EXPECT_FALSE(TiffLzwDecode(nullptr, 0, state, 0, nullptr));
    return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct TLibtiffCase {
    const char* Name;
    int RowSize;
    int Rows;
    int Kind; // 0 noise, 1 one repeated byte, 2 smooth ramp with a small alphabet
};

void PrintTo(const TLibtiffCase& c, std::ostream* os) { *os << c.Name; }

class LibtiffStrips : public ::testing::TestWithParam<TLibtiffCase> {};

TEST_P(LibtiffStrips, DecodeToTheEncodedBytes) {
    const TLibtiffCase c = GetParam();
    std::vector<uint8_t> bytes(size_t(c.RowSize) * size_t(c.Rows));
    std::mt19937 random(7);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (c.Kind == 0) bytes[i] = uint8_t(random());
        else if (c.Kind == 1) bytes[i] = 0x5A;
        else bytes[i] = uint8_t((i / 37 + (random() % 3)) & 0x0F);
    }
    const std::vector<uint8_t> strip = LibtiffStrip(bytes, c.RowSize);
    ASSERT_FALSE(strip.empty());
    EXPECT_EQ(DecodeRows(strip, c.RowSize, c.Rows), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Lzw, LibtiffStrips,
    ::testing::Values(
        // Noise fills the table many times over: every width, and libtiff's Clear when it is full.
        TLibtiffCase{"noise_rows_of_300", 300, 200, 0}, TLibtiffCase{"noise_rows_of_1", 1, 3000, 0},
        // One byte repeated makes strings far longer than a row.
        TLibtiffCase{"repeated_rows_of_7", 7, 3000, 1}, TLibtiffCase{"repeated_rows_of_1", 1, 5000, 1},
        TLibtiffCase{"ramp_rows_of_5000", 5000, 40, 2}, TLibtiffCase{"ramp_rows_of_13", 13, 999, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

struct THandMadeCase {
    const char* Name;
    std::vector<uint8_t> Strip;
    int RowSize;
    int Rows;
    std::vector<uint8_t> Expected;
};

THandMadeCase WidthCase(const char* name, int literals, int code, std::vector<uint8_t> tail) {
    TCodeWriter w;
    w.Clear();
    std::vector<uint8_t> expected;
    for (int i = 0; i < literals; ++i) {
        w.Code(i);
        expected.push_back(uint8_t(i));
    }
    w.Code(code);
    expected.insert(expected.end(), tail.begin(), tail.end());
    w.End();
    return {name, w.Bytes(), int(expected.size()), 1, expected};
}

THandMadeCase ClearMidStrip() {
    TCodeWriter w;
    w.Clear();
    std::vector<uint8_t> expected;
    for (int i = 0; i < 300; ++i) {
        w.Code(i & 0xFF);
        expected.push_back(uint8_t(i));
    }
    // Written at 10 bits; what follows is 9 bits wide again, with 258 as the first new entry.
    w.Clear();
    w.Code('A');
    w.Code('B');
    w.Code(258);
    w.End();
    for (char c : std::string("ABAB")) expected.push_back(uint8_t(c));
    return {"clear_mid_strip", w.Bytes(), int(expected.size()), 1, expected};
}

THandMadeCase TableFullWithoutClear() {
    TCodeWriter w;
    w.Clear();
    std::vector<uint8_t> expected;
    for (int i = 0; i < 5000; ++i) {
        w.Code(i % 251);
        expected.push_back(uint8_t(i % 251));
    }
    w.End();
    return {"more_than_4096_codes_without_clear", w.Bytes(), 5000, 1, expected};
}

std::vector<THandMadeCase> HandMadeCases() {
    std::vector<THandMadeCase> cases;
    // 253 literals add 252 entries: the next code is 510 and 258 is still read at 9 bits;
    // it adds entry 510, so End follows at 10 bits.
    cases.push_back(WidthCase("nine_bits_up_to_next_code_510", 253, 258, {0, 1}));
    // 254 literals add 253 entries: next code 511, so entry 300 is read at 10 bits.
    cases.push_back(WidthCase("ten_bits_from_next_code_511", 254, 300, {42, 43}));
    cases.push_back(ClearMidStrip());
    cases.push_back(TableFullWithoutClear());
    {
        // "a b ab c": the row of 3 ends inside "ab"; the second row has its rest, then End.
        TCodeWriter w;
        w.Clear();
        w.Code('a'), w.Code('b'), w.Code(258), w.Code('c'), w.End();
        cases.push_back({"row_ends_inside_a_string", w.Bytes(), 3, 3, Bytes(std::string("abab" "c\0\0\0\0", 9))});
    }
    {
        TCodeWriter w;
        w.Clear();
        w.Code('x'), w.Code(258), w.End();
        cases.push_back({"code_equal_to_next_code", w.Bytes(), 3, 1, Bytes("xxx")});
    }
    {
        // 300 is far above the next code (258): nothing after it means anything.
        TCodeWriter w;
        w.Clear();
        w.Code('a'), w.Code(300), w.Code('b'), w.End();
        cases.push_back({"code_above_next_code_ends_strip", w.Bytes(), 2, 2, Bytes(std::string("a\0\0\0", 4))});
    }
    {
        // Old strips may start without a Clear: the table is fresh all the same.
        TCodeWriter w;
        w.Code('a'), w.Code('b'), w.Code(258), w.End();
        cases.push_back({"strip_without_leading_clear", w.Bytes(), 4, 1, Bytes("abab")});
    }
    {
        TCodeWriter w;
        w.Clear();
        w.Code('q');
        // No End: the strip's bytes run out instead.
        cases.push_back({"strip_ends_without_end_code", w.Bytes(), 3, 2, Bytes(std::string("q\0\0\0\0\0", 6))});
    }
    cases.push_back({"empty_strip", {}, 4, 2, std::vector<uint8_t>(8, 0)});
    return cases;
}

void PrintTo(const THandMadeCase& c, std::ostream* os) { *os << c.Name; }

class HandMadeStrips : public ::testing::TestWithParam<THandMadeCase> {};

TEST_P(HandMadeStrips, DecodeAsTheCodesSay) {
    const THandMadeCase& c = GetParam();
    EXPECT_EQ(DecodeRows(c.Strip, c.RowSize, c.Rows), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Lzw, HandMadeStrips, ::testing::ValuesIn(HandMadeCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TiffLzwDecode, CutStripGivesItsDecodedPrefixThenZeros) {
    std::vector<uint8_t> bytes(64 * 100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(1 + (i * 7 / 64) % 200);
    std::vector<uint8_t> strip = LibtiffStrip(bytes, 64);
    strip.resize(strip.size() / 2);
    const std::vector<uint8_t> out = DecodeRows(strip, 64, 100);
    size_t same = 0;
    while (same < out.size() && out[same] == bytes[same]) ++same;
    EXPECT_GT(same, bytes.size() / 4);
    EXPECT_LT(same, bytes.size());
    for (size_t i = same; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "at " << i;
}

TEST(TiffLzwDecode, GarbageStripsEndCleanly) {
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> strip(size_t(1 + random() % 400));
        for (auto& b : strip) b = uint8_t(random());
        if (round % 2) strip[0] = 0x80; // a Clear first, so that decoding gets going
        const int rowSize = int(1 + random() % 50);
        // Every row comes back whole, however little of it the strip could fill.
        EXPECT_EQ(DecodeRows(strip, rowSize, 20).size(), size_t(rowSize) * 20);
    }
}

} // namespace
