// Printing the image to a PDF file, judged on the pages poppler renders:
// one image pixel per printer pixel, centred, in the orientation asked, one
// page per copy where the printer makes no copies itself.

#include "AppTestSupport.h"
#include "Pnm.h"
#include "app/Printing.h"

#include <QPrinter>

#include <gtest/gtest.h>

#include <regex>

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

TEST_F(Printing, AnImageLargerThanThePageIsCutEquallyOnBothSides) {
    // At 50 dpi an A4 page is about 413 x 585 pixels: this image overhangs it.
    PrintTo("large.pdf", 50);
    Printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    const QRect paint = Printer.pageRect(QPrinter::DevicePixel).toRect();
    const int w = paint.width() + 101, h = 40;
    // Black except for white columns marking where each side is cut.
    TBitmap wide;
    testutil::Fill1(wide, w, h, [w](int x, int) { return x < 50 || x >= w - 51; });
    PrintBitmap(wide, Printer, 1);
    TBitmap part;
    ASSERT_TRUE(RenderPart(Pdf, 1, 50, 0, paint.height() / 2 - 30, paint.width(), 60, part, Dir));
    // 101 extra columns: 50 cut on the left, 51 on the right, so exactly the
    // white margins are gone and the page is black from edge to edge.
    const Box box = InkBox(part);
    EXPECT_EQ(box.L, 0);
    EXPECT_EQ(box.R, paint.width());
    EXPECT_NEAR(box.B - box.T, 40, 1);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("pagora_tests"));
    return RUN_ALL_TESTS();
}
