// The PDF writer judged by poppler and qpdf: the document is valid, has the
// pages asked for at the paper's size, each showing one image of the scan's
// size: the very JPEG our JPEG writer makes for a colour or grey page, the
// line-art pages in Group 4 that decode and render to the source's pixels.
#include "formats/PDFWrite.h"
#include "formats/jpegfilt.h"
#include "io/ImageIO.h"
#include "platform/Exceptions.h"
#include "MadePages.h"
#include "Pnm.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace testutil;

namespace {

enum TKind { kdColour, kdGrey, kdLine };

struct TPageRecipe {
    TKind Kind;
    int Width, Height, Dpi;
};

// Packs a pixel as 0xRRGGBB: red ramps across x and shifts by 40 per seed, green ramps down y, and
// blue alternates 220 and 30 over 13 by 17 cells; for x=350, y=0, seed=1, red is (127+40)%256=167,
// green 0 and blue 30.
uint32_t Photo(int x, int y, int seed) {
    const uint32_t r = uint32_t((x * 255 / 700 + seed * 40) % 256), g = uint32_t(y * 255 / 900 % 256);
    const uint32_t b = uint32_t((x / 13 + y / 17) % 2 ? 220 : 30);
    return r << 16 | g << 8 | b;
}
// True everywhere except short dashes in every fourth 9 by 7 cell, diagonals where x+2y is a
// multiple of 53, and rows with y%31==2; the render check below reads a true bit as a white pixel.
bool Ink(int x, int y, int seed) {
    return !(((x / 9 + y / 7 + seed) % 4 == 0 && y % 7 < 5) || (x + 2 * y) % 53 == 0 || y % 31 == 2);
}

// Grey pages take Photo's green byte into all three channels, so they stay 24-bit bitmaps with
// equal channels; the tests pass the page index as seed, and the comparisons need the writer's
// pages made with that same seed.
void MakePage(const TPageRecipe& recipe, int seed, TBitmap& page) {
    if (recipe.Kind == kdLine) {
        Fill1(page, recipe.Width, recipe.Height, [&](int x, int y) { return Ink(x, y, seed); });
    } else if (recipe.Kind == kdGrey) {
        Fill24(page, recipe.Width, recipe.Height, [&](int x, int y) {
            const uint32_t v = Photo(x, y, seed) >> 8 & 0xFF;
            return v << 16 | v << 8 | v;
        });
    } else {
        Fill24(page, recipe.Width, recipe.Height, [&](int x, int y) { return Photo(x, y, seed); });
    }
}

using TMadePages = MadePages<TPageRecipe, MakePage>;

// RecordDpi is used for any page whose own Dpi is 0; JpegColorSpace 1 is expected to give
// one-component grey JPEGs, while 0 gives rgb even for a kdGrey page.
struct TPdfCase {
    const char* Name;
    std::vector<TPageRecipe> Pages;
    int RecordDpi;
    uint8_t JpegColorSpace;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const TPdfCase& c) { return os << c.Name; }

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The resolution a page is laid out at: its own, else the record's, else 72.
int LaidOutDpi(const TPageRecipe& recipe, int recordDpi) { return recipe.Dpi > 0 ? recipe.Dpi : recordDpi > 0 ? recordDpi : 72; }

// Quality is fixed at 85, and the JPEG checks below copy these same params with Assign, so the
// expected JPEG bytes are coded with identical settings.
void SetRecord(TIOParamsVals& p, const TPdfCase& c) {
    p.DpiX = p.DpiY = c.RecordDpi;
    p.JpegColorSpace = c.JpegColorSpace;
    p.JpegQuality = 85;
}

std::vector<uint8_t> WritePdf(TPageSource& pages, TIOParamsVals& params) {
    TMemoryStream m;
    TProgressRec progress;
    WritePdfStream(m, pages, params, progress);
    return StreamBytes(m);
}

// Each case writes a PDF into its own TempDir and reads it back through the poppler and qpdf
// command-line tools; a missing tool skips the case rather than failing it.
class PdfOracle : public ::testing::TestWithParam<TPdfCase> {
protected:
    void SetUp() override {
        for (const char* tool : {"qpdf", "pdfinfo", "pdfimages", "pdftocairo"})
            if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
    }
    TempDir Dir;
};

TEST_P(PdfOracle, QpdfPopplerAndTheSourceAgree) {
    const TPdfCase& c = GetParam();
    TIOParamsVals params;
    SetRecord(params, c);
    TMadePages pages(c.Pages);
    const std::vector<uint8_t> bytes = WritePdf(pages, params);
    const int n = int(c.Pages.size());
    std::vector<int32_t> inOrder;
    for (int i = 0; i < n; ++i) inOrder.push_back(i);
    // pages.Asked records the page indices the writer requested, so a repeated, skipped or
    // reordered request fails here.
    EXPECT_EQ(pages.Asked, inOrder) << "each page is asked for once, in order";
    // The writer must not overwrite the record's resolution with a page's own while laying that
    // page out.
    EXPECT_EQ(params.DpiX, c.RecordDpi) << "the record keeps its own resolution";

    const std::string pdf = Dir.File("doc.pdf");
    WriteFileBytes(pdf, bytes);

    std::string out;
    EXPECT_EQ(testutil::Run("qpdf --check " + Quote(pdf) + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("No syntax or stream encoding errors found"), std::string::npos) << out;

    // Page count and each page's size in points.
    ASSERT_EQ(testutil::Run("pdfinfo -f 1 -l " + std::to_string(n) + " " + Quote(pdf) + " 2>&1", &out), 0) << out;
    // Starts at -1 so that a missing "Pages:" line fails the count check instead of matching a
    // count of 0.
    int pageCount = -1;
    std::vector<std::pair<double, double>> sizes;
    for (const std::string& line : Lines(out)) {
        const std::vector<std::string> w = Words(line);
        if (w.size() >= 2 && w[0] == "Pages:") pageCount = std::atoi(w[1].c_str());
        // With -f and -l pdfinfo prints lines like "Page    1 size: 595.2 x 841.92 pts", so the
        // width is the fourth word and the height the sixth.
        if (w.size() >= 6 && w[0] == "Page" && w[2] == "size:") sizes.emplace_back(std::atof(w[3].c_str()), std::atof(w[5].c_str()));
    }
    EXPECT_EQ(pageCount, n) << out;
    ASSERT_EQ(sizes.size(), size_t(n)) << out;
    for (int i = 0; i < n; ++i) {
        const TPageRecipe& s = c.Pages[size_t(i)];
        const int dpi = LaidOutDpi(s, c.RecordDpi);
        // 2480 px at 300 dpi is 2480*72/300 = 595.2 pt; 600 px at the record's 150 dpi is 288 pt.
        EXPECT_NEAR(sizes[size_t(i)].first, s.Width * 72.0 / dpi, 0.01) << "page " << i + 1;
        EXPECT_NEAR(sizes[size_t(i)].second, s.Height * 72.0 / dpi, 0.01) << "page " << i + 1;
    }

    // One image per page, of the page's size, coded as its kind asks.
    ASSERT_EQ(testutil::Run("pdfimages -list " + Quote(pdf) + " 2>&1", &out), 0) << out;
    const std::vector<std::string> list = Lines(out);
    // pdfimages -list prints two header lines before one line per image, so exactly n images, one
    // per page, are allowed.
    ASSERT_EQ(list.size(), size_t(n) + 2) << out;
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const TPageRecipe& s = c.Pages[size_t(i)];
        const std::vector<std::string> w = Words(list[size_t(i) + 2]);
        ASSERT_GE(w.size(), 9u) << list[size_t(i) + 2];
        EXPECT_EQ(w[0], std::to_string(i + 1));
        EXPECT_EQ(w[3], std::to_string(s.Width));
        EXPECT_EQ(w[4], std::to_string(s.Height));
        // Columns are page, num, type, width, height, color, comp, bpc, enc; line art is expected
        // as 1-bit one-component ccitt, every other page as 8-bit jpeg.
        const bool line = s.Kind == kdLine, grey = !line && c.JpegColorSpace == 1;
        EXPECT_EQ(w[5], line || grey ? "gray" : "rgb");
        EXPECT_EQ(w[6], line || grey ? "1" : "3");
        EXPECT_EQ(w[7], line ? "1" : "8");
        EXPECT_EQ(w[8], line ? "ccitt" : "jpeg");
    }

    // The images as they lie in the file: each JPEG exactly the JPEG writer's
    // bytes for that page, each Group 4 image decoded by poppler to the
    // source's pixels.
    ASSERT_EQ(testutil::Run("pdfimages -j " + Quote(pdf) + " " + Quote(Dir.File("img")) + " 2>&1", &out), 0) << out;
    // pdfimages -j writes JPEGs exactly as embedded and 1-bit images as PBM, naming them from a
    // zero-based image index; with one image per page, page 1 of line art becomes img-000.pbm.
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const TPageRecipe& s = c.Pages[size_t(i)];
        TBitmap source;
        MakePage(s, i, source);
        char name[32];
        std::snprintf(name, sizeof name, "img-%03d.%s", i, s.Kind == kdLine ? "pbm" : "jpg");
        if (s.Kind == kdLine) {
            TBitmap extracted;
            ReadPnmFile(Dir.File(name), extracted);
            std::string why;
            EXPECT_TRUE(SamePixels(extracted, source, &why)) << why;
        } else {
            TIOParamsVals jpegParams;
            jpegParams.Assign(params);
            // The page is given to the JPEG writer at the resolution it was laid out at, since the
            // extracted bytes must equal these bytes exactly.
            jpegParams.DpiX = jpegParams.DpiY = LaidOutDpi(s, c.RecordDpi);
            TMemoryStream jpeg;
            TProgressRec progress;
            WriteJpegStream(jpeg, source, jpegParams, progress);
            EXPECT_TRUE(ReadFileBytes(Dir.File(name)) == StreamBytes(jpeg)) << "the JPEG went in changed";
        }
    }

    // What a viewer shows: line art exactly the source, a colour or grey page
    // the source within the JPEG's loss (as far from it as the JPEG itself is).
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const TPageRecipe& s = c.Pages[size_t(i)];
        // pdftocairo with -singlefile appends ".png" to the name it is given, which is why the
        // file read below is png + ".png".
        const std::string page = std::to_string(i + 1), png = Dir.File("render" + page);
        const bool line = s.Kind == kdLine;
        // Drawing a colour A4 page costs seconds and shows nothing a smaller one does not.
        if (!line && int64_t(s.Width) * s.Height > 2000000) continue;
        // Rendering at the laid-out resolution maps each point back to one source pixel; -mono
        // makes a line-art page render as black and white.
        ASSERT_EQ(testutil::Run("pdftocairo -png -singlefile " + std::string(line ? "-mono " : "") + "-r " +
                          std::to_string(LaidOutDpi(s, c.RecordDpi)) + " -f " + page + " -l " + page + " " + Quote(pdf) +
                          " " + Quote(png) + " 2>&1",
                      &out),
                  0)
            << out;
        TBitmap shown, source;
        ASSERT_EQ(ImageMagickReads(png + ".png", shown, Dir), "");
        MakePage(s, i, source);
        // The page's size in points, back in pixels, may round up by one.
        ASSERT_GE(shown.Width(), s.Width);
        ASSERT_GE(shown.Height(), s.Height);
        ASSERT_LE(shown.Width(), s.Width + 1);
        ASSERT_LE(shown.Height(), s.Height + 1);
        if (line) {
            int wrong = 0;
            for (int y = 0; y < s.Height; ++y)
                for (int x = 0; x < s.Width; ++x)
                    if ((Pixel24(shown, x, y) == 0xFFFFFF) != Bit(source, x, y)) ++wrong;
            EXPECT_EQ(wrong, 0);
            continue;
        }
        // The page's JPEG is coded with the record's settings and decoded again, to measure how
        // much loss the JPEG itself carries.
        TIOParamsVals readParams;
        TMemoryStream jpeg;
        TProgressRec progress;
        TIOParamsVals jpegParams;
        jpegParams.Assign(params);
        WriteJpegStream(jpeg, source, jpegParams, progress);
        jpeg.Seek(0, soBeginning);
        TBitmap decoded;
        ReadJpegStream(jpeg, decoded, readParams, progress);
        // Three sums of absolute channel differences: shown against source, decoded JPEG against
        // source, and shown against decoded JPEG.
        double shownError = 0, jpegError = 0, fromJpeg = 0;
        for (int y = 0; y < s.Height; ++y)
            for (int x = 0; x < s.Width; ++x) {
                const uint32_t a = Pixel24(shown, x, y), b = Pixel24(source, x, y), d = Pixel24(decoded, x, y);
                // Shifts of 0, 8 and 16 pick the blue, green and red bytes of each 0xRRGGBB pixel.
                for (int sh = 0; sh <= 16; sh += 8) {
                    shownError += std::abs(int(a >> sh & 0xFF) - int(b >> sh & 0xFF));
                    jpegError += std::abs(int(d >> sh & 0xFF) - int(b >> sh & 0xFF));
                    fromJpeg += std::abs(int(a >> sh & 0xFF) - int(d >> sh & 0xFF));
                }
            }
        // The sums become mean error per channel sample; a 517 by 389 page has 3*201113 = 603339
        // samples.
        const double samples = 3.0 * s.Width * s.Height;
        // The shown page may stray from the source by at most half a level more, on average, than
        // the decoded JPEG does, leaving room for differences between the decoders.
        EXPECT_LE(shownError / samples, jpegError / samples + 0.5)
            << "the page shows more loss than its JPEG has: " << shownError / samples << " against " << jpegError / samples;
        // The shown page must stay within half a level, on average, of the decoded JPEG, so a page
        // that shows some other image fails even when its error against the source is small.
        EXPECT_LE(fromJpeg / samples, 0.5) << "the page does not show its JPEG";
    }
}

// The last two cases check the fallbacks of LaidOutDpi: 600 px with the record's 150 dpi gives 288
// pt, and 145 px with no resolution anywhere gives 145 pt at 72 dpi.
INSTANTIATE_TEST_SUITE_P(
    Documents, PdfOracle,
    ::testing::Values(TPdfCase{"A4Colour300", {{kdColour, 2480, 3508, 300}}, 0, 0},
                      TPdfCase{"A4LineArt300", {{kdLine, 2480, 3508, 300}}, 0, 0},
                      TPdfCase{"ThreeMixedPagesOddSizes",
                               {{kdColour, 1001, 733, 300}, {kdLine, 1001, 733, 200}, {kdGrey, 517, 389, 150}}, 0, 0},
                      TPdfCase{"GreyJpegsAndLineArt", {{kdGrey, 1001, 733, 300}, {kdLine, 333, 97, 96}}, 0, 1},
                      TPdfCase{"PagesWithoutResolutionTakeTheRecords", {{kdColour, 600, 450, 0}, {kdLine, 403, 211, 0}}, 150, 0},
                      TPdfCase{"NoResolutionAnywhereIs72Dpi", {{kdLine, 145, 90, 0}}, 0, 0}),
    [](const ::testing::TestParamInfo<TPdfCase>& info) { return std::string(info.param.Name); });

// Two fresh page sources from the same recipes must give byte-identical documents, which needs the
// writer to leave out anything that varies between runs.
TEST(PdfWrite, TheSamePagesGiveTheSameBytes) {
    TIOParamsVals params;
    params.DpiX = params.DpiY = 200;
    const std::vector<TPageRecipe> recipes = {{kdColour, 120, 80, 200}, {kdLine, 77, 31, 200}};
    TMadePages first(recipes), second(recipes);
    const std::vector<uint8_t> a = WritePdf(first, params), b = WritePdf(second, params);
    EXPECT_TRUE(a == b);
    // Nothing of the time goes in.
    const std::string text(a.begin(), a.end());
    EXPECT_EQ(text.find("CreationDate"), std::string::npos);
    EXPECT_EQ(text.find("/ID"), std::string::npos);
}

// The document's progress runs once from the start to the end over all pages.
TEST(PdfWrite, ProgressRisesOverAllPages) {
    TIOParamsVals params;
    TMadePages pages({{kdColour, 64, 50, 100}, {kdLine, 64, 50, 100}, {kdColour, 64, 50, 100}});
    std::vector<int32_t> seen;
    TProgressRec progress;
    // Every percentage the writer reports is recorded in order, so the checks below can test its
    // range and that it never falls.
    progress.fOnProgress = [&](TObject*, int32_t percent) { seen.push_back(percent); };
    TMemoryStream m;
    WritePdfStream(m, pages, params, progress);
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i < seen.size(); ++i) ASSERT_LE(seen[i - 1], seen[i]) << "at report " << i;
    EXPECT_LE(seen.front(), 1);
    EXPECT_GE(seen.back(), 95);
    EXPECT_LE(seen.back(), 100);
    // The middle page reports within its third.
    EXPECT_TRUE(std::find_if(seen.begin(), seen.end(), [](int32_t p) { return p >= 33 && p < 67; }) != seen.end());
}

// A source with no pages must raise EInvalidGraphic rather than produce an empty document.
TEST(PdfWrite, ADocumentWithoutPagesIsRefused) {
    TIOParamsVals params;
    TMadePages none({});
    TMemoryStream m;
    TProgressRec progress;
    EXPECT_THROW(WritePdfStream(m, none, params, progress), EInvalidGraphic);
}

} // namespace

namespace {

class PdfTools : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"qpdf", "pdfinfo", "pdfimages"})
            if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
    }
    // "Pages: N" and the first page's size, from pdfinfo.
    void Info(const std::string& pdf, int& pages, double& width, double& height) {
        // Runs qpdf --check before reading the page count and size, so a document that fails the
        // check stops the test at this point.
        std::string out;
        ASSERT_EQ(testutil::Run("qpdf --check " + Quote(pdf) + " 2>&1", &out), 0) << out;
        ASSERT_EQ(testutil::Run("pdfinfo " + Quote(pdf) + " 2>&1", &out), 0) << out;
        pages = -1;
        for (const std::string& line : Lines(out)) {
            const std::vector<std::string> w = Words(line);
            if (w.size() >= 2 && w[0] == "Pages:") pages = std::atoi(w[1].c_str());
            // Without -f and -l, pdfinfo prints "Page size: W x H pts", so the width and height
            // are the third and fifth words; if no such line appears, width and height keep the
            // caller's values.
            if (w.size() >= 5 && w[0] == "Page" && w[1] == "size:") {
                width = std::atof(w[2].c_str());
                height = std::atof(w[4].c_str());
            }
        }
    }
    TempDir Dir;
};

// The save of a buffer without a document: one page, at the record's
// resolution; an A4 scan at 300 dpi gives an A4 page.
TEST_F(PdfTools, TheBufferIsOnePageAtTheRecordsResolution) {
    // The recipe's Dpi of 0 does not reach the bitmap; the page size comes only from the record's
    // 300 dpi, and 2480*72/300 = 595.2 pt lies within 1.0 of A4's width.
    TBitmap a4;
    MakePage({kdLine, 2480, 3508, 0}, 0, a4);
    TImageIO io;
    io.SetAttachedBitmap(&a4);
    io.IOParams().DpiX = io.IOParams().DpiY = 300;
    const std::string pdf = Dir.File("a4.pdf");
    io.SavePdfFile(pdf);
    int pages = 0;
    double width = 0, height = 0;
    Info(pdf, pages, width, height);
    EXPECT_EQ(pages, 1);
    EXPECT_NEAR(width, 595.3, 1.0);
    EXPECT_NEAR(height, 841.9, 1.0);
    // The stream form writes the same document, bare.
    TMemoryStream m;
    io.SavePdfStream(m);
    // The stream form must produce exactly the bytes of the file form.
    EXPECT_TRUE(StreamBytes(m) == ReadFileBytes(pdf));
}

// imgtool pages: the PNM files in order, at --dpi, with the record's settings.
TEST_F(PdfTools, ImgtoolWritesTheDocumentOfPnmPages) {
    const std::vector<TPageRecipe> recipes = {{kdColour, 300, 200, 150}, {kdLine, 301, 199, 150}, {kdColour, 64, 48, 150}};
    // args is appended straight after the quoted output path, so it must bring its own separating
    // spaces.
    const std::string args = TMadePages::WritePnms(recipes, Dir);
    const std::string pdf = Dir.File("doc.pdf");
    std::string out;
    ASSERT_EQ(testutil::Run(Quote(Tool("imgtool")) + " pages " + Quote(pdf) + args + " --dpi 150 --set JpegQuality=90 2>&1", &out), 0)
        << out;
    EXPECT_NE(out.find("\"PageCount\":3"), std::string::npos) << out;
    int pages = 0;
    double width = 0, height = 0;
    Info(pdf, pages, width, height);
    EXPECT_EQ(pages, 3);
    // 300 px at 150 dpi is 300*72/150 = 144 pt wide, and 200 px gives 96 pt high.
    EXPECT_NEAR(width, 300 * 72.0 / 150, 0.01);
    EXPECT_NEAR(height, 200 * 72.0 / 150, 0.01);

    // The first page's JPEG is the JPEG writer's at quality 90 and 150 dpi.
    ASSERT_EQ(testutil::Run("pdfimages -j -f 1 -l 1 " + Quote(pdf) + " " + Quote(Dir.File("img")) + " 2>&1", &out), 0) << out;
    TIOParamsVals params;
    // The expected JPEG uses the quality from --set JpegQuality=90 and the resolution from --dpi
    // 150, with every other setting left at its default.
    params.JpegQuality = 90;
    params.DpiX = params.DpiY = 150;
    TBitmap first;
    MakePage(recipes[0], 0, first);
    TMemoryStream jpeg;
    TProgressRec progress;
    WriteJpegStream(jpeg, first, params, progress);
    EXPECT_TRUE(ReadFileBytes(Dir.File("img-000.jpg")) == StreamBytes(jpeg));

    // A page that cannot be read fails the command and leaves no file.
    const std::string failed = Dir.File("failed.pdf");
    // A page list that ends in a file that does not exist must make imgtool exit with status 1 and
    // leave no output file behind.
    EXPECT_EQ(testutil::Run(Quote(Tool("imgtool")) + " pages " + Quote(failed) + args + " " + Quote(Dir.File("missing.pnm")) +
                                " >/dev/null 2>&1"),
              1);
    EXPECT_FALSE(std::filesystem::exists(failed));
}

} // namespace
