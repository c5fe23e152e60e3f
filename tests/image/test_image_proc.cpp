// The processing component: undo, clearing, and copy, cut and paste through
// the clipboard (the application's own clipboard here; the X11 one in the
// interoperation tests).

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

#include <memory>

using testutil::Fill1;
using testutil::Fill24;
using testutil::Pixel24;
using testutil::SamePixels;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "test_image_proc";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

uint32_t Coded(int x, int y) { return uint32_t(x) << 12 | uint32_t(y) | 0x800000; }

// The clipboard's DIB as a buffer; false when it holds none.
bool ClipboardImage(TBitmap& out) {
    if (!OpenClipboard(nullptr)) return false;
    HGLOBAL dib = GetClipboardData(CF_DIB);
    const bool got = dib && DibToBuffer(dib, out) != 0;
    CloseClipboard();
    return got;
}

// Puts a buffer on the clipboard the way the component does.
void PutOnClipboard(const TBitmap& b) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(CF_DIB, BufferToDib(b, 0, 0, b.Width() - 1, b.Height() - 1));
    CloseClipboard();
}

class ProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        QGuiApplication::clipboard()->clear();
        Picture = std::make_unique<TImage>();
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

} // namespace
