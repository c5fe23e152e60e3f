// The recogniser: the same words from a page of text whatever its depth
// (line art, grey, colour), none and no failure from pages it cannot read
// (a single pixel, a blank page of 20000 x 20000), a clear refusal of a
// language without data, and a cancel that holds until it is reset.
#include "ocr/TextRecognizer.h"
#include "TestUtil.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kDpi = 300;

// "Pagora reads every page" in 14-point sans at 300 dpi, black on white.
QImage TextPage() {
    QImage page(1400, 300, QImage::Format_RGB32);
    page.fill(Qt::white);
    page.setDotsPerMeterX(11811);
    page.setDotsPerMeterY(11811);
    QPainter painter(&page);
    QFont font("DejaVu Sans");
    font.setPointSize(14);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(60, 180), "Pagora reads every page");
    return page;
}

void PageOfDepth(const QImage& Image, TPixelFormat Format, TBitmap& Page) {
    const auto grey = [&](int x, int y) { return uint32_t(qGray(Image.pixel(x, y))); };
    if (Format == pf1bit) {
        testutil::Fill1(Page, Image.width(), Image.height(), [&](int x, int y) { return grey(x, y) >= 128; });
    } else if (Format == pf8bit) {
        Page.Allocate(pf8bit, Image.width(), Image.height());
        for (int y = 0; y < Image.height(); ++y)
            for (int x = 0; x < Image.width(); ++x) Page.ScanLine(y)[x] = uint8_t(grey(x, y));
    } else {
        // Dark red text on pale blue, as a colour scan of a form.
        testutil::Fill24(Page, Image.width(), Image.height(),
                         [&](int x, int y) { return grey(x, y) < 128 ? 0xA00000u : 0xD0E0FFu; });
    }
}

std::string Text(const std::vector<TPageWord>& Words) {
    std::string text;
    for (const TPageWord& w : Words) text += (text.empty() ? "" : " ") + w.Text;
    return text;
}

class TextRecognizer : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::string> all = InstalledTextLanguages();
        if (std::find(all.begin(), all.end(), "eng") == all.end())
            GTEST_SKIP() << "tesseract-ocr-eng is missing (scripts/install-deps installs it)";
    }
};

TEST_F(TextRecognizer, EveryDepthGivesTheSameWordsInTheirPlace) {
    const QImage image = TextPage();
    TTextRecognizer recognizer("eng");
    for (const TPixelFormat format : {pf1bit, pf8bit, pf24bit}) {
        SCOPED_TRACE(int(format));
        TBitmap page;
        PageOfDepth(image, format, page);
        const std::vector<TPageWord> words = recognizer.Recognize(page, kDpi, kDpi);
        ASSERT_EQ(Text(words), "Pagora reads every page");
        // On the baseline drawn at row 180, from the left margin at 60.
        EXPECT_NEAR(words.front().Left, 60, 6);
        for (const TPageWord& word : words) {
            EXPECT_NEAR(word.Baseline, 180, 3) << word.Text;
            EXPECT_GT(word.Size, 30) << word.Text;
            EXPECT_LT(word.Top, word.Bottom);
        }
    }
}

TEST_F(TextRecognizer, PagesItCannotReadHaveNoWords) {
    struct Case {
        const char* Name;
        TPixelFormat Format;
        int Width, Height;
    } cases[] = {{"1 x 1 grey", pf8bit, 1, 1}, {"1 x 1 line art", pf1bit, 1, 1}, {"3 x 2 colour", pf24bit, 3, 2},
                 {"20000 x 20000 blank line art", pf1bit, 20000, 20000}};
    TTextRecognizer recognizer("eng");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap page;
        page.Allocate(c.Format, c.Width, c.Height);
        const size_t bytes = c.Format == pf1bit ? size_t(c.Width + 7) / 8 : size_t(c.Width) * (c.Format == pf24bit ? 3 : 1);
        for (int y = 0; y < c.Height; ++y) std::fill_n(page.ScanLine(y), bytes, uint8_t(0xFF));
        std::vector<TPageWord> words;
        EXPECT_NO_THROW(words = recognizer.Recognize(page, kDpi, kDpi));
        EXPECT_TRUE(words.empty()) << Text(words);
    }
    // The recogniser goes on reading after them.
    TBitmap page;
    PageOfDepth(TextPage(), pf8bit, page);
    EXPECT_EQ(Text(recognizer.Recognize(page, kDpi, kDpi)), "Pagora reads every page");
}

TEST_F(TextRecognizer, ALanguageWithoutDataIsRefusedByName) {
    for (const char* language : {"xyz", "eng+xyz", ""}) {
        SCOPED_TRACE(language);
        try {
            TTextRecognizer recognizer(language);
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find("no text-recognition data for the language"), std::string::npos) << e.what();
        }
    }
}

TEST_F(TextRecognizer, ACancelHoldsUntilReset) {
    TTextRecognizer recognizer("eng");
    TBitmap page;
    PageOfDepth(TextPage(), pf8bit, page);
    recognizer.Cancel();
    EXPECT_THROW(recognizer.Recognize(page, kDpi, kDpi), ERecognitionCancelled);
    EXPECT_THROW(recognizer.Recognize(page, kDpi, kDpi), ERecognitionCancelled);
    recognizer.Reset();
    EXPECT_EQ(Text(recognizer.Recognize(page, kDpi, kDpi)), "Pagora reads every page");
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Drawing text needs the fonts, which come with a GUI application.
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
