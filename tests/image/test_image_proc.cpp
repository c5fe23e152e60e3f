// The processing component: undo, clearing, and copy, cut and paste through
// the clipboard (the application's own clipboard here; the X11 one in the
// interoperation tests).

#include "QtTestSupport.h"
#include "TestUtil.h"
#include "image/BufferOps.h"
#include "image/ImageProc.h"
#include "image/ImageView.h"
#include "platform/PictureControl.h"
#include "platform/qt/Clipboard.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

using testutil::Fill1;
using testutil::Fill24;
using testutil::Pixel24;
using testutil::SamePixels;

namespace {

// Registers the Qt application as a global gtest environment, so the application, the clipboard
// and widgets exist before any test runs; the pointer is kept only so the call runs during static
// initialisation.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("test_image_proc"));

// Gives every pixel of the 20 x 10 image its own colour: x sits from bit 12 up, y in the low bits,
// and 0x800000 is always set. For example, Coded(3, 2) = 0x803002.
uint32_t Coded(int x, int y) { return uint32_t(x) << 12 | uint32_t(y) | 0x800000; }

// The clipboard's DIB as a buffer; false when it holds none.
bool ClipboardImage(TBitmap& out) {
    // Opens the clipboard with no owner window; if another holder keeps it open, the result is
    // simply false.
    if (!OpenClipboard(nullptr)) return false;
    HGLOBAL dib = GetClipboardData(CF_DIB);
    // A null handle means no CF_DIB is there, and the short circuit then skips the conversion;
    // DibToBuffer's nonzero result means success.
    const bool got = dib && DibToBuffer(dib, out) != 0;
    // Closed before returning, so the component and later helpers can open the clipboard again.
    CloseClipboard();
    return got;
}

// Puts a buffer on the clipboard the way the component does.
void PutOnClipboard(const TBitmap& b) {
    // ASSERT_TRUE returns from this helper on failure, so nothing below runs on a clipboard that
    // did not open.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The DIB covers the whole buffer, using inclusive corners. Its handle is not freed here; it
    // is left with the clipboard.
    SetClipboardData(CF_DIB, BufferToDib(b, 0, 0, b.Width() - 1, b.Height() - 1));
    CloseClipboard();
}

class ProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears whatever an earlier test left, so a test that expects no image really finds none.
        QGuiApplication::clipboard()->clear();
        Picture = std::make_unique<TImage>();
        // Attached to a bare TImage with no view, so there is no selection and copy takes the
        // whole picture.
        Proc = std::make_unique<TImageProc>();
        Proc->SetAttachedTImage(Picture.get());
        Fill24(Buffer(), 20, 10, Coded);
    }
    TBitmap& Buffer() { return *Picture->PictureBitmap(); }

    std::unique_ptr<TImage> Picture;
    std::unique_ptr<TImageProc> Proc;
};

TEST_F(ProcTest, CopyPutsTheWholeImageOnTheClipboard) {
    Proc->CopyImageToClipboard();
    TBitmap copied;
    ASSERT_TRUE(ClipboardImage(copied));
    std::string why;
    EXPECT_TRUE(SamePixels(copied, Buffer(), &why)) << why;
}

TEST_F(ProcTest, PasteReplacesTheImageAndUndoBringsItBack) {
    TBitmap original;
    // The snapshot must be taken before the paste, because Buffer() is the very bitmap that the
    // paste overwrites.
    CopyBuffer(Buffer(), original);
    TBitmap other;
    Fill1(other, 13, 7, [](int x, int y) { return (x + y) % 3 == 0; });
    PutOnClipboard(other);
    Proc->PasteImageFromClipboard();
    std::string why;
    EXPECT_TRUE(SamePixels(Buffer(), other, &why)) << why;
    Proc->Undo();
    EXPECT_TRUE(SamePixels(Buffer(), original, &why)) << why;
}

// The component attached to a shown view, whose selection it uses.
class ViewProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        QGuiApplication::clipboard()->clear();
        View = std::make_unique<TImageView>();
        Proc = std::make_unique<TImageProc>();
        Proc->SetAttachedImageView(View.get());
        Fill24(*View->Bitmap(), 20, 10, Coded);
        // Red is the colour that cut and clear fill with, so filled pixels read 0xFF0000.
        View->SetBackground(clRed);
        // At zoom 100 the 20 x 10 bitmap fits inside 60 x 40, so client and bitmap coordinates are
        // the same and there is no scrolling.
        View->resize(60, 40);
        View->show();
        View->Update();
        // Lets the show and the first paint happen before any test selects or pastes.
        QApplication::processEvents();
        // Original is the reference that Undo and ExpectUnchangedOutside compare with.
        CopyBuffer(*View->Bitmap(), Original);
    }
    void TearDown() override {
        // The component is released before the view it is attached to.
        Proc.reset();
        View.reset();
    }
    TBitmap& Buffer() { return *View->Bitmap(); }
    // Expects every pixel outside the rectangle (inclusive) to be the original's.
    void ExpectUnchangedOutside(int x1, int y1, int x2, int y2) {
        // The ASSERT ends only this helper at the first differing pixel and reports its
        // coordinates; the calling test goes on.
        for (int y = 0; y < Buffer().Height(); ++y)
                for (int x = 0; x < Buffer().Width(); ++x) {
                if (x < x1 || x > x2 || y < y1 || y > y2) {
                    ASSERT_EQ(Pixel24(Buffer(), x, y), Pixel24(Original, x, y)) << x << "," << y;
                }
            }
    }

    std::unique_ptr<TImageView> View;
    std::unique_ptr<TImageProc> Proc;
    TBitmap Original;
};

TEST_F(ViewProcTest, CutFillsTheSelectionAndUndoRestoresItEachTime) {
    // Both corners are inclusive, so the cut is 6 x 5.
    View->Select(3, 2, 8, 6); // bitmap (3, 2)-(8, 6) at zoom 100
    Proc->CutSelectionToClipboard();
    TBitmap cut;
    ASSERT_TRUE(ClipboardImage(cut));
    ASSERT_EQ(cut.Width(), 6);
    ASSERT_EQ(cut.Height(), 5);
    // The cut keeps the pixels from before the fill: its corners are Coded(3, 2) and Coded(8, 6).
    EXPECT_EQ(Pixel24(cut, 0, 0), Coded(3, 2));
    EXPECT_EQ(Pixel24(cut, 5, 4), Coded(8, 6));
    EXPECT_EQ(Pixel24(Buffer(), 3, 2), 0xFF0000u); // the background, red
    EXPECT_EQ(Pixel24(Buffer(), 8, 6), 0xFF0000u);
    ExpectUnchangedOutside(3, 2, 8, 6);
    // The selection stays after the cut.
    EXPECT_TRUE(View->HasSelection());

    std::string why;
    Proc->Undo();
    EXPECT_TRUE(SamePixels(Buffer(), Original, &why)) << why;
    // Not a toggle: a second undo brings back the same image, not the cut one.
    Proc->Undo();
    EXPECT_TRUE(SamePixels(Buffer(), Original, &why)) << why;
}

TEST_F(ViewProcTest, CutWithoutSelectionChangesNothing) {
    // No selection is made, and the clipboard was cleared in SetUp, so ClipboardImage must find
    // nothing.
    Proc->CutSelectionToClipboard();
    TBitmap nothing;
    EXPECT_FALSE(ClipboardImage(nothing));
    std::string why;
    EXPECT_TRUE(SamePixels(Buffer(), Original, &why)) << why;
    EXPECT_FALSE(Proc->CanUndo());
}

TEST_F(ViewProcTest, SelectionOneColumnWideCopiesOnePixelWide) {
    View->SetZoom(200);
    // At zoom 200, view x 0..1 maps to bitmap x 0..0. The rows are read back from SelectionRect
    // below instead of being assumed.
    View->Select(0, 0, 1, 9); // zoomed 0..1 is bitmap column 0 (0.5 rounds to 0)
    int x1, y1, x2, y2;
    ASSERT_TRUE(Proc->SelectionRect(x1, y1, x2, y2));
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(x2, 0);
    Proc->CopySelectionToClipboard();
    TBitmap copied;
    ASSERT_TRUE(ClipboardImage(copied));
    EXPECT_EQ(copied.Width(), 1);
    EXPECT_EQ(copied.Height(), y2 - y1 + 1);
    for (int y = 0; y < copied.Height(); ++y) EXPECT_EQ(Pixel24(copied, 0, y), Coded(0, y1 + y));
}

TEST_F(ViewProcTest, CopySelectionWithoutSelectionCopiesTheWholeImage) {
    int x1, y1, x2, y2;
    // SelectionRect returns false but still fills in the whole image's corners, 19 and 9 here.
    EXPECT_FALSE(Proc->SelectionRect(x1, y1, x2, y2));
    EXPECT_EQ(x2, 19);
    EXPECT_EQ(y2, 9);
    Proc->CopySelectionToClipboard();
    TBitmap copied;
    ASSERT_TRUE(ClipboardImage(copied));
    std::string why;
    EXPECT_TRUE(SamePixels(copied, Original, &why)) << why;
}

TEST_F(ViewProcTest, OneBitPasteReplacesATwentyFourBitImage) {
    TBitmap mono;
    Fill1(mono, 13, 7, [](int x, int y) { return (x * y) % 3 == 1; });
    PutOnClipboard(mono);
    int changes = 0;
    // Counts change notifications; the paste must raise exactly one.
    View->OnImageChange = [&](TObject*) { ++changes; };
    Proc->PasteImageFromClipboard();
    // The bitmap takes the pasted depth instead of converting the paste to 24 bits.
    EXPECT_EQ(Buffer().PixelFormat(), pf1bit);
    std::string why;
    EXPECT_TRUE(SamePixels(Buffer(), mono, &why)) << why;
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(View->ZoomedW(), 13); // the view took the new size
}

TEST_F(ViewProcTest, PasteAtAPointPartlyOutsideDrawsOnlyTheOverlap) {
    TBitmap patch;
    Fill24(patch, 10, 5, [](int x, int y) { return 0x00F000u | uint32_t(x << 4 | y); });
    PutOnClipboard(patch);
    // The 10 x 5 patch overlaps the image only at x 15..19 and y 7..9, which are patch columns
    // 0..4 and rows 0..2; size and depth stay as they were.
    Proc->PasteAtPoint(15, 7); // client = bitmap at zoom 100, no scroll
    ASSERT_EQ(Buffer().Width(), 20);
    ASSERT_EQ(Buffer().Height(), 10);
    ASSERT_EQ(Buffer().PixelFormat(), pf24bit);
    for (int y = 7; y < 10; ++y)
        for (int x = 15; x < 20; ++x) ASSERT_EQ(Pixel24(Buffer(), x, y), Pixel24(patch, x - 15, y - 7)) << x << "," << y;
    ExpectUnchangedOutside(15, 7, 19, 9);
    // Left of and above the image as well.
    Proc->PasteAtPoint(-8, -3);
    // At (-8, -3) only patch columns 8..9 and rows 3..4 land, on bitmap (0..1, 0..1), so (2, 0)
    // keeps its first-paste-untouched value, Coded(2, 0).
    EXPECT_EQ(Pixel24(Buffer(), 0, 0), Pixel24(patch, 8, 3));
    EXPECT_EQ(Pixel24(Buffer(), 1, 1), Pixel24(patch, 9, 4));
    EXPECT_EQ(Pixel24(Buffer(), 2, 0), Coded(2, 0));
}

TEST_F(ViewProcTest, PasteIntoSelectionStretchesToExactlyTheSelection) {
    TBitmap small;
    // The three columns differ in red, 0x40 steps, and the two rows in blue, 0 or 0x80, so each
    // stretched pixel shows which source pixel it came from.
    Fill24(small, 3, 2, [](int x, int y) { return 0x400000u * uint32_t(x + 1) + uint32_t(y * 0x80); });
    PutOnClipboard(small);
    View->Select(2, 3, 11, 7); // bitmap (2, 3)-(11, 7): 10 x 5
    int x1, y1, x2, y2;
    ASSERT_TRUE(Proc->SelectionRect(x1, y1, x2, y2));
    ASSERT_EQ(x2 - x1 + 1, 10);
    ASSERT_EQ(y2 - y1 + 1, 5);
    Proc->PasteIntoSelection();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(Pixel24(Buffer(), x1 + x, y1 + y), Pixel24(small, x * 3 / 10, y * 2 / 5)) << x << "," << y;
    ExpectUnchangedOutside(x1, y1, x2, y2);
    Proc->Undo();
    std::string why;
    EXPECT_TRUE(SamePixels(Buffer(), Original, &why)) << why;
}

TEST_F(ViewProcTest, PasteIntoSelectionWithoutSelectionReplacesTheImage) {
    TBitmap other;
    Fill24(other, 7, 4, [](int x, int y) { return uint32_t(x * 30 + y); });
    PutOnClipboard(other);
    // With no selection this acts like a plain paste and takes the clipboard image's 7 x 4 size.
    Proc->PasteIntoSelection();
    std::string why;
    EXPECT_TRUE(SamePixels(Buffer(), other, &why)) << why;
}

TEST_F(ViewProcTest, UndoAfterEditingAnImageOnePixelHighDoesNothing) {
    // A one-pixel-high image: clearing fills it, but no undo step is kept.
    Fill24(Buffer(), 20, 1, Coded);
    Proc->ClearImage();
    EXPECT_EQ(Pixel24(Buffer(), 5, 0), 0xFF0000u);
    EXPECT_FALSE(Proc->CanUndo());
    Proc->Undo();
    EXPECT_EQ(Pixel24(Buffer(), 5, 0), 0xFF0000u);
}

TEST_F(ViewProcTest, ClearFillsWithTheViewsBackground) {
    // The component's background is the view's, so the clear below uses blue, 0x0000FF.
    Proc->SetBackground(clBlue); // through to the view
    EXPECT_EQ(View->Background(), clBlue);
    Proc->ClearImage();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(Pixel24(Buffer(), x, y), 0x0000FFu);
}

// Every paste must leave the image and the undo image alone when the
// clipboard holds nothing usable: after a clear, Undo must still bring back
// the image from before the clear.
class UnusableClipboardTest : public ViewProcTest {
protected:
    void ExpectEveryPasteDoesNothing() {
        // The clear makes the image differ from Original and stores Original as the undo image.
        // The final Undo therefore proves that none of the four paste routes replaced it.
        Proc->ClearImage(); // undo image: Original; image: all red
        TBitmap cleared;
        CopyBuffer(Buffer(), cleared);
        std::string why;
        Proc->PasteImageFromClipboard();
        ASSERT_TRUE(SamePixels(Buffer(), cleared, &why)) << "paste: " << why;
        Proc->PasteAtPoint(2, 2);
        ASSERT_TRUE(SamePixels(Buffer(), cleared, &why)) << "paste at a point: " << why;
        Proc->PasteIntoSelection();
        ASSERT_TRUE(SamePixels(Buffer(), cleared, &why)) << "paste without selection: " << why;
        // Only the last paste runs with a selection, 1..6 by 1..6, so both branches of
        // PasteIntoSelection are covered.
        View->Select(1, 1, 6, 6);
        Proc->PasteIntoSelection();
        ASSERT_TRUE(SamePixels(Buffer(), cleared, &why)) << "paste into selection: " << why;
        Proc->Undo();
        ASSERT_TRUE(SamePixels(Buffer(), Original, &why)) << "undo: " << why;
    }
};

TEST_F(UnusableClipboardTest, TextOnly) {
    QGuiApplication::clipboard()->setText(QStringLiteral("just words"));
    // Text alone must not offer a DIB.
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    ExpectEveryPasteDoesNothing();
}

TEST_F(UnusableClipboardTest, EmptyClipboard) {
    QGuiApplication::clipboard()->clear();
    ExpectEveryPasteDoesNothing();
}

// CRC-32 as used by PNG chunks: the reflected polynomial 0xEDB88320, an all-ones start and a final
// inversion.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only for set bits.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Builds a BMP: a 14-byte file header, a 40-byte info header, a colour table and pixel rows, all
// little-endian. Rows are padded to 4 bytes; for example, w = 2 at 24 bits gives (48 + 31) / 32 *
// 4 = 8. Table and pixel bytes are all 0x7f.
QByteArray BmpFile(int w, int h, int bits, uint32_t headerSize = 40) {
    const int row = (w * bits + 31) / 32 * 4;
    const int table = bits <= 8 ? 4 << bits : 0;
    QByteArray f(14 + 40 + table + row * h, '\x7f');
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = char(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, uint32_t(f.size()));
    put32(6, 0);
    put32(10, uint32_t(14 + 40 + table));
    // The header size is written as given, even though 40 bytes always follow, so a test can claim
    // more than is there.
    put32(14, headerSize);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    f[26] = 1;
    f[27] = 0;
    f[28] = char(bits);
    f[29] = 0;
    // Zeroes compression, image size, resolution and colour counts: an uncompressed image with no
    // count of used colours.
    for (int i = 30; i < 54; ++i) f[i] = 0;
    return f;
}

TEST_F(UnusableClipboardTest, MalformedImages) {
    struct Case {
        const char* Name;
        const char* Format;
        QByteArray Data;
    };
    QByteArray png;
    {
        // A real 9 x 9 PNG written by Qt, which the cases below cut short or alter.
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        QImage(9, 9, QImage::Format_RGB32).save(&b, "PNG");
    }
    QByteArray hugePng = png;
    // IHDR width and height at bytes 16..23: 60000 x 60000, with a correct
    // checksum, so only the size can stop it.
    for (int i = 0; i < 2; ++i) {
        hugePng[16 + i * 4] = 0;
        hugePng[17 + i * 4] = 0;
        hugePng[18 + i * 4] = char(0xEA);
        hugePng[19 + i * 4] = char(0x60);
    }
    // The chunk CRC covers the type and data, bytes 12..28: 4 + 13 = 17 bytes. It is stored
    // big-endian right after them, at 29..32.
    const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(hugePng.constData()) + 12, 17);
    for (int i = 0; i < 4; ++i) hugePng[29 + i] = char(crc >> (24 - 8 * i));
    QByteArray lyingHeader = BmpFile(8, 8, 24, 0x7FFFFFF0);
    QByteArray shortBlock = BmpFile(8, 8, 24);
    // An 8 x 8, 24-bit image has 8 rows of 24 bytes; dropping 40 bytes leaves its pixels short.
    shortBlock.chop(40);
    QByteArray huge = BmpFile(4, 4, 24);
    // Width and height at 18 and 22, little-endian, claim 60000 while only 4 x 4 pixels follow.
    for (int at : {18, 22}) {
        huge[at] = char(0x60);
        huge[at + 1] = char(0xEA);
        huge[at + 2] = 0;
        huge[at + 3] = 0;
    }
    QByteArray badBits = BmpFile(8, 8, 24);
    // 7 is not a bit count that BMP defines.
    badBits[28] = 7;
    const Case cases[] = {
        {"header size beyond the data", "image/bmp", lyingHeader},
        {"pixels cut short", "image/bmp", shortBlock},
        {"60000 x 60000 claimed", "image/bmp", huge},
        {"unknown bit count", "image/bmp", badBits},
        {"no DIB header at all", "image/bmp", QByteArray("BM\0\0", 4)},
        {"PNG cut short", "image/png", png.left(png.size() / 2)},
        {"PNG claiming 60000 x 60000", "image/png", hugePng},
        {"not a JPEG", "image/jpeg", QByteArray(300, '\xff')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from a fresh view and a fresh Original, and ends with TearDown, so one
        // case's undo state cannot carry into the next.
        SetUp();
        // setMimeData takes ownership of the object, so it is not deleted here.
        auto* mime = new QMimeData;
        mime->setData(QString::fromLatin1(c.Format), c.Data);
        QGuiApplication::clipboard()->setMimeData(mime);
        ExpectEveryPasteDoesNothing();
        TearDown();
    }
}

// Images other programs put there, in the formats they use.
TEST_F(ViewProcTest, ImagesOfOtherProgramsPasteWithTheirPixels) {
    QImage source(17, 9, QImage::Format_RGB32);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x) source.setPixel(x, y, qRgb(x * 15, y * 28, 200 - x * 5));
    struct Case {
        const char* Format;
        const char* Codec;
        int Tolerance;
    };
    // PNG and BMP must match exactly; JPEG is lossy, so each channel may be off by up to 24.
    for (const Case& c : {Case{"image/png", "PNG", 0}, Case{"image/bmp", "BMP", 0}, Case{"image/jpeg", "JPEG", 24}}) {
        SCOPED_TRACE(c.Format);
        QByteArray data;
        QBuffer b(&data);
        b.open(QIODevice::WriteOnly);
        ASSERT_TRUE(source.save(&b, c.Codec, 95));
        auto* mime = new QMimeData;
        mime->setData(QString::fromLatin1(c.Format), data);
        // Text is offered alongside, and the image must still be the one taken.
        mime->setText(QStringLiteral("and some text"));
        QGuiApplication::clipboard()->setMimeData(mime);
        Proc->PasteImageFromClipboard();
        ASSERT_EQ(Buffer().PixelFormat(), pf24bit);
        ASSERT_EQ(Buffer().Width(), 17);
        ASSERT_EQ(Buffer().Height(), 9);
        int worst = 0;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 17; ++x) {
                const uint32_t got = Pixel24(Buffer(), x, y);
                const QRgb want = source.pixel(x, y);
                // worst is the largest absolute difference in any channel, with the paste's red in
                // the high byte.
                worst = std::max({worst, std::abs(int(got >> 16) - qRed(want)),
                                  std::abs(int(got >> 8 & 0xFF) - qGreen(want)), std::abs(int(got & 0xFF) - qBlue(want))});
            }
        EXPECT_LE(worst, c.Tolerance);
    }
}

TEST_F(ViewProcTest, TransparentPixelsPasteAsWhite) {
    QImage source(4, 2, QImage::Format_ARGB32);
    source.fill(Qt::transparent);
    source.setPixel(1, 0, qRgba(10, 20, 30, 255));
    auto* mime = new QMimeData;
    mime->setImageData(source);
    QGuiApplication::clipboard()->setMimeData(mime);
    Proc->PasteImageFromClipboard();
    ASSERT_EQ(Buffer().Width(), 4);
    // Fully transparent pixels become white, while the opaque pixel (10, 20, 30) keeps its colour,
    // 0x0A141E.
    EXPECT_EQ(Pixel24(Buffer(), 0, 0), 0xFFFFFFu);
    EXPECT_EQ(Pixel24(Buffer(), 1, 0), 0x0A141Eu);
}

TEST_F(ViewProcTest, BmpWithAGapBeforeItsPixelsOrRowsTopDownReads) {
    // 2 x 2, 24-bit: a 16-byte gap after the header, then rows top-down.
    QByteArray f = BmpFile(2, 2, 24);
    // 16 zero bytes are inserted after the headers, and the pixel offset at byte 10 is moved to 70
    // to skip them.
    f.insert(54, QByteArray(16, '\0'));
    f[10] = char(54 + 16);
    const int32_t minus2 = -2;
    // A negative height means the rows are stored top-down.
    std::memcpy(f.data() + 22, &minus2, 4);
    // Each row is two pixels of blue, green and red bytes plus 2 bytes of padding. The first pixel
    // is therefore 0x030201, and pixel (1, 1), bytes 10..12, is 0x0C0B0A.
    const uint8_t rows[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    std::memcpy(f.data() + 70, rows, 16);
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("image/bmp"), f);
    QGuiApplication::clipboard()->setMimeData(mime);
    Proc->PasteImageFromClipboard();
    ASSERT_EQ(Buffer().Width(), 2);
    ASSERT_EQ(Buffer().Height(), 2);
    EXPECT_EQ(Pixel24(Buffer(), 0, 0), 0x030201u);
    EXPECT_EQ(Pixel24(Buffer(), 1, 1), 0x0C0B0Au);
}

// What other programs get from a copy: a BMP file and a PNG of the same image.
TEST_F(ViewProcTest, CopyOffersBmpAndPngWithTheSamePixels) {
    for (bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "1-bit" : "24-bit");
        // The first pass copies the 24-bit Coded image, and the second a 21 x 6 1-bit one.
        if (mono) Fill1(Buffer(), 21, 6, [](int x, int y) { return (x + 2 * y) % 5 < 2; });
        Proc->CopyImageToClipboard();
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(mime, nullptr);
        EXPECT_TRUE(mime->formats().contains(QStringLiteral("image/png")));
        EXPECT_TRUE(mime->formats().contains(QStringLiteral("image/bmp")));
        for (const char* format : {"image/png", "image/bmp"}) {
            SCOPED_TRACE(format);
            // Each offered format is decoded by Qt independently of the component.
            const QImage image = QImage::fromData(mime->data(QString::fromLatin1(format)));
            ASSERT_EQ(image.width(), Buffer().Width());
            ASSERT_EQ(image.height(), Buffer().Height());
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    // A 1-bit pixel must read white when its bit is set and black otherwise.
                    const uint32_t want = mono ? (testutil::Bit(Buffer(), x, y) ? 0xFFFFFFu : 0u) : Pixel24(Buffer(), x, y);
                    ASSERT_EQ(image.pixel(x, y) & 0xFFFFFF, want) << x << "," << y;
                }
        }
    }
}

TEST_F(ViewProcTest, ForgetsTheViewWhenItGoesAway) {
    // Destroying the view must clear the component's pointer to it and to its bitmap.
    View.reset();
    EXPECT_EQ(Proc->AttachedImageView(), nullptr);
    EXPECT_EQ(Proc->Bitmap(), nullptr);
    // With nothing attached, clear and paste have no effect; the test passes only if these calls
    // return.
    Proc->ClearImage(); // nothing to work on: nothing happens
    Proc->PasteImageFromClipboard();
}

} // namespace
