// GIF LZW coding: exact bytes of small cases, the code stream's widths and
// clear points, sub-block packing, interlaced row order, round trips judged
// by giflib in both directions, and malformed data.

#include "formats/GifLZW.h"
#include "platform/Exceptions.h"

#include "GiflibMemory.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& pixels, int w, int h, int bits, bool interlaced = false) {
    TMemoryStream s;
    GifLzwEncode(s, h, w, interlaced, pixels.data(), bits);
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

// Decodes into a block pre-filled with 0xAA; gives the block and the stream position afterwards.
Bytes Decode(const Bytes& data, int w, int h, bool interlaced = false, int64_t* position = nullptr) {
    Bytes out(size_t(w) * size_t(h), 0xAA);
    TReadOnlyMemoryStream s(data.data(), int64_t(data.size()));
    GifLzwDecode(s, h, w, interlaced, out.data());
    if (position) *position = s.Position();
    return out;
}

Bytes RandomPixels(size_t n, int bits, unsigned seed) {
    std::mt19937 random(seed);
    Bytes p(n);
    for (auto& v : p) v = uint8_t(random() & ((1u << bits) - 1));
    return p;
}

// Smooth content with long repeats, so strings grow long.
Bytes GradientPixels(int w, int h, int bits) {
    Bytes p(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t(((x / 3 + y / 5) % 256) & ((1 << bits) - 1));
    return p;
}

struct SubBlocks {
    std::vector<int> counts; // the count bytes, the terminator excluded
    Bytes data;              // the data bytes joined
    bool terminated = false;
    size_t end = 0;          // offset after the terminator
};

SubBlocks SplitSubBlocks(const Bytes& lzw) {
    SubBlocks b;
    size_t i = 1;
    while (i < lzw.size()) {
        const int n = lzw[i++];
        if (n == 0) {
            b.terminated = true;
            break;
        }
        b.counts.push_back(n);
        b.data.insert(b.data.end(), lzw.begin() + long(i), lzw.begin() + long(std::min(lzw.size(), i + n)));
        i += size_t(n);
    }
    b.end = i;
    return b;
}

Bytes JoinSubBlocks(uint8_t minCodeSize, const Bytes& data, const std::vector<int>& sizes) {
    Bytes out{minCodeSize};
    size_t i = 0, k = 0;
    while (i < data.size()) {
        const size_t n = std::min(data.size() - i, size_t(sizes[k++ % sizes.size()]));
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
        i += n;
    }
    out.push_back(0);
    return out;
}

// The code stream as any GIF reader sees it: after a clear the first code
// adds nothing, every later one adds a table entry, and the width grows as
// soon as the next entry no longer fits (at most 12 bits).
struct CodeStream {
    std::vector<int> codes, widths;
};

CodeStream ListCodes(const Bytes& lzw) {
    const int minCodeSize = lzw[0];
    const int clear = 1 << minCodeSize, end = clear + 1;
    const Bytes data = SplitSubBlocks(lzw).data;
    CodeStream cs;
    int width = minCodeSize + 1, next = clear + 2;
    bool afterClear = true;
    size_t bit = 0;
    while (bit + size_t(width) <= data.size() * 8) {
        int code = 0;
        for (int k = 0; k < width; ++k, ++bit)
            if (data[bit / 8] & (1 << (bit % 8))) code |= 1 << k;
        cs.codes.push_back(code);
        cs.widths.push_back(width);
        if (code == end) break;
        if (code == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            afterClear = true;
            continue;
        }
        if (!afterClear && next < 4096) ++next;
        afterClear = false;
        if (next == (1 << width) && width < 12) ++width;
    }
    return cs;
}

// giflib as the judge: one-image GIFs made around our data, read back with DGifSlurp.
using testutil::MemoryInput;
using testutil::ReadMemory;
using testutil::WriteMemory;

void Put16(Bytes& b, int v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

Bytes WrapInGif(const Bytes& lzw, int w, int h, int bits, bool interlaced) {
    Bytes g{'G', 'I', 'F', '8', '9', 'a'};
    Put16(g, w);
    Put16(g, h);
    g.push_back(uint8_t(0x80 | ((bits - 1) << 4) | (bits - 1)));
    g.push_back(0);
    g.push_back(0);
    for (int i = 0; i < (3 << bits); ++i) g.push_back(uint8_t(i));
    g.push_back(0x2C);
    Put16(g, 0);
    Put16(g, 0);
    Put16(g, w);
    Put16(g, h);
    g.push_back(interlaced ? 0x40 : 0);
    g.insert(g.end(), lzw.begin(), lzw.end());
    g.push_back(0x3B);
    return g;
}

// Pixels in display order as giflib decodes them.
Bytes GiflibDecode(const Bytes& lzw, int w, int h, int bits, bool interlaced) {
    const Bytes gifBytes = WrapInGif(lzw, w, h, bits, interlaced);
    MemoryInput in{&gifBytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, ReadMemory, &error);
    if (!gif) return {};
    Bytes out;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1)
        out.assign(gif->SavedImages[0].RasterBits, gif->SavedImages[0].RasterBits + size_t(w) * size_t(h));
    DGifCloseFile(gif, &error);
    return out;
}

// giflib's own LZW data for the pixels (display order), taken out of the GIF it writes.
Bytes GiflibEncode(const Bytes& pixels, int w, int h, int bits, bool interlaced) {
    Bytes file;
    int error = 0;
    GifFileType* gif = EGifOpen(&file, WriteMemory, &error);
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    EGifPutScreenDesc(gif, w, h, bits, 0, map);
    EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr);
    ForEachGifRow(h, interlaced, [&](int32_t y) {
        EGifPutLine(gif, const_cast<GifPixelType*>(pixels.data() + size_t(y) * w), w);
        return true;
    });
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    size_t i = 13 + (3u << bits);
    while (i < file.size() && file[i] == 0x21) { // extensions, if any
        i += 2;
        while (i < file.size() && file[i]) i += file[i] + 1u;
        ++i;
    }
    Bytes lzw(file.begin() + long(i + 10), file.end());
    lzw.resize(SplitSubBlocks(lzw).end);
    return lzw;
}

TEST(GifLzwEncoder, SmallestImagesByteForByte) {
    // One pixel: clear, the pixel, end, at the first code width.
    //   1 bit:  minimum code size 2; 3-bit codes 4, 0, 5 -> 0x44 0x01.
    //   8 bits: minimum code size 8; 9-bit codes 256, 7, 257 -> 00 0F 04 04.
    EXPECT_EQ(Encode({0}, 1, 1, 1), (Bytes{0x02, 0x02, 0x44, 0x01, 0x00}));
    EXPECT_EQ(Encode({7}, 1, 1, 8), (Bytes{0x08, 0x04, 0x00, 0x0F, 0x04, 0x04, 0x00}));
    // No pixels at all: clear and end only.
    EXPECT_EQ(Encode({}, 0, 0, 8), (Bytes{0x08, 0x03, 0x00, 0x03, 0x02, 0x00}));
}

TEST(GifLzwEncoder, CodesOfEachDepthStartAfterAClearAndEndWithTheEndCode) {
    for (int bits = 1; bits <= 8; ++bits) {
        const Bytes pixels = RandomPixels(40 * 30, bits, unsigned(bits));
        const Bytes lzw = Encode(pixels, 40, 30, bits);
        const int minCodeSize = std::max(bits, 2);
        ASSERT_EQ(lzw[0], minCodeSize);
        const CodeStream cs = ListCodes(lzw);
        ASSERT_GE(cs.codes.size(), 3u);
        EXPECT_EQ(cs.codes.front(), 1 << minCodeSize) << bits;
        EXPECT_EQ(cs.widths.front(), minCodeSize + 1) << bits;
        EXPECT_EQ(cs.codes.back(), (1 << minCodeSize) + 1) << bits;
        // Nothing but padding follows the end code.
        const size_t usedBits = std::accumulate(cs.widths.begin(), cs.widths.end(), size_t(0));
        EXPECT_EQ(SplitSubBlocks(lzw).data.size(), (usedBits + 7) / 8) << bits;
    }
}

// A long image of noise fills the table again and again: the width climbs
// to 12 bits and stays there until a clear, which comes when the next code
// would be 4095, that is after 3838 codes at 8 bits.
TEST(GifLzwEncoder, LongImageGrowsToTwelveBitsAndClearsAtTheTableEnd) {
    const Bytes pixels = RandomPixels(256 * 80, 8, 11);
    const Bytes lzw = Encode(pixels, 256, 80, 8);
    const CodeStream cs = ListCodes(lzw);
    std::vector<size_t> clears;
    for (size_t i = 0; i < cs.codes.size(); ++i)
        if (cs.codes[i] == 256) clears.push_back(i);
    ASSERT_GE(clears.size(), 4u);
    for (size_t k = 1; k < clears.size(); ++k) {
        EXPECT_EQ(clears[k] - clears[k - 1] - 1, 3838u) << "segment " << k;
        EXPECT_EQ(cs.widths[clears[k]], 12) << "the clear is sent at the full width";
        EXPECT_EQ(cs.widths[clears[k] - 1], 12);
        EXPECT_EQ(cs.widths[clears[k] + 1], 9);
    }
    EXPECT_EQ(*std::max_element(cs.widths.begin(), cs.widths.end()), 12);
    EXPECT_EQ(Decode(lzw, 256, 80), pixels);
    EXPECT_EQ(GiflibDecode(lzw, 256, 80, 8, false), pixels);
}

// Sub-blocks hold 254 bytes; only the last may be shorter, and when the codes
// fill the last one exactly the terminator follows it directly.
TEST(GifLzwEncoder, SubBlocksAreFullExceptALastNonEmptyOne) {
    const Bytes noise = RandomPixels(4000, 8, 5);
    bool sawExactFit = false;
    for (int n = 200; n <= 4000 && !sawExactFit; ++n) {
        const Bytes pixels(noise.begin(), noise.begin() + n);
        const Bytes lzw = Encode(pixels, n, 1, 8);
        const SubBlocks b = SplitSubBlocks(lzw);
        ASSERT_TRUE(b.terminated);
        ASSERT_EQ(b.end, lzw.size());
        for (size_t k = 0; k + 1 < b.counts.size(); ++k) ASSERT_EQ(b.counts[k], 254) << n;
        ASSERT_GT(b.counts.back(), 0);
        if (b.data.size() % 254 == 0) {
            sawExactFit = true;
            EXPECT_EQ(b.counts.back(), 254);
            EXPECT_EQ(lzw[lzw.size() - 256], 254);
            EXPECT_EQ(Decode(lzw, n, 1), pixels);
        }
    }
    EXPECT_TRUE(sawExactFit);
}

TEST(GifLzwCoder, InterlacedRowsComeInPassOrder) {
    const std::vector<std::vector<int>> order = {
        {0}, {0, 1}, {0, 2, 1}, {0, 2, 1, 3}, {0, 4, 2, 1, 3}, {0, 4, 2, 1, 3, 5}, {0, 4, 2, 6, 1, 3, 5}, {0, 4, 2, 6, 1, 3, 5, 7}};
    for (int h = 1; h <= 8; ++h) {
        const int w = 5;
        Bytes pixels(size_t(w) * h);
        for (int y = 0; y < h; ++y) std::fill_n(pixels.begin() + y * w, w, uint8_t(10 + y));
        const Bytes lzw = Encode(pixels, w, h, 8, true);
        // Read as if not interlaced, the rows show the order they were stored in.
        const Bytes stored = Decode(lzw, w, h, false);
        std::vector<int> rows;
        for (int y = 0; y < h; ++y) rows.push_back(stored[size_t(y) * w] - 10);
        EXPECT_EQ(rows, order[size_t(h - 1)]) << "height " << h;
        EXPECT_EQ(Decode(lzw, w, h, true), pixels) << "height " << h;
        EXPECT_EQ(GiflibDecode(lzw, w, h, 8, true), pixels) << "height " << h;
    }
}

struct RoundTrip {
    int w, h, bits;
    bool interlaced;
    bool noise;
};

class GifLzwRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(GifLzwRoundTrip, OursAndGiflibReadEachOthersData) {
    const RoundTrip& c = GetParam();
    const Bytes pixels = c.noise ? RandomPixels(size_t(c.w) * c.h, c.bits, unsigned(c.w * 31 + c.h))
                                 : GradientPixels(c.w, c.h, c.bits);
    const Bytes ours = Encode(pixels, c.w, c.h, c.bits, c.interlaced);
    EXPECT_EQ(Decode(ours, c.w, c.h, c.interlaced), pixels);
    EXPECT_EQ(GiflibDecode(ours, c.w, c.h, c.bits, c.interlaced), pixels);
    const Bytes theirs = GiflibEncode(pixels, c.w, c.h, c.bits, c.interlaced);
    int64_t position = 0;
    EXPECT_EQ(Decode(theirs, c.w, c.h, c.interlaced, &position), pixels);
    EXPECT_EQ(position, int64_t(theirs.size())) << "the stream is left after the terminator";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GifLzwRoundTrip,
    testing::Values(RoundTrip{1, 1, 1, false, true}, RoundTrip{7, 3, 1, false, true}, RoundTrip{64, 64, 1, true, true},
                    RoundTrip{33, 17, 2, false, true}, RoundTrip{50, 40, 3, true, false}, RoundTrip{31, 9, 4, false, true},
                    RoundTrip{300, 200, 4, false, false}, RoundTrip{100, 100, 5, false, true},
                    RoundTrip{90, 13, 6, true, true}, RoundTrip{128, 128, 7, false, true},
                    RoundTrip{1, 300, 8, true, true}, RoundTrip{300, 1, 8, false, true},
                    RoundTrip{400, 300, 8, false, true}, RoundTrip{400, 300, 8, true, false},
                    RoundTrip{1000, 700, 8, false, false}),
    [](const testing::TestParamInfo<RoundTrip>& info) {
        const RoundTrip& c = info.param;
        return std::to_string(c.w) + "x" + std::to_string(c.h) + "_" + std::to_string(c.bits) + "bit" +
               (c.interlaced ? "_interlaced" : "") + (c.noise ? "_noise" : "_smooth");
    });

// Any sub-block sizes are allowed, down to single bytes that split codes three ways.
TEST(GifLzwDecoder, ReadsDataInSubBlocksOfAnySize) {
    const Bytes pixels = RandomPixels(120 * 50, 8, 3);
    const Bytes data = SplitSubBlocks(Encode(pixels, 120, 50, 8)).data;
    for (const std::vector<int>& sizes : {std::vector<int>{1}, {2}, {255}, {1, 7, 255, 3}, {100, 1, 1}}) {
        const Bytes lzw = JoinSubBlocks(8, data, sizes);
        int64_t position = 0;
        EXPECT_EQ(Decode(lzw, 120, 50, false, &position), pixels) << "first size " << sizes[0];
        EXPECT_EQ(position, int64_t(lzw.size()));
    }
}

TEST(GifLzwDecoder, DataWithoutALeadingClearReadsAsIfItHadOne) {
    // 2-bit data, 3-bit codes 1, 2, 3 and then the end code at 4 bits (the
    // second entry made the table outgrow 3 bits).
    EXPECT_EQ(Decode({0x02, 0x02, 0xD1, 0x0A, 0x00}, 3, 1), (Bytes{1, 2, 3}));
    // The same pixels as we write them, clear first.
    EXPECT_EQ(Decode(Encode({1, 2, 3}, 3, 1, 2), 3, 1), (Bytes{1, 2, 3}));
}

TEST(GifLzwDecoder, EarlyTerminatorLeavesTheRestAsItWas) {
    const Bytes pixels = GradientPixels(60, 40, 8);
    const Bytes data = SplitSubBlocks(Encode(pixels, 60, 40, 8)).data;
    for (const size_t keep : {size_t(1), size_t(2), size_t(40), data.size() / 2, data.size() - 1}) {
        const Bytes cut(data.begin(), data.begin() + long(keep));
        int64_t position = 0;
        const Bytes lzw = JoinSubBlocks(8, cut, {254});
        const Bytes out = Decode(lzw, 60, 40, false, &position);
        EXPECT_EQ(position, int64_t(lzw.size())) << keep;
        size_t good = 0;
        while (good < out.size() && out[good] == pixels[good]) ++good;
        if (keep <= data.size() / 2) {
            EXPECT_LT(good, pixels.size()) << keep;
        }
        EXPECT_TRUE(std::all_of(out.begin() + long(good), out.end(), [](uint8_t v) { return v == 0xAA; }))
            << "only whole codes are decoded, keep " << keep;
        if (keep > data.size() / 3) {
            EXPECT_GT(good, 0u) << keep;
        }
    }
}

TEST(GifLzwDecoder, MissingDataLeavesPixelsUntouched) {
    EXPECT_EQ(Decode({}, 4, 4), Bytes(16, 0xAA));
    EXPECT_EQ(Decode({0x08}, 4, 4), Bytes(16, 0xAA));
    EXPECT_EQ(Decode({0x08, 0x00}, 4, 4), Bytes(16, 0xAA));
}

struct Malformed {
    const char* name;
    Bytes data;
    bool fails; // "unrecognized GIF"; otherwise a partial fill
};

class GifLzwMalformed : public testing::TestWithParam<Malformed> {};

TEST_P(GifLzwMalformed, EndsCleanly) {
    const Malformed& c = GetParam();
    if (c.fails) {
        try {
            Decode(c.data, 10, 10);
            FAIL() << "no failure";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "unrecognized GIF");
        }
    } else {
        EXPECT_NO_THROW(Decode(c.data, 10, 10));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GifLzwMalformed,
    testing::Values(Malformed{"MinCodeSize12", {12, 2, 0xFF, 0xFF, 0}, true},
                    Malformed{"MinCodeSize255", {255, 2, 0xFF, 0xFF, 0}, true},
                    // A sub-block that promises 5 bytes and holds 2.
                    Malformed{"ShortSubBlock", {2, 5, 0x44, 0x01}, true},
                    // Codes 6, 1, 6: the first code after the clear is the next
                    // free one, so the entry made next is its own prefix.
                    Malformed{"SelfPrefix", {2, 2, 0x8E, 0x01, 0}, true},
                    // Codes 7, 6, 7, 6 link entries 6 and 7 to each other.
                    Malformed{"PrefixLoop", {2, 2, 0xF7, 0x0D, 0}, true},
                    // 9-bit codes far above the next free code right after a clear.
                    Malformed{"CodesAboveNext", {8, 4, 0xFF, 0xFD, 0xFB, 0x07, 0}, false},
                    // Clear and end codes only.
                    Malformed{"ClearThenEnd", {2, 1, 0x2C, 0}, false},
                    Malformed{"MinCodeSize0", {0, 3, 0x55, 0xAA, 0x55, 0}, false},
                    Malformed{"MinCodeSize11", {11, 4, 0x00, 0x08, 0x01, 0x80, 0}, false},
                    Malformed{"NoTerminator", {8, 2, 0x00, 0x0F}, false}),
    [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(GifLzwDecoder, ClearThenEndFillsNothing) { EXPECT_EQ(Decode({2, 1, 0x2C, 0}, 3, 1), Bytes(3, 0xAA)); }

TEST(GifLzwHashTable, FindsWhatWasAddedAcrossCollisions) {
    THashTable table;
    // Keys sharing a first slot must all be found along the probe chain.
    std::vector<uint32_t> keys;
    const int slot = THashTable::HashSlot(0x12345);
    for (uint32_t key = 0; key < (1u << 20) && keys.size() < 6; ++key)
        if (THashTable::HashSlot(key) == slot) keys.push_back(key);
    ASSERT_EQ(keys.size(), 6u);
    for (size_t i = 0; i < keys.size(); ++i) table.Add(keys[i], uint32_t(258 + i));
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(table.Find(keys[i]), int32_t(258 + i));
    EXPECT_EQ(table.Find(0x54321), -1);
    table.Add(0xFFFFE, 4094); // the largest key an encoder makes
    EXPECT_EQ(table.Find(0xFFFFE), 4094);
    table.Reset();
    for (const uint32_t key : keys) EXPECT_EQ(table.Find(key), -1);
}

TEST(GifLzwHashTable, ProbesDoubleTheSlotModuloItsSize) {
    EXPECT_EQ(THashTable::NextSlot(0), 8008);
    for (const int h : {1, 2, 1000, 4004, 4005, 8008}) EXPECT_EQ(THashTable::NextSlot(h), (2 * h) % 8009) << h;
}

} // namespace
