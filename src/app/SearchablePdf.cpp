/*
 * Lists the installed recognition languages with the desktop's language first, picks a default,
 * and gives each a readable name. TPdfOptions is a fixed-layout dialog for the searchable-text
 * choice, and AskPdfOptions loads the stored choice into it and stores it again only on OK.
 * TRecognizedPages recognises one page per Words call on a worker thread, while the calling GUI
 * thread runs events until the worker sets FDone. The two threads share the recogniser, the cancel
 * flag and each page's result only under FLock. The recogniser is loaded once, on the first page,
 * and reused for the pages after it.
 */
#include "app/SearchablePdf.h"
#include "app/FormFont.h"
#include "ocr/TextRecognizer.h"
#include "platform/win/EventWait.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>
#include <QPushButton>

#include <algorithm>

namespace {

// Tesseract names a language by its ISO 639-2 code, the bibliographic or
// the terminological one, with a script after an underscore ("chi_sim").
bool OfLanguage(const std::string& Name, QLocale::Language Language) {
    // The base is the text before the first underscore; without one, find gives npos and the whole
    // name is kept: "chi_sim" gives "chi", and "eng" stays "eng".
    const std::string base = Name.substr(0, Name.find('_'));
    // Some languages have different terminological and bibliographic codes, so a match on either
    // one counts.
    for (const auto type : {QLocale::ISO639Part2T, QLocale::ISO639Part2B})
        if (QLocale::languageToCode(Language, type).toStdString() == base) return true;
    return false;
}

} // namespace

std::vector<std::string> TextLanguagesDesktopFirst() {
    std::vector<std::string> languages = InstalledTextLanguages();
    const QLocale::Language desktop = QLocale().language();
    // A stable partition keeps the installed order inside each group: on a German desktop ["eng",
    // "deu", "fra"] becomes ["deu", "eng", "fra"].
    std::stable_partition(languages.begin(), languages.end(),
                          [&](const std::string& Name) { return OfLanguage(Name, desktop); });
    return languages;
}

std::string DefaultTextLanguage() {
    const std::vector<std::string> languages = TextLanguagesDesktopFirst();
    // Any match is at the front after the partition. If the front does not match, no installed
    // language is the desktop's, and "eng" is returned even when it is not installed.
    return !languages.empty() && OfLanguage(languages.front(), QLocale().language()) ? languages.front() : "eng";
}

QString TextLanguageName(const std::string& Language) {
    const QString code = QString::fromStdString(Language);
    // A code that names no known language gives AnyLanguage, and the raw Tesseract code is shown
    // as the name.
    const QLocale::Language language = QLocale::codeToLanguage(code.section('_', 0, 0), QLocale::ISO639Part2);
    if (language == QLocale::AnyLanguage) return code;
    // English's own name comes with a country ("American English"); the
    // data is for every English.
    QString name = language == QLocale::English ? QLocale::languageToString(language) : QLocale(language).nativeLanguageName();
    // Native names can begin in lower case, so the first letter is raised.
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return QStringLiteral("%1 (%2)").arg(name, code);
}

TPdfOptions::TPdfOptions(QWidget* Parent, const TPdfTextChoice& Choice)
    : QDialog(Parent), FLanguages(TextLanguagesDesktopFirst()) {
    setObjectName("PdfOptions");
    setWindowTitle(tr("PDF options"));
    setFont(FormFont());
    setFixedSize(380, 132);

    Searchable = new QCheckBox(tr("Make text searchable"), this);
    Searchable->setObjectName("Searchable");
    Searchable->setGeometry(12, 12, 356, 19);
    auto* caption = new QLabel(tr("Language:"), this);
    caption->setGeometry(30, 41, 96, 15);
    Language = new QComboBox(this);
    Language->setObjectName("Language");
    Language->setGeometry(130, 38, 238, 21);
    caption->setBuddy(Language);
    for (const std::string& language : FLanguages) Language->addItem(TextLanguageName(language));
    Hint = new QLabel(tr("Install a tesseract-ocr language package to make text searchable."), this);
    Hint->setObjectName("Hint");
    Hint->setGeometry(12, 64, 356, 30);
    Hint->setWordWrap(true);

    OKButton = new QPushButton(tr("OK"), this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(212, 102, 75, 23);
    OKButton->setDefault(true);
    CancelButton = new QPushButton(tr("Cancel"), this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(293, 102, 75, 23);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // With no language data, the checkbox is disabled and unchecked whatever was stored, and the
    // hint is shown.
    const bool any = !FLanguages.empty();
    Hint->setVisible(!any);
    Searchable->setEnabled(any);
    Searchable->setChecked(any && Choice.Searchable);
    const auto chosen = std::find(FLanguages.begin(), FLanguages.end(), Choice.Language);
    // A stored language that is no longer installed falls back to the first entry, which is the
    // desktop's language when one is installed.
    Language->setCurrentIndex(chosen == FLanguages.end() ? 0 : int(chosen - FLanguages.begin()));
    // The combo follows the checkbox, both at the start and on each toggle.
    Language->setEnabled(Searchable->isChecked());
    connect(Searchable, &QCheckBox::toggled, Language, &QWidget::setEnabled);
}

TPdfTextChoice TPdfOptions::Choice() const {
    TPdfTextChoice choice;
    choice.Searchable = Searchable->isChecked();
    const int at = Language->currentIndex();
    // The bounds check covers an empty combo, whose current index is -1; a choice without a
    // language is never searchable.
    if (at >= 0 && size_t(at) < FLanguages.size()) choice.Language = FLanguages[size_t(at)];
    if (choice.Language.empty()) choice.Searchable = false;
    return choice;
}

bool AskPdfOptions(QWidget* Parent, std::string& Language) {
    TPdfOptions dialog(Parent, LoadPdfTextChoice());
    if (dialog.exec() != QDialog::Accepted) return false;
    const TPdfTextChoice choice = dialog.Choice();
    StorePdfTextChoice(choice);
    // An empty language tells the caller to save images only, even when OK was pressed.
    Language = choice.Searchable ? choice.Language : std::string();
    return true;
}

TRecognizedPages::TRecognizedPages(std::string Language, QWidget* Window) : FLanguage(std::move(Language)) {
    // Without a window there is no progress dialog, and Words only runs events while it waits.
    if (!Window) return;
    FProgress = std::make_unique<QProgressDialog>(Window);
    FProgress->setObjectName("TextProgress");
    FProgress->setWindowTitle(QStringLiteral("Pagora"));
    FProgress->setWindowModality(Qt::WindowModal);
    FProgress->setMinimumDuration(0);
    // Auto reset and auto close are off, so reaching the maximum on the last page neither hides
    // nor resets the dialog. A minimum duration of 0 shows the dialog at once.
    FProgress->setAutoReset(false);
    FProgress->setAutoClose(false);
    // The dialog takes the bar over, and FBar keeps a pointer to it so the timer can move the bar
    // in steps smaller than a page.
    FBar = new QProgressBar(FProgress.get());
    FProgress->setBar(FBar);
    QObject::connect(FProgress.get(), &QProgressDialog::canceled, [this] { Cancel(); });
}

TRecognizedPages::~TRecognizedPages() {
    // A worker that is still joinable is cancelled first, so the join does not wait for a whole
    // page.
    if (FWorker.joinable()) {
        Cancel();
        FWorker.join();
    }
}

void TRecognizedPages::Cancel() {
    const std::lock_guard<std::mutex> lock(FLock);
    FCancelled = true;
    // While the worker is still loading, FRecognizer is null; the worker checks FCancelled after
    // loading and cancels the new recogniser then.
    if (FRecognizer) FRecognizer->Cancel();
}

std::vector<TPageWord> TRecognizedPages::Words(int32_t Index, int32_t Count, const TBitmap& Page, int DpiX, int DpiY) {
    if (FProgress) {
        FProgress->setLabelText(QCoreApplication::translate("TRecognizedPages", "Making the text searchable: page %1 of %2").arg(Index + 1).arg(Count));
        // A hundred steps a page: the bar moves within a page as well.
        FProgress->setRange(0, Count * 100);
        FProgress->setValue(Index * 100);
    }
    {
        const std::lock_guard<std::mutex> lock(FLock);
        if (FCancelled) throw ERecognitionCancelled("the save was cancelled");
        // FDone is reset under the lock before the worker starts, so the wait below cannot see the
        // true left by the last page.
        FDone = false;
    }
    // The page stays as it is until this thread moves on, which it does
    // only once the worker is done with it.
    FWorker = std::thread([this, &Page, DpiX, DpiY] {
        std::vector<TPageWord> words;
        std::exception_ptr error;
        try {
            TTextRecognizer* recognizer = nullptr;
            {
                const std::lock_guard<std::mutex> lock(FLock);
                recognizer = FRecognizer.get();
            }
            if (!recognizer) {
                // Loading a language takes a while: it is the worker's, too.
                auto loaded = std::make_unique<TTextRecognizer>(FLanguage);
                const std::lock_guard<std::mutex> lock(FLock);
                // A Cancel that came during loading found no recogniser to stop, so the new one is
                // cancelled here, before it is published.
                if (FCancelled) loaded->Cancel();
                FRecognizer = std::move(loaded);
                recognizer = FRecognizer.get();
            }
            // Recognition runs outside the lock, so Cancel and the progress timer can take the
            // lock meanwhile.
            words = recognizer->Recognize(Page, DpiX, DpiY);
        } catch (...) {
            // Any failure, cancellation included, is carried over to the calling thread and
            // rethrown there.
            error = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FWords = std::move(words);
            FError = error;
            FDone = true;
        }
        // Called after FDone is set, so the waiting event loop checks its condition again.
        WakeEventWaits();
    });
    QTimer within;
    if (FBar) {
        within.setInterval(100);
        // Every 100 ms the recogniser's percent is read under the lock and clamped to 0..100, so
        // the bar stays within the current page's hundred.
        QObject::connect(&within, &QTimer::timeout, [this, Index] {
            const std::lock_guard<std::mutex> lock(FLock);
            if (FRecognizer) FBar->setValue(Index * 100 + std::clamp(FRecognizer->Percent(), 0, 100));
        });
        within.start();
    }
    // This thread keeps handling events, such as repaints and the dialog's Cancel, until the
    // worker reports that it is done.
    RunEventsUntil([this] {
        const std::lock_guard<std::mutex> lock(FLock);
        return FDone;
    });
    within.stop();
    FWorker.join();
    std::vector<TPageWord> words;
    {
        const std::lock_guard<std::mutex> lock(FLock);
        // exchange clears FError, so a later page does not rethrow the same error.
        if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
        words = std::move(FWords);
    }
    // Outside the lock: the dialog runs events, and its Cancel takes it.
    if (FProgress) FProgress->setValue((Index + 1) * 100);
    return words;
}
