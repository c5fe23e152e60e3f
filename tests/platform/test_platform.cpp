/*
 * Unit tests for the platform layer, each building its own objects and checking them through their
 * public calls. TBitmap is checked for resizing that keeps the top-left pixels and whitens the
 * rest, bottom-up rows padded to four bytes, change callbacks, clipped drawing, format conversion
 * and rows borrowed from another bitmap. The red-blue swap and the plane shuffles are compared
 * with their plain versions at widths 0 to 70, with guard bytes around the output that must keep
 * the value they were filled with. Streams, global memory blocks and their lock guard, the safe
 * file save and component free notifications follow.
 */
#include "TestUtil.h"

#include "platform/Bitmap.h"
#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/GlobalMemory.h"
#include "platform/LockedBlock.h"
#include "platform/PlaneShuffle.h"
#include "platform/RgbSwap.h"
#include "platform/SafeFile.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>
#include <sys/stat.h>

using namespace testutil;

// Pixel (x, y) starts as 0x010203 times 1 + x + 3y, so (2, 1) is 6 times it; after SetWidth(2),
// (1, 1) is still 1 + 1 + 3 = 5 times it.
TEST(Bitmap, ResizeKeepsTopLeftAndFillsWhite) {
    TBitmap b;
    Fill24(b, 3, 2, [](int x, int y) { return uint32_t(0x010203 * (1 + x + 3 * y)); });
    b.SetSize(5, 4);
    EXPECT_EQ(Pixel24(b, 0, 0), 0x010203u);
    EXPECT_EQ(Pixel24(b, 2, 1), 0x010203u * 6);
    EXPECT_EQ(Pixel24(b, 3, 0), 0xFFFFFFu);
    EXPECT_EQ(Pixel24(b, 0, 3), 0xFFFFFFu);
    b.SetWidth(2);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(Pixel24(b, 1, 1), 0x010203u * 5);
}

TEST(Bitmap, OneBitResizeWhitensBeyondOldWidth) {
    TBitmap b;
    Fill1(b, 3, 1, [](int, int) { return false; });
    // Three dark pixels grow to 12 x 2: set bits, which are white, fill columns 3 to 11 and the
    // whole new row.
    b.SetSize(12, 2);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(Bit(b, x, 0), x >= 3) << x;
    for (int x = 0; x < 12; ++x) EXPECT_TRUE(Bit(b, x, 1)) << x;
}

TEST(Bitmap, RowsLieBottomUp) {
    TBitmap b;
    b.Allocate(pf24bit, 5, 3);
    // Five 24-bit pixels take 15 bytes, padded to a stride of 16; the last row, 2, starts the
    // block, and row 0 lies 2 x 16 = 32 bytes in, in a block of 3 x 16 = 48.
    EXPECT_EQ(b.Stride(), 16);
    EXPECT_EQ(b.ScanLine(2), b.RowBlock());
    EXPECT_EQ(b.ScanLine(0), b.RowBlock() + 32);
    EXPECT_EQ(b.RowBlockSize(), 48u);
    EXPECT_FALSE(b.Empty());
    // A width of zero makes the bitmap empty even with three rows.
    b.SetSize(0, 3);
    EXPECT_TRUE(b.Empty());
}

TEST(Bitmap, ChangeNotification) {
    TBitmap b;
    int changes = 0;
    b.OnChange = [&] { ++changes; };
    b.SetSize(4, 4);
    b.FillRect(Rect(0, 0, 2, 2), clBlack);
    b.Modified();
    // One call each comes from SetSize, FillRect and Modified.
    EXPECT_EQ(changes, 3);
}

TEST(Bitmap, FillDrawAndStretchDraw) {
    TBitmap dst;
    Fill24(dst, 6, 4, [](int, int) { return 0xFFFFFFu; });
    dst.FillRect(Rect(-2, 1, 2, 10), clRed); // clipped; red is 0000FF in TColor
    EXPECT_EQ(Pixel24(dst, 0, 1), 0xFF0000u);
    EXPECT_EQ(Pixel24(dst, 1, 3), 0xFF0000u);
    // The fill is clipped to columns 0 and 1 and rows 1 to 3; column 2, the rectangle's right
    // edge, is not filled.
    EXPECT_EQ(Pixel24(dst, 2, 1), 0xFFFFFFu);
    EXPECT_EQ(Pixel24(dst, 0, 0), 0xFFFFFFu);

    TBitmap src;
    Fill24(src, 2, 2, [](int x, int y) { return uint32_t(0x100000 * (1 + x + 2 * y)); });
    dst.Draw(5, 3, src); // only the source's top-left pixel lands inside
    EXPECT_EQ(Pixel24(dst, 5, 3), 0x100000u);

    TBitmap big;
    Fill24(big, 4, 4, [](int, int) { return 0u; });
    big.StretchDraw(Rect(0, 0, 4, 4), src);
    // Stretched from 2 x 2 to 4 x 4, each source pixel covers a 2 x 2 square, so (3, 0) takes
    // source (1, 0), which is 0x200000.
    EXPECT_EQ(Pixel24(big, 0, 0), 0x100000u);
    EXPECT_EQ(Pixel24(big, 1, 1), 0x100000u);
    EXPECT_EQ(Pixel24(big, 3, 0), 0x200000u);
    EXPECT_EQ(Pixel24(big, 0, 3), 0x300000u);
    EXPECT_EQ(Pixel24(big, 3, 3), 0x400000u);
}

TEST(Bitmap, DrawingColourOntoOneBitThresholdsByLuminance) {
    TBitmap src;
    // luminance: 0x808080 -> 128 (light), 0x7F7F7F -> 127 (dark), pure green 0x00FF00 -> 150 (light),
    // pure red 0xFF0000 -> 76 (dark)
    const uint32_t colours[] = {0x808080, 0x7F7F7F, 0x00FF00, 0xFF0000};
    Fill24(src, 4, 1, [&](int x, int) { return colours[x]; });
    TBitmap mono;
    Fill1(mono, 4, 1, [](int, int) { return false; });
    // Light pixels come out as set bits over the all-clear row, and dark ones stay clear.
    mono.Draw(0, 0, src);
    EXPECT_TRUE(Bit(mono, 0, 0));
    EXPECT_FALSE(Bit(mono, 1, 0));
    EXPECT_TRUE(Bit(mono, 2, 0));
    EXPECT_FALSE(Bit(mono, 3, 0));
}

TEST(Bitmap, PixelFormatChangeConvertsPixels) {
    TBitmap b;
    Fill24(b, 3, 1, [](int x, int) { return x == 1 ? 0xFFFFFFu : 0u; });
    b.SetPixelFormat(pf1bit);
    EXPECT_FALSE(Bit(b, 0, 0));
    EXPECT_TRUE(Bit(b, 1, 0));
    b.SetPixelFormat(pf16bit);
    b.SetPixelFormat(pf24bit);
    // Through 5-6-5 bits, white loses the low three bits of red and blue and the low two of green:
    // 0xFF becomes 0xF8 and 0xFC.
    EXPECT_EQ(Pixel24(b, 1, 0), 0xF8FCF8u); // 5-6-5 bits survive
    EXPECT_EQ(Pixel24(b, 2, 0), 0u);
}

// A bitmap that borrows another's rows shows them without a copy, never
// writes or frees them, and takes rows of its own when it is given new ones.
TEST(Bitmap, BorrowedRowsAreSharedUntilNewOnesAreMade) {
    TBitmap owner;
    Fill24(owner, 9, 5, [](int x, int y) { return uint32_t(x * 20) << 16 | uint32_t(y * 40); });
    {
        TBitmap view;
        view.BorrowRows(owner);
        EXPECT_TRUE(view.BorrowsRows());
        EXPECT_EQ(view.RowBlock(), owner.RowBlock());
        EXPECT_TRUE(SamePixels(view, owner));
        // Same size again: fresh rows all the same, the owner's stay as they were.
        view.Allocate(pf24bit, 9, 5);
        EXPECT_FALSE(view.BorrowsRows());
        EXPECT_NE(view.RowBlock(), owner.RowBlock());
        std::memset(view.RowBlock(), 0, view.RowBlockSize());
        // Zeroing the view's fresh rows left the owner's corner at (8, 4), which is 160 << 16 |
        // 160 from x * 20 and y * 40, as it was.
        EXPECT_EQ(Pixel24(owner, 8, 4), uint32_t(160) << 16 | 160u);

        // Exchange hands the borrowing on; neither lets the owner's rows go.
        view.BorrowRows(owner);
        TBitmap other;
        Fill24(other, 3, 3, [](int, int) { return 0x123456u; });
        // Other takes the view's borrowed rows, and the view takes other's own 3 x 3 rows.
        other.Exchange(view);
        EXPECT_TRUE(other.BorrowsRows());
        EXPECT_FALSE(view.BorrowsRows());
        EXPECT_EQ(other.RowBlock(), owner.RowBlock());
        // A size change keeps the pixels in rows of its own.
        other.SetSize(10, 5);
        EXPECT_FALSE(other.BorrowsRows());
        EXPECT_EQ(Pixel24(other, 8, 4), uint32_t(160) << 16 | 160u);
        // It is left borrowing at the end of the scope, so the owner's rows must outlive the
        // destruction of other without being freed by it.
        other.BorrowRows(owner);
    }
    // Still the owner's, readable and whole.
    EXPECT_EQ(Pixel24(owner, 8, 4), uint32_t(160) << 16 | 160u);
    // Resizing the owner afterwards works on rows that are still its own.
    owner.SetSize(4, 4);
}

TEST(Bitmap, AbsurdSizeRaisesInsteadOfAllocating) {
    TBitmap b;
    // 2000000000 squared pixels and a negative width both throw EOutOfResources instead of
    // reaching an allocation.
    EXPECT_THROW(b.SetSize(2000000000, 2000000000), EOutOfResources);
    EXPECT_THROW(b.Allocate(pf24bit, -1, 5), EOutOfResources);
}

TEST(RgbSwap, PlainExchangesFirstAndThirdByte) {
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
    uint8_t out[6] = {};
    SwapRedBluePlain(rgb, out, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

// Every width around the sixteen-pixel blocks, at every byte offset, into
// another row and in place, against the plain reference; bytes beyond the
// pixels stay untouched.
TEST(RgbSwap, MatchesPlainAtEveryWidthOffsetAndInPlace) {
    std::mt19937 random(7);
    for (size_t pixels = 0; pixels <= 70; ++pixels)
        for (size_t offset = 0; offset < 4; ++offset) {
            // Eight bytes after the pixels, and the offset bytes before them, are guard bytes
            // holding 0xA5 in both outputs, so any stray write shows; 17 pixels at offset 3 use 3
            // + 51 + 8 = 62 bytes.
            const size_t bytes = offset + 3 * pixels + 8;
            std::vector<uint8_t> source(bytes);
            for (uint8_t& b : source) b = uint8_t(random());
            std::vector<uint8_t> expected(bytes, 0xA5), got(bytes, 0xA5);
            SwapRedBluePlain(source.data() + offset, expected.data() + offset, pixels);
            SwapRedBlue(source.data() + offset, got.data() + offset, pixels);
            EXPECT_EQ(got, expected) << pixels << " pixels at " << offset;
            // In place means that source and destination are the same buffer; the plain swap does
            // the same on its own copy.
            std::vector<uint8_t> inPlace = source, plainInPlace = source;
            SwapRedBlue(inPlace.data() + offset, inPlace.data() + offset, pixels);
            SwapRedBluePlain(plainInPlace.data() + offset, plainInPlace.data() + offset, pixels);
            EXPECT_EQ(inPlace, plainInPlace) << pixels << " pixels in place at " << offset;
        }
}

// The row form of the swap: streaming stores (taken only where the
// destination is 16-byte aligned) and the fetch of the next row change
// nothing in what is written.
TEST(RgbSwap, RowMatchesPlainStreamedAndFetchingAhead) {
    std::mt19937 random(11);
    for (size_t pixels = 0; pixels <= 70; ++pixels)
        for (size_t offset = 0; offset < 2; ++offset) {
            const size_t bytes = 3 * pixels + 64;
            std::vector<uint8_t> source(bytes), next(bytes);
            for (uint8_t& b : source) b = uint8_t(random());
            for (uint8_t& b : next) b = uint8_t(random());
            std::vector<uint8_t> expected(bytes + 16, 0xA5);
            // 16-byte aligned storage, so offset 0 takes the streaming stores.
            alignas(16) static uint8_t got[3 * 70 + 64 + 32];
            uint8_t* const dest = got + offset;
            SwapRedBluePlain(source.data(), expected.data() + offset, pixels);
            // Each of the four mixes of streaming and fetching ahead starts from a freshly filled
            // buffer.
            for (const bool stream : {false, true})
                for (const uint8_t* ahead : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(next.data())}) {
                    std::memset(got, 0xA5, sizeof got);
                    SwapRedBlueRow(source.data(), dest, pixels, stream, ahead);
                    // Streamed stores are finished before the bytes are read back.
                    FinishStreamingStores();
                    // The comparison runs 16 bytes beyond the row, so a write past its last pixel
                    // shows as a byte other than 0xA5.
                    EXPECT_EQ(std::vector<uint8_t>(got, got + bytes + 16), expected)
                        << pixels << " pixels at " << offset << (stream ? " streamed" : "") << (ahead ? " ahead" : "");
                }
        }
}

TEST(PlaneShuffle, PlainJoinsAndSplitsRedGreenBlueLines) {
    const uint8_t red[] = {1, 4}, green[] = {2, 5}, blue[] = {3, 6};
    uint8_t pixels[6] = {};
    InterleavePlanesPlain(red, green, blue, pixels, 2);
    // Each pixel is written blue, green, red: red 1, green 2 and blue 3 become 3, 2, 1.
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    uint8_t r[2] = {}, g[2] = {}, b[2] = {};
    SplitPlanesPlain(pixels, r, g, b, 2);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 2), (std::vector<uint8_t>{1, 4}));
    EXPECT_EQ(std::vector<uint8_t>(g, g + 2), (std::vector<uint8_t>{2, 5}));
    EXPECT_EQ(std::vector<uint8_t>(b, b + 2), (std::vector<uint8_t>{3, 6}));
}

// Every width around the sixteen-pixel blocks, streamed or not, aligned or
// not, against the plain reference; bytes beyond the pixels and lines stay
// untouched.
TEST(PlaneShuffle, MatchesPlainAtEveryWidth) {
    std::mt19937 random(5);
    for (int width = 0; width <= 70; ++width)
        for (int offset = 0; offset < 2; ++offset) {
            const size_t w = size_t(width);
            std::vector<uint8_t> red(w + 16), green(w + 16), blue(w + 16), next(3 * w + 16);
            for (auto* line : {&red, &green, &blue, &next})
                for (uint8_t& b : *line) b = uint8_t(random());
            std::vector<uint8_t> expected(3 * w + 32, 0xA5);
            // The plain interleave into a buffer prefilled with 0xA5 gives both the expected
            // joined row and the input for the split checks.
            InterleavePlanesPlain(red.data(), green.data(), blue.data(), expected.data() + offset, width);
            alignas(16) static uint8_t joined[3 * 70 + 32];
            for (const bool stream : {false, true}) {
                std::memset(joined, 0xA5, sizeof joined);
                InterleavePlanes(red.data(), green.data(), blue.data(), joined + offset, width, stream);
                FinishStreamingStores();
                EXPECT_EQ(std::vector<uint8_t>(joined, joined + expected.size()), expected)
                    << width << " pixels at " << offset << (stream ? " streamed" : "");
            }

            // Both splits read the plain joined row into lines prefilled with 0x5A, so bytes past
            // the width must stay 0x5A to match.
            const uint8_t* pixels = expected.data() + offset;
            std::vector<uint8_t> r0(w + 16, 0x5A), g0(w + 16, 0x5A), b0(w + 16, 0x5A);
            SplitPlanesPlain(pixels, r0.data(), g0.data(), b0.data(), width);
            for (const uint8_t* ahead : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(next.data())}) {
                std::vector<uint8_t> r1(w + 16, 0x5A), g1(w + 16, 0x5A), b1(w + 16, 0x5A);
                SplitPlanes(pixels, r1.data(), g1.data(), b1.data(), width, ahead);
                EXPECT_EQ(r1, r0) << width;
                EXPECT_EQ(g1, g0) << width;
                EXPECT_EQ(b1, b0) << width;
            }
            // Splitting the joined row must give back the red and blue lines it was made from.
            EXPECT_TRUE(std::equal(r0.begin(), r0.begin() + width, red.begin())) << width;
            EXPECT_TRUE(std::equal(b0.begin(), b0.begin() + width, blue.begin())) << width;
        }
}

TEST(Streams, MemoryStreamReadWriteSeek) {
    TMemoryStream m;
    m.WriteBuffer("abcdef", 6);
    EXPECT_EQ(m.Size(), 6);
    // Seeking -2 from the end lands at 4 of 6; a read of 5 then gets only the 2 bytes left, a
    // further read gets 0, and ReadBuffer throws on the short read.
    EXPECT_EQ(m.Seek(-2, soEnd), 4);
    char two[3] = {};
    EXPECT_EQ(m.Read(two, 5), 2);
    EXPECT_STREQ(two, "ef");
    EXPECT_EQ(m.Read(two, 1), 0);
    EXPECT_THROW(m.ReadBuffer(two, 1), EReadError);
    m.Seek(8, soBeginning);
    m.WriteBuffer("x", 1); // writing past the end fills the gap with zeros
    EXPECT_EQ(m.Size(), 9);
    EXPECT_EQ(m.Memory()[6], 0);
    // Shrinking below the position pulls the position back to the new size.
    m.SetSize(3);
    EXPECT_EQ(m.Position(), 3);
}

TEST(Streams, MemoryStreamExtendsInPlaceOnlyAtItsEnd) {
    TMemoryStream m;
    m.WriteBuffer("ab", 2);
    // Extend grows the stream at its end by 3 bytes, moves the position past them and returns
    // where they begin; away from the end it throws.
    uint8_t* tail = m.Extend(3);
    std::memcpy(tail, "cde", 3);
    EXPECT_EQ(m.Size(), 5);
    EXPECT_EQ(m.Position(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5), "abcde");
    m.SetPosition(1);
    EXPECT_THROW(m.Extend(1), EWriteError);
}

// Codecs reach a stream's bytes through TStream alone: memory streams offer
// them in place, a file stream offers nothing and must be read and written.
TEST(Streams, OnlyMemoryStreamsOfferTheirBytesInPlace) {
    TMemoryStream m;
    m.WriteBuffer("abc", 3);
    TStream& memory = m;
    ASSERT_NE(memory.InPlaceBytes(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.InPlaceBytes()), 3), "abc");
    m.SetPosition(1);
    // Unlike Extend, ExtendInPlace refuses away from the end by returning nullptr and leaves the
    // size as it was.
    EXPECT_EQ(memory.ExtendInPlace(2), nullptr) << "only at its end";
    EXPECT_EQ(m.Size(), 3);
    m.SetPosition(3);
    uint8_t* tail = memory.ExtendInPlace(2);
    ASSERT_NE(tail, nullptr);
    std::memcpy(tail, "de", 2);
    EXPECT_EQ(m.Size(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5), "abcde");
    const uint8_t* before = m.Memory();
    // Asking for 1 MiB of growth moves the buffer at once, while the size and the bytes stay the
    // same.
    memory.ExpectGrowth(1 << 20);
    EXPECT_NE(m.Memory(), before) << "room made at once";
    EXPECT_EQ(m.Size(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5), "abcde");

    const char text[] = "xyz";
    TReadOnlyMemoryStream r(text, 3);
    // The read-only stream offers the caller's own array in place but never extends it.
    EXPECT_EQ(static_cast<TStream&>(r).InPlaceBytes(), reinterpret_cast<const uint8_t*>(text));
    r.Seek(0, soEnd);
    EXPECT_EQ(static_cast<TStream&>(r).ExtendInPlace(1), nullptr);

    TempDir dir;
    TFileStream f(dir.File("f.bin"), fmCreate);
    f.WriteBuffer("abc", 3);
    TStream& file = f;
    EXPECT_EQ(file.InPlaceBytes(), nullptr);
    EXPECT_EQ(file.ExtendInPlace(1), nullptr);
    file.ExpectGrowth(100);
    EXPECT_EQ(f.Size(), 3);
}

TEST(Streams, FileStreamModes) {
    TempDir dir;
    const std::string path = dir.File("a.bin");
    // Opening a missing file for reading throws EFOpenError; fmCreate makes the file and allows
    // both reading and writing.
    EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
    {
        TFileStream f(path, fmCreate);
        f.WriteBuffer("hello world", 11);
        f.Seek(0, soBeginning);
        char five[6] = {};
        f.ReadBuffer(five, 5);
        EXPECT_STREQ(five, "hello");
        f.WriteBuffer("!", 1); // switching from reading to writing in place
        EXPECT_EQ(f.Size(), 11);
    }
    // The ! written at position 5 replaced the space rather than being inserted.
    EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', '!', 'w', 'o', 'r', 'l', 'd'}));
    {
        TFileStream f(path, fmCreate); // create mode truncates
        EXPECT_EQ(f.Size(), 0);
    }
    EXPECT_THROW(TFileStream(dir.File("no/such/folder"), fmCreate), EFCreateError);
}

TEST(GlobalMemory, BlocksAreZeroFilledAndCounted) {
    HGLOBAL h = GlobalAlloc(GHND, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    // A block allocated with GHND reads as zeros.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_NE(GlobalUnlock(h), 0); // one lock remains
    EXPECT_EQ(GlobalUnlock(h), 0);
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
    EXPECT_EQ(GlobalSize(nullptr), 0u);
}

// The guard holds one lock while in scope and gives it back at its end; on
// no block it holds nothing and gives nothing back.
TEST(GlobalMemory, LockedBlockHoldsOneLockForItsScope) {
    HGLOBAL h = GlobalAlloc(GHND, 16);
    ASSERT_NE(h, nullptr);
    {
        const TLockedBlock lock(h);
        // GlobalLock here adds a second lock on top of the guard's, which the unlock below takes
        // away again.
        ASSERT_EQ(lock.Bytes(), GlobalLock(h));
        lock.Bytes()[3] = 7;
        EXPECT_NE(GlobalUnlock(h), 0) << "the guard's lock is gone while it is in scope";
    }
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    EXPECT_EQ(p[3], 7);
    // After the scope, one lock and one unlock bring the count to zero, which shows the guard gave
    // its lock back.
    EXPECT_EQ(GlobalUnlock(h), 0) << "the guard left its lock behind";
    {
        const TLockedBlock none(nullptr);
        EXPECT_EQ(none.Bytes(), nullptr);
    }
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(SafeFile, FailedSaveLeavesTheOldFileIntact) {
    TempDir dir;
    const std::string path = dir.File("page.bin");
    WriteFileBytes(path, {1, 2, 3});
    // The permissions are set before the saves so that the last check tells whether the
    // replacement keeps them.
    chmod(path.c_str(), 0640);
    // The writer's exception passes through SaveFileSafely as the same type, and the partial bytes
    // it wrote never reach the file.
    EXPECT_THROW(SaveFileSafely(path,
                                [](TStream& s) {
                                    s.WriteBuffer("partial", 7);
                                    throw EInvalidGraphic("writer failed");
                                }),
                 EInvalidGraphic);
    EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>({1, 2, 3}));
    std::string listing;
    testutil::Run("ls -A " + Quote(dir.Path()), &listing);
    EXPECT_EQ(listing, "page.bin\n") << "the temporary file must be removed";

    SaveFileSafely(path, [](TStream& s) { s.WriteBuffer("new", 3); });
    EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>({'n', 'e', 'w'}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
}

TEST(SafeFile, LinksAndDevicesAreWrittenThroughNotReplaced) {
    TempDir dir;
    const std::string target = dir.File("target.bin"), link = dir.File("link.bin");
    WriteFileBytes(target, {1});
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Saving through a symbolic link writes the target's bytes and leaves the link itself in
    // place.
    SaveFileSafely(link, [](TStream& s) { s.WriteBuffer("xy", 2); });
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(ReadFileBytes(target), std::vector<uint8_t>({'x', 'y'}));

    SaveFileSafely("/dev/null", [](TStream& s) { s.WriteBuffer("gone", 4); });
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null must stay a device";

    // A folder's path cannot be saved to and throws EFCreateError.
    EXPECT_THROW(SaveFileSafely(dir.Path(), [](TStream&) {}), EFCreateError);
}

TEST(SafeFile, UnwritableFolderFailsWithoutTouchingAnything) {
    EXPECT_THROW(SaveFileSafely("/nonexistent-folder/x.bmp", [](TStream&) {}), EFCreateError);
}

namespace {
// Records the last component reported to it as removed.
class Watcher : public TComponent {
public:
    using TComponent::TComponent;
    TComponent* Removed = nullptr;

protected:
    void Notification(TComponent* c, TOperation op) override {
        if (op == opRemove) Removed = c;
    }
};
} // namespace

TEST(Component, RemovalNotificationAndOwnership) {
    Watcher watcher;
    auto* owner = new TComponent();
    auto* child = new TComponent(owner);
    // The watcher asks to hear of the child's removal; deleting the owner frees the child, and the
    // watcher receives the child's pointer, which is only compared.
    watcher.FreeNotification(child);
    delete owner; // frees the child too
    EXPECT_EQ(watcher.Removed, child);

    auto* other = new TComponent();
    watcher.Removed = nullptr;
    watcher.FreeNotification(other);
    // Once the request is withdrawn, deleting the component reports nothing.
    watcher.RemoveFreeNotification(other);
    delete other;
    EXPECT_EQ(watcher.Removed, nullptr);
}
