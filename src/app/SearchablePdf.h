#pragma once
// Searchable PDF saves in the program: the languages text can be recognised
// in (the desktop's first), the small options step before a PDF save, and a
// save's page text recognised on a worker thread while the window stays
// responsive and its Cancel stops the save.

#include "formats/PageText.h"
#include "io/gui/SaveSettings.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class TTextRecognizer;

// The installed languages, those of the desktop's language first.
std::vector<std::string> TextLanguagesDesktopFirst();
// The language --ocr means without one: the first installed language of the
// desktop's, else English.
std::string DefaultTextLanguage();
// "italiano (ita)": the language's own name, and Tesseract's.
QString TextLanguageName(const std::string& Language);

// Before a PDF save: whether to make its text searchable, and in which
// language. Without any language data the option is off, with a hint.
class TPdfOptions : public QDialog {
    Q_OBJECT
public:
    TPdfOptions(QWidget* Parent, const TPdfTextChoice& Choice);
    TPdfTextChoice Choice() const;

    QCheckBox* Searchable;
    QComboBox* Language;
    QLabel* Hint;
    QPushButton* OKButton;
    QPushButton* CancelButton;

private:
    std::vector<std::string> FLanguages;
};

// Shows the options with the remembered choice and remembers what is
// confirmed. False when cancelled; Language is the language to recognise
// in, empty for a PDF of images only.
bool AskPdfOptions(QWidget* Parent, std::string& Language);

// The page text of one save, recognised one page at a time on a thread of
// its own while this thread runs its events. With a window, a modal
// progress dialog shows the pages and its Cancel stops the recognition
// within a second; the save then fails with ERecognitionCancelled.
class TRecognizedPages : public TPageText {
public:
    TRecognizedPages(std::string Language, QWidget* Window);
    ~TRecognizedPages() override;

    std::vector<TPageWord> Words(int32_t Index, int32_t Count, const TBitmap& Page, int DpiX, int DpiY) override;
    // From the GUI thread, at any moment.
    void Cancel();
    QProgressDialog* Progress() const { return FProgress.get(); }

private:
    std::string FLanguage;
    std::unique_ptr<QProgressDialog> FProgress;
    QProgressBar* FBar = nullptr; // the dialog's, set without running events
    std::thread FWorker;
    std::mutex FLock;
    // Under FLock: the recogniser once the worker has loaded it, and what a
    // page's work gave.
    std::unique_ptr<TTextRecognizer> FRecognizer;
    bool FCancelled = false;
    bool FDone = false;
    std::vector<TPageWord> FWords;
    std::exception_ptr FError;
};
