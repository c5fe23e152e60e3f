// The five workflows end to end, as on a desktop: the real window on a
// private Xvfb server, the real source manager with its test scanner scanning
// unattended, the save dialog answered by the test, and the results judged by
// independent programs: ImageMagick reads the saved file, xclip takes the
// clipboard, poppler counts the printed pages; scanimage scans the page that
// everything is compared with.

#include "AppTestSupport.h"
#include "Pnm.h"
#include "QtTestSupport.h"
#include "app/MainWindow.h"
#include "io/gui/ImageBox.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QGroupBox>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>

using apptest::Answers;
using testutil::RunClient;
using testutil::X11Environment;
using testutil::Quote;

namespace {

const char* const Page = "device=test;paper=A4;mode=Color;resolution=25;test-picture=Color pattern";

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!X11Environment::Ready) GTEST_SKIP() << X11Environment::Problem;
        unsetenv("PAGORA_SYSTEM_DIR"); // the manager installed beside the libraries
        setenv("XDG_CONFIG_HOME", Dir.Path().c_str(), 1);
        setenv("PAGORA_SCAN_AUTO", Page, 1);
        std::ofstream(Dir.File("dll.conf")) << "test\n";
        std::ofstream(Dir.File("test.conf")) << "number_of_devices 1\ngeometry_max 297.0\n";
        const std::string oracle = Dir.File("oracle.pnm");
        ASSERT_EQ(testutil::Run("SANE_CONFIG_DIR=" + Quote(Dir.Path()) +
                                " scanimage -d test:0 --format=pnm --mode Color --depth 8 --resolution 25 "
                                "--test-picture 'Color pattern' -l 0 -t 0 -x 210 -y 297 > " +
                                Quote(oracle)),
                  0);
        ReadPnmFile(oracle, Expected);
        W = std::make_unique<Thaupt>();
        W->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
    }
    void TearDown() override {
        W.reset();
        unsetenv("PAGORA_SCAN_AUTO");
        unsetenv("XDG_CONFIG_HOME");
    }
    // Prints with the print controls, which must be showing, into a PDF file
    // named Name (the print dialog accepted as it comes); gives what pdfinfo
    // says of it, or nothing when there is no file.
    std::string PrintToPdf(const std::string& Name) {
        EXPECT_TRUE(W->start_druck->isVisible());
        const std::string pdf = Dir.File(Name);
        W->Printer()->setOutputFormat(QPrinter::PdfFormat);
        W->Printer()->setOutputFileName(QString::fromStdString(pdf));
        Answers answers;
        answers.Then([](QWidget* D) { qobject_cast<QDialog*>(D)->accept(); });
        W->start_druck->click();
        std::string info;
        EXPECT_EQ(testutil::Run("pdfinfo " + Quote(pdf), &info), 0);
        return info;
    }
    void ExpectThePage(const TBitmap& Got, const char* What) {
        std::string why;
        EXPECT_TRUE(testutil::SamePixels(Got, Expected, &why)) << What << ": " << why;
    }

    testutil::TempDir Dir;
    TBitmap Expected;
    std::unique_ptr<Thaupt> W;
};

} // namespace

TEST_F(EndToEnd, ScanToFileSavesThePage) {
    const std::string file = Dir.File("page.tif");
    Answers answers;
    answers.Then(apptest::SaveAs(file, "TIF (*.tif)"));
    W->scantofile->click();
    EXPECT_EQ(answers.Answered(), 1);
    EXPECT_TRUE(answers.Unexpected().empty());
    TBitmap got;
    ASSERT_EQ(testutil::ImageMagickReads(file, got, Dir), "");
    ExpectThePage(got, "saved TIFF");
    // tiffinfo agrees on what was written.
    std::string info;
    ASSERT_EQ(testutil::Run("tiffinfo " + Quote(file), &info), 0);
    EXPECT_NE(info.find("Image Width: " + std::to_string(Expected.Width())), std::string::npos) << info;
}

TEST_F(EndToEnd, ScanToTheClipboardGivesOtherProgramsThePage) {
    W->Scan_clip->click();
    QByteArray png;
    ASSERT_EQ(RunClient("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}, &png, 20000), 0);
    const std::string file = Dir.File("clip.png");
    std::ofstream(file, std::ios::binary).write(png.constData(), png.size());
    TBitmap got;
    ASSERT_EQ(testutil::ImageMagickReads(file, got, Dir), "");
    ExpectThePage(got, "clipboard PNG");
}

TEST_F(EndToEnd, ScanIntoThePreviewAndPrintIt) {
    W->vorschau->click();
    ExpectThePage(*W->ImageBox1->Bitmap(), "preview");
    // The scan switched the preview on.
    EXPECT_TRUE(W->bild->isChecked());
    EXPECT_TRUE(W->ImageBox1->isVisible());
    EXPECT_TRUE(W->neu1->isVisible());

    W->drucke->click();
    const std::string info = PrintToPdf("page.pdf");
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+1\\b"))) << info;
    EXPECT_NE(info.find("PrintJob from PAGORA"), std::string::npos) << info;
}

TEST_F(EndToEnd, ChoosingTheScannerRemembersIt) {
    // The chooser lists the test scanner; the user takes it with Enter.
    std::string chooser;
    Answers answers;
    answers.Then([&chooser](QWidget* D) {
        chooser = D->objectName().toStdString();
        auto* list = D->findChild<QTreeWidget*>();
        if (!list || !QTest::qWaitFor([list] { return list->topLevelItemCount() > 0; }, 10000)) {
            qobject_cast<QDialog*>(D)->reject();
            return;
        }
        list->setCurrentItem(list->topLevelItem(0));
        QTest::keyClick(list, Qt::Key_Return);
    });
    W->select->click();
    EXPECT_EQ(chooser, "TSourceChooser");
    std::ifstream memory(Dir.File("pagora/scanner.json"));
    const std::string text((std::istreambuf_iterator<char>(memory)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("frontend-tester"), std::string::npos) << text;
}

// A program that took the clipboard and answers nothing holds the window up
// once, for Qt's five-second wait, and says so; the pastes and the menu
// after it answer at once and leave the page as it was.
TEST_F(EndToEnd, PastingFromAnOwnerThatNeverAnswersSaysSoAndKeepsThePage) {
    W->vorschau->click();
    ExpectThePage(*W->ImageBox1->Bitmap(), "preview");
    testutil::StalledClipboardOwner owner(QStringLiteral("image/png"), QByteArray(64, 'x'), false);
    ASSERT_TRUE(owner.Ready);
    QElapsedTimer t;
    t.start();
    W->Paste1->trigger(); // as Ctrl+V on the preview does
    const qint64 first = t.elapsed();
    EXPECT_EQ(W->Notice->toolTip(), QStringLiteral("The clipboard's owner did not answer"));
    t.restart();
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(10, 10), W->ImageBox1->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(W->ImageBox1, &request);
    EXPECT_TRUE(W->PopupMenu1->isVisible());
    EXPECT_FALSE(W->Paste1->isEnabled());
    W->PopupMenu1->hide();
    W->Notice->setToolTip(QString());
    W->Paste1->trigger();
    EXPECT_EQ(W->Notice->toolTip(), QStringLiteral("The clipboard's owner did not answer"));
    const qint64 rest = t.elapsed();
    std::cout << "  first paste " << first << " ms, menu and second paste " << rest << " ms\n";
    EXPECT_LT(first, 7000);
    EXPECT_LT(rest, 1000);
    ExpectThePage(*W->ImageBox1->Bitmap(), "after the pastes");
}

// A feeder's ten pages in the preview: "Page k of N", Page Down and Page Up
// turning them, an edit kept while another page is shown; printing prints
// every page.
TEST_F(EndToEnd, AFeedersPagesAreTurnedInThePreviewAndAllPrinted) {
    setenv("XDG_CACHE_HOME", Dir.File("cache").c_str(), 1);
    setenv("PAGORA_SCAN_AUTO", (std::string(Page) + ";source=Automatic Document Feeder").c_str(), 1);
    W->vorschau->click();
    unsetenv("XDG_CACHE_HOME");
    ASSERT_EQ(W->ImageBox1->PageCount(), 10);
    EXPECT_TRUE(W->seite->isVisible());
    EXPECT_EQ(W->seite->text(), QStringLiteral("Page 1 of 10"));
    ExpectThePage(*W->ImageBox1->Bitmap(), "page 1");

    // An edit of the first page, with its undo image kept as an edit keeps it.
    W->ImageBox1->ImageProc()->SaveUndo();
    const uint8_t mark[3] = {1, 2, 3};
    W->ImageBox1->Bitmap()->WritePixels24(3, 3, 1, mark);
    const uint32_t marked = 0x030201;
    ASSERT_NE(marked, testutil::Pixel24(Expected, 3, 3));
    ASSERT_TRUE(W->ImageBox1->ImageProc()->CanUndo());

    // The keys turn pages wherever the focus is in the window.
    // No window manager runs here to make the window the active one, as a
    // desktop does when the user works in it.
    QApplication::setActiveWindow(W.get());
    ASSERT_EQ(QApplication::activeWindow(), W.get());
    W->ImageBox1->setFocus();
    QTest::keyClick(W->ImageBox1, Qt::Key_PageDown);
    W->anpassen->setFocus();
    QTest::keyClick(W->anpassen, Qt::Key_PageDown);
    EXPECT_EQ(W->ImageBox1->CurrentPage(), 2);
    EXPECT_EQ(W->seite->text(), QStringLiteral("Page 3 of 10"));
    ExpectThePage(*W->ImageBox1->Bitmap(), "page 3");
    // The undo image was the first page's: it must not land on this one.
    EXPECT_FALSE(W->ImageBox1->ImageProc()->CanUndo());
    QTest::keyClick(W->anpassen, Qt::Key_PageUp);
    QTest::keyClick(W->anpassen, Qt::Key_PageUp);
    QTest::keyClick(W->anpassen, Qt::Key_PageUp); // nothing before the first
    EXPECT_EQ(W->seite->text(), QStringLiteral("Page 1 of 10"));
    EXPECT_EQ(testutil::Pixel24(*W->ImageBox1->Bitmap(), 3, 3), marked);

    W->neu3->click();
    const std::string info = PrintToPdf("pages.pdf");
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+10\\b"))) << info;

    // A flatbed scan after it is one page again, and the line goes.
    setenv("PAGORA_SCAN_AUTO", Page, 1);
    W->vorschau->click();
    EXPECT_EQ(W->ImageBox1->PageCount(), 1);
    EXPECT_FALSE(W->seite->isVisible());
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new X11Environment("test_end_to_end", QStringLiteral("1024x768x24")));
    return RUN_ALL_TESTS();
}
