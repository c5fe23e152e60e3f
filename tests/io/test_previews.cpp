// The parameters preview dialog, driven as a user drives it: pages, the
// working values, rendering into the result view (off the GUI thread), the
// lock, "<<", the views following each other, the palette window, the
// Italian texts, and ShowParamsPreview's copy in and copy back.
#include "QtTestSupport.h"
#include "TestUtil.h"

#include "formats/IOParamsFields.h"
#include "image/BufferOps.h"
#include "image/ImageUtils.h"
#include "image/PaletteDialog.h"
#include "io/gui/IOPreviews.h"
#include "io/LzwCoders.h"
#include "io/gui/SaveSettings.h"
#include "platform/Exceptions.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using testutil::Fill24;
using testutil::SamePixels;

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("test_previews"));

// Sizes read the same on every machine.
void UseEnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

// Smooth colour with some detail, so that every format and setting changes it.
void Photo(TBitmap& b, int w, int h) {
    Fill24(b, w, h, [](int x, int y) {
        const uint32_t r = uint32_t(x * 255 / 97) & 0xFF, g = uint32_t(y * 255 / 61) & 0xFF;
        const uint32_t bl = uint32_t((x * 7 + y * 13) % 256);
        return r << 16 | g << 8 | bl;
    });
}

struct TRef {
    std::unique_ptr<TBitmap> Bitmap = std::make_unique<TBitmap>();
    const TBitmap& Image() const { return *Bitmap; }
    int64_t Size = -1;
};
// What a render with these settings gives, made without the dialog.
TRef Reference(TPreviewPage page, const TIOPreviewsValues& v, const TBitmap& source) {
    TImageIO io;
    io.StreamHeaders = false;
    TBitmap copy;
    CopyBuffer(source, copy);
    TRef ref;
    RenderPreview(io, page, v, copy, *ref.Bitmap, ref.Size);
    return ref;
}

// A size as the dialog shows it in an English locale.
QString Bytes(int64_t n) {
    QString text = QLocale(QLocale::English).toString(qlonglong(n)) + QStringLiteral(" bytes");
    if (n >= 1024) text += QStringLiteral(" (%1)").arg(QLocale(QLocale::English).formattedDataSize(n, 1, QLocale::DataSizeIecFormat));
    return text;
}

class PreviewsTest : public ::testing::Test {
protected:
    void SetUp() override { UseEnglishLocale(); }
    void TearDown() override { Dialog.reset(); }

    // Opens the dialog as ShowParamsPreview does, on an image made in code,
    // and waits for the first render.
    void Open(TPreviewPages pages, int w = 97, int h = 61, const TIOPreviewsValues& values = {}) {
        Dialog = std::make_unique<TfIOPreviews>();
        Dialog->OnRenderError = [this](const std::string& text) { Errors.push_back(text); };
        Dialog->Values = values;
        Dialog->Pages = pages;
        InstallCoders(Dialog->Values);
        Photo(*Dialog->ImageBox1->Bitmap(), w, h);
        CopyBuffer(*Dialog->ImageBox1->Bitmap(), Original);
        Dialog->ImageBox1->Update();
        Dialog->show();
        Settle();
    }
    static void InstallCoders(TIOPreviewsValues& v) {
        TIOParamsVals p;
        InstallLzwCoders(p);
        v.GifLzwDecoder = p.GifLzwDecoder;
        v.GifLzwEncoder = p.GifLzwEncoder;
        v.TiffLzwDecoder = p.TiffLzwDecoder;
    }
    void Settle() {
        ASSERT_TRUE(Dialog->WaitForRenders(20000));
        QApplication::processEvents();
    }
    const TBitmap& Result() { return *Dialog->ImageBox2->Bitmap(); }
    const TBitmap& Source() { return *Dialog->ImageBox1->Bitmap(); }
    QString Compressed(TPreviewPage p) { return Dialog->CompressedSize[p]->text(); }

    void ExpectResultIs(TPreviewPage page, const TIOPreviewsValues& v, const TBitmap& from) {
        const TRef ref = Reference(page, v, from);
        std::string why;
        EXPECT_TRUE(SamePixels(Result(), ref.Image(), &why)) << why;
        EXPECT_EQ(Compressed(page), Bytes(ref.Size));
    }

    std::unique_ptr<TfIOPreviews> Dialog;
    TBitmap Original;
    std::vector<std::string> Errors;
};

// ---- pages and activation -----------------------------------------------------------

TEST_F(PreviewsTest, BmpPageOnlyShowsItAndRendersTheRecordsDepth) {
    TIOPreviewsValues v;
    v.BmpColors = 2; // "256"
    v.BmpCompression = 1;
    Open(pgBmp, 97, 61, v);

    for (int i = 0; i < PreviewPageCount; ++i) EXPECT_EQ(Dialog->PageControl1->isTabVisible(i), i == ppBmp) << i;
    EXPECT_EQ(Dialog->ActivePage(), ppBmp);
    EXPECT_EQ(Dialog->ComboBox7->currentIndex(), 2);
    EXPECT_EQ(Dialog->ComboBox6->currentText(), QStringLiteral("RLE"));
    ExpectResultIs(ppBmp, Dialog->Values, Original);
    EXPECT_EQ(Dialog->OriginalSize[ppBmp]->text(), Bytes(int64_t(RowBytes(97, 24)) * 61));
    // The result really went through an 8-bit BMP: it is not the source any more.
    EXPECT_FALSE(SamePixels(Result(), Original));
    EXPECT_TRUE(Errors.empty());
}

TEST_F(PreviewsTest, AllPagesShowWithJpegActive) {
    Open(pgAll);
    for (int i = 0; i < PreviewPageCount; ++i) EXPECT_TRUE(Dialog->PageControl1->isTabVisible(i)) << i;
    EXPECT_EQ(Dialog->ActivePage(), ppJpeg);
    EXPECT_EQ(Dialog->PageControl1->tabText(ppPcx), QStringLiteral("PCX"));
    ExpectResultIs(ppJpeg, Dialog->Values, Original);
    // Changing the page renders that page's format.
    Dialog->PageControl1->setCurrentIndex(ppPcx);
    Settle();
    ExpectResultIs(ppPcx, Dialog->Values, Original);
}

TEST_F(PreviewsTest, EveryPageRendersItsFormat) {
    Open(pgAll);
    for (TPreviewPage page : {ppTiff, ppGif, ppBmp, ppPcx, ppJpeg}) {
        SCOPED_TRACE(page);
        Dialog->PageControl1->setCurrentIndex(page);
        Settle();
        ExpectResultIs(page, Dialog->Values, Original);
    }
    EXPECT_TRUE(Errors.empty());
}

TEST_F(PreviewsTest, LockUpHoldsTheResultUntilPreview) {
    Open(pgJpeg);
    ASSERT_FALSE(Dialog->SpeedButton1->isChecked());
    ASSERT_TRUE(Dialog->Button3->isEnabled());
    TBitmap before;
    CopyBuffer(Result(), before);
    const QString sizeBefore = Compressed(ppJpeg);

    Dialog->TrackBar13->setValue(10);
    EXPECT_EQ(Dialog->Edit22->text(), QStringLiteral("10"));
    EXPECT_EQ(Dialog->Values.JpegQuality, 10);
    EXPECT_FALSE(Dialog->Rendering());
    Settle();
    EXPECT_TRUE(SamePixels(Result(), before));
    EXPECT_EQ(Compressed(ppJpeg), sizeBefore);

    Dialog->Button3->click();
    Settle();
    EXPECT_FALSE(SamePixels(Result(), before));
    ExpectResultIs(ppJpeg, Dialog->Values, Original);

    // Down, every change renders at once and Preview is not needed.
    Dialog->SpeedButton1->click();
    EXPECT_FALSE(Dialog->Button3->isEnabled());
    Dialog->CheckBox1->click();
    Settle();
    EXPECT_TRUE(Dialog->Values.JpegGrayScale);
    ExpectResultIs(ppJpeg, Dialog->Values, Original);
}

TEST_F(PreviewsTest, QualityTextThatIsNoNumberCountsAsFifty) {
    TIOPreviewsValues v;
    v.JpegQuality = 75;
    Open(pgJpeg, 40, 30, v);
    ASSERT_EQ(Dialog->TrackBar13->value(), 75);
    Dialog->Edit22->setText(QStringLiteral("abc"));
    EXPECT_EQ(Dialog->Values.JpegQuality, 50);
    EXPECT_EQ(Dialog->TrackBar13->value(), 50);
    // The user's text is not overwritten while it is being typed.
    EXPECT_EQ(Dialog->Edit22->text(), QStringLiteral("abc"));
    // A number beyond the track bar's range is kept within it.
    Dialog->Edit22->setText(QStringLiteral("150"));
    EXPECT_EQ(Dialog->Values.JpegQuality, 100);
}

TEST_F(PreviewsTest, CopyResultToSourceTwiceDegradesTwice) {
    TIOPreviewsValues v;
    v.JpegQuality = 10;
    Open(pgJpeg, 97, 61, v);

    const TRef once = Reference(ppJpeg, v, Original);
    const TRef twice = Reference(ppJpeg, v, once.Image());
    ASSERT_FALSE(SamePixels(once.Image(), twice.Image())) << "the fixture must keep degrading";

    Dialog->Button6->click();
    Settle();
    EXPECT_TRUE(SamePixels(Source(), once.Image()));
    ExpectResultIs(ppJpeg, v, once.Image());
    // Two quick presses both count.
    CopyBuffer(Original, *Dialog->ImageBox1->Bitmap());
    Dialog->Button6->click();
    Dialog->Button6->click();
    Settle();
    EXPECT_TRUE(SamePixels(Source(), twice.Image()));
    ExpectResultIs(ppJpeg, v, twice.Image());
}

TEST_F(PreviewsTest, ResultViewFollowsTheSourceViewsZoomAndScroll) {
    Open(pgJpeg, 400, 300);
    TImageView& src = *Dialog->ImageBox1;
    TImageView& res = *Dialog->ImageBox2;
    EXPECT_EQ(res.Zoom(), src.Zoom()) << "after the first render";
    const int fitted = src.Zoom();
    // A left click with the mouse zooms the source in at that point.
    const QPointF p(60, 40);
    QMouseEvent press(QEvent::MouseButtonPress, p, src.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, p, src.mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&src, &press);
    QApplication::sendEvent(&src, &release);
    ASSERT_GT(src.Zoom(), fitted);
    EXPECT_EQ(res.Zoom(), src.Zoom());
    EXPECT_EQ(res.ViewX(), src.ViewX());
    EXPECT_EQ(res.ViewY(), src.ViewY());
    // Following the view renders nothing anew.
    EXPECT_FALSE(Dialog->Rendering());
    src.SetZoom(200);
    src.SetViewXY(30, 20);
    ASSERT_EQ(src.ViewX(), 30);
    EXPECT_EQ(res.Zoom(), 200);
    EXPECT_EQ(res.ViewX(), 30);
    EXPECT_EQ(res.ViewY(), 20);
}

TEST_F(PreviewsTest, SixteenMillion32BitPreviewsAs24Bit) {
    Open(pgBmp);
    Dialog->SpeedButton1->click(); // render on every change
    Dialog->ComboBox7->setCurrentIndex(4);
    Settle();
    TBitmap as24;
    CopyBuffer(Result(), as24);
    const QString size24 = Compressed(ppBmp);
    Dialog->ComboBox7->setCurrentIndex(5);
    Settle();
    EXPECT_EQ(Dialog->Values.BmpColors, 5);
    EXPECT_EQ(Compressed(ppBmp), size24);
    EXPECT_EQ(Compressed(ppBmp), Bytes(54 + int64_t(RowBytes(97, 24)) * 61));
    EXPECT_TRUE(SamePixels(Result(), as24));
    EXPECT_TRUE(SamePixels(Result(), Original));
}

TEST_F(PreviewsTest, ItalianTexts) {
    Dialog = std::make_unique<TfIOPreviews>();
    Dialog->SetLanguage(msItalian);
    EXPECT_EQ(Dialog->windowTitle(), QStringLiteral("Anteprima parametri"));
    EXPECT_EQ(Dialog->Label1->text(), QStringLiteral("Originale:"));
    EXPECT_EQ(Dialog->Button2->text(), QStringLiteral("Annulla"));
    EXPECT_EQ(Dialog->Button3->text(), QStringLiteral("&Anteprima"));
    EXPECT_EQ(Dialog->SpeedButton1->toolTip(), QStringLiteral("Blocca anteprima"));
    EXPECT_EQ(Dialog->Label23->text(), QStringLiteral("&Qualità:"));
    EXPECT_EQ(Dialog->GroupBox1->title(), QStringLiteral(" Informazioni documento sorgente "));
    EXPECT_EQ(Dialog->CompressedSizeLabel[ppGif]->text(), QStringLiteral("Dim. compressa:"));
    EXPECT_EQ(Dialog->CancelText(), QStringLiteral("&Annulla"));
    // Tabs, "OK" and "1/100 s" stay.
    const char* tabs[] = {"JPEG", "TIFF", "GIF", "BMP", "PCX"};
    for (int i = 0; i < PreviewPageCount; ++i) EXPECT_EQ(Dialog->PageControl1->tabText(i), QString::fromLatin1(tabs[i]));
    EXPECT_EQ(Dialog->Button1->text(), QStringLiteral("OK"));
    EXPECT_EQ(Dialog->Label36->text(), QStringLiteral("1/100 s"));

    TfIOPreviews english;
    english.SetLanguage(msEnglish);
    EXPECT_EQ(english.windowTitle(), QStringLiteral("Parameters preview"));
    EXPECT_EQ(english.CancelText(), QStringLiteral("&Cancel"));
}

// Sizes are read as people read them: grouped digits in the way of the
// locale (English where the locale is C) and the binary unit they come to.
TEST(SizeText, GroupsDigitsTheLocalesWayAndAddsTheUnit) {
    struct TCase {
        QLocale Locale;
        int64_t Bytes;
        const char* Text;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), 104383200, "104,383,200 bytes (99.5 MiB)"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 1536, "1,536 bytes (1.5 KiB)"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 1023, "1,023 bytes"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 0, "0 bytes"},
        {QLocale(QLocale::Italian, QLocale::Italy), 104383200, "104.383.200 bytes (99,5 MiB)"},
        {QLocale(QLocale::German, QLocale::Germany), 3221225472, "3.221.225.472 bytes (3,0 GiB)"},
        {QLocale::c(), 104383200, "104,383,200 bytes (99.5 MiB)"},
    };
    UseEnglishLocale();
    for (const TCase& c : cases) {
        QLocale::setDefault(c.Locale);
        EXPECT_EQ(SizeText(c.Bytes).toStdString(), c.Text) << c.Locale.name().toStdString();
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// The sizes of a page scanned at 600 dpi, the longest the dialog shows, are
// read in full on every page and in both languages: nothing clips them and
// nothing lies over them.
TEST_F(PreviewsTest, SizesOfA600DpiPageFitTheirPlace) {
    Open(pgBmp, 4960, 7015);
    ASSERT_EQ(Dialog->OriginalSize[ppBmp]->text(), QStringLiteral("104,383,200 bytes (99.5 MiB)"));
    ASSERT_EQ(Compressed(ppBmp), QStringLiteral("104,383,254 bytes (99.5 MiB)"));
    const QRect page = Dialog->PageControl1->currentWidget()->rect();
    ASSERT_GT(page.height(), 0);
    // What a label's text covers of its page.
    auto inked = [](const QLabel* l) {
        return QRect(l->geometry().topLeft(), QSize(l->fontMetrics().horizontalAdvance(l->text()), l->fontMetrics().height()));
    };
    for (TMsgLanguage language : {msEnglish, msItalian}) {
        Dialog->SetLanguage(language);
        QWidget* sheets[] = {Dialog->TabSheet1, Dialog->TabSheet2, Dialog->TabSheet3, Dialog->TabSheet4, Dialog->TabSheet5};
        for (int i = 0; i < PreviewPageCount; ++i) {
            SCOPED_TRACE(testing::Message() << "language " << language << ", page " << i);
            // Values of the page shown go to every page.
            Dialog->CompressedSize[i]->setText(Compressed(ppBmp));
            QLabel* labels[] = {Dialog->OriginalSizeLabel[i], Dialog->OriginalSize[i], Dialog->CompressedSizeLabel[i],
                                Dialog->CompressedSize[i]};
            for (QLabel* l : labels) {
                EXPECT_LE(inked(l).width(), l->width()) << l->text().toStdString();
                EXPECT_TRUE(page.contains(l->geometry())) << l->text().toStdString();
                for (QLabel* other : labels) {
                    if (other == l) continue;
                    EXPECT_FALSE(inked(l).intersects(inked(other))) << l->text().toStdString();
                }
                for (QWidget* w : sheets[i]->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                    if (std::find(std::begin(labels), std::end(labels), w) != std::end(labels)) continue;
                    EXPECT_FALSE(inked(l).intersects(w->geometry()))
                        << l->text().toStdString() << " under " << w->metaObject()->className();
                }
            }
        }
    }
}

TEST_F(PreviewsTest, ChangesThatRenderNothingDoNotRender) {
    Open(pgAll);
    Dialog->SpeedButton1->click();
    Settle();
    Dialog->PageControl1->setCurrentIndex(ppTiff);
    Settle();
    Dialog->Edit4->setText(QStringLiteral("Invoice"));
    Dialog->Edit7->setText(QStringLiteral("x"));
    EXPECT_FALSE(Dialog->Rendering());
    EXPECT_EQ(Dialog->Values.TiffDocumentName, "Invoice");
    EXPECT_EQ(Dialog->Values.TiffPageNumber, 0);
    Dialog->PageControl1->setCurrentIndex(ppGif);
    Settle();
    Dialog->Edit12->setText(QStringLiteral("25"));
    Dialog->CheckBox4->click();
    EXPECT_FALSE(Dialog->Rendering());
    EXPECT_EQ(Dialog->Values.GifDelayTime, 25);
    EXPECT_TRUE(Dialog->Values.GifTransparent);
    EXPECT_TRUE(Dialog->Panel3->isEnabled());
    // The colour count does render.
    Dialog->ComboBox5->setCurrentIndex(3);
    EXPECT_TRUE(Dialog->Rendering());
    Settle();
    EXPECT_EQ(Dialog->Values.GifBitsPerPixel, 4);
    ExpectResultIs(ppGif, Dialog->Values, Original);
}

// ---- rendering off the GUI thread ----------------------------------------------------

TEST_F(PreviewsTest, QuickChangesDuringALargeRenderShowTheLastOnesResult) {
    Open(pgJpeg, 1600, 1200);
    Dialog->SpeedButton1->click();
    Settle();
    // The busy cursor shows while a render runs, and goes with the last.
    Dialog->TrackBar13->setValue(20);
    EXPECT_TRUE(Dialog->Rendering());
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
    QApplication::processEvents();
    Dialog->TrackBar13->setValue(40);
    QApplication::processEvents();
    Dialog->TrackBar13->setValue(90);
    Settle();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ExpectResultIs(ppJpeg, Dialog->Values, Original);
    EXPECT_EQ(Dialog->Values.JpegQuality, 90);
    EXPECT_FALSE(SamePixels(Result(), Reference(ppJpeg, [] {
                                          TIOPreviewsValues q;
                                          q.JpegQuality = 20;
                                          return q;
                                      }(), Original).Image()));
}

TEST_F(PreviewsTest, TheDialogAnswersWhileALargePageRenders) {
    Open(pgJpeg, 2400, 1800);
    Dialog->Button3->click();
    ASSERT_TRUE(Dialog->Rendering());
    // Events are handled while the worker encodes: the quality moves at once.
    QApplication::processEvents();
    Dialog->TrackBar13->setValue(33);
    EXPECT_EQ(Dialog->Edit22->text(), QStringLiteral("33"));
    // Closing in the middle of a render is safe.
    Dialog->Button3->click();
    Dialog->reject();
    Dialog.reset();
    QApplication::processEvents();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Waiting for a render sleeps until the worker reports: the GUI thread
// wakes a handful of times, not at every millisecond of a long render. From
// a posted call too, where the event loop holds back other posted calls.
TEST_F(PreviewsTest, WaitingForARenderSleepsUntilTheWorkerReports) {
    for (const bool fromPostedCall : {false, true}) {
        SCOPED_TRACE(fromPostedCall ? "from a posted call" : "directly");
        Open(pgJpeg, 2400, 1800);
        Dialog->Button3->click();
        ASSERT_TRUE(Dialog->Rendering());
        // A limit shorter than the render ends the wait with the render
        // still going.
        EXPECT_FALSE(Dialog->WaitForRenders(1));
        ASSERT_TRUE(Dialog->Rendering());
        int awake = 0;
        const QMetaObject::Connection counting = QObject::connect(
            QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++awake; });
        QElapsedTimer clock;
        bool done = false, waited = false;
        auto wait = [&] {
            clock.start();
            done = Dialog->WaitForRenders(20000);
            waited = true;
        };
        if (fromPostedCall) {
            QMetaObject::invokeMethod(qApp, wait, Qt::QueuedConnection);
            while (!waited) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        } else {
            wait();
        }
        const qint64 took = clock.elapsed();
        QObject::disconnect(counting);
        EXPECT_TRUE(done);
        EXPECT_FALSE(Dialog->Rendering());
        // A wait that polls wakes about once a millisecond; this one wakes
        // for the worker's news and the few events of the dialog itself.
        EXPECT_LT(awake, 5 + took / 20) << took << " ms";
        ExpectResultIs(ppJpeg, Dialog->Values, Original);
    }
}

TEST_F(PreviewsTest, AFailedRenderReportsItsTextAndKeepsTheViews) {
    Open(pgAll);
    TBitmap before;
    CopyBuffer(Result(), before);
    // No LZW coder installed: the GIF save cannot run.
    Dialog->Values.GifLzwEncoder = nullptr;
    Dialog->PageControl1->setCurrentIndex(ppGif);
    Settle();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "LZW compressor not found");
    EXPECT_TRUE(SamePixels(Result(), before));
    EXPECT_TRUE(Dialog->isVisible());
}

// ---- the palette window ---------------------------------------------------------------

class PaletteWindowTest : public PreviewsTest {
protected:
    // Clicks Panel, lets Steps drive the palette window that opens, and
    // fails when none opened.
    void PickWith(TColorPanel* panel, std::function<void(TPaletteDialog&)> steps) {
        bool opened = false;
        QTimer::singleShot(0, [&] {
            auto* palette = qobject_cast<TPaletteDialog*>(QApplication::activeModalWidget());
            if (!palette) return;
            opened = true;
            steps(*palette);
            if (palette->isVisible()) palette->reject();
        });
        const QPointF p(3, 3);
        QMouseEvent press(QEvent::MouseButtonPress, p, panel->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, p, panel->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &press);
        QApplication::sendEvent(panel, &release);
        EXPECT_TRUE(opened);
    }
};

TEST_F(PaletteWindowTest, PickingAColourSetsThePanelAndTheWorkingValue) {
    Open(pgAll);
    Dialog->PageControl1->setCurrentIndex(ppGif);
    Dialog->ComboBox5->setCurrentIndex(3); // 16 colours
    Dialog->Button3->click();
    Settle();
    const TColorTriple* palette = Dialog->PreviewIO().IOParams().Palette();
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(Dialog->PreviewIO().IOParams().PaletteCount(), 16);
    const TColorTriple chosen = palette[9];

    int shown = -1;
    QString cancelText;
    PickWith(Dialog->Panel4, [&](TPaletteDialog& window) {
        cancelText = window.CancelButton()->text();
        // 16 cells: the mouse right of the 16th finds none.
        const QPoint outside = TPaletteDialog::CellRect(20).center();
        QMouseEvent move0(QEvent::MouseMove, outside, window.mapToGlobal(outside), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &move0);
        shown = window.Selected();
        const QPoint c = TPaletteDialog::CellRect(9).center();
        QMouseEvent move(QEvent::MouseMove, c, window.mapToGlobal(c), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QMouseEvent up(QEvent::MouseButtonRelease, c, window.mapToGlobal(c), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &move);
        QApplication::sendEvent(&window, &up);
    });
    EXPECT_EQ(shown, -1);
    EXPECT_EQ(cancelText, QStringLiteral("&Cancel"));
    EXPECT_EQ(Dialog->Panel4->Color(), TripleToColor(chosen));
    EXPECT_EQ(Dialog->Values.GifBackground, chosen);
}

TEST_F(PaletteWindowTest, EscapeChoosesNothingAndTheDialogCarriesOnWhereItWas) {
    Open(pgAll);
    Dialog->PageControl1->setCurrentIndex(ppGif);
    Settle();
    Dialog->SpeedButton1->click();
    Dialog->CheckBox4->click(); // transparency on: Panel3 can be clicked
    Settle();
    Dialog->Panel3->SetColor(0x00FF00);
    const TColor before = Dialog->Panel3->Color();
    PickWith(Dialog->Panel3, [](TPaletteDialog& window) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&window, &esc);
        EXPECT_FALSE(window.isVisible());
    });
    EXPECT_EQ(Dialog->Panel3->Color(), before);
    EXPECT_EQ(Dialog->Values.GifTranspColor, ColorToTriple(before));
    // Coming back to the dialog keeps the page, the lock and what was set.
    Dialog->activateWindow();
    QApplication::processEvents();
    EXPECT_EQ(Dialog->ActivePage(), ppGif);
    EXPECT_TRUE(Dialog->SpeedButton1->isChecked());
    EXPECT_TRUE(Dialog->CheckBox4->isChecked());
    EXPECT_TRUE(Dialog->Panel3->isEnabled());
    // And it still works: a change renders the GIF page.
    Dialog->ComboBox5->setCurrentIndex(1);
    Settle();
    ExpectResultIs(ppGif, Dialog->Values, Original);
}

// ---- ShowParamsPreview ------------------------------------------------------------------

class ShowParamsPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseEnglishLocale();
        IO.SetAttachedBitmap(&Image);
        Photo(Image, 97, 61);
        InstallLzwCoders(IO.IOParams());
    }
    // Opens the dialog on Pages and lets Steps drive it; gives the result.
    bool Show(TPreviewPages pages, std::function<void(TfIOPreviews&)> steps) {
        bool opened = false;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<TfIOPreviews*>(QApplication::activeModalWidget());
            if (!d) return;
            opened = true;
            d->OnRenderError = [](const std::string& text) { ADD_FAILURE() << text; };
            EXPECT_TRUE(d->WaitForRenders(20000));
            steps(*d);
            if (d->isVisible()) d->reject();
        });
        const bool ok = IO.ShowParamsPreview(pages);
        EXPECT_TRUE(opened);
        return ok;
    }
    TBitmap Image;
    TImageIO IO;
    // OK remembers the settings: here, not in the user's.
    testutil::ScopedConfigHome Config;
    std::string SettingsFile() const { return Config.Dir().File("pagora/save-settings.json"); }
};

TEST_F(ShowParamsPreviewTest, CancelLeavesTheRecordAsItWas) {
    IO.IOParams().JpegQuality = 80;
    const int bits = IO.IOParams().BitsPerSample;
    const bool ok = Show(pgJpeg, [](TfIOPreviews& d) {
        EXPECT_EQ(d.TrackBar13->value(), 80);
        d.TrackBar13->setValue(15);
        d.CheckBox3->click();
        d.Button2->click();
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(IO.IOParams().JpegQuality, 80);
    EXPECT_FALSE(IO.IOParams().JpegProgressive);
    EXPECT_EQ(IO.IOParams().BitsPerSample, bits);
}

TEST_F(ShowParamsPreviewTest, OkCopiesBackTheActivePageOnly) {
    TIOParamsVals& p = IO.IOParams();
    p.SamplesPerPixel = 3;
    p.BitsPerSample = 8;
    const bool ok = Show(pgAll, [](TfIOPreviews& d) {
        // A record of 3 samples of 8 bits opens as "16M" on both pages.
        EXPECT_EQ(d.ComboBox7->currentIndex(), 4);
        EXPECT_EQ(d.ComboBox9->currentIndex(), 3);
        d.TrackBar13->setValue(12); // JPEG: not the active page at OK
        d.PageControl1->setCurrentIndex(ppGif);
        d.ComboBox5->setCurrentIndex(4); // 32 colours
        d.CheckBox5->click();
        d.Edit12->setText(QStringLiteral("40"));
        d.Button1->click();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(p.BitsPerSample, 5);
    EXPECT_TRUE(p.GifInterlaced);
    EXPECT_EQ(p.GifDelayTime, 40);
    EXPECT_EQ(p.JpegQuality, 50);
    EXPECT_EQ(p.SamplesPerPixel, 3);
}

// What a page shows beyond what its render takes comes back too: the TIFF
// document's description and place, the JPEG DCT method; the record's LZW
// coders stay.
TEST_F(ShowParamsPreviewTest, OkCopiesBackWhatThePageShowsBeyondTheRender) {
    TIOParamsVals& p = IO.IOParams();
    const TTiffLzwDecodeProc tiffDecoder = p.TiffLzwDecoder;
    const TGifLzwEncodeProc gifEncoder = p.GifLzwEncoder;
    ASSERT_NE(tiffDecoder, nullptr);
    ASSERT_NE(gifEncoder, nullptr);
    ASSERT_TRUE(Show(pgTiff, [](TfIOPreviews& d) {
        d.Edit4->setText(QStringLiteral("Survey"));
        d.Edit5->setText(QStringLiteral("North field"));
        d.Edit6->setText(QStringLiteral("Sheet"));
        d.Edit7->setText(QStringLiteral("2"));
        d.Edit8->setText(QStringLiteral("5"));
        d.Edit2->setText(QStringLiteral("3"));
        d.Edit3->setText(QStringLiteral("4"));
        d.Button1->click();
    }));
    EXPECT_EQ(p.TiffDocumentName, "Survey");
    EXPECT_EQ(p.TiffImageDescription, "North field");
    EXPECT_EQ(p.TiffPageName, "Sheet");
    EXPECT_EQ(p.TiffPageNumber, 2);
    EXPECT_EQ(p.TiffPageCount, 5);
    EXPECT_EQ(p.TiffXPos, 3);
    EXPECT_EQ(p.TiffYPos, 4);
    EXPECT_EQ(p.TiffLzwDecoder, tiffDecoder);

    ASSERT_TRUE(Show(pgJpeg, [](TfIOPreviews& d) {
        d.ComboBox1->setCurrentIndex(2);
        d.Button1->click();
    }));
    EXPECT_EQ(p.JpegDCTMethod, 2);

    ASSERT_TRUE(Show(pgGif, [](TfIOPreviews& d) {
        d.Edit10->setText(QStringLiteral("7"));
        d.Button1->click();
    }));
    EXPECT_EQ(p.GifXPos, 7);
    EXPECT_EQ(p.GifLzwEncoder, gifEncoder);
}

// The size the dialog shows is the size of the file that the save then writes.
TEST_F(ShowParamsPreviewTest, ShownSizeIsTheSavedFilesSize) {
    testutil::TempDir dir;
    struct TCase {
        TPreviewPages Pages;
        TPreviewPage Page;
        std::function<void(TfIOPreviews&)> Set;
        std::function<void(const std::string&)> Save;
    };
    const TCase cases[] = {
        {pgBmp, ppBmp, [](TfIOPreviews& d) { d.ComboBox6->setCurrentIndex(1), d.ComboBox7->setCurrentIndex(2); },
         [&](const std::string& f) { IO.SaveBmpFile(f); }},
        {pgBmp, ppBmp, [](TfIOPreviews& d) { d.ComboBox7->setCurrentIndex(3); },
         [&](const std::string& f) { IO.SaveBmpFile(f); }},
        {pgJpeg, ppJpeg, [](TfIOPreviews& d) { d.TrackBar13->setValue(35), d.CheckBox2->click(); },
         [&](const std::string& f) { IO.SaveJpegFile(f); }},
        {pgJpeg, ppJpeg, [](TfIOPreviews& d) { d.CheckBox1->click(), d.CheckBox3->click(); },
         [&](const std::string& f) { IO.SaveJpegFile(f); }},
        {pgPcx, ppPcx, [](TfIOPreviews& d) { d.ComboBox9->setCurrentIndex(1); },
         [&](const std::string& f) { IO.SavePcxFile(f); }},
        {pgPcx, ppPcx, [](TfIOPreviews& d) { d.ComboBox8->setCurrentIndex(0); },
         [&](const std::string& f) { IO.SavePcxFile(f); }},
    };
    // A record read from an OS/2 bitmap writes OS/2 headers: the preview must too.
    IO.IOParams().BmpVersion = 2;
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(n);
        QString shown;
        const bool ok = Show(c.Pages, [&](TfIOPreviews& d) {
            c.Set(d);
            d.Button3->click();
            EXPECT_TRUE(d.WaitForRenders(20000));
            shown = d.CompressedSize[c.Page]->text();
            d.Button1->click();
        });
        ASSERT_TRUE(ok);
        const std::string file = dir.File("out" + std::to_string(n++));
        c.Save(file);
        EXPECT_EQ(shown, Bytes(int64_t(std::filesystem::file_size(file))));
    }
}

// The compression chosen on the TIFF page is the one the saved file has, and
// the size the page shows is that file's size: black text on white chosen at
// one bit is written in the fax codings, any image with LZW or PackBits.
TEST_F(ShowParamsPreviewTest, TiffPagesCompressionIsTheSavedFilesCompression) {
    testutil::TempDir dir;
    auto ink = [](int x, int y) { return (x / 9 + y / 7) % 4 == 0 && y % 7 < 5; };
    Fill24(Image, 203, 61, [&](int x, int y) { return ink(x, y) ? 0u : 0xFFFFFFu; });
    struct TCase {
        int Compression;
        int Depth; // ComboBox4: 0 one bit, 4 three samples of 8 bits
        const char* Scheme;
    };
    const TCase cases[] = {{tcG4Fax, 0, "CCITT Group 4"},
                           {tcG3Fax1D, 0, "CCITT Group 3"},
                           {tcG3Fax2D, 0, "CCITT Group 3"},
                           {tcLZW, 0, "LZW"},
                           {tcLZW, 4, "LZW"},
                           {tcPackBits, 4, "PackBits"}};
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(n);
        QString shown;
        ASSERT_TRUE(Show(pgTiff, [&](TfIOPreviews& d) {
            d.ComboBox4->setCurrentIndex(c.Depth);
            d.ComboBox2->setCurrentIndex(c.Compression);
            d.Button3->click();
            EXPECT_TRUE(d.WaitForRenders(20000));
            shown = d.CompressedSize[ppTiff]->text();
            d.Button1->click();
        }));
        EXPECT_EQ(IO.IOParams().TiffCompression, c.Compression);
        const std::string file = dir.File("out" + std::to_string(n++) + ".tif");
        IO.SaveTiffFile(file);
        EXPECT_EQ(shown, Bytes(int64_t(std::filesystem::file_size(file))));
        std::string report;
        EXPECT_EQ(testutil::Run("tiffinfo " + testutil::Quote(file) + " 2>&1", &report), 0) << report;
        EXPECT_NE(report.find(std::string("Compression Scheme: ") + c.Scheme), std::string::npos) << report;
        EXPECT_NE(report.find(c.Depth == 0 ? "Bits/Sample: 1" : "Bits/Sample: 8"), std::string::npos) << report;

        TBitmap back;
        TImageIO reader;
        reader.SetAttachedBitmap(&back);
        InstallLzwCoders(reader.IOParams());
        TFileStream in(file, fmOpenRead);
        reader.StreamHeaders = false;
        reader.LoadTiffStream(in);
        ASSERT_EQ(back.Width(), 203);
        ASSERT_EQ(back.Height(), 61);
        for (int y = 0; y < 61; ++y)
            for (int x = 0; x < 203; ++x) {
                if (c.Depth == 0) ASSERT_EQ(testutil::Bit(back, x, y), !ink(x, y)) << x << "," << y;
                else ASSERT_EQ(testutil::Pixel24(back, x, y), ink(x, y) ? 0u : 0xFFFFFFu) << x << "," << y;
            }
    }
}

// The bits per pixel an item of a colours list names by the colours it
// offers: "B/W" two, "256", "16M" 2^24 (the BMP writer has no 32-bit form,
// so "16M (32bit)" is 24 bits as well).
int NamedBitsPerPixel(const std::string& Text) {
    if (Text == "B/W") return 1;
    uint64_t colours = std::strtoull(Text.c_str(), nullptr, 10);
    if (Text.find('M') != std::string::npos) colours <<= 20;
    int bits = 0;
    while ((uint64_t(1) << bits) < colours) ++bits;
    return bits;
}

// A depth as bits per pixel: three samples of 5 bits fill 16.
int DepthBitsPerPixel(int32_t BitsPerSample, int32_t SamplesPerPixel) {
    return BitsPerSample == 5 && SamplesPerPixel == 3 ? 16 : BitsPerSample * SamplesPerPixel;
}

// For every item of every colours list: the list shows the page's choices,
// OK gives the record the depth of as many colours as the item names, the
// preview renders with that depth (its size is the saved file's), and the
// dialog opens on that item again for the record (on the first of two that
// name the same colours).
TEST_F(ShowParamsPreviewTest, EveryColoursItemIsTheDepthRenderedAndSaved) {
    testutil::TempDir dir;
    struct TPageCase {
        TPreviewPages Pages;
        TPreviewPage Page;
        std::function<QComboBox*(TfIOPreviews&)> List;
        std::function<void(const std::string&)> Save;
    };
    const TPageCase pages[] = {
        {pgTiff, ppTiff, [](TfIOPreviews& d) { return d.ComboBox4; }, [&](const std::string& f) { IO.SaveTiffFile(f); }},
        {pgGif, ppGif, [](TfIOPreviews& d) { return d.ComboBox5; }, [&](const std::string& f) { IO.SaveGifFile(f); }},
        {pgBmp, ppBmp, [](TfIOPreviews& d) { return d.ComboBox7; }, [&](const std::string& f) { IO.SaveBmpFile(f); }},
        {pgPcx, ppPcx, [](TfIOPreviews& d) { return d.ComboBox9; }, [&](const std::string& f) { IO.SavePcxFile(f); }},
    };
    int n = 0;
    for (const TPageCase& page : pages) {
        const TColorsChoices choices = ColorsChoices(page.Page);
        ASSERT_FALSE(choices.empty()) << page.Page;
        for (int item = 0; item < int(choices.size()); ++item) {
            const std::string text = choices[size_t(item)].Text;
            SCOPED_TRACE(std::to_string(page.Page) + " " + text);
            QString shown;
            ASSERT_TRUE(Show(page.Pages, [&](TfIOPreviews& d) {
                QComboBox* list = page.List(d);
                ASSERT_EQ(list->count(), int(choices.size()));
                for (int i = 0; i < list->count(); ++i) EXPECT_EQ(list->itemText(i).toStdString(), choices[size_t(i)].Text);
                list->setCurrentIndex(item);
                d.Button3->click();
                EXPECT_TRUE(d.WaitForRenders(20000));
                shown = d.CompressedSize[page.Page]->text();
                d.Button1->click();
            }));
            const TIOParamsVals& p = IO.IOParams();
            EXPECT_EQ(p.BitsPerSample, choices[size_t(item)].BitsPerSample);
            // The GIF page sets the palette's bits only.
            const int32_t samples = page.Page == ppGif ? 1 : p.SamplesPerPixel;
            EXPECT_EQ(samples, choices[size_t(item)].SamplesPerPixel);
            EXPECT_EQ(DepthBitsPerPixel(p.BitsPerSample, samples), NamedBitsPerPixel(text));

            const std::string file = dir.File("out" + std::to_string(n++));
            page.Save(file);
            EXPECT_EQ(shown, Bytes(int64_t(std::filesystem::file_size(file))));

            // Reopened on the record, the list shows the first item that
            // names as many colours.
            int first = 0;
            while (NamedBitsPerPixel(choices[size_t(first)].Text) != NamedBitsPerPixel(text)) ++first;
            int reopened = -2;
            EXPECT_FALSE(Show(page.Pages, [&](TfIOPreviews& d) { reopened = page.List(d)->currentIndex(); }));
            EXPECT_EQ(reopened, first);
        }
    }
}

// What a user confirms holds in the next run: OK writes what the page set, a
// cancel writes nothing, and an OK on another page keeps the first page's.
TEST_F(ShowParamsPreviewTest, OkRemembersThePagesSettingsForTheNextRun) {
    EXPECT_FALSE(Show(pgJpeg, [](TfIOPreviews& d) {
        d.TrackBar13->setValue(30);
        d.Button2->click();
    }));
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    ASSERT_TRUE(Show(pgJpeg, [](TfIOPreviews& d) {
        d.TrackBar13->setValue(85);
        d.CheckBox3->click();
        d.Button1->click();
    }));
    ASSERT_TRUE(Show(pgBmp, [](TfIOPreviews& d) {
        d.ComboBox6->setCurrentIndex(1);
        d.ComboBox7->setCurrentIndex(2);
        d.Button1->click();
    }));

    TIOParamsVals next; // the next run's record, fresh
    ASSERT_EQ(next.JpegQuality, 50);
    EXPECT_EQ(LoadSaveSettings(next), 9);
    EXPECT_EQ(next.JpegQuality, 85);
    EXPECT_TRUE(next.JpegProgressive);
    EXPECT_EQ(next.BmpCompression, 1);
    EXPECT_EQ(next.BitsPerSample, 8);
    EXPECT_EQ(next.SamplesPerPixel, 1);
    EXPECT_EQ(next.PcxCompression, 1) << "no page set it: the default";

    // The next dialog opens with them.
    TBitmap image;
    Photo(image, 40, 30);
    TImageIO nextIO;
    nextIO.SetAttachedBitmap(&image);
    LoadSaveSettings(nextIO.IOParams());
    int shownQuality = -1;
    QTimer::singleShot(0, [&] {
        if (auto* d = qobject_cast<TfIOPreviews*>(QApplication::activeModalWidget())) {
            EXPECT_TRUE(d->WaitForRenders(20000));
            shownQuality = d->TrackBar13->value();
            d->reject();
        }
    });
    nextIO.ShowParamsPreview(pgJpeg);
    EXPECT_EQ(shownQuality, 85);
}

// Every field a page's OK writes is read back by the next run, and only
// those: a record whose every remembered field differs from the defaults,
// stored from one page, gives a fresh record that page's fields and no other.
TEST_F(ShowParamsPreviewTest, EachPageRemembersAllItsFieldsAndNoOthers) {
    TIOParamsVals set;
    set.JpegQuality = 77, set.JpegColorSpace = 1, set.JpegDCTMethod = 2, set.JpegOptimalHuffman = true;
    set.JpegSmoothing = 12, set.JpegProgressive = true;
    set.BmpCompression = 1, set.PcxCompression = 0;
    set.BitsPerSample = 4, set.SamplesPerPixel = 1;
    set.TiffCompression = tcPackBits, set.TiffPhotometric = tpBlackIsZero, set.TiffImageIndex = 3;
    set.TiffXPos = -5, set.TiffYPos = 6, set.TiffDocumentName = "Doc", set.TiffImageDescription = "Desc";
    set.TiffPageName = "Page", set.TiffPageNumber = 2, set.TiffPageCount = 9;
    set.GifImageIndex = 4, set.GifXPos = 7, set.GifYPos = -8, set.GifDelayTime = 25, set.GifTransparent = true;
    set.GifTranspColor = {1, 2, 3}, set.GifInterlaced = true, set.GifBackground = {4, 5, 6};

    // The fields each page stores, by the record's own names, compared as
    // the text they read as.
    using TGroup = std::vector<const char*>;
    const TGroup groups[] = {
        {"JpegQuality", "JpegColorSpace", "JpegDCTMethod", "JpegOptimalHuffman", "JpegSmoothing", "JpegProgressive"},
        {"BitsPerSample", "SamplesPerPixel"},
        {"TiffCompression", "TiffPhotometric", "TiffImageIndex", "TiffXPos", "TiffYPos", "TiffDocumentName",
         "TiffImageDescription", "TiffPageName", "TiffPageNumber", "TiffPageCount"},
        {"GifImageIndex", "GifXPos", "GifYPos", "GifDelayTime", "GifTransparent", "GifTranspColor", "GifInterlaced",
         "GifBackground"},
        {"BmpCompression"},
        {"PcxCompression"},
    };
    auto same = [](const TGroup& group, const TIOParamsVals& a, const TIOParamsVals& b) {
        for (const char* name : group) {
            const TIOParamsField* field = FindIOParamsField(name);
            ASSERT_NE(field, nullptr) << name;
            EXPECT_EQ(field->Get(a), field->Get(b)) << name;
        }
    };
    enum { cJpeg, cDepth, cTiff, cGif, cBmp, cPcx };
    struct TCase {
        TPreviewPage Page;
        int Fields;
        std::vector<int> Taken;
    } cases[] = {
        {ppJpeg, 6, {cJpeg}},
        {ppTiff, 12, {cTiff, cDepth}},
        {ppGif, 10, {cGif, cDepth}},
        {ppBmp, 3, {cBmp, cDepth}},
        {ppPcx, 3, {cPcx, cDepth}},
    };
    const TIOParamsVals fresh;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Page);
        std::filesystem::remove_all(Config.Dir().File("pagora"));
        ASSERT_TRUE(StoreSaveSettings(c.Page, set));
        TIOParamsVals read;
        EXPECT_EQ(LoadSaveSettings(read), c.Fields);
        // The page's fields are the stored record's; the rest the fresh record's.
        for (int i = 0; i < int(std::size(groups)); ++i) {
            const bool taken = std::find(c.Taken.begin(), c.Taken.end(), i) != c.Taken.end();
            same(groups[i], read, taken ? set : fresh);
        }
    }
}

// A missing, unreadable or damaged file, or a value out of its field's range,
// leaves the record's own values; what is good in the file is still taken.
TEST_F(ShowParamsPreviewTest, AMissingOrDamagedSettingsFileMeansDefaults) {
    const std::string file = SettingsFile();
    auto write = [&](const std::string& text) {
        std::filesystem::create_directories(Config.Dir().File("pagora"));
        std::ofstream(file, std::ios::binary) << text;
    };
    struct TCase {
        const char* Name;
        std::function<void()> Make;
        int Taken;
        int32_t Quality;
    } cases[] = {
        {"missing", [] {}, 0, 50},
        {"cut short", [&] { write("{\"JpegQuality\": 85"); }, 0, 50},
        {"not an object", [&] { write("[85]"); }, 0, 50},
        {"binary", [&] { write(std::string("\x89PNG\0\xff\xfe", 8)); }, 0, 50},
        {"out of range", [&] { write("{\"JpegQuality\": 250}"); }, 0, 50},
        {"a fraction", [&] { write("{\"JpegQuality\": 85.5}"); }, 0, 50},
        {"a text", [&] { write("{\"JpegQuality\": \"85\"}"); }, 0, 50},
        {"partly good", [&] { write("{\"JpegQuality\": 85, \"BmpCompression\": 9, \"SamplesPerPixel\": 1}"); }, 1, 85},
        {"depth no page writes", [&] { write("{\"BitsPerSample\": 3, \"SamplesPerPixel\": 3}"); }, 0, 50},
        {"a folder", [&] { std::filesystem::create_directories(file); }, 0, 50},
        {"a pipe", [&] {
             std::filesystem::create_directories(Config.Dir().File("pagora"));
             ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
         }, 0, 50},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Config.Dir().File("pagora"));
        c.Make();
        TIOParamsVals p;
        EXPECT_EQ(LoadSaveSettings(p), c.Taken);
        EXPECT_EQ(p.JpegQuality, c.Quality);
        EXPECT_EQ(p.BmpCompression, 0);
        EXPECT_EQ(p.BitsPerSample, 8);
        EXPECT_EQ(p.SamplesPerPixel, 3);
    }
}

// The file is replaced in one step, never rewritten in place; through a link
// the regular file it names is replaced and the link stays; a link to a pipe,
// a device or a folder is left alone.
TEST_F(ShowParamsPreviewTest, SettingsAreReplacedWholeAndOnlyWhereAFileIs) {
    const std::string file = SettingsFile();
    TIOParamsVals& p = IO.IOParams();
    auto quality = [] {
        TIOParamsVals read;
        LoadSaveSettings(read);
        return read.JpegQuality;
    };
    p.JpegQuality = 70;
    ASSERT_TRUE(StoreSaveSettings(ppJpeg, p)) << "the folder is made";
    EXPECT_EQ(quality(), 70);
    struct stat before {}, after {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    p.JpegQuality = 71;
    ASSERT_TRUE(StoreSaveSettings(ppJpeg, p));
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "rewritten in place";
    EXPECT_EQ(quality(), 71);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Config.Dir().File("pagora"))) ++files;
    EXPECT_EQ(files, 1) << "a temporary file was left";

    const std::string elsewhere = Config.Dir().File("elsewhere.json");
    std::filesystem::rename(file, elsewhere);
    ASSERT_EQ(symlink(elsewhere.c_str(), file.c_str()), 0);
    p.JpegQuality = 72;
    ASSERT_TRUE(StoreSaveSettings(ppJpeg, p));
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(quality(), 72);
    std::filesystem::remove(file);
    std::filesystem::rename(elsewhere, file);
    EXPECT_EQ(quality(), 72) << "the file the link named was not the one written";

    const std::string pipe = Config.Dir().File("pipe"), folder = Config.Dir().File("folder");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    for (const std::string& to : {pipe, std::string("/dev/null"), folder}) {
        SCOPED_TRACE(to);
        std::filesystem::remove(file);
        ASSERT_EQ(symlink(to.c_str(), file.c_str()), 0);
        p.JpegQuality = 73;
        EXPECT_FALSE(StoreSaveSettings(ppJpeg, p));
        EXPECT_TRUE(std::filesystem::is_symlink(file));
        EXPECT_EQ(std::filesystem::read_symlink(file), to);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The dialog shows the component's image itself, not a copy of it (a page
// at 600 dpi is a hundred megabytes); "<<" then degrades the dialog's source
// only, never the image the dialog was opened on.
TEST_F(ShowParamsPreviewTest, TheSourceViewShowsTheImageItselfAndLeavesItAlone) {
    TBitmap before;
    CopyBuffer(Image, before);
    ASSERT_TRUE(Show(pgJpeg, [&](TfIOPreviews& d) {
        EXPECT_EQ(d.ImageBox1->Bitmap()->RowBlock(), Image.RowBlock());
        d.TrackBar13->setValue(5);
        d.Button6->click();
        EXPECT_TRUE(d.WaitForRenders(20000));
        EXPECT_NE(d.ImageBox1->Bitmap()->RowBlock(), Image.RowBlock());
        EXPECT_FALSE(SamePixels(*d.ImageBox1->Bitmap(), before));
        d.Button1->click();
    }));
    EXPECT_TRUE(SamePixels(Image, before));
}

TEST_F(ShowParamsPreviewTest, NothingAttachedShowsNothing) {
    TImageIO bare;
    EXPECT_FALSE(bare.ShowParamsPreview(pgAll));
}

} // namespace
