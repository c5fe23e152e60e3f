// SANE frames into a packed DIB: row order, byte order, depths, three-pass
// pages, and devices that send fewer or more lines than they announced.

#include "DibPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Dib {
    std::vector<uint8_t> bytes;
    uint32_t U32(size_t at) const {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    }
    int Width() const { return int(U32(4)); }
    int Height() const { return int(U32(8)); }
    int BitCount() const { return bytes[14] | bytes[15] << 8; }
    size_t Stride() const { return (size_t(Width()) * size_t(BitCount()) + 31) / 32 * 4; }
    size_t Offset() const { return 40 + (BitCount() == 8 ? 1024 : BitCount() == 1 ? 8 : 0); }
    // Row y counted from the top.
    const uint8_t* Row(int y) const { return bytes.data() + Offset() + size_t(Height() - 1 - y) * Stride(); }
};

Dib Take(HGLOBAL block) {
    Dib dib;
    if (!block) return dib;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
    dib.bytes.assign(p, p + GlobalSize(block));
    GlobalUnlock(block);
    GlobalFree(block);
    return dib;
}

SANE_Parameters Params(SANE_Frame format, int width, int lines, int depth, int bytesPerLine = 0, bool last = true) {
    SANE_Parameters p{};
    p.format = format;
    p.last_frame = last ? SANE_TRUE : SANE_FALSE;
    p.pixels_per_line = width;
    p.lines = lines;
    p.depth = depth;
    const int samples = format == SANE_FRAME_RGB ? 3 : 1;
    p.bytes_per_line = bytesPerLine ? bytesPerLine : (width * samples * depth + 7) / 8;
    return p;
}

// Feeds bytes in pieces of at most Chunk, as short sane_read answers would.
void Feed(TDibPage& page, const std::vector<uint8_t>& data, size_t chunk) {
    size_t at = 0;
    while (at < data.size()) {
        size_t room = 0;
        uint8_t* to = page.Room(room);
        ASSERT_GT(room, 0u);
        const size_t n = std::min({room, chunk, data.size() - at});
        std::memcpy(to, data.data() + at, n);
        page.Commit(n);
        at += n;
    }
    page.EndFrame();
}

TEST(DibPage, ColourRowsBecomeBottomUpBgrWithPaddingAndResolution) {
    for (size_t chunk : {size_t(1), size_t(5), size_t(4096)}) {
        TDibPage page(300, 150);
        ASSERT_EQ(page.BeginFrame(Params(SANE_FRAME_RGB, 3, 2, 8)), "");
        EXPECT_EQ(page.BytesExpected(), 18);
        Feed(page, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, chunk);
        const Dib dib = Take(page.Finish());
        ASSERT_EQ(dib.Width(), 3);
        ASSERT_EQ(dib.Height(), 2);
        ASSERT_EQ(dib.BitCount(), 24);
        EXPECT_EQ(dib.U32(24), 11811u); // 300 dpi in pixels per metre
        EXPECT_EQ(dib.U32(28), 5906u);
        EXPECT_EQ(dib.bytes.size(), 40 + 2 * 12u);
        const std::vector<uint8_t> top(dib.Row(0), dib.Row(0) + 12), bottom(dib.Row(1), dib.Row(1) + 12);
        EXPECT_EQ(top, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0}));
        EXPECT_EQ(bottom, (std::vector<uint8_t>{12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0}));
    }
}

TEST(DibPage, GreyHasAGreyTableAndSixteenBitsKeepTheHighByte) {
    TDibPage page(100, 100);
    ASSERT_EQ(page.BeginFrame(Params(SANE_FRAME_GRAY, 2, 1, 16)), "");
    const uint16_t samples[2] = {0x12AB, 0xFE01};
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), samples, 4);
    Feed(page, bytes, 3);
    const Dib dib = Take(page.Finish());
    ASSERT_EQ(dib.BitCount(), 8);
    EXPECT_EQ(dib.U32(32), 256u);
    for (int i : {0, 77, 255}) EXPECT_EQ(dib.U32(40 + 4 * size_t(i)), uint32_t(i * 0x010101));
    EXPECT_EQ(dib.Row(0)[0], 0x12);
    EXPECT_EQ(dib.Row(0)[1], 0xFE);
}

TEST(DibPage, LineArtIsInvertedWithBlackFirstAndCleanPadding) {
    TDibPage page(100, 100);
    // 10 pixels in 2 bytes, and a device that pads its lines to 3 bytes.
    ASSERT_EQ(page.BeginFrame(Params(SANE_FRAME_GRAY, 10, 1, 1, 3)), "");
    Feed(page, {0xF0, 0x40, 0xFF}, 2);
    const Dib dib = Take(page.Finish());
    ASSERT_EQ(dib.BitCount(), 1);
    EXPECT_EQ(dib.U32(40), 0u);         // black
    EXPECT_EQ(dib.U32(44), 0xFFFFFFu);  // white
    const std::vector<uint8_t> row(dib.Row(0), dib.Row(0) + 4);
    EXPECT_EQ(row, (std::vector<uint8_t>{0x0F, 0x80, 0, 0}));
}

TEST(DibPage, ThreePassFramesFillTheirChannels) {
    TDibPage page(100, 100);
    const SANE_Frame order[3] = {SANE_FRAME_GREEN, SANE_FRAME_BLUE, SANE_FRAME_RED};
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(page.BeginFrame(Params(order[f], 2, 2, 8, 0, f == 2)), "");
        if (f == 0) {
            EXPECT_EQ(page.BytesExpected(), 12);
        }
        const uint8_t base = uint8_t(10 * (f + 1));
        Feed(page, {base, uint8_t(base + 1), uint8_t(base + 2), uint8_t(base + 3)}, 4096);
    }
    const Dib dib = Take(page.Finish());
    ASSERT_EQ(dib.BitCount(), 24);
    // BGR: blue from the second frame, green from the first, red from the third.
    EXPECT_EQ(std::vector<uint8_t>(dib.Row(0), dib.Row(0) + 6), (std::vector<uint8_t>{20, 10, 30, 21, 11, 31}));
    EXPECT_EQ(std::vector<uint8_t>(dib.Row(1), dib.Row(1) + 6), (std::vector<uint8_t>{22, 12, 32, 23, 13, 33}));
}

TEST(DibPage, AFrameThatDisagreesWithTheFirstIsRefused) {
    TDibPage page(100, 100);
    ASSERT_EQ(page.BeginFrame(Params(SANE_FRAME_RED, 2, 2, 8, 0, false)), "");
    Feed(page, {1, 2, 3, 4}, 4096);
    EXPECT_NE(page.BeginFrame(Params(SANE_FRAME_GREEN, 3, 2, 8)), "");
    EXPECT_NE(page.BeginFrame(Params(SANE_FRAME_RGB, 2, 2, 8)), "");
}

TEST(DibPage, ImpossibleParametersAreRefused) {
    const SANE_Parameters cases[] = {
        Params(SANE_FRAME_RGB, 0, 5, 8),
        Params(SANE_FRAME_RGB, 5, 0, 8),
        Params(SANE_FRAME_RGB, 5, -2, 8),
        Params(SANE_FRAME_RGB, 5, 5, 4),
        Params(SANE_FRAME_RGB, 5, 5, 1),
        Params(SANE_FRAME_RGB, 5, 5, 8, 14),              // shorter than the pixels
        Params(SANE_FRAME_GRAY, 5, 5, 8, 1 << 28),        // far longer than the pixels
        Params(SANE_FRAME_GRAY, 100000, 100000, 8),       // past the size limit
        Params(SANE_Frame(9), 5, 5, 8),
    };
    for (const SANE_Parameters& p : cases) {
        TDibPage page(100, 100);
        EXPECT_NE(page.BeginFrame(p), "") << p.pixels_per_line << "x" << p.lines << "/" << p.depth;
        EXPECT_EQ(page.Finish(), nullptr);
    }
}

TEST(DibPage, FewerLinesThanAnnouncedKeepTheTopRows) {
    TDibPage page(100, 100);
    ASSERT_EQ(page.BeginFrame(Params(SANE_FRAME_GRAY, 4, 5, 8)), "");
    Feed(page, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3}, 4096); // two rows and a half
    const Dib dib = Take(page.Finish());
    ASSERT_EQ(dib.Height(), 2);
    EXPECT_EQ(dib.U32(20), 8u);
    EXPECT_EQ(dib.Row(0)[0], 1);
    EXPECT_EQ(dib.Row(1)[3], 2);
}

TEST(DibPage, MoreLinesThanAnnouncedAreDropped) {
    TDibPage page(100, 100);
    ASSERT_EQ(page.BeginFrame(Params(SANE_FRAME_GRAY, 4, 1, 8)), "");
    Feed(page, std::vector<uint8_t>(4 + 10000, 7), 333);
    const Dib dib = Take(page.Finish());
    ASSERT_EQ(dib.Height(), 1);
    EXPECT_EQ(dib.bytes.size(), 40 + 1024 + 4u);
}

TEST(DibPage, UnknownHeightGrowsUntilTheEnd) {
    TDibPage page(100, 100);
    ASSERT_EQ(page.BeginFrame(Params(SANE_FRAME_RGB, 1, -1, 8)), "");
    EXPECT_EQ(page.BytesExpected(), -1);
    std::vector<uint8_t> data;
    for (int y = 0; y < 300; ++y) data.insert(data.end(), {uint8_t(y), 0, 0});
    Feed(page, data, 7);
    const Dib dib = Take(page.Finish());
    ASSERT_EQ(dib.Height(), 300);
    for (int y : {0, 1, 299}) EXPECT_EQ(dib.Row(y)[2], uint8_t(y)); // red lands last in BGR
}

// Several lines per read, turned over in place, must give exactly the DIB
// that lines taken one by one give: every kind of line, batches that end
// early, reads that split lines anywhere, lines past the announced ones.
TEST(DibPage, LinesReadSeveralAtATimeMatchLinesReadOneByOne) {
    struct Case {
        SANE_Frame format;
        int width, lines, depth;
        size_t sentLines; // lines the device sends, fewer or more than announced
        size_t readBytes; // of the batched page
    };
    const Case cases[] = {
        {SANE_FRAME_RGB, 4, 9, 8, 9, 3 * 12},    // 12-byte lines, 3 a batch, 9 lines
        {SANE_FRAME_RGB, 4, 10, 8, 10, 4 * 12},  // a short last batch
        {SANE_FRAME_RGB, 4, 10, 8, 7, 4 * 12},   // the page ends inside a batch
        {SANE_FRAME_RGB, 4, 10, 8, 5, 4 * 12},   // ... just after one
        {SANE_FRAME_RGB, 4, 10, 8, 13, 4 * 12},  // lines past the announced ones
        {SANE_FRAME_RGB, 8, 33, 8, 33, 1000},    // 24-byte lines, 41 a batch: one batch
        {SANE_FRAME_RGB, 3, 6, 8, 6, 100},       // lines shorter than rows: one by one
        {SANE_FRAME_GRAY, 8, 17, 8, 17, 5 * 8},
        {SANE_FRAME_GRAY, 8, 17, 8, 16, 2 * 8},
        {SANE_FRAME_GRAY, 32, 6, 1, 6, 2 * 4},   // line art, 4-byte lines
        {SANE_FRAME_GRAY, 30, 7, 1, 4, 3 * 4},   // line art with unused bits at the end
    };
    for (const Case& c : cases) {
        const SANE_Parameters params = Params(c.format, c.width, c.lines, c.depth);
        std::vector<uint8_t> data(c.sentLines * size_t(params.bytes_per_line));
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 13);
        for (size_t piece : {size_t(1), size_t(5), size_t(params.bytes_per_line), size_t(4096)}) {
            TDibPage single(200, 200, 0), batched(200, 200, c.readBytes);
            ASSERT_EQ(single.BeginFrame(params), "");
            ASSERT_EQ(batched.BeginFrame(params), "");
            Feed(single, data, piece);
            Feed(batched, data, piece);
            const Dib one = Take(single.Finish()), many = Take(batched.Finish());
            const size_t rows = std::min(c.sentLines, size_t(c.lines));
            ASSERT_EQ(one.Height(), int(rows));
            ASSERT_EQ(many.Height(), int(rows));
            // Past the rows that came the block holds what it held.
            const size_t used = one.Offset() + rows * one.Stride();
            ASSERT_GE(many.bytes.size(), used);
            EXPECT_TRUE(std::equal(one.bytes.begin(), one.bytes.begin() + long(used), many.bytes.begin()))
                << c.width << "x" << c.lines << "/" << c.depth << " sent " << c.sentLines << " in pieces of " << piece;
        }
    }
}

TEST(DibPage, NothingReadGivesNoBlock) {
    TDibPage page(100, 100);
    ASSERT_EQ(page.BeginFrame(Params(SANE_FRAME_GRAY, 4, 3, 8)), "");
    page.EndFrame();
    EXPECT_EQ(page.Finish(), nullptr);
}

} // namespace
