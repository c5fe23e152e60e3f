// The PDF writer's invisible text layer judged by poppler and qpdf: every
// word comes back from pdftotext with its exact Unicode text (accents, "ß",
// a ligature, a character beyond the BMP) and where its box was on the page;
// a page without words has no text; the layer paints nothing.
#include "formats/PDFWrite.h"
#include "platform/Exceptions.h"
#include "PdfWords.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace testutil;

namespace {

constexpr int kDpi = 300, kWidth = 2480, kHeight = 1200;

// Grey pages of one size, all white.
class TBlankPages : public TPageSource {
public:
    explicit TBlankPages(int32_t Count) : FCount(Count) {
        FPage.Allocate(pf8bit, kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) std::fill_n(FPage.ScanLine(y), kWidth, uint8_t(255));
    }
    int32_t PageCount() override { return FCount; }
    const TBitmap& Page(int32_t, int& DpiX, int& DpiY) override {
        DpiX = DpiY = kDpi;
        return FPage;
    }

private:
    int32_t FCount;
    TBitmap FPage;
};

// Each page's words as given; a page past the list has none.
class TGivenText : public TPageText {
public:
    explicit TGivenText(std::vector<std::vector<TPageWord>> Pages) : FPages(std::move(Pages)) {}
    std::vector<TPageWord> Words(int32_t Index, int32_t, const TBitmap&, int, int) override {
        return size_t(Index) < FPages.size() ? FPages[size_t(Index)] : std::vector<TPageWord>();
    }

private:
    std::vector<std::vector<TPageWord>> FPages;
};

double Points(int Pixels) { return Pixels * 72.0 / kDpi; }

class PdfTextLayer : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"qpdf", "pdftotext", "pdftocairo"})
            if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
    }
    std::string Write(TPageSource& Pages, TPageText* Text, const std::string& Name) {
        TIOParamsVals params;
        TMemoryStream m;
        TProgressRec progress;
        WritePdfStream(m, Pages, params, progress, Text);
        const std::vector<uint8_t> bytes = StreamBytes(m);
        const std::string pdf = Dir.File(Name);
        std::ofstream(pdf, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::string out;
        EXPECT_EQ(testutil::Run("qpdf --check " + Quote(pdf) + " 2>&1", &out), 0) << out;
        return pdf;
    }
    TempDir Dir;
};

TEST_F(PdfTextLayer, WordsComeBackWithTheirTextWhereTheirBoxesWere) {
    // One line of words of every kind of text, the second word's line
    // sloping a little lower; a page after it without words.
    const std::vector<TPageWord> words = {
        {"Perché", 200, 240, 420, 300, 300, 60},   {"città", 470, 238, 640, 302, 300, 60},
        {"Straße", 690, 236, 900, 300, 300, 60},   {"\xEF\xAC\x81nanza", 950, 240, 1200, 300, 300, 60},
        {"42,5%", 1250, 240, 1420, 310, 300, 60}, {"\xF0\x9D\x94\xB8x", 1470, 240, 1560, 300, 300, 60},
        {"Zürich", 200, 640, 900, 760, 740, 100},
    };
    TBlankPages pages(2);
    TGivenText text({words});
    const std::string pdf = Write(pages, &text, "text.pdf");

    const std::vector<TFoundWord> found = PdfWords(pdf, 1);
    ASSERT_EQ(found.size(), words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(words[i].Text);
        EXPECT_EQ(found[i].Text, words[i].Text);
        EXPECT_NEAR(found[i].XMin, Points(words[i].Left), 0.5);
        EXPECT_NEAR(found[i].XMax, Points(words[i].Right), 0.5);
        // From the line's top to its baseline (y from the page's top).
        EXPECT_NEAR(found[i].YMax, Points(words[i].Baseline), 0.5);
        EXPECT_NEAR(found[i].YMin, Points(words[i].Baseline - words[i].Size), 0.5);
    }
    EXPECT_TRUE(PdfWords(pdf, 2).empty());

    // Copying gives the line back as it was written, in order.
    std::string out;
    ASSERT_EQ(testutil::Run("pdftotext -q -f 1 -l 1 " + Quote(pdf) + " - 2>&1", &out), 0);
    EXPECT_NE(out.find("Perché città Straße \xEF\xAC\x81nanza 42,5% \xF0\x9D\x94\xB8x"), std::string::npos) << out;

    // Invisible: the page renders as white as it is.
    ASSERT_EQ(testutil::Run("pdftocairo -png -gray -r 30 -f 1 -l 1 -singlefile " + Quote(pdf) + " " + Quote(Dir.File("shown")) +
                      " 2>&1",
                  &out),
              0)
        << out;
    std::ifstream png(Dir.File("shown.png"), std::ios::binary);
    ASSERT_TRUE(png.good());
    std::string info;
    ASSERT_EQ(testutil::Run("convert " + Quote(Dir.File("shown.png")) + " -format '%[min]' info: 2>&1", &info), 0) << info;
    EXPECT_EQ(std::atoi(info.c_str()), 65535) << "something was painted: darkest value " << info;
}

// Without words the pages carry no text and no font, whether the source gave
// none or there was no source.
TEST_F(PdfTextLayer, PagesWithoutWordsHaveNoText) {
    TBlankPages pages(2);
    TGivenText none({{}, {{"", 10, 10, 20, 20, 20, 10}, {"x", 10, 10, 10, 20, 20, 10}}});
    for (TPageText* text : {static_cast<TPageText*>(&none), static_cast<TPageText*>(nullptr)}) {
        const std::string pdf = Write(pages, text, text ? "empty.pdf" : "plain.pdf");
        std::string out;
        ASSERT_EQ(testutil::Run("pdftotext -q " + Quote(pdf) + " - 2>&1", &out), 0);
        EXPECT_EQ(out.find_first_not_of("\f\n "), std::string::npos) << out;
        std::ifstream in(pdf, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("BT"), std::string::npos);
        EXPECT_EQ(bytes.find("/Font <<"), std::string::npos);
    }
}

// A failing text source ends the document: nothing half-made is given back
// as if whole.
TEST(PdfTextSource, ItsFailureEndsTheDocument) {
    class TFailing : public TPageText {
        std::vector<TPageWord> Words(int32_t, int32_t, const TBitmap&, int, int) override { throw Exception("cancelled"); }
    } failing;
    TBlankPages pages(1);
    TIOParamsVals params;
    TMemoryStream m;
    TProgressRec progress;
    EXPECT_THROW(WritePdfStream(m, pages, params, progress, &failing), Exception);
}

} // namespace
