// The main window driven as a person drives it, offscreen: its controls at
// start, the preview with zoom, fit and the selection's context menu, the
// workflows with the scripted scanner, the save dialog, failures and printing.

#include "AppTestSupport.h"
#include "ScanTestSupport.h"
#include "ScriptedImage.h"
#include "app/Pictures.h"
#include "app/Printing.h"
#include "app/abouts.h"
#include "app/MainWindow.h"
#include "io/gui/ImageBox.h"
#include "io/gui/IOPreviews.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

using apptest::Answers;
using testutil::Quote;
using testutil::Run;

namespace {

uint32_t Pixel(TImageBox* Box, int X, int Y) { return testutil::Pixel24(*Box->Bitmap(), X, Y); }

// A white 24-bit image of W x H in the window's image component.
void WhiteImage(Thaupt& W, int Width, int Height) {
    testutil::Fill24(*W.ImageBox1->Bitmap(), Width, Height, [](int, int) { return 0xFFFFFFu; });
    W.ImageBox1->Update();
}

// ImageMagick's "FORMAT WIDTH HEIGHT" of a file.
std::string Identify(const std::string& File) {
    std::string out;
    if (Run("identify -format '%m %w %h' " + Quote(File) + " 2>&1", &out) != 0) return "unreadable: " + out;
    return out;
}

// The clipboard's image as another program would paste it: Qt's own image,
// or the PNG or BMP the program published.
QImage ClipboardImage() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data) return QImage();
    if (data->hasImage()) return qvariant_cast<QImage>(data->imageData());
    for (const char* type : {"image/png", "image/bmp"})
        if (data->hasFormat(type)) return QImage::fromData(data->data(type));
    return QImage();
}

int PdfPages(const std::string& File, bool* Landscape = nullptr) {
    std::string out;
    if (Run("pdfinfo " + Quote(File) + " 2>&1", &out) != 0) return -1;
    std::smatch m;
    if (Landscape && std::regex_search(out, m, std::regex("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")))
        *Landscape = std::stod(m[1]) > std::stod(m[2]);
    return std::regex_search(out, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : 0;
}

// Waits until the answers are used up (or a while has passed).
void WaitFor(const Answers& A, int Ms = 5000) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return A.Left() == 0; }, Ms)) << A.Left() << " dialogs did not come";
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        W = std::make_unique<Thaupt>();
        W->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
    }
    void TearDown() override { W.reset(); }

    void ShowPreview() {
        if (!W->bild->isChecked()) W->bild->click();
    }

    std::unique_ptr<Thaupt> W;
    testutil::TempDir Dir;
    // The save settings confirmed here are remembered here.
    testutil::ScopedConfigHome Config;
};

} // namespace

TEST_F(MainWindow, StartsWithEveryControlInPlaceAndThePreviewOff) {
    EXPECT_EQ(W->size(), QSize(654, 415));
    EXPECT_EQ(W->minimumSize(), W->maximumSize()); // not resizable
    EXPECT_TRUE(W->windowTitle().startsWith("Pagora 1.2"));

    struct Place {
        QWidget* Control;
        QRect Geometry;
        bool Visible;
    } places[] = {
        {W->scantofile, {439, 157, 106, 74}, true}, {W->select, {338, 88, 105, 73}, true},
        {W->ende, {539, 158, 105, 73}, true},       {W->Scan_clip, {540, 87, 106, 73}, true},
        {W->drucke, {438, 88, 105, 74}, true},      {W->vorschau, {337, 158, 105, 72}, true},
        {W->about, {448, 248, 153, 22}, true},      {W->Label1, {416, 11, 8, 13}, false},
        {W->neu1, {336, 328, 97, 25}, false},       {W->neu2, {336, 360, 97, 22}, false},
        {W->neu3, {336, 386, 97, 22}, false},       {W->ImageBox1, {8, 8, 313, 393}, false},
        {W->start_druck, {344, 272, 57, 41}, false}, {W->anzahl, {464, 64, 65, 22}, false},
        {W->bild, {432, 40, 113, 17}, true},        {W->Zoom, {424, 8, 113, 33}, false},
        {W->anpassen, {544, 16, 33, 17}, false},    {W->wie, {456, 296, 97, 65}, false},
    };
    for (const Place& p : places) {
        EXPECT_EQ(p.Control->geometry(), p.Geometry) << p.Control->objectName().toStdString();
        EXPECT_EQ(p.Control->isVisible(), p.Visible) << p.Control->objectName().toStdString();
    }
    EXPECT_EQ(W->about->text(), "About this program");
    EXPECT_EQ(W->neu1->text(), "&Copy to Clipboard");
    EXPECT_EQ(W->neu2->text(), "&Save to file");
    EXPECT_EQ(W->neu3->text(), "&Print the image");
    EXPECT_EQ(W->bild->text(), "Preview disabled");
    EXPECT_FALSE(W->bild->isChecked());
    EXPECT_EQ(W->anpassen->text(), "Fit ");
    EXPECT_EQ(W->wie->title(), "How to print");
    EXPECT_EQ(W->wieItemIndex(), 0);
    EXPECT_EQ(W->anzahl->value(), 1);
    EXPECT_EQ(W->anzahl->minimum(), 1);
    EXPECT_EQ(W->anzahl->maximum(), 99999);
    // Hints where the window shows them.
    EXPECT_EQ(W->neu1->toolTip(), "Copy the image to clipboard");
    EXPECT_TRUE(W->neu2->toolTip().isEmpty());
    EXPECT_EQ(W->start_druck->toolTip(), "Print the scan image.");
    EXPECT_EQ(W->anzahl->toolTip(), "How many copy you want");
    EXPECT_EQ(W->Zoom->toolTip(), "Zoom");
    EXPECT_EQ(W->anpassen->toolTip(), "Fit to window");
    // The track bar shows 10 while the view is at 100 until they first meet.
    EXPECT_EQ(W->Zoom->value(), 10);
    EXPECT_EQ(W->ImageBox1->Zoom(), 100);
    // The blank image, and the LZW coders the codecs find only in the record.
    EXPECT_EQ(W->ImageBox1->Bitmap()->Width(), 105);
    EXPECT_EQ(W->ImageBox1->Bitmap()->Height(), 105);
    EXPECT_EQ(W->ImageBox1->Bitmap()->PixelFormat(), pf24bit);
    EXPECT_TRUE(W->ImageBox1->IOParams().GifLzwEncoder);
    EXPECT_TRUE(W->ImageBox1->IOParams().GifLzwDecoder);
    EXPECT_TRUE(W->ImageBox1->IOParams().TiffLzwDecoder);
    // The context menu, top to bottom.
    QStringList items;
    for (QAction* a : W->PopupMenu1->actions()) items << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(items, QStringList({"&Unselect", "-", "Cu&t", "&Copy", "&Paste", "P&aste Rect", "-", "&Undo"}));
}

TEST_F(MainWindow, ScanIntoThePreviewSwitchesThePreviewOnAndTheSwitchTogglesIt) {
    scantest::Scripted s({"image 24 40 30", "action scan"});
    ASSERT_FALSE(W->bild->isChecked());
    W->vorschau->click();
    EXPECT_EQ(W->ImageBox1->Bitmap()->Width(), 40);
    // The scan is seen at once, as if the preview switch had been ticked.
    EXPECT_TRUE(W->bild->isChecked());
    EXPECT_EQ(W->bild->text(), "Preview enabled");
    for (QWidget* c : {(QWidget*)W->ImageBox1, (QWidget*)W->Zoom, (QWidget*)W->Label1, (QWidget*)W->anpassen,
                       (QWidget*)W->neu1, (QWidget*)W->neu2, (QWidget*)W->neu3})
        EXPECT_TRUE(c->isVisible()) << c->objectName().toStdString();
    // A second scan into the preview leaves it on.
    W->vorschau->click();
    EXPECT_TRUE(W->bild->isChecked());
    EXPECT_TRUE(W->ImageBox1->isVisible());
    W->bild->click();
    EXPECT_EQ(W->bild->text(), "Preview disabled");
    for (QWidget* c : {(QWidget*)W->ImageBox1, (QWidget*)W->Zoom, (QWidget*)W->Label1, (QWidget*)W->anpassen,
                       (QWidget*)W->neu1, (QWidget*)W->neu2, (QWidget*)W->neu3})
        EXPECT_FALSE(c->isVisible()) << c->objectName().toStdString();
    W->bild->click();
    EXPECT_TRUE(W->neu1->isVisible() && W->neu2->isVisible() && W->neu3->isVisible());
    // The print controls are the print buttons' business only.
    EXPECT_FALSE(W->start_druck->isVisible());
    // The scan arrived as the scanner sent it.
    EXPECT_EQ(Pixel(W->ImageBox1, 7, 5), scripted::Rgb(7, 5));
}

// The zoom at which the whole of a W x H image shows in the preview.
int FitZoom(const TImageBox* Box, int W, int H) {
    return std::min(int(Box->height() / (H / 100.0)), int(Box->width() / (W / 100.0)));
}

// The whole image lies inside the preview: nothing to scroll.
void ExpectWholeImageShown(const TImageBox* Box) {
    EXPECT_LE(Box->ZoomedW(), Box->ClientWidth());
    EXPECT_LE(Box->ZoomedH(), Box->ClientHeight());
    EXPECT_FALSE(Box->HorzScrollBar()->isVisible());
    EXPECT_FALSE(Box->VertScrollBar()->isVisible());
}

TEST_F(MainWindow, FitShowsAWhole600DpiPageBelowTheTrackBarsLeastZoom) {
    ShowPreview();
    // An A4 page at 600 dpi, 1-bit so that it is small in memory.
    W->ImageBox1->Bitmap()->Allocate(pf1bit, 4961, 7016);
    W->ImageBox1->Update();
    W->Zoom->setValue(50);
    ASSERT_EQ(W->ImageBox1->Zoom(), 50);

    W->anpassen->click();
    const int fitted = FitZoom(W->ImageBox1, 4961, 7016);
    ASSERT_LT(fitted, 10);
    EXPECT_EQ(W->ImageBox1->Zoom(), fitted);
    // The track bar shows its nearest, and standing there did not zoom back.
    EXPECT_EQ(W->Zoom->value(), 10);
    EXPECT_TRUE(W->anpassen->isChecked());
    ExpectWholeImageShown(W->ImageBox1);
    // Unticking keeps the view where it is.
    W->anpassen->click();
    EXPECT_EQ(W->ImageBox1->Zoom(), fitted);
}

TEST_F(MainWindow, FitFollowsEveryNewImageUntilTheUserMovesTheTrackBar) {
    ShowPreview();
    W->anpassen->click();
    ASSERT_TRUE(W->anpassen->isChecked());

    // A new scan is fitted again.
    {
        scantest::Scripted s({"image 24 1000 600", "action scan"});
        W->vorschau->click();
    }
    ASSERT_EQ(W->ImageBox1->Bitmap()->Width(), 1000);
    EXPECT_EQ(W->ImageBox1->Zoom(), FitZoom(W->ImageBox1, 1000, 600));
    EXPECT_EQ(W->Zoom->value(), FitZoom(W->ImageBox1, 1000, 600));
    ExpectWholeImageShown(W->ImageBox1);

    // So is a paste that replaces the image, and the undo that brings the
    // old size back.
    QImage tall(400, 2500, QImage::Format_RGB32);
    tall.fill(QColor(0, 128, 0));
    QApplication::clipboard()->setImage(tall);
    W->Paste1->trigger();
    ASSERT_EQ(W->ImageBox1->Bitmap()->Height(), 2500);
    EXPECT_EQ(W->ImageBox1->Zoom(), FitZoom(W->ImageBox1, 400, 2500));
    EXPECT_EQ(W->Zoom->value(), std::max(10, FitZoom(W->ImageBox1, 400, 2500)));
    ExpectWholeImageShown(W->ImageBox1);
    W->Undo2->trigger();
    ASSERT_EQ(W->ImageBox1->Bitmap()->Width(), 1000);
    EXPECT_EQ(W->ImageBox1->Zoom(), FitZoom(W->ImageBox1, 1000, 600));

    // The user moving the track bar takes the zoom over: Fit is unticked and
    // the next image keeps the zoom the user chose.
    W->Zoom->setFocus();
    const int before = W->Zoom->value();
    QTest::keyClick(W->Zoom, Qt::Key_Right);
    EXPECT_EQ(W->Zoom->value(), before + 10);
    EXPECT_FALSE(W->anpassen->isChecked());
    EXPECT_EQ(W->ImageBox1->Zoom(), before + 10);
    W->Paste1->trigger();
    EXPECT_EQ(W->ImageBox1->Zoom(), before + 10);
}

TEST_F(MainWindow, PasteAfterADragFromBottomRightToTopLeftGoesToWhereTheDragBegan) {
    ShowPreview();
    WhiteImage(*W, 300, 380);
    W->Zoom->setValue(100);
    ASSERT_EQ(W->ImageBox1->Zoom(), 100);
    QImage red(10, 8, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    QApplication::clipboard()->setImage(red);

    QTest::mousePress(W->ImageBox1, Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseMove(W->ImageBox1, QPoint(120, 90));
    QTest::mouseMove(W->ImageBox1, QPoint(50, 40));
    QTest::mouseRelease(W->ImageBox1, Qt::LeftButton, {}, QPoint(50, 40));
    ASSERT_TRUE(W->ImageBox1->HasSelection());
    EXPECT_EQ(W->DownX, 200);
    EXPECT_EQ(W->DownY, 150);

    W->Paste1->trigger();
    EXPECT_EQ(Pixel(W->ImageBox1, 200, 150), 0xFF0000u);
    EXPECT_EQ(Pixel(W->ImageBox1, 209, 157), 0xFF0000u);
    EXPECT_EQ(Pixel(W->ImageBox1, 199, 150), 0xFFFFFFu);
    EXPECT_EQ(Pixel(W->ImageBox1, 210, 158), 0xFFFFFFu);
    EXPECT_EQ(Pixel(W->ImageBox1, 50, 40), 0xFFFFFFu);

    // And undone with Ctrl+Z while the preview has the focus.
    W->ImageBox1->setFocus();
    QTest::keyClick(W->ImageBox1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Pixel(W->ImageBox1, 200, 150), 0xFFFFFFu);
}

TEST_F(MainWindow, EditingCommandsWithoutASelection) {
    ShowPreview();
    testutil::Fill24(*W->ImageBox1->Bitmap(), 30, 20, [](int x, int y) { return uint32_t(x * 8) << 16 | uint32_t(y * 12); });
    W->ImageBox1->Update();
    ASSERT_FALSE(W->ImageBox1->HasSelection());
    QImage blue(6, 6, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    QApplication::clipboard()->setImage(blue);

    // "Paste Rect" needs a rectangle: nothing happens.
    W->PasteRect1->trigger();
    EXPECT_EQ(W->ImageBox1->Bitmap()->Width(), 30);
    EXPECT_EQ(Pixel(W->ImageBox1, 3, 2), uint32_t(24) << 16 | 24u);

    // "Cut" has nothing to cut: neither the menu nor Ctrl+X blanks the image.
    W->Cut1->trigger();
    W->ImageBox1->setFocus();
    QTest::keyClick(W->ImageBox1, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(ClipboardImage().size(), QSize(6, 6));
    EXPECT_EQ(Pixel(W->ImageBox1, 3, 2), uint32_t(24) << 16 | 24u);
    EXPECT_TRUE(W->neu1->isVisible()); // the command refreshed the image buttons

    // "Copy" takes the whole image.
    W->Copy1->trigger();
    const QImage copied = ClipboardImage();
    ASSERT_EQ(copied.size(), QSize(30, 20));
    EXPECT_EQ(copied.pixel(3, 2) & 0xFFFFFF, uint32_t(24) << 16 | 24u);

    // Ctrl+V with the focus on the preview pastes the whole clipboard image.
    QApplication::clipboard()->setImage(blue);
    W->ImageBox1->setFocus();
    QTest::keyClick(W->ImageBox1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(W->ImageBox1->Bitmap()->Width(), 6);
    EXPECT_EQ(Pixel(W->ImageBox1, 3, 2), 0x0000FFu);
}

// "Copy to Clipboard" copies as Ctrl+C does: other programs paste the PNG and
// BMP the clipboard's worker made off the GUI thread, never a Qt image that
// the GUI thread would encode as PNG at each paste.
TEST_F(MainWindow, CopyToClipboardCopiesAsCtrlCDoes) {
    ShowPreview();
    testutil::Fill24(*W->ImageBox1->Bitmap(), 30, 20, [](int x, int y) { return uint32_t(x * 8) << 16 | uint32_t(y * 12); });
    W->ImageBox1->Update();
    W->UpdateImageButtons();
    ASSERT_TRUE(W->neu1->isVisible());
    QApplication::clipboard()->clear();
    W->neu1->click();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), QStringList({"image/png", "image/bmp"}));
    EXPECT_FALSE(data->hasImage());
    const QByteArray bmp = data->data("image/bmp"), png = data->data("image/png");
    const QImage image = QImage::fromData(png, "PNG");
    ASSERT_EQ(image.size(), QSize(30, 20));
    EXPECT_EQ(image.pixel(3, 2) & 0xFFFFFF, uint32_t(24) << 16 | 24u);

    QApplication::clipboard()->clear();
    W->ImageBox1->setFocus();
    QTest::keyClick(W->ImageBox1, Qt::Key_C, Qt::ControlModifier);
    ASSERT_NE(QApplication::clipboard()->mimeData(), nullptr);
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data("image/bmp"), bmp);
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data("image/png"), png);
}

TEST_F(MainWindow, ScanAndSaveWithTheScannerDialogClosedStillSavesTheBlankImage) {
    scantest::Scripted s({"action close"});
    const std::string file = Dir.File("blank.gif");
    Answers answers;
    answers.Then(apptest::SaveAs(file, "GIF (*.gif)"));
    W->scantofile->click();
    EXPECT_EQ(answers.Answered(), 1);
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Unexpected().front();
    EXPECT_EQ(Identify(file), "GIF 105 105");
}

TEST_F(MainWindow, SaveDialogOpensInTheHomeFolderThenInTheLastOneAndNamesByTheFilter) {
    EXPECT_EQ(W->SaveFolder(), QDir::homePath());
    ShowPreview();
    testutil::Fill24(*W->ImageBox1->Bitmap(), 16, 12, [](int x, int y) { return scripted::Rgb(x, y); });
    W->ImageBox1->Update();
    W->UpdateImageButtons();

    QString opened;
    Answers answers;
    answers.Then([&](QWidget* D) {
        opened = qobject_cast<QFileDialog*>(D)->directory().absolutePath();
        // A name without an extension gets the chosen filter's.
        apptest::SaveAs(Dir.File("page"), "TIF (*.tif)")(D);
    });
    W->neu2->click();
    EXPECT_EQ(opened, QDir::homePath());
    EXPECT_EQ(Identify(Dir.File("page.tif")), "TIFF 16 12");
    TBitmap back;
    ASSERT_EQ(testutil::ImageMagickReads(Dir.File("page.tif"), back, Dir), "");
    EXPECT_EQ(testutil::Pixel24(back, 9, 4), scripted::Rgb(9, 4));

    // The next save starts where the last one went.
    answers.Then([&](QWidget* D) {
        opened = qobject_cast<QFileDialog*>(D)->directory().absolutePath();
        qobject_cast<QDialog*>(D)->reject();
    });
    W->neu2->click();
    EXPECT_EQ(opened.toStdString(), QDir(QString::fromStdString(Dir.Path())).absolutePath().toStdString());
}

TEST_F(MainWindow, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
    const std::string file = Dir.File("keep.bmp");
    testutil::WriteFileBytes(file, {'o', 'l', 'd'});
    ShowPreview();
    WhiteImage(*W, 8, 8);

    // "No" returns to the dialog, which the user then cancels.
    std::string asked;
    Answers answers;
    answers.Then(apptest::SaveAs(file, "BMP (*.bmp)"))
        .Then(apptest::Press(QMessageBox::No, &asked))
        .Then(apptest::Reject());
    W->neu2->click();
    WaitFor(answers);
    EXPECT_NE(asked.find("already exists"), std::string::npos) << asked;
    EXPECT_EQ(testutil::ReadFileBytes(file), std::vector<uint8_t>({'o', 'l', 'd'}));

    // "Yes", then the BMP settings cancelled: still nothing is written.
    std::string settings;
    const auto note = [&settings](bool Ok) {
        return [&settings, Ok](QWidget* D) {
            settings = D->metaObject()->className();
            if (Ok) qobject_cast<QDialog*>(D)->accept(); else qobject_cast<QDialog*>(D)->reject();
        };
    };
    answers.Then(apptest::SaveAs(file, "BMP (*.bmp)")).Then(apptest::Press(QMessageBox::Yes)).Then(note(false));
    W->neu2->click();
    WaitFor(answers);
    EXPECT_EQ(settings, "TfIOPreviews");
    EXPECT_EQ(testutil::ReadFileBytes(file), std::vector<uint8_t>({'o', 'l', 'd'}));

    // Confirmed, the file is replaced.
    settings.clear();
    answers.Then(apptest::SaveAs(file, "BMP (*.bmp)")).Then(apptest::Press(QMessageBox::Yes)).Then(note(true));
    W->neu2->click();
    WaitFor(answers);
    EXPECT_EQ(settings, "TfIOPreviews");
    EXPECT_TRUE(std::regex_match(Identify(file), std::regex("BMP\\d? 8 8"))) << Identify(file);
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Unexpected().front();
}

TEST_F(MainWindow, AFailedSaveShowsTheReasonAndThePreviewKeepsItsImage) {
    // A folder nobody may write in; as root, permissions do not stop us, so
    // then a folder of the kernel's, where no file can be made.
    std::string folder = Dir.File("readonly");
    mkdir(folder.c_str(), 0555);
    if (access(folder.c_str(), W_OK) == 0) folder = "/proc/sys";
    scantest::Scripted s({"image 24 20 10", "action scan"});
    W->vorschau->click();
    ShowPreview();
    ASSERT_EQ(W->ImageBox1->Bitmap()->Width(), 20);

    std::string message, title;
    Answers answers;
    answers.Then(apptest::SaveAs(folder + "/scan.tif", "TIF (*.tif)")).Then(apptest::NoteMessage(message, &title));
    W->neu2->click();
    WaitFor(answers);
    EXPECT_EQ(title, "Pagora");
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(W->ImageBox1->Bitmap()->Width(), 20);
    EXPECT_EQ(Pixel(W->ImageBox1, 11, 7), scripted::Rgb(11, 7));
    EXPECT_TRUE(W->isVisible());
}

TEST_F(MainWindow, AScannerFailureIsShownAndTheWindowGoesOn) {
    scantest::Scripted s({"fail OPENDS", "action scan"});
    std::string message;
    Answers answers;
    answers.Then(apptest::NoteMessage(message));
    W->Scan_clip->click();
    WaitFor(answers);
    EXPECT_EQ(message.rfind("TWAIN:", 0), 0u) << message;
    EXPECT_EQ(W->ImageBox1->Bitmap()->Width(), 105);
}

TEST_F(MainWindow, ScanToTheClipboardPutsTheScanThere) {
    scantest::Scripted s({"image 24 12 9", "action scan"});
    QApplication::clipboard()->clear();
    W->Scan_clip->click();
    const QImage image = ClipboardImage();
    ASSERT_EQ(image.size(), QSize(12, 9));
    EXPECT_EQ(image.pixel(5, 4) & 0xFFFFFF, scripted::Rgb(5, 4));
}

TEST_F(MainWindow, ScanAndPrintShowsThePrintControls) {
    scantest::Scripted s({"image 24 12 9", "action scan"});
    W->drucke->click();
    EXPECT_TRUE(W->wie->isVisible() && W->anzahl->isVisible() && W->start_druck->isVisible());
    EXPECT_EQ(W->ImageBox1->Bitmap()->Width(), 12);
}

TEST_F(MainWindow, ChoosingTheScannerAsksTheManager) {
    scantest::Scripted s({"select success"});
    W->select->click();
    EXPECT_NE(scantest::Joined(s.Calls()).find("USERSELECT"), std::string::npos) << scantest::Joined(s.Calls());
}

TEST_F(MainWindow, PrintCancelledPrintsNothingAndSaysSo) {
    W->neu3->click();
    ASSERT_TRUE(W->start_druck->isVisible());
    const std::string pdf = Dir.File("never.pdf");
    W->Printer()->setOutputFormat(QPrinter::PdfFormat);
    W->Printer()->setOutputFileName(QString::fromStdString(pdf));
    std::string message, title;
    Answers answers;
    answers.Then(apptest::Reject()).Then(apptest::NoteMessage(message, &title));
    W->start_druck->click();
    WaitFor(answers);
    EXPECT_EQ(message, "The print job did not finish printing");
    EXPECT_EQ(title, "Information");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(pdf)));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindow, PrintsLandscapeOverTheDialogsChoiceOnePagePerCopy) {
    W->neu3->click();
    W->wieLandscape->click();
    W->anzahl->setValue(2);
    const std::string pdf = Dir.File("printed.pdf");
    W->Printer()->setOutputFormat(QPrinter::PdfFormat);
    W->Printer()->setOutputFileName(QString::fromStdString(pdf));
    W->Printer()->setResolution(150);
    std::string title;
    Answers answers;
    answers.Then([&](QWidget* D) {
        auto* dialog = qobject_cast<QPrintDialog*>(D);
        if (!dialog) return;
        title = dialog->printer()->docName().toStdString();
        dialog->printer()->setPageOrientation(QPageLayout::Portrait); // the user's choice in the dialog
        dialog->accept();
    });
    W->start_druck->click();
    WaitFor(answers);
    EXPECT_EQ(title, PrintJobTitle);
    bool landscape = false;
    EXPECT_EQ(PdfPages(pdf, &landscape), 2);
    EXPECT_TRUE(landscape);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(answers.Unexpected().empty());
}

TEST_F(MainWindow, KeyboardReachesEveryButtonAndSpacePressesIt) {
    // Tab from the first big button walks through the other five and "about".
    W->select->setFocus();
    QSet<QWidget*> reached;
    for (int i = 0; i < 8; ++i) {
        reached.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (QWidget* b : {(QWidget*)W->scantofile, (QWidget*)W->select, (QWidget*)W->ende, (QWidget*)W->Scan_clip,
                       (QWidget*)W->drucke, (QWidget*)W->vorschau, (QWidget*)W->about})
        EXPECT_TRUE(reached.contains(b)) << b->objectName().toStdString();

    // Space on "About this program" opens the about box; Escape closes it.
    AboutBox = new TAboutBox(W.get());
    bool shown = false;
    Answers answers;
    answers.Then([&](QWidget* D) {
        shown = D == AboutBox;
        QTest::keyClick(D, Qt::Key_Escape);
    });
    W->about->setFocus();
    QTest::keyClick(W->about, Qt::Key_Space);
    WaitFor(answers);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(AboutBox->isVisible());
    // The box goes with its window, and the program's pointer with it.
    W.reset();
    EXPECT_EQ(AboutBox, nullptr);
}

// Saving as BMP, JPEG or PCX asks for that format's settings first, on its
// page alone, and the file written is the one the dialog showed the size of.
TEST_F(MainWindow, SavingAsBmpJpegOrPcxShowsThatFormatsSettingsFirst) {
    ShowPreview();
    testutil::Fill24(*W->ImageBox1->Bitmap(), 64, 48,
                     [](int x, int y) { return uint32_t(x * 4) << 16 | uint32_t(y * 5) << 8 | uint32_t((x + y) * 2); });
    W->ImageBox1->Update();
    struct Case {
        const char* File;
        QString Filter;
        TPreviewPage Page;
    } cases[] = {{"a.bmp", "BMP (*.bmp)", ppBmp}, {"b.jpg", "JPG (*.jpg)", ppJpeg}, {"c.pcx", "PCX (*.pcx)", ppPcx}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string file = Dir.File(c.File);
        std::vector<bool> tabs;
        QString shown;
        Answers answers;
        answers.Then(apptest::SaveAs(file, c.Filter)).Then([&](QWidget* D) {
            auto* d = qobject_cast<TfIOPreviews*>(D);
            if (!d) return apptest::Reject()(D);
            for (int i = 0; i < PreviewPageCount; ++i) tabs.push_back(d->PageControl1->isTabVisible(i));
            // Settings the record does not hold yet, so the file shows they were taken.
            if (c.Page == ppBmp) d->ComboBox7->setCurrentIndex(2);
            if (c.Page == ppJpeg) d->TrackBar13->setValue(20);
            if (c.Page == ppPcx) d->ComboBox9->setCurrentIndex(1);
            d->Button3->click();
            EXPECT_TRUE(d->WaitForRenders(10000));
            shown = d->CompressedSize[c.Page]->text();
            d->Button1->click();
        });
        W->neu2->click();
        WaitFor(answers);
        ASSERT_EQ(tabs.size(), size_t(PreviewPageCount));
        for (int i = 0; i < PreviewPageCount; ++i) EXPECT_EQ(tabs[size_t(i)], i == c.Page) << i;
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(shown, SizeText(int64_t(std::filesystem::file_size(file))));
        EXPECT_TRUE(answers.Unexpected().empty());
    }
}

// The typed name's extension, not the chosen filter, decides what is written;
// the format's settings come first where it has them.
TEST_F(MainWindow, TheNamesExtensionChoosesTheFormatWrittenWhateverTheFilter) {
    ShowPreview();
    WhiteImage(*W, 24, 16);
    struct Case {
        const char* Typed;
        QString Filter;
        const char* Written; // the file on disk
        const char* Format;  // as ImageMagick names it
        bool Settings;       // the format's settings dialog came first
    } cases[] = {
        {"mismatch.jpg", "GIF (*.gif)", "mismatch.jpg", "JPEG", true},
        {"mismatch.tif", "GIF (*.gif)", "mismatch.tif", "TIFF", false},
        {"upper.TIFF", "BMP (*.bmp)", "upper.TIFF", "TIFF", false},
        {"long.jpeg", "PCX (*.pcx)", "long.jpeg", "JPEG", true},
        {"back.gif", "JPG (*.jpg)", "back.gif", "GIF", false},
        {"other.pcx", "TIF (*.tif)", "other.pcx", "PCX", true},
        {"plain", "BMP (*.bmp)", "plain.bmp", "BMP", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Typed);
        std::string settings;
        Answers answers;
        answers.Then(apptest::SaveAs(Dir.File(c.Typed), c.Filter));
        if (c.Settings)
            answers.Then([&settings](QWidget* D) {
                settings = D->metaObject()->className();
                qobject_cast<QDialog*>(D)->accept();
            });
        W->neu2->click();
        WaitFor(answers);
        EXPECT_EQ(settings, c.Settings ? "TfIOPreviews" : "");
        const std::string found = Identify(Dir.File(c.Written));
        EXPECT_EQ(found.substr(0, found.find(' ')).substr(0, std::string(c.Format).size()), c.Format) << found;
        EXPECT_TRUE(answers.Unexpected().empty()) << answers.Unexpected().front();
    }
}

TEST_F(MainWindow, ANameWeCannotWriteIsRefusedAndTheSaveDialogStaysOpen) {
    ShowPreview();
    WhiteImage(*W, 24, 16);
    std::string message;
    bool dialogBack = false;
    Answers answers;
    answers.Then(apptest::SaveAs(Dir.File("page.png"), "GIF (*.gif)"))
        .Then(apptest::NoteMessage(message))
        .Then([&](QWidget* D) {
            // The same dialog, still open: the user names the file again.
            dialogBack = qobject_cast<QFileDialog*>(D) != nullptr;
            apptest::SaveAs(Dir.File("page.gif"), "GIF (*.gif)")(D);
        });
    W->neu2->click();
    WaitFor(answers);
    EXPECT_TRUE(dialogBack);
    EXPECT_NE(message.find(".png"), std::string::npos) << message;
    for (const char* ext : {".gif", ".bmp", ".jpg", ".pcx", ".tif"})
        EXPECT_NE(message.find(ext), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(Dir.File("page.png")));
    EXPECT_EQ(Identify(Dir.File("page.gif")), "GIF 24 16");
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Unexpected().front();
}

// How near two colours are: the largest difference of a channel.
int ColourDistance(QRgb A, QRgb B) {
    return std::max({std::abs(qRed(A) - qRed(B)), std::abs(qGreen(A) - qGreen(B)), std::abs(qBlue(A) - qBlue(B))});
}

// The share of a button's outer ring of pixels painted in Colour.
double RingShare(QWidget* Button, const QColor& Colour) {
    const QImage shot = Button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int ring = 0, hits = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            if (x >= 3 && y >= 3 && x < shot.width() - 3 && y < shot.height() - 3) continue;
            ++ring;
            if (ColourDistance(shot.pixel(x, y), Colour.rgb()) < 48) ++hits;
        }
    return ring ? double(hits) / ring : 0;
}

TEST_F(MainWindow, PictureButtonsSayWhatTheyDoAndEnterPressesTheFocusedOneVisibly) {
    struct Case {
        QToolButton* Button;
        const char* Tip;
        const char* Accessible;
    } cases[] = {
        {W->scantofile, "Scan to a file", "Scan to file"},
        {W->select, "Choose the scanner", "Choose the scanner"},
        {W->ende, "Exit", "Exit"},
        {W->Scan_clip, "Scan to the clipboard", "Scan to the clipboard"},
        {W->drucke, "Scan and print", "Scan and print"},
        {W->vorschau, "Scan into the preview", "Scan into the preview"},
    };
    W->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
    const QColor highlight = W->palette().color(QPalette::Highlight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Tip);
        EXPECT_EQ(c.Button->toolTip(), c.Tip);
        EXPECT_EQ(c.Button->accessibleName(), c.Accessible);
        // The focused button wears a frame in the highlight colour; the others none.
        c.Button->setFocus();
        ASSERT_TRUE(c.Button->hasFocus());
        EXPECT_GT(RingShare(c.Button, highlight), 0.5);
        for (const Case& other : cases)
            if (other.Button != c.Button) {
                EXPECT_LT(RingShare(other.Button, highlight), 0.05) << other.Tip;
            }
    }

    // Return and Enter press the focused button as Space does.
    scantest::Scripted s({"select success"});
    W->select->setFocus();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        const size_t before = s.Calls().size();
        QTest::keyClick(W->select, key);
        const std::string calls = scantest::Joined(s.Calls());
        EXPECT_GT(s.Calls().size(), before) << key;
        EXPECT_NE(calls.find("USERSELECT"), std::string::npos) << calls;
    }
}

TEST_F(MainWindow, AfterASaveOrACopyTheWindowSaysWhatHappenedForAFewSeconds) {
    ShowPreview();
    testutil::Fill24(*W->ImageBox1->Bitmap(), 320, 200,
                     [](int x, int y) { return uint32_t(x * 977 + y * 131) & 0xFFFFFF; });
    W->ImageBox1->Update();
    EXPECT_TRUE(W->Notice->text().isEmpty());

    Answers answers;
    answers.Then(apptest::SaveAs(Dir.File("page.tif"), "TIF (*.tif)"));
    W->neu2->click();
    WaitFor(answers);
    const auto size = std::filesystem::file_size(Dir.File("page.tif"));
    ASSERT_GT(size, 100000u);
    EXPECT_EQ(W->Notice->text(), QString("Saved page.tif, %1 kB").arg(QLocale().toString(size / 1000.0, 'f', 1)));
    EXPECT_EQ(W->Notice->toolTip(), QString::fromStdString(Dir.File("page.tif")));
    EXPECT_TRUE(W->Notice->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr); // nothing to close
    // It clears itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return W->Notice->text().isEmpty(); }, 10000));

    // A copy, of the whole image and of a selection.
    W->neu1->click();
    EXPECT_EQ(W->Notice->text(), "Copied 320 x 200 to the clipboard");
    W->Zoom->setValue(100);
    W->ImageBox1->Select(10, 20, 59, 49);
    W->Copy1->trigger();
    EXPECT_EQ(W->Notice->text(), QString("Copied %1 x %2 to the clipboard")
                                     .arg(W->ImageBox1->SelX2() - W->ImageBox1->SelX1() + 1)
                                     .arg(W->ImageBox1->SelY2() - W->ImageBox1->SelY1() + 1));
    EXPECT_EQ(ClipboardImage().size(), QSize(W->ImageBox1->SelX2() - W->ImageBox1->SelX1() + 1,
                                             W->ImageBox1->SelY2() - W->ImageBox1->SelY1() + 1));
}

TEST_F(MainWindow, ALongSaveShowsItsProgressAndTheDialogIsGoneBeforeTheWorkStarts) {
    ShowPreview();
    // A page whose GIF takes a good while: many colours to reduce.
    testutil::Fill24(*W->ImageBox1->Bitmap(), 2480, 3508,
                     [](int x, int y) { return uint32_t(x * 2654435761u ^ y * 40503u) & 0xFFFFFF; });
    W->ImageBox1->Update();
    const std::string file = Dir.File("long.gif");

    // What the user sees: the window painting again where the dialog was,
    // and the progress bar painting while the save runs.
    struct Watch : QObject {
        bool Working = false; // the writer has reported
        bool RepaintedBeforeWork = false;
        int BarPaints = 0;
        int BarValues = 0;
        int LastValue = -1;
        QProgressBar* Bar = nullptr;
        bool eventFilter(QObject* O, QEvent* E) override {
            if (E->type() == QEvent::Paint) {
                if (O == Bar && Bar->isVisible()) {
                    ++BarPaints;
                    if (Bar->value() != LastValue) ++BarValues, LastValue = Bar->value();
                }
            }
            return false;
        }
    } watch;
    // The writer's first report marks the start of the work.
    const TProgressEvent report = W->ImageBox1->OnProgress();
    W->ImageBox1->SetOnProgress([&watch, report](TObject* Sender, int Percent) {
        watch.Working = true;
        report(Sender, Percent);
    });
    watch.Bar = W->SaveProgress;
    W->SaveProgress->installEventFilter(&watch);

    Answers answers;
    answers.Then([&](QWidget* D) {
        // Where the dialog was, the window has to draw itself again: the
        // window system asks for that once the dialog is gone, after its
        // event loop has ended.
        QObject::connect(qobject_cast<QDialog*>(D), &QDialog::finished, [&] {
            QMetaObject::invokeMethod(
                W.get(),
                [&] {
                    watch.RepaintedBeforeWork = !watch.Working;
                    W->repaint();
                },
                Qt::QueuedConnection);
        });
        apptest::SaveAs(file, "GIF (*.gif)")(D);
    });
    QElapsedTimer clock;
    clock.start();
    W->neu2->click();
    const qint64 took = clock.elapsed();
    WaitFor(answers);
    RecordProperty("save_ms", int(took));
    ASSERT_GT(took, 700) << "the save was too quick to show its progress";
    EXPECT_TRUE(watch.RepaintedBeforeWork);
    EXPECT_GE(watch.BarPaints, 2);
    EXPECT_GE(watch.BarValues, 2);
    EXPECT_FALSE(W->SaveProgress->isVisible());
    EXPECT_EQ(Identify(file), "GIF 2480 3508");
}

// What the preview shows on the screen right now, without painting it afresh.
QImage PreviewOnScreen(Thaupt& W) {
    const QRect r = W.ImageBox1->geometry();
    return W.screen()->grabWindow(W.winId(), r.x(), r.y(), r.width(), r.height()).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// How many pixels of the top side from (X1, Y) to (X2, Y) are the frame's black.
int BlackRun(const QImage& Shot, int X1, int X2, int Y) {
    int n = 0;
    for (int x = X1; x <= X2; ++x) n += (Shot.pixel(x, Y) & 0xFFFFFF) == 0;
    return n;
}

TEST_F(MainWindow, TheSelectionStaysDrawnWhileItsContextMenuIsOpen) {
    ShowPreview();
    WhiteImage(*W, 300, 380);
    W->Zoom->setValue(100);
    W->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
    W->ImageBox1->setFocus();
    QTest::qWait(50); // the window has painted what it had to
    QTest::mousePress(W->ImageBox1, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(W->ImageBox1, QPoint(90, 60));
    QTest::mouseMove(W->ImageBox1, QPoint(140, 100));
    QTest::mouseRelease(W->ImageBox1, Qt::LeftButton, {}, QPoint(140, 100));
    ASSERT_TRUE(W->ImageBox1->HasSelection());
    QTest::qWait(50);
    ASSERT_GT(BlackRun(PreviewOnScreen(*W), 20, 140, 20), 40);

    // The right button opens the menu over the view.
    QTest::mousePress(W->ImageBox1, Qt::RightButton, {}, QPoint(200, 300));
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(200, 300), W->ImageBox1->mapToGlobal(QPoint(200, 300)));
    QApplication::sendEvent(W->ImageBox1, &request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return W->PopupMenu1->isVisible(); }, 2000));
    QTest::qWait(100);
    EXPECT_TRUE(W->ImageBox1->HasSelection());
    EXPECT_GT(BlackRun(PreviewOnScreen(*W), 20, 140, 20), 40) << "the frame vanished when the menu opened";
    W->PopupMenu1->hide();
    QTest::qWait(100);
    EXPECT_GT(BlackRun(PreviewOnScreen(*W), 20, 140, 20), 40) << "the frame vanished when the menu closed";
}

TEST_F(MainWindow, ContextMenuGreysWhatWouldDoNothing) {
    QImage red(10, 8, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    struct Case {
        const char* Name;
        bool Selection, Clipboard, Edited;
        bool Unselect, Cut, Copy, Paste, PasteRect, Undo; // enabled
    } cases[] = {
        {"nothing", false, false, false, false, false, true, false, false, false},
        {"clipboard only", false, true, false, false, false, true, true, false, false},
        {"selection only", true, false, false, true, true, true, false, false, false},
        {"everything", true, true, true, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        W.reset(new Thaupt);
        W->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
        ShowPreview();
        WhiteImage(*W, 200, 200);
        W->Zoom->setValue(100);
        if (c.Edited) {
            // Something to undo: a paste into the corner, the size kept.
            QApplication::clipboard()->setImage(red);
            W->ImageBox1->Select(10, 10, 80, 60);
            W->Paste1->trigger();
            ASSERT_EQ(W->ImageBox1->Bitmap()->Width(), 200);
        }
        if (c.Clipboard)
            QApplication::clipboard()->setImage(red);
        else
            QApplication::clipboard()->clear();
        if (c.Selection)
            W->ImageBox1->Select(10, 10, 80, 60);
        else
            W->ImageBox1->Deselect();
        ASSERT_EQ(W->ImageBox1->HasSelection(), c.Selection);

        W->PopupMenu1->popup(W->ImageBox1->mapToGlobal(QPoint(100, 100)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return W->PopupMenu1->isVisible(); }, 2000));
        EXPECT_EQ(W->Unselect1->isEnabled(), c.Unselect);
        EXPECT_EQ(W->Cut1->isEnabled(), c.Cut);
        EXPECT_EQ(W->Copy1->isEnabled(), c.Copy);
        EXPECT_EQ(W->Paste1->isEnabled(), c.Paste);
        EXPECT_EQ(W->PasteRect1->isEnabled(), c.PasteRect);
        EXPECT_EQ(W->Undo2->isEnabled(), c.Undo);
        W->PopupMenu1->hide();
        // Closed, the keys work again whatever the menu showed.
        EXPECT_TRUE(W->Paste1->isEnabled() && W->Undo2->isEnabled() && W->Cut1->isEnabled());
    }
}

// The share of the pixels along a picture's outer edge, just inside the
// smoothed rim, that stand out from the button face they are drawn on.
double OutlineContrastShare(TPicture Picture, const QColor& Face) {
    QImage image(352, 248, QImage::Format_RGB32);
    image.fill(Face);
    {
        QPainter painter(&image);
        DrawPicture(painter, Picture, QRectF(0, 0, 352, 248));
    }
    const auto isFace = [&](int x, int y) {
        return x < 0 || y < 0 || x >= image.width() || y >= image.height() || image.pixel(x, y) == Face.rgb();
    };
    const auto luminance = [](QRgb c) {
        const auto lin = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
    };
    const double face = luminance(Face.rgb());
    int edge = 0, standing = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (isFace(x, y)) continue;
            // Two or three pixels in from the face: past the smoothing, still on the stroke.
            bool near = false, touching = false;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx)
                    if (isFace(x + dx, y + dy)) (std::max(std::abs(dx), std::abs(dy)) <= 1 ? touching : near) = true;
            if (touching || !near) continue;
            ++edge;
            const double l = luminance(image.pixel(x, y));
            if ((std::max(l, face) + 0.05) / (std::min(l, face) + 0.05) >= 2.5) ++standing;
        }
    return edge ? double(standing) / edge : 0;
}

TEST(PictureOutlines, ReadOnALightAndOnADarkTheme) {
    const QPalette before = QApplication::palette();
    struct Case {
        const char* Theme;
        QColor Face;
    } cases[] = {{"light", QColor(0xef, 0xef, 0xef)}, {"dark", QColor(0x35, 0x35, 0x35)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Theme);
        QPalette palette(c.Face);
        QApplication::setPalette(palette);
        for (TPicture p : {TPicture::ScanToFile, TPicture::ChooseScanner, TPicture::Exit, TPicture::ScanToClipboard,
                           TPicture::ScanToPrinter, TPicture::ScanToPreview})
            EXPECT_GT(OutlineContrastShare(p, c.Face), 0.8) << int(p);
    }
    QApplication::setPalette(before);
}

TEST(SaveFilters, TheExtensionNamesTheFormat) {
    struct Case {
        const char* Name;
        TSaveFilter Filter;
    } cases[] = {{"a.gif", sfGif},   {"A.GIF", sfGif},        {"x/b.bmp", sfBmp},  {"c.jpg", sfJpg},
                 {"c.jpeg", sfJpg},  {"d.pcx", sfPcx},        {"e.tif", sfTif},    {"e.tiff", sfTif},
                 {"f.png", sfNone},  {"noext", sfNone},       {"dir.jpg/x", sfNone}, {".gif", sfGif}};
    for (const Case& c : cases) EXPECT_EQ(FilterOfFileName(c.Name), c.Filter) << c.Name;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("pagora_tests"));
    return RUN_ALL_TESTS();
}
