// The colour quantizer: its sampling schedule, hand-worked learning steps
// that pin down the fixed-point arithmetic, and the search, which must find
// the palette entry nearest to any colour.

#include "formats/NeurQuant.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using QuantizerPtr = TQuantizerPtr;

QuantizerPtr Learn(const TBitmap& image, std::vector<TColorTriple>& palette, int n, int quality = -1) {
    palette.assign(size_t(n), TColorTriple{1, 2, 3});
    return QuantizerPtr(CreateQuantizer(image, palette.data(), n, quality));
}

TColorTriple Grey(uint8_t v) { return TColorTriple{v, v, v}; }

int Distance(const TColorTriple& a, const TColorTriple& b) {
    return std::abs(a.rgbtBlue - b.rgbtBlue) + std::abs(a.rgbtGreen - b.rgbtGreen) + std::abs(a.rgbtRed - b.rgbtRed);
}

struct FactorCase {
    int64_t pixels;
    int quality;
    int factor;
};

class SampleFactor : public testing::TestWithParam<FactorCase> {};

TEST_P(SampleFactor, FollowsThePixelCountOrTheQuality) {
    EXPECT_EQ(QuantizerSampleFactor(GetParam().pixels, GetParam().quality), GetParam().factor);
}

INSTANTIATE_TEST_SUITE_P(Quantizer, SampleFactor,
                         testing::Values(FactorCase{1, -1, 1}, FactorCase{1999, -1, 1}, FactorCase{2000, -1, 2},
                                         // 8.5 exactly: halves go to the even neighbour.
                                         FactorCase{76000, -1, 8}, FactorCase{76001, -1, 9},
                                         FactorCase{320 * 240, -1, 9}, FactorCase{303692, -1, 28},
                                         FactorCase{303693, -1, 29}, FactorCase{640 * 480, -1, 29},
                                         FactorCase{315076, -1, 29}, FactorCase{315077, -1, 30},
                                         FactorCase{800 * 600, -1, 30},
                                         // A 600-dpi A4 page: the product needs more than 31 bits.
                                         FactorCase{4960LL * 7016, -1, 30}, FactorCase{400000000, -1, 30},
                                         FactorCase{10, 100, 1}, FactorCase{10, 50, 15}, FactorCase{10, 0, 30},
                                         FactorCase{1000000, 100, 1}),
                         [](const testing::TestParamInfo<FactorCase>& info) {
                             const FactorCase& c = info.param;
                             return (c.quality < 0 ? std::string("auto") : "q" + std::to_string(c.quality)) + "_" +
                                    std::to_string(c.pixels) + "px";
                         });

TEST(Quantizer, LargeImagesUseTheirFactorAndDecay) {
    struct Case {
        int w, h, factor, decay;
    };
    for (const Case c : {Case{320, 240, 9, 32}, Case{640, 480, 29, 39}, Case{40, 40, 1, 30}}) {
        TBitmap image;
        testutil::Fill24(image, c.w, c.h, [](int x, int y) { return uint32_t(x * 7 + y * 131 * 256); });
        std::vector<TColorTriple> palette;
        auto q = Learn(image, palette, 256);
        EXPECT_EQ(q->SampleFactor, c.factor) << c.w << "x" << c.h;
        EXPECT_EQ(q->AlphaDecay, c.decay) << c.w << "x" << c.h;
    }
}

TEST(Quantizer, NeighbourhoodGrowsWithTheColourCount) {
    struct Case {
        int n, startRad;
    };
    TBitmap image;
    testutil::Fill24(image, 4, 4, [](int x, int y) { return uint32_t(x * 40 + y * 9000); });
    for (const Case c : {Case{2, 0}, Case{16, 2}, Case{256, 32}}) {
        std::vector<TColorTriple> palette;
        auto q = Learn(image, palette, c.n);
        EXPECT_EQ(q->NeuronCount, c.n);
        EXPECT_EQ(q->LastNeuron, c.n - 1);
        EXPECT_EQ(q->StartRad, c.startRad);
        EXPECT_EQ(q->StartRadius, c.startRad * 64);
        EXPECT_EQ(q->NeighbourWeights.size(), size_t(c.startRad));
    }
}

// One grey pixel learned by 16 neurons: the winner (neuron 8, already at
// 128) stays, and with a radius of 2 exactly one neighbour on each side
// moves, by 3/4 of the way (the weight of distance 1).
TEST(Quantizer, SixteenColoursMoveOneNeighbourEachSide) {
    TBitmap image;
    testutil::Fill24(image, 1, 1, [](int, int) { return 0x808080u; });
    std::vector<TColorTriple> palette;
    auto q = Learn(image, palette, 16);
    std::vector<TColorTriple> expected;
    for (int i = 0; i < 16; ++i) expected.push_back(Grey(uint8_t(i * 16)));
    expected[7] = Grey(124);
    expected[9] = Grey(132);
    EXPECT_EQ(palette, expected);
}

// One black pixel learned by 256 neurons: the winner is neuron 0; the 31
// neurons above it move by shrinking weights and neuron 32 is out of reach.
TEST(Quantizer, TwoHundredFiftySixColoursReachThirtyOneNeighbours) {
    TBitmap image;
    testutil::Fill24(image, 1, 1, [](int, int) { return 0u; });
    std::vector<TColorTriple> palette;
    auto q = Learn(image, palette, 256);
    EXPECT_EQ(palette[0], Grey(0));
    EXPECT_EQ(palette[1], Grey(0));   // 16 - 16 * 261120 / 262144
    EXPECT_EQ(palette[31], Grey(29)); // 496 - 496 * 15360 / 262144, then 4 bits off
    EXPECT_EQ(palette[32], Grey(32));
    EXPECT_EQ(palette[255], Grey(255));
}

// Two pixels, black then white, two neurons. The black sample charges
// neuron 0 (its bias turns negative), which read as an unsigned value makes
// it win the white sample too. Two samples are two learning cycles, so that
// second move is made with the decayed rate 990/1024.
TEST(Quantizer, StarvedBiasAndShortScheduleDecideTheSecondMove) {
    TBitmap image;
    testutil::Fill24(image, 2, 1, [](int x, int) { return x ? 0xFFFFFFu : 0u; });
    std::vector<TColorTriple> palette;
    auto q = Learn(image, palette, 2);
    EXPECT_EQ(q->SampleFactor, 1);
    EXPECT_EQ(palette, (std::vector<TColorTriple>{Grey(246), Grey(128)}));
}

TEST(Quantizer, OnePixelMovesTheWinnerAllTheWay) {
    TBitmap image;
    testutil::Fill24(image, 1, 1, [](int, int) { return 0x3264C8u; }); // red 50, green 100, blue 200
    std::vector<TColorTriple> palette;
    auto q = Learn(image, palette, 2);
    EXPECT_EQ(palette, (std::vector<TColorTriple>{Grey(0), TColorTriple{200, 100, 50}}));
}

// Images smaller than the sampling step, with fewer samples than cycles.
TEST(Quantizer, TinyImagesGiveAFullPalette) {
    for (const int side : {1, 3, 7, 9}) {
        TBitmap image;
        testutil::Fill24(image, side, side, [](int x, int y) { return uint32_t(x * 0x1F0731 + y * 0x0B3311); });
        for (const int n : {2, 16, 256}) {
            std::vector<TColorTriple> palette;
            auto q = Learn(image, palette, n);
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    const uint8_t* p = image.ScanLine(y) + x * 3;
                    const int index = QuantizeColor(q.get(), TColorTriple{p[0], p[1], p[2]});
                    ASSERT_GE(index, 0);
                    ASSERT_LT(index, n);
                }
        }
    }
}

// The search walks out from the green index and stops each way once the
// green difference alone is too large: it must still find the nearest
// entry (sum of channel distances) for every colour.
TEST(Quantizer, SearchFindsTheNearestPaletteEntry) {
    TBitmap image;
    testutil::Fill24(image, 160, 120, [](int x, int y) {
        const uint32_t r = uint32_t(x * 255 / 159), g = uint32_t(y * 255 / 119), b = uint32_t((x * y) % 256);
        return (r << 16) | (g << 8) | b;
    });
    std::mt19937 random(7);
    for (const int n : {2, 16, 64, 256}) {
        std::vector<TColorTriple> palette;
        auto q = Learn(image, palette, n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(Distance(palette[size_t(QuantizeColor(q.get(), palette[size_t(i)]))], palette[size_t(i)]), 0)
                << "n " << n << " entry " << i;
        for (int trial = 0; trial < 20000; ++trial) {
            const uint32_t v = random();
            const TColorTriple c{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
            int best = 1000;
            for (const TColorTriple& p : palette) best = std::min(best, Distance(p, c));
            const int index = QuantizeColor(q.get(), c);
            ASSERT_GE(index, 0);
            ASSERT_LT(index, n);
            ASSERT_EQ(Distance(palette[size_t(index)], c), best) << "n " << n << " colour " << std::hex << (v & 0xFFFFFF);
            // The same colour again comes from the cache of mapped colours.
            ASSERT_EQ(QuantizeColor(q.get(), c), index);
        }
    }
}

// A row is mapped pixel by pixel as QuantizeColor maps each, however its
// runs of equal pixels fall, the first pixel included.
TEST(Quantizer, RowGivesEachPixelItsColoursIndex) {
    TBitmap image;
    testutil::Fill24(image, 97, 3, [](int x, int y) {
        if (y == 0) return uint32_t(x / 7 % 3 == 0 ? 0xFFFFFF : 0x000000); // runs, starting on white
        if (y == 1) return uint32_t(x * 0x020305);                         // a new colour at every pixel
        return uint32_t(x % 2 ? 0x80FF10 : 0x1080FF);                      // alternating
    });
    std::vector<TColorTriple> palette;
    auto q = Learn(image, palette, 16);
    for (int y = 0; y < 3; ++y) {
        const uint8_t* row = image.ScanLine(y);
        std::vector<uint8_t> indices(97, 0xEE);
        QuantizeRow(q.get(), row, 97, indices.data());
        for (int x = 0; x < 97; ++x) {
            const TColorTriple c{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
            ASSERT_EQ(indices[size_t(x)], QuantizeColor(q.get(), c)) << "row " << y << " pixel " << x;
        }
    }
}

TEST(Quantizer, LearnsTheColoursOfAFewColourImage) {
    // Four flat quadrants, enough pixels for a sampling factor above 1.
    const uint32_t colours[4] = {0x102030, 0xE0C010, 0x20D0F0, 0x808080};
    TBitmap image;
    testutil::Fill24(image, 200, 200, [&](int x, int y) { return colours[(x / 100) + 2 * (y / 100)]; });
    std::vector<TColorTriple> palette;
    auto q = Learn(image, palette, 16);
    for (const uint32_t c : colours) {
        const TColorTriple t{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
        EXPECT_LE(Distance(palette[size_t(QuantizeColor(q.get(), t))], t), 6) << std::hex << c;
    }
}

} // namespace
