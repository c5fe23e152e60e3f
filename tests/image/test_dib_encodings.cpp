// What other programs get of a copied DIB: the BMP file, the compressed PNG
// the worker makes and the stored PNG given while it is not done yet, each
// judged by ImageMagick against the pixels.

#include "TestUtil.h"
#include "image/BufferOps.h"
#include "platform/qt/DibEncodings.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

using testutil::Fill1;
using testutil::Fill24;
using testutil::Pixel24;
using testutil::SamePixels;

namespace {

uint32_t Coded(int x, int y) { return uint32_t(x * 7 & 0xFF) << 16 | uint32_t(y * 13 & 0xFF) << 8 | uint32_t((x ^ y) * 3 & 0xFF); }
bool Pattern(int x, int y) { return (x * 3 + y) % 7 < 3; }

// A packed DIB of a buffer, locked for as long as the test needs it.
class TDib {
public:
    explicit TDib(const TBitmap& b) : FHandle(BufferToDib(b, 0, 0, b.Width() - 1, b.Height() - 1)) {
        FBytes = static_cast<uint8_t*>(GlobalLock(FHandle));
        FSize = GlobalSize(FHandle);
    }
    ~TDib() {
        GlobalUnlock(FHandle);
        GlobalFree(FHandle);
    }
    uint8_t* Bytes() const { return FBytes; }
    size_t Size() const { return FSize; }

private:
    HGLOBAL FHandle;
    uint8_t* FBytes = nullptr;
    size_t FSize = 0;
};

class DibEncodingsTest : public ::testing::Test {
protected:
    // What ImageMagick reads of the bytes (empty when it reads nothing).
    const TBitmap& Read(const QByteArray& bytes, const std::string& ext) {
        EXPECT_FALSE(bytes.isEmpty()) << ext;
        const std::string file = Dir.File("got." + ext);
        testutil::WriteFileBytes(file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        Got.SetSize(0, 0);
        EXPECT_EQ(testutil::ImageMagickReads(file, Got, Dir), "") << ext;
        return Got;
    }
    testutil::TempDir Dir;
    TBitmap Got;
};

TEST_F(DibEncodingsTest, EveryFormGivesThePixelsOfA24BitDib) {
    // Widths with and without row padding, and a stored PNG of more than one
    // 64 KiB block.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{37, 5}, std::pair{301, 257}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        TBitmap page;
        Fill24(page, w, h, Coded);
        TDib dib(page);
        for (const auto& [ext, bytes] : {std::pair{"bmp", BmpFileOfDib(dib.Bytes(), dib.Size())},
                                         std::pair{"png", PngOfDib(dib.Bytes(), dib.Size())},
                                         std::pair{"png", StoredPngOfDib(dib.Bytes(), dib.Size())}}) {
            std::string why;
            EXPECT_TRUE(SamePixels(Read(bytes, ext), page, &why)) << ext << ": " << why;
        }
    }
}

// The stored PNG's blocks hold whole rows where a row fits in one, and split
// rows that do not: rows just inside and just past the 65535-byte bound, and
// one that spans three blocks, of both depths. These are wider than
// ImageMagick reads here, so Qt's PNG reader judges them.
TEST_F(DibEncodingsTest, StoredPngsHaveThePixelsWhereverRowsMeetTheBlockBound) {
    struct Case {
        int Bits, Width, Height;
    };
    for (const Case& c : {Case{24, 21844, 3}, Case{24, 21845, 3}, Case{24, 50000, 2}, Case{1, 524272, 2},
                          Case{1, 524280, 2}}) {
        SCOPED_TRACE(std::to_string(c.Bits) + " bits, " + std::to_string(c.Width) + " wide");
        auto expected = [&c](int x, int y) { return c.Bits == 24 ? Coded(x, y) : Pattern(x, y) ? 0xFFFFFFu : 0u; };
        TBitmap page;
        if (c.Bits == 24)
            Fill24(page, c.Width, c.Height, Coded);
        else
            Fill1(page, c.Width, c.Height, Pattern);
        TDib dib(page);
        QImage got;
        ASSERT_TRUE(got.loadFromData(StoredPngOfDib(dib.Bytes(), dib.Size()), "PNG"));
        ASSERT_EQ(got.size(), QSize(c.Width, c.Height));
        int wrong = 0;
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < c.Width; ++x) wrong += (got.pixel(x, y) & 0xFFFFFFu) != expected(x, y);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(DibEncodingsTest, OneBitDibsKeepTheirTwoColours) {
    TBitmap page;
    Fill1(page, 29, 11, Pattern);
    TDib dib(page);
    // Ink and paper that are not black and white.
    const uint8_t table[8] = {0x40, 0x10, 0x20, 0, 0xC0, 0xF0, 0xE0, 0};
    std::memcpy(dib.Bytes() + 40, table, sizeof table);
    for (const QByteArray& png : {PngOfDib(dib.Bytes(), dib.Size()), StoredPngOfDib(dib.Bytes(), dib.Size())}) {
        const TBitmap& got = Read(png, "png");
        ASSERT_EQ(got.Width(), 29);
        ASSERT_EQ(got.Height(), 11);
        int wrong = 0;
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 29; ++x) wrong += Pixel24(got, x, y) != (Pattern(x, y) ? 0xE0F0C0u : 0x201040u);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(DibEncodingsTest, DibsWeDoNotWriteGiveNoPng) {
    TBitmap page;
    Fill24(page, 8, 8, Coded);
    TDib dib(page);
    std::atomic<bool> abandoned{true};
    EXPECT_TRUE(PngOfDib(dib.Bytes(), dib.Size(), &abandoned).isEmpty());
    EXPECT_TRUE(PngOfDib(dib.Bytes(), 40 + 8 * 24 - 1).isEmpty()); // pixels cut short
    EXPECT_TRUE(StoredPngOfDib(dib.Bytes(), 39).isEmpty());
    dib.Bytes()[14] = 8; // an 8-bit DIB is read, not written
    EXPECT_TRUE(StoredPngOfDib(dib.Bytes(), dib.Size()).isEmpty());
}

// Asked at once, with no patience, the PNG is the stored one unless the
// worker is already through; either way it has the pixels, and once the
// worker is through it is the compressed one.
TEST_F(DibEncodingsTest, APngAskedForEarlyHasThePixelsAndTheCompressedOneFollows) {
    TBitmap page;
    Fill24(page, 900, 700, [](int x, int y) { return uint32_t(x / 30 * 8) << 16 | uint32_t(y / 20 * 9 & 0xFF) << 8; });
    TDib dib(page);
    TDibEncodings encodings(dib.Bytes(), dib.Size(), std::chrono::milliseconds(0));
    const QByteArray early = encodings.Png();
    std::string why;
    EXPECT_TRUE(SamePixels(Read(early, "png"), page, &why)) << why;
    for (int i = 0; i < 6000 && !encodings.PngCompressed(); ++i) QThread::msleep(10);
    ASSERT_TRUE(encodings.PngCompressed());
    const QByteArray late = encodings.Png();
    EXPECT_LT(late.size(), size_t(page.Width()) * page.Height()); // well under 3 bytes a pixel
    EXPECT_TRUE(SamePixels(Read(late, "png"), page, &why)) << why;
    EXPECT_TRUE(SamePixels(Read(encodings.Bmp(), "bmp"), page, &why)) << why;
}

// A newer copy drops the older one's encodings mid-way; nothing of the
// worker may outlive them (the sanitizer build watches this).
TEST_F(DibEncodingsTest, EncodingsDroppedWhileTheWorkerRunsEndCleanly) {
    TBitmap page;
    Fill24(page, 1200, 900, Coded);
    TDib dib(page);
    for (int i = 0; i < 3; ++i) {
        auto encodings = std::make_unique<TDibEncodings>(dib.Bytes(), dib.Size());
        if (i == 1) QThread::msleep(20); // mid-way through the PNG, likely
        encodings.reset();
    }
    TDibEncodings kept(dib.Bytes(), dib.Size());
    std::string why;
    EXPECT_TRUE(SamePixels(Read(kept.Bmp(), "bmp"), page, &why)) << why;
}

} // namespace
