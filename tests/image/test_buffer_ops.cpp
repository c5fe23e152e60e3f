/*
 * Checks the small pixel helpers and the conversions between an in-memory bitmap buffer and a
 * packed DIB held in a global memory block. DibBuilder lays out a 40-byte header followed by
 * whatever colour table, masks and rows are appended. Block owns a handle and frees it at scope
 * end, and ReadDib combines the two to feed DibToBuffer. The tests start with row sizes, bit
 * masks, palette expansion and a hash set. They then cover buffer copies, two-colour reduction,
 * and DIB writing and reading at each depth, including blocks cut short or with lying headers.
 */
#include "TestUtil.h"

#include "image/ImageUtils.h"
#include "image/BufferOps.h"
#include "platform/GlobalMemory.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace testutil;

namespace {

// A packed DIB block built byte by byte, as another program would put it on the clipboard.
struct DibBuilder {
    // The whole packed DIB: the header at offsets 0 to 39, then everything Add appends, in order,
    // such as a colour table or masks followed by the rows.
    std::vector<uint8_t> bytes;
    // Fills the 40-byte header: size 40 at offset 0, width at 4, height at 8 (a negative height
    // gives the top-down cases), one plane at 12, depth at 14, compression at 16 (the tests pass 3
    // to add bit-field masks) and colours used at 32. Every other field stays zero from resize.
    DibBuilder(int w, int h, int bits, uint32_t compression = 0, uint32_t colorsUsed = 0) {
        bytes.resize(40);
        Put32(0, 40);
        Put32(4, uint32_t(w));
        Put32(8, uint32_t(h));
        bytes[12] = 1;
        bytes[14] = uint8_t(bits);
        Put32(16, compression);
        Put32(32, colorsUsed);
    }
    // Writes v little-endian at offset at, which must leave four bytes inside bytes. The
    // malformed-header cases call it after construction to overwrite a field.
    void Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
    }
    // Returns the builder so that table entries, masks and rows can be chained in the order they
    // must appear.
    DibBuilder& Add(std::initializer_list<uint8_t> more) {
        bytes.insert(bytes.end(), more);
        return *this;
    }
    // A colour table entry given as 0x00RRGGBB lands as blue, green, red, 0, which is why the
    // tests read entries back with red in the high byte.
    DibBuilder& Add32(uint32_t v) { return Add({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    DibBuilder& Add16(uint16_t v) { return Add({uint8_t(v), uint8_t(v >> 8)}); }
    // Copies all but the last cut bytes into a new zero-filled global block, so a cut gives a DIB
    // shorter than its header promises. The caller owns the handle, and cut must not exceed
    // bytes.size().
    HGLOBAL Block(size_t cut = 0) const {
        const size_t n = bytes.size() - cut;
        HGLOBAL h = GlobalAlloc(GHND, n);
        std::memcpy(GlobalLock(h), bytes.data(), n);
        GlobalUnlock(h);
        return h;
    }
};

// Frees its handle when the scope ends. Bytes locks the block on each call, so each use is paired
// with a GlobalUnlock before the destructor runs.
struct Block {
    HGLOBAL h;
    explicit Block(HGLOBAL handle) : h(handle) {}
    ~Block() { GlobalFree(h); }
    const uint8_t* Bytes() const { return static_cast<const uint8_t*>(GlobalLock(h)); }
};

// The block lives only for the call. The result is whatever DibToBuffer returns: the depth read,
// or 0 when the block is rejected.
int ReadDib(const DibBuilder& dib, TBitmap& out, size_t cut = 0) {
    Block block(dib.Block(cut));
    return DibToBuffer(block.h, out);
}

} // namespace

// RowBytes rounds a row of bits up to whole 32-bit words. 13 one-bit pixels are 13 bits, which is
// one word or 4 bytes. 13 pixels at 24 bits are 312 bits, ten words or 40 bytes. Device-dependent
// and custom formats report 0 bits.
TEST(ImageUtils, RowBytesAndBitsPerPixel) {
    EXPECT_EQ(RowBytes(13, 1), 4);
    EXPECT_EQ(RowBytes(13, 24), 40);
    EXPECT_EQ(RowBytes(33, 1), 8);
    EXPECT_EQ(RowBytes(0, 24), 0);
    EXPECT_EQ(RowBytes(3, 4), 4);
    const std::pair<TPixelFormat, int> bits[] = {{pfDevice, 0}, {pf1bit, 1},   {pf4bit, 4},   {pf8bit, 8},  {pf15bit, 15},
                                                 {pf16bit, 16}, {pf24bit, 24}, {pf32bit, 32}, {pfCustom, 0}};
    for (auto [format, n] : bits) EXPECT_EQ(BitsPerPixel(format), n);
}

TEST(ImageUtils, ImageLimitIsOneGibibyteOfRows) {
    // At one bit per pixel, 524288 pixels make a 65536-byte row, the same row size as 65536 pixels
    // at 8 bits.
    EXPECT_EQ(kMaxImageBytes, size_t(1) << 30);
    // 16384 rows of 65536 bytes are the limit exactly; one more row is over it.
    EXPECT_TRUE(WithinImageLimit(524288, 16384, 1));
    EXPECT_FALSE(WithinImageLimit(524288, 16385, 1));
    EXPECT_TRUE(WithinImageLimit(65536, 16384, 8));
    EXPECT_FALSE(WithinImageLimit(65536, 16385, 8));
    // A negative width is refused outright, while an empty 0 by 0 image is within the limit.
    EXPECT_FALSE(WithinImageLimit(-1, 1, 24));
    EXPECT_TRUE(WithinImageLimit(0, 0, 24));
}

// The bits after the last pixel of a 1-bit row are cleared, the pixels kept.
TEST(ImageUtils, BilevelRowsKeepOnlyTheirPixels) {
    // Holds a width in pixels, the mask of the used bits of its last byte, and the bytes a row of
    // all ones must copy to.
    struct Case {
        int width;
        uint8_t mask;
        std::vector<uint8_t> copied;
    };
    // The widths sit around byte boundaries. 9 pixels fill one byte and one bit of the next,
    // giving mask 0x80. 12 pixels leave 4 bits, giving 0xF0. Multiples of 8 keep the whole last
    // byte.
    const Case cases[] = {{1, 0x80, {0x80}},       {7, 0xFE, {0xFE}},       {8, 0xFF, {0xFF}},
                          {9, 0x80, {0xFF, 0x80}}, {12, 0xF0, {0xFF, 0xF0}}, {16, 0xFF, {0xFF, 0xFF}}};
    for (const Case& c : cases) {
        EXPECT_EQ(LastByteMask(c.width), c.mask) << c.width;
        const uint8_t ones[3] = {0xFF, 0xFF, 0xFF};
        // The 0x11 prefill makes any write past the row's bytes show up in the sentinel check
        // below.
        uint8_t out[3] = {0x11, 0x11, 0x11};
        CopyBilevelRow(ones, c.width, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.copied.size()), c.copied) << c.width;
        EXPECT_EQ(out[c.copied.size()], 0x11) << c.width << ": nothing past the row's bytes";
    }
}

TEST(ImageUtils, InvertBytesInPlaceAndIntoAnotherRow) {
    // An odd count of 19 bytes; out is one byte longer, and that last byte serves as a sentinel.
    std::vector<uint8_t> bytes(19);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37);
    std::vector<uint8_t> out(20, 0x5A);
    InvertBytes(bytes.data(), out.data(), 19);
    for (size_t i = 0; i < 19; ++i) EXPECT_EQ(out[i], uint8_t(~(i * 37))) << i;
    EXPECT_EQ(out[19], 0x5A);
    // The same pointer as source and destination must work and restores the original bytes.
    InvertBytes(out.data(), out.data(), 19);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
}

TEST(ImageUtils, IndicesPackAndExpandThroughThePalette) {
    const uint8_t indices[5] = {1, 2, 3, 4, 5};
    uint8_t packed[3] = {0xEE, 0xEE, 0xEE};
    // Indices pack two to a byte with the first in the high nibble. The odd fifth index leaves the
    // low nibble of the last byte zero, and the 0xEE prefill shows that all three bytes were
    // written.
    PackNibbles(indices, 5, packed);
    EXPECT_EQ(std::vector<uint8_t>(packed, packed + 3), (std::vector<uint8_t>{0x12, 0x34, 0x50}));

    TColorTriple palette[16] = {};
    for (int i = 0; i < 16; ++i) palette[i] = MakeTriple(uint8_t(i), uint8_t(16 * i), uint8_t(255 - i)); // red, green, blue
    uint8_t fromBytes[15] = {}, fromNibbles[15] = {};
    // Both expansions write three bytes per pixel, blue then green then red, and must agree byte
    // for byte.
    ExpandIndices8(indices, 5, palette, fromBytes);
    ExpandIndices4(packed, 5, palette, fromNibbles);
    // Pixel 2 is index 3: blue 252, green 48, red 3.
    EXPECT_EQ(fromBytes[6], 252);
    EXPECT_EQ(fromBytes[7], 48);
    EXPECT_EQ(fromBytes[8], 3);
    EXPECT_EQ(std::vector<uint8_t>(fromNibbles, fromNibbles + 15), std::vector<uint8_t>(fromBytes, fromBytes + 15));
}

TEST(ImageUtils, SixteenAndThirtyTwoBitPixelsBecomeBlueGreenRed) {
    // 5-5-5: red 31, green 16, blue 1; 5-6-5: red 1, green 63, blue 31.
    const uint8_t pixels555[2] = {0x01, 0x7E}, pixels565[2] = {0xFF, 0x0F};
    const uint32_t masks555[3] = {0x7C00, 0x03E0, 0x001F}, masks565[3] = {0xF800, 0x07E0, 0x001F};
    uint8_t out[3];
    // Each field is shifted up to the top of a byte, with no low-bit fill. For 0x7E01 in 5-5-5,
    // red 31 becomes 0xF8, green 16 becomes 0x80 and blue 1 becomes 0x08, written blue first. In
    // 5-6-5, green 63 becomes 0xFC.
    ExpandBitFields16(pixels555, 1, masks555, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x08, 0x80, 0xF8}));
    ExpandBitFields16(pixels565, 1, masks565, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0xF8, 0xFC, 0x08}));
    const uint8_t pixels32[8] = {1, 2, 3, 99, 4, 5, 6, 99};
    uint8_t out6[6];
    // The fourth byte of each 32-bit pixel is dropped, whatever it holds.
    Expand32To24(pixels32, 2, out6);
    EXPECT_EQ(std::vector<uint8_t>(out6, out6 + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ImageUtils, MaskWidthAndBitReversal) {
    EXPECT_EQ(MaskWidth(0), 0);
    // The width is the length of the lowest run of set bits.
    EXPECT_EQ(MaskWidth(0x7C00), 5);
    EXPECT_EQ(MaskWidth(0x07E0), 6);
    EXPECT_EQ(MaskWidth(0x001F), 5);
    EXPECT_EQ(MaskWidth(0xF0F0), 4); // only the first run counts
    EXPECT_EQ(MaskWidth(0x80000000u), 0); // bit 31 is never a start
    // The bit order is mirrored, so bit 0 becomes bit 31.
    EXPECT_EQ(ReverseBits32(1), 0x80000000u);
    EXPECT_EQ(ReverseBits32(0x12345678u), 0x1E6A2C48u);
}

TEST(ImageUtils, Hash1CountsDistinctValuesThroughCollisions) {
    // 13 hash bits give 8192 buckets. AddValue returns true only for a value not yet present, and
    // Count counts distinct values.
    THash1 set(13);
    EXPECT_EQ(set.Size(), 8192);
    EXPECT_TRUE(set.AddValue(1));
    // Values 1, 8193 and 16385 differ by multiples of 8192, so only the chain tells them apart.
    EXPECT_TRUE(set.AddValue(8193)); // same bucket as 1
    EXPECT_TRUE(set.AddValue(16385)); // a third in the chain
    EXPECT_EQ(set.Count(), 3);
    EXPECT_FALSE(set.AddValue(1));
    EXPECT_FALSE(set.AddValue(8193));
    EXPECT_FALSE(set.AddValue(16385));
    EXPECT_EQ(set.Count(), 3);
    EXPECT_TRUE(set.AddValue(2));
    EXPECT_EQ(set.Count(), 4);
}

// The comparison spans the whole row block with memcmp, so padding bytes must match as well as
// pixels.
TEST(BufferOps, CopyBufferIsExactForBothFormats) {
    TBitmap src, dst;
    Fill24(src, 13, 5, [](int x, int y) { return uint32_t(x * 0x010305 + y * 0x100000); });
    CopyBuffer(src, dst);
    EXPECT_EQ(dst.PixelFormat(), pf24bit);
    // Asserted first so the memcmp below never reads past a smaller destination.
    ASSERT_EQ(dst.RowBlockSize(), src.RowBlockSize());
    EXPECT_EQ(std::memcmp(dst.RowBlock(), src.RowBlock(), src.RowBlockSize()), 0);

    Fill1(src, 13, 3, [](int x, int y) { return (x + y) % 3 == 0; });
    src.ScanLine(1)[3] = 0xA5; // padding is copied too
    CopyBuffer(src, dst);
    EXPECT_EQ(dst.PixelFormat(), pf1bit);
    EXPECT_EQ(dst.Width(), 13);
    EXPECT_EQ(std::memcmp(dst.RowBlock(), src.RowBlock(), src.RowBlockSize()), 0);
}

TEST(BufferOps, ColourHelpers) {
    // The lowest and third bytes swap and the top byte is cleared, so 0xAA112233 becomes
    // 0x00332211 and then 0x00112233.
    EXPECT_EQ(SwapColorBytes(0x00112233u), 0x00332211u);
    EXPECT_EQ(SwapColorBytes(SwapColorBytes(0xAA112233u)), 0x00112233u);
    const TColorTriple t = MakeTriple(1, 2, 3);
    EXPECT_EQ(t.rgbtRed, 1);
    EXPECT_EQ(t.rgbtGreen, 2);
    EXPECT_EQ(t.rgbtBlue, 3);
    // The argument's low byte is red.
    EXPECT_EQ(ColorToTriple(0x00332211), MakeTriple(0x11, 0x22, 0x33));
    // System colours resolve through the classic table.
    EXPECT_EQ(ColorToTriple(clWindow), MakeTriple(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(ColorToTriple(clHighlight), MakeTriple(0x00, 0x78, 0xD7));
    EXPECT_EQ(ColorToTriple(clBtnShadow), MakeTriple(0xA0, 0xA0, 0xA0));

    // Red and blue are exchanged in place in each of the first count entries.
    TColorTriple pal[2] = {MakeTriple(1, 2, 3), MakeTriple(4, 5, 6)};
    SwapPaletteRB(pal, 2);
    EXPECT_EQ(pal[0].rgbtBlue, 1);
    EXPECT_EQ(pal[1].rgbtRed, 6);
}

TEST(BufferOps, NearestPaletteIndex) {
    // Entry 3 repeats entry 1 to test ties. The colour argument has red in its high byte here:
    // 0xF90400 is red 249 and green 4, which is nearer entry 2 (250, 5, 0) than entry 1. An empty
    // palette gives index 0.
    const TColorTriple pal[] = {MakeTriple(0, 0, 0), MakeTriple(255, 0, 0), MakeTriple(250, 5, 0), MakeTriple(255, 0, 0)};
    EXPECT_EQ(NearestPaletteIndex(pal, 4, 0xFF0000), 1);  // the first of equal ones
    EXPECT_EQ(NearestPaletteIndex(pal, 4, 0xF90400), 2);
    EXPECT_EQ(NearestPaletteIndex(pal, 4, 0x101010), 0);
    EXPECT_EQ(NearestPaletteIndex(pal, 0, 0x123456), 0);
}

TEST(BufferOps, ExpandTo24BitAtOddWidths) {
    // The widths fall on both sides of byte boundaries, so partial last bytes of the 1-bit rows
    // are read.
    for (int w : {1, 7, 8, 9, 13, 16, 17}) {
        TBitmap mono, colour;
        Fill1(mono, w, 3, [](int x, int y) { return (x * 7 + y) % 3 != 0; });
        colour.Allocate(pf24bit, w, 3);
        for (int y = 0; y < 3; ++y) std::memset(colour.ScanLine(y), 0x5A, size_t(colour.Stride()));
        ExpandTo24Bit(mono, colour);
        ASSERT_EQ(colour.PixelFormat(), pf24bit);
        ASSERT_EQ(colour.Width(), w);
        for (int y = 0; y < 3; ++y) {
            // A set bit must come out white (0xFFFFFF) and a clear bit black.
            for (int x = 0; x < w; ++x) ASSERT_EQ(Pixel24(colour, x, y), Bit(mono, x, y) ? 0xFFFFFFu : 0u) << w << " " << x;
            // exactly w pixels: the padding after them is untouched by the expansion
            for (int i = w * 3; i < colour.Stride(); ++i) ASSERT_EQ(colour.ScanLine(y)[i], 0) << w;
        }
    }
}

// ReduceToTwoColors gives a 1-bit buffer and fills dark and light. It gives nullptr for one
// colour, a third colour, or a source that is not 24-bit.
TEST(BufferOps, ReduceToTwoColors) {
    TColorTriple dark{}, light{};
    TBitmap src;

    Fill24(src, 5, 4, [](int, int) { return 0x336699u; });
    EXPECT_EQ(ReduceToTwoColors(src, dark, light), nullptr) << "one colour";

    for (bool whiteFirst : {false, true}) {
        // whiteFirst chooses which colour is top-left. In both cases white must map to bit 1 and
        // black to bit 0, whichever colour came first.
        Fill24(src, 11, 3, [&](int x, int y) { return ((x + y) % 2 == 0) == whiteFirst ? 0xFFFFFFu : 0u; });
        auto reduced = ReduceToTwoColors(src, dark, light);
        ASSERT_NE(reduced, nullptr);
        EXPECT_EQ(reduced->PixelFormat(), pf1bit);
        EXPECT_EQ(dark, MakeTriple(0, 0, 0));
        EXPECT_EQ(light, MakeTriple(255, 255, 255));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x) EXPECT_EQ(Bit(*reduced, x, y), Pixel24(src, x, y) == 0xFFFFFFu);
        // bits after the last pixel and the padding stay 0 even after inversion
        EXPECT_EQ(reduced->ScanLine(0)[1] & 0x1F, 0);
        EXPECT_EQ(reduced->ScanLine(0)[2], 0);
    }

    // Equal luminance: the top-left colour keeps bit 0. (0x00FF00 and 0x000000+... pick two with equal value)
    // 30*R + 59*G + 11*B: R=59,G=0,B=0 -> 1770; R=0,G=30,B=0 -> 1770
    Fill24(src, 4, 2, [](int x, int) { return x < 2 ? 0x3B0000u : 0x001E00u; });
    auto equal = ReduceToTwoColors(src, dark, light);
    ASSERT_NE(equal, nullptr);
    // Left columns hold the top-left colour and get bit 0; right columns get bit 1, and dark is
    // reported as the top-left colour.
    EXPECT_FALSE(Bit(*equal, 0, 0));
    EXPECT_TRUE(Bit(*equal, 3, 1));
    EXPECT_EQ(dark, MakeTriple(0x3B, 0, 0));

    // Only the bottom-right pixel is grey, so the scan must reach the very last pixel to refuse.
    Fill24(src, 6, 5, [](int x, int y) { return y == 4 && x == 5 ? 0x808080u : (x % 2 ? 0xFFFFFFu : 0u); });
    EXPECT_EQ(ReduceToTwoColors(src, dark, light), nullptr) << "a third colour in the last row";

    TBitmap mono;
    Fill1(mono, 4, 4, [](int x, int) { return x % 2; });
    EXPECT_EQ(ReduceToTwoColors(mono, dark, light), nullptr) << "not 24-bit";
}

// Width 3 with only x=1 set is 0x40 in byte 0, which inverts to 0xBF. Padding byte 3 goes from 0
// to 0xFF, so whole row bytes are inverted.
TEST(BufferOps, InvertBitsIncludesPadding) {
    TBitmap mono;
    Fill1(mono, 3, 2, [](int x, int) { return x == 1; });
    InvertBits(mono);
    EXPECT_EQ(mono.ScanLine(0)[0], 0xBF);
    EXPECT_EQ(mono.ScanLine(0)[3], 0xFF);
}

TEST(BufferOps, BufferToDibOfAColumnAndOfTheWholeImage) {
    TBitmap src;
    Fill24(src, 5, 3, [](int x, int y) { return uint32_t(0x010101 * (x + 10 * y)); });
    {
        // Corners are inclusive, so (0,0) to (0,2) is one column of three rows. One 24-bit pixel
        // pads to a 4-byte row, and the rows start at offset 40 right after the header.
        Block dib(BufferToDib(src, 0, 0, 0, 2));
        ASSERT_NE(dib.h, nullptr);
        const uint8_t* p = dib.Bytes();
        EXPECT_EQ(GlobalSize(dib.h), 40u + 4 + 4 * 3);
        EXPECT_EQ(p[4], 1);  // width
        EXPECT_EQ(p[8], 3);  // height, positive: bottom-up
        EXPECT_EQ(p[14], 24);
        // The pixel value is 0x010101 times (x + 10y), so row 2, column 0 reads 20.
        EXPECT_EQ(p[40], 20); // bottom row first: row 2, column 0
        EXPECT_EQ(p[43], 0);  // padding
        EXPECT_EQ(p[48], 0);  // top row last
        GlobalUnlock(dib.h);
    }
    {
        // The whole image gives rows byte-identical to the buffer's row block, so the buffer keeps
        // DIB row order and padding. Reading the block back must give the same pixels.
        Block dib(BufferToDib(src, 0, 0, 4, 2));
        EXPECT_EQ(std::memcmp(dib.Bytes() + 40, src.RowBlock(), src.RowBlockSize()), 0);
        GlobalUnlock(dib.h);
        TBitmap back;
        EXPECT_EQ(DibToBuffer(dib.h, back), 24);
        std::string why;
        EXPECT_TRUE(SamePixels(src, back, &why)) << why;
    }
}

// Cropping from a column that is not on a byte boundary must shift the bits so that pixel x1 lands
// at bit 7 of the first byte.
TEST(BufferOps, OneBitBufferToDibShiftsBits) {
    TBitmap mono;
    Fill1(mono, 20, 2, [](int x, int y) { return (x * 5 + y) % 3 == 0; });
    for (int x1 : {0, 3, 8, 11}) {
        Block dib(BufferToDib(mono, x1, 0, 19, 1));
        ASSERT_NE(dib.h, nullptr);
        const uint8_t* p = dib.Bytes();
        // Two 4-byte palette entries follow the header, black then white.
        EXPECT_EQ(std::vector<uint8_t>(p + 40, p + 48), std::vector<uint8_t>({0, 0, 0, 0, 255, 255, 255, 255}));
        // Each row has w pixels, and the bits after them up to 24 must be clear.
        const int w = 20 - x1;
        for (int y = 0; y < 2; ++y) {
            // 20 pixels fit in 3 bytes, padded to 4. Rows are bottom-up, so image row y is DIB row
            // 1-y.
            const uint8_t* row = p + 48 + (1 - y) * 4;
            for (int x = 0; x < 24; ++x) {
                const bool bit = row[x >> 3] & (0x80 >> (x & 7));
                ASSERT_EQ(bit, x < w && Bit(mono, x1 + x, y)) << x1 << " " << x;
            }
        }
        GlobalUnlock(dib.h);
    }
}

TEST(BufferOps, DibToBufferDepths) {
    TBitmap out;
    {   // 1 bit: the bits are taken as they are, whatever the table says
        DibBuilder dib(3, 2, 1);
        // Rows pad to 4 bytes. 0xA0 sets pixels 0 and 2 of the first stored row, which is the
        // bottom row y=1, and 0x40 sets pixel 1 of the top row.
        dib.Add32(0xFFFFFF).Add32(0).Add({0xA0, 0, 0, 0, 0x40, 0, 0, 0});
        EXPECT_EQ(ReadDib(dib, out), 1);
        EXPECT_EQ(out.PixelFormat(), pf1bit);
        EXPECT_TRUE(Bit(out, 1, 0));
        EXPECT_FALSE(Bit(out, 0, 0));
        EXPECT_TRUE(Bit(out, 0, 1) && !Bit(out, 1, 1) && Bit(out, 2, 1));
    }
    {   // 4 bits, odd width: the last pixel from the high half of the last byte
        DibBuilder dib(3, 1, 4);
        // Entry i holds red i, green 2i and blue 3i, so index n reads back as 0x010203 times n.
        for (int i = 0; i < 16; ++i) dib.Add32(uint32_t(i * 0x010203));
        // 0x12 0x3F hold indices 1, 2 and 3, plus an F in the unused low nibble that must not
        // become a fourth pixel.
        dib.Add({0x12, 0x3F, 0, 0});
        EXPECT_EQ(ReadDib(dib, out), 4);
        EXPECT_EQ(out.PixelFormat(), pf24bit);
        EXPECT_EQ(Pixel24(out, 0, 0), 0x010203u);
        EXPECT_EQ(Pixel24(out, 1, 0), 0x020406u);
        EXPECT_EQ(Pixel24(out, 2, 0), 0x030609u);
    }
    {   // 8 bits
        DibBuilder dib(2, 1, 8);
        // Entry i carries only red, 255-i, so index 0 gives 0xFF0000 and index 200 gives 0x370000.
        for (int i = 0; i < 256; ++i) dib.Add32(uint32_t(255 - i) << 16);
        dib.Add({0, 200, 0, 0});
        EXPECT_EQ(ReadDib(dib, out), 8);
        EXPECT_EQ(Pixel24(out, 0, 0), 0xFF0000u);
        EXPECT_EQ(Pixel24(out, 1, 0), 0x370000u);
    }
    {   // 16 bits without bit fields: 5-5-5
        DibBuilder dib(2, 1, 16);
        // 0x7C00 is full red in 5-5-5 and scales to 0xF8. 0x03FF is full green and blue.
        dib.Add16(0x7C00).Add16(0x03FF);
        EXPECT_EQ(ReadDib(dib, out), 16);
        EXPECT_EQ(Pixel24(out, 0, 0), 0xF80000u);
        EXPECT_EQ(Pixel24(out, 1, 0), 0x00F8F8u);
    }
    {   // 16 bits with 5-6-5 bit fields: full-range channels
        DibBuilder dib(3, 1, 16, 3);
        // Compression 3 puts three 32-bit masks before the rows. Three 2-byte pixels are padded
        // with two zero bytes to a 4-byte row.
        dib.Add32(0xF800).Add32(0x07E0).Add32(0x001F).Add16(0xF800).Add16(0x07E0).Add16(0x001F).Add16(0);
        EXPECT_EQ(ReadDib(dib, out), 16);
        EXPECT_EQ(Pixel24(out, 0, 0), 0xF80000u);
        EXPECT_EQ(Pixel24(out, 1, 0), 0x00FC00u);
        EXPECT_EQ(Pixel24(out, 2, 0), 0x0000F8u);
    }
    {   // 24 bits
        DibBuilder dib(1, 2, 24);
        // Each one-pixel row is 3 bytes plus one byte of padding.
        dib.Add({1, 2, 3, 0, 4, 5, 6, 0});
        EXPECT_EQ(ReadDib(dib, out), 24);
        EXPECT_EQ(Pixel24(out, 0, 1), 0x030201u); // first row in the block is the bottom row
        EXPECT_EQ(Pixel24(out, 0, 0), 0x060504u);
    }
    {   // 32 bits, plain and with bit fields (masks skipped, not applied)
        DibBuilder plain(2, 1, 32);
        plain.Add({1, 2, 3, 99, 4, 5, 6, 99});
        EXPECT_EQ(ReadDib(plain, out), 32);
        EXPECT_EQ(Pixel24(out, 1, 0), 0x060504u);
        DibBuilder fields(1, 1, 32, 3);
        // Three masks sit between the header and the pixel; the pixel bytes 7, 8, 9 read as
        // 0x090807, the same as in the plain case.
        fields.Add32(0xFF0000).Add32(0xFF00).Add32(0xFF).Add({7, 8, 9, 0});
        EXPECT_EQ(ReadDib(fields, out), 32);
        EXPECT_EQ(Pixel24(out, 0, 0), 0x090807u);
    }
    {   // a top-down DIB is read right way up
        // A negative height marks top-down rows: the first stored row is the top, and Height
        // reports the magnitude.
        DibBuilder dib(1, -2, 24);
        dib.Add({1, 2, 3, 0, 4, 5, 6, 0});
        EXPECT_EQ(ReadDib(dib, out), 24);
        EXPECT_EQ(out.Height(), 2);
        EXPECT_EQ(Pixel24(out, 0, 0), 0x030201u);
    }
}

// A block the caller lets go of becomes the buffer's rows when they are laid
// out as the buffer's already; any other DIB is copied as DibToBuffer copies
// it. Either way the pixels are DibToBuffer's, and a block taken lives
// exactly as long as the buffer keeps the rows.
TEST(BufferOps, DibToBufferTakingKeepsTheBlockOnlyWhereItsRowsFit) {
    DibBuilder colour(3, 2, 24);
    // Rows of 3 pixels take 9 bytes, padded to 12.
    colour.Add({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0});
    DibBuilder mono(10, 3, 1);
    // 10 one-bit pixels use 2 bytes, padded to 4, after a two-entry table.
    mono.Add32(0).Add32(0xFFFFFF).Add({0xF0, 0x40, 0, 0, 0x0F, 0xC0, 0, 0, 0xAA, 0x80, 0, 0});
    DibBuilder topDown(1, -2, 24);
    topDown.Add({1, 2, 3, 0, 4, 5, 6, 0});
    DibBuilder grey(2, 1, 8);
    for (int i = 0; i < 256; ++i) grey.Add32(uint32_t(i) * 0x010101u);
    grey.Add({9, 200, 0, 0});
    // taken says whether DibToBufferTaking should adopt the block and null the caller's handle
    // instead of copying.
    struct Case {
        const char* name;
        const DibBuilder& dib;
        size_t cut;
        bool taken;
    };
    // Cutting 12 bytes drops a whole row. The cut, top-down and 8-bit cases all expect a copy, and
    // the copy must match what DibToBuffer gives.
    const Case cases[] = {
        {"24-bit", colour, 0, true},
        {"1-bit", mono, 0, true},
        {"rows missing", colour, 12, false},
        {"top-down", topDown, 0, false},
        {"8-bit", grey, 0, false},
    };
    for (const Case& c : cases) {
        TBitmap copied, taken;
        // taken starts with other contents, so a call that left them in place would fail the pixel
        // comparison.
        Fill24(taken, 4, 4, [](int, int) { return 0x123456u; });
        const int bits = ReadDib(c.dib, copied, c.cut);
        // A second block with identical bytes, since ReadDib freed the first.
        HGLOBAL block = c.dib.Block(c.cut);
        // Saved because the call may set block to null.
        const HGLOBAL given = block;
        ASSERT_EQ(DibToBufferTaking(block, taken), bits) << c.name;
        EXPECT_EQ(block == nullptr, c.taken) << c.name;
        std::string why;
        EXPECT_TRUE(SamePixels(copied, taken, &why)) << c.name << ": " << why;
        if (!c.taken) {
            GlobalFree(block);
            continue;
        }
        // The buffer's rows are the tail of the block, at the block's size minus RowBlockSize.
        EXPECT_EQ(taken.RowBlock(), static_cast<uint8_t*>(GlobalLock(given)) + c.dib.bytes.size() - taken.RowBlockSize());
        GlobalUnlock(given);
        // Drawing on the rows draws in the block; new rows let the block go.
        taken.ScanLine(0)[0] ^= 0xFF;
        // The test takes a GlobalSize of 0 to mean the block has been freed.
        EXPECT_NE(GlobalSize(given), 0u);
        taken.Allocate(pf24bit, 5, 5);
        EXPECT_EQ(GlobalSize(given), 0u) << c.name;
    }
    // A buffer that ends with a block's rows frees the block.
    HGLOBAL block = colour.Block();
    const HGLOBAL given = block;
    {
        TBitmap held;
        // The buffer leaves scope holding the block's rows, so its destruction must free the
        // block.
        ASSERT_EQ(DibToBufferTaking(block, held), 24);
    }
    EXPECT_EQ(GlobalSize(given), 0u);
}

TEST(BufferOps, DibToBufferNeverReadsPastTheBlock) {
    TBitmap out;
    Fill24(out, 7, 7, [](int, int) { return 0x123456u; });

    // Header cut short, or lying about its size or dimensions: not read at all.
    DibBuilder small(2, 2, 24);
    small.Add({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
    // Cutting the size minus 39 leaves 39 bytes, one short of the header.
    EXPECT_EQ(ReadDib(small, out, small.bytes.size() - 39), 0);
    DibBuilder hugeHeader = small;
    // A header size of 100000 points beyond the block.
    hugeHeader.Put32(0, 100000);
    EXPECT_EQ(ReadDib(hugeHeader, out), 0);
    DibBuilder negativeWidth = small;
    negativeWidth.Put32(4, uint32_t(-5));
    EXPECT_EQ(ReadDib(negativeWidth, out), 0);
    DibBuilder giant = small;
    // 100000 by 100000 at 24 bits is far over kMaxImageBytes.
    giant.Put32(4, 100000);
    giant.Put32(8, 100000);
    EXPECT_EQ(ReadDib(giant, out), 0);
    // An 8-bit DIB needs a 256-entry table, which 4 bytes cannot hold.
    DibBuilder noTable(4, 4, 8); // 256-entry table missing
    noTable.Add({1, 2, 3, 4});
    EXPECT_EQ(ReadDib(noTable, out), 0);
    EXPECT_EQ(out.Width(), 7) << "a DIB that is not read leaves the buffer alone";
    EXPECT_EQ(Pixel24(out, 0, 0), 0x123456u);

    // Pixels cut short: the whole rows that are there are read, the rest is white.
    EXPECT_EQ(ReadDib(small, out, 3), 24);
    EXPECT_EQ(out.Width(), 2);
    EXPECT_EQ(out.Height(), 2);
    EXPECT_EQ(Pixel24(out, 0, 1), 0x030201u); // the bottom row was whole
    EXPECT_EQ(Pixel24(out, 0, 0), 0xFFFFFFu);

    // Every cut of every depth's fixture stays inside the block (checked by the sanitizers).
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        // Bit fields are used for 16 and 32 bits, so the masks are among what may be cut. The 0x77
        // filler serves as table, masks and rows alike.
        DibBuilder dib(5, 3, bits, bits == 16 || bits == 32 ? 3 : 0);
        dib.bytes.resize(40 + 1200, 0x77);
        // Results are not checked; every seventh cut length just has to be read without going past
        // the block.
        for (size_t cut = 0; cut < dib.bytes.size(); cut += 7) ReadDib(dib, out, cut);
    }
}

TEST(BufferOps, UnsupportedDepthGivesAWhiteImageOfTheDibsSize) {
    TBitmap out;
    // Depth 2 is not among the handled depths. DibToBuffer still reports 2 and gives a white image
    // of the header's size.
    DibBuilder dib(3, 2, 2);
    dib.Add({0xFF, 0, 0, 0, 0xFF, 0, 0, 0});
    ASSERT_EQ(ReadDib(dib, out), 2);
    ASSERT_EQ(out.Width(), 3);
    EXPECT_EQ(out.Height(), 2);
    EXPECT_EQ(Pixel24(out, 2, 1), 0xFFFFFFu);
}
