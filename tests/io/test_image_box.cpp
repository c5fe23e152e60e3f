// The image component: a view whose processing and IO components work on its
// one buffer, with the properties and operations it passes on to them.

#include "QtTestSupport.h"
#include "TestUtil.h"
#include "image/BufferOps.h"
#include "io/gui/ImageBox.h"
#include "platform/qt/Clipboard.h"

#include <QApplication>
#include <QClipboard>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testutil::Fill1;
using testutil::Fill24;
using testutil::Pixel24;

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("test_image_box"));

uint32_t Coded(int x, int y) { return uint32_t(x) << 12 | uint32_t(y) | 0x800000; }

class BoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        QGuiApplication::clipboard()->clear();
        Box = std::make_unique<TImageBox>();
    }
    std::unique_ptr<TImageBox> Box;
};

TEST_F(BoxTest, BothComponentsWorkOnTheViewsBuffer) {
    EXPECT_EQ(Box->ImageProc()->Bitmap(), Box->Bitmap());
    EXPECT_EQ(Box->ImageIO()->Bitmap(), Box->Bitmap());
    EXPECT_EQ(Box->ImageProc()->AttachedImageView(), Box.get());
    EXPECT_TRUE(Box->AutoUndo());
    EXPECT_TRUE(Box->StreamHeaders());
    EXPECT_EQ(&Box->IOParams(), &Box->ImageIO()->IOParams());
    // The buffer the view made: 105 x 105, 24-bit.
    EXPECT_EQ(Box->Bitmap()->Width(), 105);
    EXPECT_EQ(Box->Bitmap()->PixelFormat(), pf24bit);
}

TEST_F(BoxTest, NColorsAlwaysGivesTwentyFourBits) {
    EXPECT_EQ(Box->NColors(), nc8bit);
    Fill1(*Box->Bitmap(), 9, 4, [](int x, int) { return x % 2 == 0; });
    Box->SetNColors(nc8bit);
    EXPECT_EQ(Box->NColors(), nc24bit);
    EXPECT_EQ(Box->Bitmap()->PixelFormat(), pf24bit);
    EXPECT_EQ(Pixel24(*Box->Bitmap(), 0, 0), 0xFFFFFFu);
    EXPECT_EQ(Pixel24(*Box->Bitmap(), 1, 0), 0u);
}

TEST_F(BoxTest, OnProgressReachesBothComponents) {
    std::vector<int> reports;
    std::vector<TObject*> senders;
    Box->SetOnProgress([&](TObject* Sender, int32_t per) {
        reports.push_back(per);
        senders.push_back(Sender);
    });
    ASSERT_TRUE(Box->OnProgress());
    ASSERT_TRUE(Box->ImageProc()->OnProgress);
    Box->ImageProc()->OnProgress(Box->ImageProc(), 7);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(senders[0], Box->ImageProc());

    // A save through the IO component reports through the same handler.
    Fill24(*Box->Bitmap(), 64, 64, Coded);
    testutil::TempDir dir;
    Box->SaveBmpFile(dir.File("a.bmp"));
    EXPECT_GT(reports.size(), 1u);
    EXPECT_EQ(senders.back(), Box->ImageIO());
    EXPECT_GT(reports.back(), 50);
}

TEST_F(BoxTest, LanguageFontAndPreviewOptionsGoWhereTheyBelong) {
    Box->SetMsgLanguage(msItalian);
    EXPECT_EQ(Box->ImageProc()->MsgLanguage, msItalian);
    EXPECT_EQ(Box->ImageIO()->MsgLanguage, msItalian);
    TFont font;
    font.Name = "Serif";
    font.Height = -15;
    font.Style = fsBold;
    Box->SetPreviewFont(font);
    EXPECT_EQ(Box->PreviewFont(), font);
    EXPECT_EQ(Box->ImageProc()->PreviewFont, font);
    EXPECT_NE(&Box->ImageProc()->PreviewFont, &Box->PreviewFont()); // each keeps its own
    Box->SetProcPreviewsParams(1u << prppDefaultLockPreview);
    EXPECT_EQ(Box->ImageProc()->PreviewsParams, 1u << prppDefaultLockPreview);
    EXPECT_EQ(Box->ImageIO()->PreviewsParams, 0u);
    Box->SetIOPreviewsParams(1u << ioppDefaultLockPreview);
    EXPECT_EQ(Box->IOPreviewsParams(), 1u << ioppDefaultLockPreview);
    Box->SetAutoUndo(false);
    EXPECT_FALSE(Box->ImageProc()->AutoUndo);
}

// PasteAtPoint takes client coordinates: at zoom 200 the client point (x, y)
// is bitmap pixel (x / 2, y / 2), halves rounded to even.
TEST_F(BoxTest, PasteAtPointConvertsClientToBitmapCoordinates) {
    struct Case {
        int Zoom, X, Y, WantX, WantY;
    };
    const Case cases[] = {{100, 5, 3, 5, 3}, {200, 5, 7, 2, 4}, {200, 6, 2, 3, 1}, {200, 9, 11, 4, 6}};
    TBitmap dot;
    Fill24(dot, 1, 1, [](int, int) { return 0x123456u; });
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(CF_DIB, BufferToDib(dot, 0, 0, 0, 0));
    CloseClipboard();
    Box->resize(80, 80);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.Zoom << " at " << c.X << "," << c.Y);
        Fill24(*Box->Bitmap(), 30, 30, [](int, int) { return 0xFFFFFFu; });
        Box->Update();
        Box->SetZoom(c.Zoom);
        Box->PasteAtPoint(c.X, c.Y);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x)
                ASSERT_EQ(Pixel24(*Box->Bitmap(), x, y), x == c.WantX && y == c.WantY ? 0x123456u : 0xFFFFFFu)
                    << x << "," << y;
    }
}

TEST_F(BoxTest, AssignParamsTakesBoxesAndIOComponentsOnly) {
    Box->IOParams().JpegQuality = 33;
    TImageBox other;
    other.IOParams().JpegQuality = 77;
    TImageIO io;
    io.IOParams().JpegQuality = 88;
    TComponent unrelated;
    TImageProc proc;

    Box->AssignParams(&unrelated);
    Box->AssignParams(&proc);
    Box->AssignParams(nullptr);
    EXPECT_EQ(Box->IOParams().JpegQuality, 33);
    Box->AssignParams(&other);
    EXPECT_EQ(Box->IOParams().JpegQuality, 77);
    Box->AssignParams(&io);
    EXPECT_EQ(Box->IOParams().JpegQuality, 88);
}

TEST_F(BoxTest, AssignCopiesParametersThenImage) {
    TImageBox other;
    other.IOParams().JpegQuality = 12;
    Fill24(*other.Bitmap(), 11, 6, Coded);
    other.SetBackground(clBlue);
    Box->Assign(&other);
    EXPECT_EQ(Box->IOParams().JpegQuality, 12);
    std::string why;
    EXPECT_TRUE(testutil::SamePixels(*Box->Bitmap(), *other.Bitmap(), &why)) << why;
    EXPECT_EQ(Box->Background(), clBlue);
    // The buffer is changed in place, so the components still hold it.
    EXPECT_EQ(Box->ImageProc()->Bitmap(), Box->Bitmap());
}

TEST_F(BoxTest, EditingRefreshesTheView) {
    int changes = 0;
    Box->OnImageChange = [&](TObject* Sender) {
        EXPECT_EQ(Sender, static_cast<TObject*>(Box.get()));
        ++changes;
    };
    Fill24(*Box->Bitmap(), 40, 20, Coded);
    Box->ClearImage();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Pixel24(*Box->Bitmap(), 3, 3), 0u); // black background
    Box->Undo();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Pixel24(*Box->Bitmap(), 3, 3), Coded(3, 3));
    Box->CopyImageToClipboard();
    Box->ClearImage();
    Box->PasteImageFromClipboard();
    EXPECT_EQ(Pixel24(*Box->Bitmap(), 3, 3), Coded(3, 3));
    EXPECT_EQ(changes, 4);
}

} // namespace

// An IO component detached from its view forgets the view's buffer as the
// processing component does: the view may go away without telling it, and an
// operation afterwards must find no buffer rather than the freed one.
TEST_F(BoxTest, DetachingTheViewForgetsItsBuffer) {
    TImageIO io;
    auto view = std::make_unique<TImageView>();
    io.SetAttachedImageView(view.get());
    ASSERT_EQ(io.Bitmap(), view->Bitmap());
    io.SetAttachedImageView(nullptr);
    EXPECT_EQ(io.Bitmap(), nullptr);
    view.reset();
    TMemoryStream stream;
    io.SaveBmpStream(stream);
    EXPECT_EQ(stream.Size(), 0);

    // A bitmap attached by itself stays until it is replaced.
    TBitmap own;
    io.SetAttachedBitmap(&own);
    io.SetAttachedImageView(nullptr);
    EXPECT_EQ(io.Bitmap(), &own);
}
