/*
 * Turns a scanned page into Tesseract's input and its results into words with boxes and baselines.
 * TextDataFolder and HasData decide which language data counts as installed; the constructor
 * checks every "+"-joined language before loading them all. Recognize converts the page to a Pix,
 * runs recognition with a monitor that reports progress and polls the cancel flag, then walks the
 * results word by word, taking each line's box and baseline at its first word. Each Recognize
 * clears the library's page before returning, so the next call starts fresh.
 */
#include "TextRecognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// Used when TESSDATA_PREFIX is unset or empty.
const char* const kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// Names that are empty or hold a '/' are refused; a filesystem error counts as no data rather than
// throwing.
bool HasData(const std::string& Language) {
    std::error_code error;
    return !Language.empty() && Language.find('/') == std::string::npos &&
           std::filesystem::is_regular_file(TextDataFolder() + "/" + Language + ".traineddata", error);
}

// The page as Tesseract takes it: 1-bit pages as they are (with Leptonica's
// 1 for black), every other as 8-bit luminance, which is what Tesseract
// makes of colour before it starts.
Pix* PixOfPage(const TBitmap& Page) {
    const int w = Page.Width(), h = Page.Height();
    const TPixelFormat format = Page.PixelFormat();
    // Any other format is made 24-bit in a second buffer borrowing the page's rows; the recursion
    // then meets a handled format and ends.
    if (format != pf1bit && format != pf8bit && format != pf24bit && format != pf32bit) {
        TBitmap colour;
        colour.BorrowRows(Page);
        colour.SetPixelFormat(pf24bit);
        return PixOfPage(colour);
    }
    Pix* pix = pixCreate(w, h, format == pf1bit ? 1 : 8);
    if (!pix) throw EOutOfResources("there is not enough memory to recognise the text of a page");
    l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = Page.ScanLine(y);
        l_uint32* line = data + size_t(y) * size_t(wpl);
        if (format == pf1bit) {
            // The byte is inverted to give Leptonica's 1 for black; whole bytes are copied, so a
            // width of 10 copies 2 bytes and the spare bits are cleared below.
            for (int j = 0; j < (w + 7) / 8; ++j) SET_DATA_BYTE(line, j, uint8_t(~row[j]));
        } else if (format == pf8bit) {
            for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, row[x]);
        } else {
            const int step = format == pf24bit ? 3 : 4;
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = row + x * step; // blue, green, red
                // The weights sum to 256, so white stays 255 and pure red (255,0,0) gives
                // (19635+128)>>8 = 77; the +128 rounds.
                SET_DATA_BYTE(line, x, uint8_t((p[2] * 77 + p[1] * 150 + p[0] * 29 + 128) >> 8));
            }
        }
    }
    // Bits past the width came from inverted row padding and would read as black.
    if (format == pf1bit) pixSetPadBits(pix, 0);
    return pix;
}

} // namespace

std::string TextDataFolder() {
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    std::string folder = prefix && *prefix ? prefix : kDebianTessdata;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::vector<std::string> InstalledTextLanguages() {
    std::vector<std::string> languages;
    const std::string suffix = ".traineddata";
    std::error_code error;
    // With the error form, a missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(TextDataFolder(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        const std::string language = name.substr(0, name.size() - suffix.size());
        // HasData also skips entries that are not regular files.
        if (language != "osd" && language != "equ" && HasData(language)) languages.push_back(language);
    }
    std::sort(languages.begin(), languages.end());
    return languages;
}

// "ita+eng" checks "ita", then "eng"; an empty name or a stray '+' gives an empty part, which
// fails HasData and throws.
TTextRecognizer::TTextRecognizer(const std::string& Language) : FApi(std::make_unique<tesseract::TessBaseAPI>()) {
    size_t start = 0;
    do {
        const size_t plus = Language.find('+', start);
        const std::string part = Language.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (!HasData(part))
            throw Exception("no text-recognition data for the language \"" + part + "\" is installed in " +
                            TextDataFolder() + " (install the package tesseract-ocr-" + part + ")");
        start = plus == std::string::npos ? std::string::npos : plus + 1;
    } while (start != std::string::npos);
    // The library's own remarks ("Empty page!!", an estimated resolution)
    // are not the user's business.
    FApi->SetVariable("debug_file", "/dev/null");
    if (FApi->Init(TextDataFolder().c_str(), Language.c_str(), tesseract::OEM_DEFAULT) != 0)
        throw Exception("the text-recognition data for \"" + Language + "\" cannot be loaded");
    // Automatic page segmentation, as the tesseract command does by default.
    FApi->SetPageSegMode(tesseract::PSM_AUTO);
}

TTextRecognizer::~TTextRecognizer() {
    if (FApi) FApi->End();
}

std::vector<TPageWord> TTextRecognizer::Recognize(const TBitmap& Page, int DpiX, int DpiY) {
    // The flag stays set until Reset, so every later page throws here too.
    if (FCancelled) throw ERecognitionCancelled("the text recognition was cancelled");
    std::vector<TPageWord> words;
    // A reader must not see the previous page's 100 while this one runs.
    FPercent = 0;
    if (Page.Empty()) return words;
    Pix* pix = PixOfPage(Page);
    FApi->SetImage(pix);
    pixDestroy(&pix); // the library holds its own reference
    const int dpi = std::max(DpiX, DpiY);
    // Lower or missing values are not passed, leaving Tesseract to estimate.
    if (dpi >= 70) FApi->SetSourceResolution(dpi);

    tesseract::ETEXT_DESC monitor;
    // cancel_this carries this recogniser, which the progress callback also reads.
    monitor.cancel = [](void* This, int) { return static_cast<TTextRecognizer*>(This)->Cancelled(); };
    monitor.cancel_this = this;
    monitor.progress_callback2 = [](tesseract::ETEXT_DESC* Monitor, int, int, int, int) {
        static_cast<TTextRecognizer*>(Monitor->cancel_this)->FPercent = Monitor->progress;
        return true;
    };
    const int failed = FApi->Recognize(&monitor);
    if (FCancelled) {
        // The cancelled page's state goes before the throw, so the next page starts clean.
        FApi->Clear();
        throw ERecognitionCancelled("the text recognition was cancelled");
    }
    // A failed run gives no iterator and so no words.
    std::unique_ptr<tesseract::ResultIterator> it(failed ? nullptr : FApi->GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        int lineTop = 0, lineX1 = 0, lineY1 = 0, lineX2 = 0, lineY2 = 0;
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                int left = 0, right = 0, bottom = 0;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &lineTop, &right, &bottom);
                // Without a baseline, the line's bottom edge serves as a flat one.
                if (!it->Baseline(tesseract::RIL_TEXTLINE, &lineX1, &lineY1, &lineX2, &lineY2))
                    lineX1 = left, lineX2 = right, lineY1 = lineY2 = bottom;
            }
            const std::unique_ptr<const char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            TPageWord word;
            if (!text || !text[0] || !it->BoundingBox(tesseract::RIL_WORD, &word.Left, &word.Top, &word.Right, &word.Bottom))
                continue;
            word.Text = text.get();
            // The line's baseline where the word's middle is: lines may slope.
            const int middle = (word.Left + word.Right) / 2;
            // A baseline from (0,100) to (200,110) at middle 100 gives 100 + lround(10*100/200) =
            // 105; a vertical line is taken as flat to avoid dividing by zero.
            word.Baseline = lineX2 == lineX1 ? lineY1
                                             : lineY1 + int(std::lround(double(lineY2 - lineY1) * (middle - lineX1) / (lineX2 - lineX1)));
            // Height from the higher of line top and word top down to the baseline, at least 1.
            word.Size = std::max(1, word.Baseline - std::min(lineTop, word.Top));
            words.push_back(std::move(word));
        } while (it->Next(tesseract::RIL_WORD));
    }
    // The iterator reads the library's results, so it goes before Clear.
    it.reset();
    FApi->Clear();
    FPercent = 100;
    return words;
}
