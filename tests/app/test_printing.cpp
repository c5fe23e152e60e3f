// Printing the image to a PDF file, judged on the pages poppler renders: at
// the size it was scanned at (one image pixel per printer pixel when its
// resolution is not known), shrunk to the page when larger, centred, in the
// orientation asked, one page per copy where the printer makes no copies itself.

#include "AppTestSupport.h"
#include "Pnm.h"
#include "app/Printing.h"
#include "app/MainWindow.h"
#include "io/gui/ImageBox.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using apptest::Answers;
using testutil::Quote;
using testutil::Run;

namespace {

struct PdfInfo {
    int Pages = 0;
    double WidthPt = 0, HeightPt = 0;
};

PdfInfo ReadPdfInfo(const std::string& File) {
    std::string out;
    PdfInfo info;
    if (Run("pdfinfo " + Quote(File) + " 2>&1", &out) != 0) return info;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("Pages:\\s+(\\d+)"))) info.Pages = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"))) {
        info.WidthPt = std::stod(m[1]);
        info.HeightPt = std::stod(m[2]);
    }
    return info;
}

// The part of page Page (from 1) at Dpi whose top-left is (X, Y) and size W x H.
bool RenderPart(const std::string& Pdf, int Page, int Dpi, int X, int Y, int W, int H, TBitmap& Out,
                const testutil::TempDir& Dir) {
    const std::string stem = Dir.File("page");
    const std::string cmd = "pdftoppm -r " + std::to_string(Dpi) + " -f " + std::to_string(Page) + " -l " +
                            std::to_string(Page) + " -singlefile -x " + std::to_string(X) + " -y " + std::to_string(Y) +
                            " -W " + std::to_string(W) + " -H " + std::to_string(H) + " " + Quote(Pdf) + " " + Quote(stem);
    if (Run(cmd) != 0) return false;
    ReadPnmFile(stem + ".ppm", Out);
    return true;
}

// The box of pixels darker than near-white: left, top, right, bottom (exclusive).
struct Box {
    int L = 0, T = 0, R = 0, B = 0;
};
Box InkBox(const TBitmap& B) {
    Box box{B.Width(), B.Height(), 0, 0};
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            const uint32_t c = testutil::Pixel24(B, x, y);
            if (((c >> 16) & 0xFF) < 200 || ((c >> 8) & 0xFF) < 200 || (c & 0xFF) < 200) {
                box.L = std::min(box.L, x), box.T = std::min(box.T, y);
                box.R = std::max(box.R, x + 1), box.B = std::max(box.B, y + 1);
            }
        }
    return box;
}

// A 300-dpi scan's worth of pixels: a dark frame around coloured quarters.
void MakeScan(TBitmap& Image, int W, int H) {
    testutil::Fill24(Image, W, H, [W, H](int x, int y) -> uint32_t {
        if (x < 4 || y < 4 || x >= W - 4 || y >= H - 4) return 0x202020;
        return (x < W / 2) == (y < H / 2) ? 0xC02020 : 0x2020C0;
    });
}

void PdfPrinter(QPrinter& Printer, const std::string& File, int Dpi) {
    Printer.setOutputFormat(QPrinter::PdfFormat);
    Printer.setOutputFileName(QString::fromStdString(File));
    Printer.setResolution(Dpi);
    Printer.setPageSize(QPageSize(QPageSize::A4));
    Printer.setDocName(PrintJobTitle);
}

// Where the top-left corner of a W x H image printed centred in Paint falls.
QPoint CentredCorner(const QRect& Paint, int W, int H) {
    return {Paint.left() + CentredOffset(Paint.width(), W), Paint.top() + CentredOffset(Paint.height(), H)};
}

// The ink of a part rendered from Margin pixels above and left of a printed
// W x H image's corner: the image at its pixel size, where it belongs.
void ExpectImageAt(const Box& Ink, int Margin, int W, int H) {
    EXPECT_NEAR(Ink.L, Margin, 1);
    EXPECT_NEAR(Ink.T, Margin, 1);
    EXPECT_NEAR(Ink.R - Ink.L, W, 1);
    EXPECT_NEAR(Ink.B - Ink.T, H, 1);
}

class Printing : public ::testing::Test {
protected:
    // Printer set to print A4 into the PDF file Name (its path in Pdf) at Dpi.
    void PrintTo(const std::string& Name, int Dpi) {
        Pdf = Dir.File(Name);
        PdfPrinter(Printer, Pdf, Dpi);
    }

    testutil::TempDir Dir;
    QPrinter Printer{QPrinter::HighResolution};
    std::string Pdf;
};

} // namespace

TEST(PrintingOffsets, CentredWithHalvesDroppedTowardZero) {
    struct Case {
        int Page, Image, Offset;
    } cases[] = {{100, 40, 30}, {100, 41, 29}, {100, 100, 0}, {100, 205, -52}, {100, 206, -53}, {0, 1, 0}};
    for (const Case& c : cases) EXPECT_EQ(CentredOffset(c.Page, c.Image), c.Offset) << c.Page << " " << c.Image;
}

TEST_F(Printing, PrintsOnePixelPerPrinterPixelCentredOnThePage) {
    TBitmap scan;
    MakeScan(scan, 300, 200);
    PrintTo("out.pdf", 600);
    const QRect paint = Printer.pageRect(QPrinter::DevicePixel).toRect();
    PrintBitmap(scan, Printer, 1);

    const PdfInfo info = ReadPdfInfo(Pdf);
    EXPECT_EQ(info.Pages, 1);
    EXPECT_NEAR(info.WidthPt, 595.3, 1.0); // A4 portrait
    EXPECT_NEAR(info.HeightPt, 841.9, 1.0);

    // Where the corner must fall at 600 dpi: centred in the printable area.
    const QPoint corner = CentredCorner(paint, 300, 200);
    const int x = corner.x(), y = corner.y();
    TBitmap part;
    ASSERT_TRUE(RenderPart(Pdf, 1, 600, x - 50, y - 50, 400, 300, part, Dir));
    // A 300-dpi scan prints at half its size here.
    ExpectImageAt(InkBox(part), 50, 300, 200);
    // And on the page as a whole the picture's middle is the page's middle.
    const double pageW = info.WidthPt / 72 * 600, pageH = info.HeightPt / 72 * 600;
    EXPECT_NEAR(x + 150, pageW / 2, 3);
    EXPECT_NEAR(y + 100, pageH / 2, 3);
    // The colours arrive: red top-left, blue top-right.
    const uint32_t red = testutil::Pixel24(part, 50 + 60, 50 + 60), blue = testutil::Pixel24(part, 50 + 240, 50 + 60);
    EXPECT_GT(int((red >> 16) & 0xFF), 150) << std::hex << red;
    EXPECT_LT(int(red & 0xFF), 90) << std::hex << red;
    EXPECT_GT(int(blue & 0xFF), 150) << std::hex << blue;
    EXPECT_LT(int((blue >> 16) & 0xFF), 90) << std::hex << blue;
}

TEST_F(Printing, LandscapePagesAndOnePagePerCopy) {
    TBitmap scan;
    MakeScan(scan, 120, 80);
    PrintTo("copies.pdf", 150);
    Printer.setPageOrientation(QPageLayout::Landscape);
    PrintBitmap(scan, Printer, 2);

    const PdfInfo info = ReadPdfInfo(Pdf);
    // A PDF file makes no copies itself: each copy is a page of its own.
    ASSERT_FALSE(Printer.supportsMultipleCopies());
    EXPECT_EQ(info.Pages, 2);
    EXPECT_NEAR(info.WidthPt, 841.9, 1.0);
    EXPECT_NEAR(info.HeightPt, 595.3, 1.0);
    const QRect paint = Printer.pageRect(QPrinter::DevicePixel).toRect();
    const QPoint corner = CentredCorner(paint, 120, 80);
    const int x = corner.x(), y = corner.y();
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        TBitmap part;
        ASSERT_TRUE(RenderPart(Pdf, page, 150, x - 20, y - 20, 160, 120, part, Dir));
        ExpectImageAt(InkBox(part), 20, 120, 80);
    }
}

TEST_F(Printing, AnImageLargerThanThePageIsShrunkToItKeepingItsProportions) {
    // At 50 dpi an A4 page is about 413 x 585 pixels: this image overhangs it.
    PrintTo("large.pdf", 50);
    Printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    const QRect paint = Printer.pageRect(QPrinter::DevicePixel).toRect();
    const int w = paint.width() + 101, h = 80;
    // Black, with white end columns that must still be on the page.
    TBitmap wide;
    testutil::Fill1(wide, w, h, [w](int x, int) { return x < 20 || x >= w - 20; });
    PrintBitmap(wide, Printer, 1);
    TBitmap part;
    ASSERT_TRUE(RenderPart(Pdf, 1, 50, 0, paint.height() / 2 - 60, paint.width(), 120, part, Dir));
    const double shrink = double(paint.width()) / w;
    const Box box = InkBox(part);
    EXPECT_NEAR(box.L, 20 * shrink, 1.5);
    EXPECT_NEAR(box.R, paint.width() - 20 * shrink, 1.5);
    EXPECT_NEAR(box.B - box.T, h * shrink, 1.5);
    EXPECT_NEAR((box.T + box.B) / 2.0, 60, 1.5); // still centred
}

TEST(PrintedSize, ScanResolutionAgainstThePrintersShrunkToThePage) {
    struct Case {
        int W, H, DpiX, DpiY, PrinterDpi, PageW, PageH;
        QSize Size;
    } cases[] = {
        {827, 1169, 100, 100, 1200, 20000, 20000, {9924, 14028}}, // its real size
        {600, 300, 300, 150, 600, 20000, 20000, {1200, 1200}},    // each axis its own resolution
        {300, 200, 0, 0, 600, 20000, 20000, {300, 200}},          // unknown: one pixel per printer pixel
        {300, 200, 0, 300, 600, 20000, 20000, {300, 200}},
        {827, 1169, 100, 100, 1200, 9000, 20000, {9000, 12722}},  // wider than the page
        {827, 1169, 100, 100, 1200, 20000, 7014, {4962, 7014}},   // taller than the page
        {4000, 1000, 0, 0, 600, 1000, 1000, {1000, 250}},         // unknown and larger: shrunk too
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrintedSize(c.W, c.H, c.DpiX, c.DpiY, c.PrinterDpi, c.PrinterDpi, c.PageW, c.PageH), c.Size)
            << c.W << "x" << c.H << " at " << c.DpiX << "x" << c.DpiY;
}

// A scan printed from the window lands on paper at its real size: an A4 page
// fills an A4 sheet whatever its resolution, an A6 page is A6 in the middle.
TEST(PrintingFromTheWindow, AScanPrintsAtTheSizeItWasScannedAt) {
    struct Case {
        const char* Name;
        int Dpi;
        double WidthMm, HeightMm; // of the scanned paper
    } cases[] = {{"A4 at 100 dpi", 100, 210, 297}, {"A4 at 600 dpi", 600, 210, 297}, {"A6 at 300 dpi", 300, 105, 148}};
    testutil::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Thaupt window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const int w = int(std::lround(c.WidthMm / 25.4 * c.Dpi)), h = int(std::lround(c.HeightMm / 25.4 * c.Dpi));
        // 1-bit keeps a 600-dpi page small; a frame of a tenth of an inch marks its edges.
        const int t = c.Dpi / 10;
        testutil::Fill1(*window.ImageBox1->Bitmap(), w, h,
                        [w, h, t](int x, int y) { return !(x < t || y < t || x >= w - t || y >= h - t); });
        window.ImageBox1->Update();
        // What the scan reported.
        window.ImageBox1->IOParams().DpiX = c.Dpi;
        window.ImageBox1->IOParams().DpiY = c.Dpi;

        const std::string pdf = dir.File(std::string("page") + std::to_string(c.Dpi) + ".pdf");
        window.Printer()->setOutputFormat(QPrinter::PdfFormat);
        window.Printer()->setOutputFileName(QString::fromStdString(pdf));
        window.Printer()->setPageSize(QPageSize(QPageSize::A4));
        window.Printer()->setFullPage(true);
        window.neu3->click();
        Answers answers;
        answers.Then([](QWidget* D) {
            if (auto* d = qobject_cast<QDialog*>(D)) d->accept();
        });
        window.start_druck->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return answers.Left() == 0; }, 5000));
        EXPECT_TRUE(answers.Unexpected().empty());

        const PdfInfo info = ReadPdfInfo(pdf);
        ASSERT_EQ(info.Pages, 1);
        const double pageWmm = info.WidthPt / 72 * 25.4, pageHmm = info.HeightPt / 72 * 25.4;
        EXPECT_NEAR(pageWmm, 210, 1);
        // The whole page at 50 dpi: about 2 pixels to the millimetre.
        constexpr int Dpi = 50;
        const double mm = Dpi / 25.4;
        TBitmap page;
        ASSERT_TRUE(RenderPart(pdf, 1, Dpi, 0, 0, int(pageWmm * mm), int(pageHmm * mm), page, dir));
        const Box ink = InkBox(page);
        const double expectW = std::min(c.WidthMm, pageWmm), expectH = std::min(c.HeightMm, pageHmm);
        EXPECT_NEAR((ink.R - ink.L) / mm, expectW, 1.0);
        EXPECT_NEAR((ink.B - ink.T) / mm, expectH, 1.0);
        EXPECT_NEAR((ink.L + ink.R) / 2.0 / mm, pageWmm / 2, 1.0);
        EXPECT_NEAR((ink.T + ink.B) / 2.0 / mm, pageHmm / 2, 1.0);
        RecordProperty(std::string("printed_mm_") + std::to_string(c.Dpi),
                       std::to_string((ink.R - ink.L) / mm) + " x " + std::to_string((ink.B - ink.T) / mm));
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("pagora_tests"));
    return RUN_ALL_TESTS();
}
