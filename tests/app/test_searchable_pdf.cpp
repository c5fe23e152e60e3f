// Searchable PDFs through the program's save path, judged by poppler and
// qpdf: a page drawn here with Qt's text drawing at 300 dpi is found word
// for word where it was drawn; blank and photo pages give valid PDFs without
// text; a Cancel during recognition stops the save and leaves no file while
// the window goes on answering; the options list the installed languages,
// remember the choice, and without language data offer nothing but a hint.

#include "AppTestSupport.h"
#include "PdfWords.h"
#include "app/MainWindow.h"
#include "app/SearchablePdf.h"
#include "io/gui/ImageBox.h"
#include "ocr/TextRecognizer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using apptest::Answers;
using testutil::PdfWords;
using testutil::Quote;
using testutil::TFoundWord;

namespace {

constexpr int kDpi = 300;

const char* const kEnglish =
    "The quick brown fox jumps over the lazy dog. In 2023 the office scanned 1,482 invoices and 37 contracts; "
    "each page was checked twice before filing. Searching a scanned archive saves hours of work every week.";
const char* const kItalian =
    "Perché la città è più bella d'estate? Il caffè costa 1,20 euro e la virtù è rara. Però ogni lunedì alle "
    "9:30 l'università apre le sue porte a 250 studenti.";

struct TDrawnWord {
    std::string Text;
    double Left, Right, Baseline; // pixels
};

// Draws the paragraphs on a white page 2480 pixels wide, 12-point serif
// text at 300 dpi, each word where QFontMetrics puts it.
QImage DrawnPage(const std::vector<const char*>& Paragraphs, int Height, std::vector<TDrawnWord>& Words) {
    QImage page(2480, Height, QImage::Format_RGB32);
    page.fill(Qt::white);
    page.setDotsPerMeterX(int(std::lround(kDpi / 0.0254)));
    page.setDotsPerMeterY(int(std::lround(kDpi / 0.0254)));
    QPainter painter(&page);
    QFont font("DejaVu Serif");
    font.setPointSizeF(12);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetricsF metrics(font, &page);
    const double margin = 240, right = page.width() - margin, space = metrics.horizontalAdvance(' ');
    double y = 300;
    for (const char* paragraph : Paragraphs) {
        double x = margin;
        for (const QString& word : QString::fromUtf8(paragraph).split(' ')) {
            const double width = metrics.horizontalAdvance(word);
            if (x + width > right) {
                x = margin;
                y += metrics.lineSpacing() * 1.4;
            }
            painter.drawText(QPointF(x, y), word);
            // The ink, not the advance: side bearings are no part of a word's box.
            const QRectF ink = metrics.tightBoundingRect(word);
            Words.push_back({word.toStdString(), x + ink.left(), x + ink.right(), y});
            x += width + space;
        }
        y += metrics.lineSpacing() * 3;
    }
    return page;
}

void IntoBuffer(const QImage& Page, Thaupt& W) {
    testutil::Fill24(*W.ImageBox1->Bitmap(), Page.width(), Page.height(),
                     [&](int x, int y) { return uint32_t(Page.pixel(x, y)) & 0xFFFFFF; });
    W.ImageBox1->IOParams().DpiX = W.ImageBox1->IOParams().DpiY = kDpi;
    W.ImageBox1->Update();
}

double Points(double Pixels) { return Pixels * 72.0 / kDpi; }

bool Installed(const std::string& Language) {
    const std::vector<std::string> all = InstalledTextLanguages();
    return std::find(all.begin(), all.end(), Language) != all.end();
}

class SearchablePdf : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"qpdf", "pdftotext"})
            if (!testutil::HaveProgram(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
        for (const char* language : {"eng", "ita"})
            if (!Installed(language)) GTEST_SKIP() << "tesseract-ocr-" << language << " is missing (scripts/install-deps)";
        W = std::make_unique<Thaupt>();
        W->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
        if (!W->bild->isChecked()) W->bild->click();
    }
    void TearDown() override { W.reset(); }
    void ExpectValidWithoutText(const std::string& Pdf) {
        std::string out;
        EXPECT_EQ(testutil::Run("qpdf --check " + Quote(Pdf) + " 2>&1", &out), 0) << out;
        EXPECT_TRUE(PdfWords(Pdf).empty());
    }

    std::unique_ptr<Thaupt> W;
    testutil::TempDir Dir;
    testutil::ScopedConfigHome Config;
};

} // namespace

// As a person saves: the save dialog, then the PDF options with the text
// made searchable in Italian (which reads the English paragraph as well).
TEST_F(SearchablePdf, AQtDrawnPageIsFoundWordForWordWhereItWasDrawn) {
    std::vector<TDrawnWord> drawn;
    IntoBuffer(DrawnPage({kEnglish, kItalian}, 1100, drawn), *W);
    const std::string file = Dir.File("page.pdf");
    bool progressShown = false;
    Answers answers;
    answers.Then(apptest::SaveAs(file, "PDF (*.pdf)")).Then([&](QWidget* D) {
        auto* options = qobject_cast<TPdfOptions*>(D);
        if (!options) return apptest::Reject()(D);
        options->Searchable->setChecked(true);
        options->Language->setCurrentIndex(options->Language->findText(TextLanguageName("ita")));
        options->OKButton->click();
    }).Then([&](QWidget* D) { progressShown = qobject_cast<QProgressDialog*>(D) != nullptr; });
    W->neu2->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.Left() == 0; }, 5000));
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Unexpected().front();

    std::string out;
    ASSERT_EQ(testutil::Run("qpdf --check " + Quote(file) + " 2>&1", &out), 0) << out;
    const std::vector<TFoundWord> found = PdfWords(file);
    size_t matched = 0;
    std::string missed;
    const auto distance = [](const TFoundWord& Found, const TDrawnWord& Drawn) {
        return std::abs(Found.XMin - Points(Drawn.Left)) + std::abs(Found.YMax - Points(Drawn.Baseline));
    };
    for (const TDrawnWord& word : drawn) {
        // The same text nearest to where it was drawn; the same text a line
        // or a word away is another of its occurrences, so this one was
        // read wrong.
        const TFoundWord* best = nullptr;
        for (const TFoundWord& f : found)
            if (f.Text == word.Text && (!best || distance(f, word) < distance(*best, word))) best = &f;
        if (!best || distance(*best, word) > 10) {
            missed += " " + word.Text;
            continue;
        }
        ++matched;
        // A few points: the engine's box of a one-letter word may be a
        // little narrower than its ink, the rest lie within half a point.
        SCOPED_TRACE(word.Text);
        EXPECT_NEAR(best->XMin, Points(word.Left), 5.0);
        EXPECT_NEAR(best->XMax, Points(word.Right), 5.0);
        EXPECT_NEAR(best->YMax, Points(word.Baseline), 5.0);
    }
    std::string read;
    for (const TFoundWord& f : found) read += " " + f.Text;
    RecordProperty("words_found", int(matched));
    EXPECT_GE(double(matched), 0.95 * double(drawn.size())) << "not found:" << missed << "\nread:" << read;
}

// A page without text, blank or a photo, gives a valid PDF without text and
// no complaint; the save goes the command line's way (no dialog).
TEST_F(SearchablePdf, BlankAndPhotoPagesGiveAValidPdfWithoutText) {
    struct Case {
        const char* Name;
        uint32_t (*Colour)(int x, int y);
    } cases[] = {
        {"blank", [](int, int) { return 0xFFFFFFu; }},
        {"photo", [](int x, int y) {
             // Smooth shading, a disc and a soft horizon: nothing a reader takes for letters.
             const double dx = x - 900.0, dy = y - 700.0;
             const uint32_t sky = uint32_t(120 + y / 12), ground = uint32_t(60 + (x + y) / 40 % 60);
             const uint32_t v = dx * dx + dy * dy < 300.0 * 300.0 ? 230u : y < 900 ? sky : ground;
             return (v & 0xFF) << 16 | ((v * 3 / 4) & 0xFF) << 8 | ((v / 2) & 0xFF);
         }},
    };
    W->SetTextLanguage("eng");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        testutil::Fill24(*W->ImageBox1->Bitmap(), 2480, 1754, c.Colour);
        W->ImageBox1->IOParams().DpiX = W->ImageBox1->IOParams().DpiY = kDpi;
        W->ImageBox1->Update();
        const std::string file = Dir.File(std::string(c.Name) + ".pdf");
        ASSERT_TRUE(W->SaveImage(file, sfPdf, false));
        ExpectValidWithoutText(file);
        EXPECT_TRUE(W->Notice->text().startsWith("Saved")) << W->Notice->text().toStdString();
    }
}

// Cancel in the progress dialog while a page is being read: the save stops,
// the file saved before is as it was, nothing else is left, and the window
// answered its events all along.
TEST_F(SearchablePdf, CancelStopsTheSaveLeavesNoFileAndTheWindowAnswersThroughout) {
    std::vector<TDrawnWord> drawn;
    IntoBuffer(DrawnPage({kEnglish, kItalian, kEnglish, kItalian, kEnglish, kItalian, kEnglish}, 3508, drawn), *W);
    W->SetTextLanguage("eng");
    const std::string file = Dir.File("cancelled.pdf");
    std::ofstream(file) << "the earlier save";

    // A timer of the GUI thread: the longest gap between its ticks is how
    // long the window could not answer.
    QElapsedTimer sinceTick, sinceCancel;
    qint64 longestGap = 0, cancelToEnd = -1;
    bool cancelled = false;
    int shownAtCancel = -1;
    QTimer ticks;
    ticks.setInterval(20);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        if (sinceTick.isValid()) longestGap = std::max(longestGap, sinceTick.elapsed());
        sinceTick.start();
        auto* progress = W->findChild<QProgressDialog*>("TextProgress");
        // Once the bar shows the page under way, as a person would press it.
        if (!cancelled && progress && progress->isVisible() && progress->value() > 0) {
            cancelled = true;
            shownAtCancel = progress->value();
            sinceCancel.start();
            progress->findChild<QPushButton*>()->click();
        }
    });
    ticks.start();
    const bool saved = W->SaveImage(file, sfPdf, false);
    if (cancelled) cancelToEnd = sinceCancel.elapsed();
    ticks.stop();

    // The bar moves within the one page, not only from page to page.
    ASSERT_TRUE(cancelled) << "the progress dialog never showed the page under way";
    EXPECT_LT(shownAtCancel, 100);
    EXPECT_FALSE(saved);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "the earlier save");
    // Nothing beside it: the safe save's temporary file is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), std::filesystem::directory_iterator()), 1);
    EXPECT_TRUE(W->Notice->text().startsWith("Cancelled")) << W->Notice->text().toStdString();
    RecordProperty("cancel_ms", int(cancelToEnd));
    RecordProperty("longest_gap_ms", int(longestGap));
    // Far above the goals (a second, a tenth of one) so a loaded machine
    // does not fail it; a save that ignored the Cancel or held the thread
    // would.
    EXPECT_LT(cancelToEnd, 5000);
    EXPECT_LT(longestGap, 1000);
}

// The installed languages, the desktop's first; the choice confirmed is the
// one offered next time; a language's data gone from the disk is not
// offered; without any data, the option is off with its hint.
TEST_F(SearchablePdf, TheOptionsOfferTheInstalledLanguagesAndRememberTheChoice) {
    {
        TPdfOptions options(W.get(), LoadPdfTextChoice());
        EXPECT_FALSE(options.Searchable->isChecked());
        EXPECT_TRUE(options.Searchable->isEnabled());
        EXPECT_TRUE(options.Hint->isHidden());
        EXPECT_EQ(options.Language->count(), int(InstalledTextLanguages().size()));
        EXPECT_EQ(options.Language->itemText(0), TextLanguageName(TextLanguagesDesktopFirst().front()));
        EXPECT_GE(options.Language->findText(TextLanguageName("ita")), 0);
    }
    Answers answers;
    answers.Then([](QWidget* D) {
        auto* options = qobject_cast<TPdfOptions*>(D);
        if (!options) return apptest::Reject()(D);
        options->Searchable->setChecked(true);
        options->Language->setCurrentIndex(options->Language->findText(TextLanguageName("ita")));
        options->OKButton->click();
    });
    std::string language;
    ASSERT_TRUE(AskPdfOptions(W.get(), language));
    EXPECT_EQ(language, "ita");
    {
        TPdfOptions again(W.get(), LoadPdfTextChoice());
        EXPECT_TRUE(again.Searchable->isChecked());
        EXPECT_EQ(again.Language->currentText(), TextLanguageName("ita"));
        EXPECT_EQ(again.Choice().Language, "ita");
    }

    // A data folder with only a file that is no language data.
    const std::string empty = Dir.File("tessdata");
    std::filesystem::create_directories(empty);
    std::ofstream(empty + "/osd.traineddata") << "not a language";
    qputenv("TESSDATA_PREFIX", QByteArray::fromStdString(empty));
    TPdfOptions none(W.get(), LoadPdfTextChoice());
    qunsetenv("TESSDATA_PREFIX");
    EXPECT_FALSE(none.Searchable->isChecked());
    EXPECT_FALSE(none.Searchable->isEnabled());
    EXPECT_FALSE(none.Hint->isHidden());
    EXPECT_EQ(none.Hint->text(), "Install a tesseract-ocr language package to make text searchable.");
    EXPECT_FALSE(none.Choice().Searchable);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("pagora_tests"));
    return RUN_ALL_TESTS();
}
