#pragma once
// Text recognition of scanned pages through the Tesseract library, for the
// searchable PDF: a page's pixels in, its words with their boxes out.
//
// One recogniser holds one loaded language and recognises one page at a
// time, on whichever thread calls it; Cancel may come from any other thread
// and stops the page within a fraction of a second.

#include "formats/PageText.h"
#include "platform/Exceptions.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

// A recognition stopped by Cancel.
class ERecognitionCancelled : public Exception {
public:
    using Exception::Exception;
};

// The folder of the language data: TESSDATA_PREFIX when set (as the library
// reads it), else where Debian's packages put it.
std::string TextDataFolder();

// The languages with data installed, by Tesseract's names ("eng", "ita",
// "chi_sim"), sorted; the orientation and equation data are not languages.
std::vector<std::string> InstalledTextLanguages();

class TTextRecognizer {
public:
    // Loads Language ("eng", or several as "ita+eng"); raises Exception
    // naming the language when its data is not installed or cannot be read.
    explicit TTextRecognizer(const std::string& Language);
    ~TTextRecognizer();
    TTextRecognizer(const TTextRecognizer&) = delete;
    TTextRecognizer& operator=(const TTextRecognizer&) = delete;

    // The words of Page at its resolution (under 70 dpi or unknown, Tesseract
    // estimates it from the letters). A page Tesseract cannot work
    // on (too small, blank) has no words. Raises ERecognitionCancelled after
    // a Cancel, and keeps raising it until Reset.
    std::vector<TPageWord> Recognize(const TBitmap& Page, int DpiX, int DpiY);

    // How far the page being recognised is, 0 to 100; from any thread.
    int Percent() const { return FPercent; }

    // From any thread.
    void Cancel() { FCancelled = true; }
    bool Cancelled() const { return FCancelled; }
    void Reset() { FCancelled = false; }

private:
    std::unique_ptr<tesseract::TessBaseAPI> FApi;
    std::atomic<bool> FCancelled{false};
    std::atomic<int> FPercent{0};
};

// A document's words straight from a recogniser, on the writer's thread.
class TRecognizedText : public TPageText {
public:
    explicit TRecognizedText(TTextRecognizer& Recognizer) : FRecognizer(Recognizer) {}
    std::vector<TPageWord> Words(int32_t, int32_t, const TBitmap& Page, int DpiX, int DpiY) override {
        return FRecognizer.Recognize(Page, DpiX, DpiY);
    }

private:
    TTextRecognizer& FRecognizer;
};
