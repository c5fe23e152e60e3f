// The program in the desktop's language: on an Italian desktop the main
// window, the about box, the scanner's chooser and --help speak Italian, on
// any other exactly the English of the sources. Qt reads the locale once, so
// each locale runs this program again as a child that opens the real windows
// and reports what they show. The translation itself is checked against the
// sources: every text the sources mark is in it, and translated.

#include "AppTestSupport.h"
#include "app/CommandLine.h"
#include "app/Language.h"
#include "app/abouts.h"
#include "app/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

namespace {

// Both mains check this variable, and ShownWith sets it, so the same test binary started again
// acts as the child that opens windows instead of running the tests.
constexpr const char* kChildVariable = "PAGORA_TEST_ITALIAN_CHILD";

// In the child: the texts of the main window, the about box and the scanner's
// chooser, one "what=text" a line on stdout.
int RunChild(int argc, char** argv) {
    // The translations are installed before Thaupt is built, because Qt's tr() only translates
    // calls made after a translator is installed; a window built earlier would keep the source
    // English.
    QApplication app(argc, argv);
    InstallTranslations(app);
    QStringList shown;
    // Each entry becomes one "what=text" line. ShownWith splits each line at its first '=', so a
    // key must not contain '=', while the text may. A newline inside a text would split it into a
    // broken entry.
    const auto say = [&shown](const char* What, const QString& Text) { shown << QString::fromUtf8(What) + '=' + Text; };
    Thaupt window;
    window.show();
    say("scantofile", window.scantofile->toolTip());
    say("select", window.select->toolTip());
    say("ende", window.ende->toolTip());
    say("Scan_clip", window.Scan_clip->toolTip());
    say("drucke", window.drucke->toolTip());
    say("vorschau", window.vorschau->toolTip());
    say("bild", window.bild->text());
    // The click toggles the preview box, so its caption is read once in each state.
    window.bild->click();
    say("bild on", window.bild->text());
    // The layout's 113 pixels hold the English captions; a longer one widens the box.
    say("bild width", window.bild->width() == 113                              ? "layout"
                      : window.bild->width() >= window.bild->sizeHint().width() ? "widened to fit"
                                                                                : "clipped");
    say("about", window.about->text());
    say("wie", window.wie->title());
    // Qt's own texts come in the same language.
    say("Qt", QCoreApplication::translate("QPlatformTheme", "Cancel"));

    // The about box is built but never shown; its texts are read straight from its widgets.
    TAboutBox about(&window);
    say("about title", about.windowTitle());
    say("OK", about.OKButton->text());
    say("Version", about.Version->text());
    say("Copyright", about.Copyright->text());
    say("terms", TAboutBox::TermsText());

    apptest::Answers answers;
    // The answer handles the chooser that select->click opens. It records the title, the column
    // headers, the first row (waiting up to 10 s for the list to fill) and the Cancel text, then
    // rejects the dialog so the click returns.
    answers.Then([&](QWidget* D) {
        say("chooser", D->windowTitle());
        if (auto* list = D->findChild<QTreeWidget*>()) {
            QStringList headers;
            for (int i = 0; i < list->columnCount(); ++i) headers << list->headerItem()->text(i);
            say("columns", headers.join(','));
            if (QTest::qWaitFor([list] { return list->topLevelItemCount() > 0; }, 10000)) {
                QStringList row;
                for (int i = 0; i < list->columnCount(); ++i) row << list->topLevelItem(0)->text(i);
                say("test scanner", row.join(','));
            }
        }
        if (auto* buttons = D->findChild<QDialogButtonBox*>())
            say("cancel", buttons->button(QDialogButtonBox::Cancel)->text());
        apptest::Reject()(D);
    });
    window.select->click();
    // Left() reaching 0 means the chooser really appeared and was answered. If that does not
    // happen within 20 s, the child exits with 1 and the parent reports a failure.
    const bool answered = QTest::qWaitFor([&] { return answers.Left() == 0; }, 20000);

    // The scanner's dialog (not modal): its modes in the desktop's language,
    // and the second of them chosen, which the device must take.
    QTimer poll;
    // Every 20 ms the timer looks for a visible top-level TSourceDialog. It stops at the first one
    // found, so the dialog is read only once. The results are printed right after vorschau->click,
    // so the test relies on that click returning only after this timer has run.
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "TSourceDialog" && w->isVisible()) dialog = w;
        if (!dialog) return;
        poll.stop();
        auto* mode = dialog->findChild<QComboBox*>();
        QStringList modes;
        for (int i = 0; i < mode->count(); ++i) modes << mode->itemText(i);
        say("modes", modes.join(','));
        // Index 1 is the second mode. The expected "mode chosen" value pairs its caption with the
        // status text that follows the change, which is empty in both languages.
        mode->setCurrentIndex(1);
        QString status;
        // The status is taken from word-wrapped labels; if several wrap, the last one found wins.
        for (QLabel* l : dialog->findChildren<QLabel*>())
            if (l->wordWrap()) status = l->text();
        say("mode chosen", mode->currentText() + '|' + status);
        QStringList buttons;
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) buttons << b->text();
        say("buttons", buttons.join(','));
        // The last button found is expected to be Close, judging by the expected order
        // "&Scan,C&ancel,&Close", and clicking it ends the dialog.
        dialog->findChildren<QPushButton*>().last()->click();
    });
    poll.start();
    window.vorschau->click();
    std::fputs(shown.join('\n').toUtf8().constData(), stdout);
    return answered ? 0 : 1;
}

QProcessEnvironment LocaleEnvironment(const QStringList& Variables) {
    // The six locale variables are removed first so that the tester's own locale cannot leak in.
    // Each "NAME=value" is split at its first '=', so "LC_ALL=it_IT.UTF-8" sets LC_ALL to
    // "it_IT.UTF-8". An empty list leaves no locale variable at all.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LC_CTYPE"}) env.remove(v);
    for (const QString& v : Variables) env.insert(v.section('=', 0, 0), v.section('=', 1));
    return env;
}

// What the child shows with these locale variables (and no others) set.
std::map<std::string, std::string> ShownWith(const QStringList& Variables) {
    // One temporary directory serves as both SANE's and the program's configuration directory. Its
    // dll.conf lists only the test backend.
    testutil::TempDir dir;
    // The real source manager, listing only SANE's test scanner.
    std::ofstream(dir.File("dll.conf")) << "test\n";
    QProcessEnvironment env = LocaleEnvironment(Variables);
    env.remove("PAGORA_SYSTEM_DIR");
    // Removing PAGORA_SCAN_AUTO stops the scan from running unattended, so the scanner's dialog
    // appears for the child to read.
    env.remove("PAGORA_SCAN_AUTO");
    env.insert("SANE_CONFIG_DIR", QString::fromStdString(dir.Path()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.Path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert(kChildVariable, "1");
    QProcess child;
    child.setProcessEnvironment(env);
    // /proc/self/exe starts this same binary again, on Linux.
    child.start(QStringLiteral("/proc/self/exe"), {});
    std::map<std::string, std::string> shown;
    // On a timeout or a nonzero exit, the map holds only "failed" with the child's stderr, so the
    // comparison prints the cause.
    if (!child.waitForFinished(60000) || child.exitCode() != 0) {
        shown["failed"] = child.readAllStandardError().toStdString();
        return shown;
    }
    // Each line's key is the text before its first '='. A repeated key keeps its last value.
    for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        shown[line.section('=', 0, 0).toStdString()] = line.section('=', 1).toStdString();
    return shown;
}

// This is what the child must print on any non-Italian desktop: exactly the English of the
// sources, with the preview box at its layout width.
const std::map<std::string, std::string> kEnglish = {
    {"scantofile", "Scan to a file"},
    {"select", "Choose the scanner"},
    {"ende", "Exit"},
    {"Scan_clip", "Scan to the clipboard"},
    {"drucke", "Scan and print"},
    {"vorschau", "Scan into the preview"},
    {"bild", "Preview disabled"},
    {"bild on", "Preview enabled"},
    {"bild width", "layout"},
    {"about", "About this program"},
    {"wie", "How to print"},
    {"Qt", "Cancel"},
    {"about title", "About"},
    {"OK", "OK"},
    {"Version", "Version 1.2 Freeware"},
    {"Copyright", "Click the name for more"},
    {"terms", "Pagora is freeware: you may use it free of charge and pass it on to others, whole and unchanged, "
              "without asking for anything in return."},
    {"chooser", "Select Source"},
    {"columns", "Name,Vendor,Model,Type"},
    {"test scanner", "Test scanner (no hardware),Noname,frontend-tester,virtual device"},
    {"cancel", "Cancel"},
    {"modes", "Color,Gray,Lineart"},
    {"mode chosen", "Gray|"},
    {"buttons", "&Scan,C&ancel,&Close"},
};

// In Italian the preview caption is longer than 113 pixels can hold, so the box must widen rather
// than clip.
const std::map<std::string, std::string> kItalian = {
    {"scantofile", "Scansione su file"},
    {"select", "Scegli lo scanner"},
    {"ende", "Esci"},
    {"Scan_clip", "Scansione negli appunti"},
    {"drucke", "Scansione e stampa"},
    {"vorschau", "Scansione nell'anteprima"},
    {"bild", "Anteprima disattivata"},
    {"bild on", "Anteprima attivata"},
    {"bild width", "widened to fit"},
    {"about", "Informazioni sul programma"},
    {"wie", "Orientamento"},
    {"Qt", "Annulla"},
    {"about title", "Informazioni"},
    {"OK", "OK"},
    {"Version", "Versione 1.2 Freeware"},
    {"Copyright", "Clic sul nome per altro"},
    {"terms", "Pagora è freeware: puoi usarlo gratuitamente e darlo ad altri, completo e senza modifiche, senza "
              "chiedere nulla in cambio."},
    {"chooser", "Scegli lo scanner"},
    {"columns", "Nome,Produttore,Modello,Tipo"},
    {"test scanner", "Scanner di prova (senza hardware),Noname,frontend-tester,dispositivo virtuale"},
    {"cancel", "Annulla"},
    {"modes", "Colori,Scala di grigi,Bianco e nero"},
    {"mode chosen", "Scala di grigi|"},
    {"buttons", "A&cquisisci,&Annulla,C&hiudi"},
};

struct TLocaleCase {
    QStringList Variables;
    bool Italian;
};

// The second case checks that LC_ALL overrides LANG; the empty case runs with no locale variable
// set at all.
const TLocaleCase kLocales[] = {
    {{"LANG=it_IT.UTF-8"}, true},
    {{"LANG=en_US.UTF-8", "LC_ALL=it_IT.UTF-8"}, true},
    {{"LANG=en_US.UTF-8"}, false},
    {{"LANG=C"}, false},
    {{}, false},
};

// A std::map iterates in key order, so both sides come out sorted alike. A missing, extra or
// differing entry then shows as a differing line in the failure message.
std::string Describe(const std::map<std::string, std::string>& Shown) {
    std::string text;
    for (const auto& [what, value] : Shown) text += what + "=" + value + "\n";
    return text;
}

TEST(Italian, TheWindowsSpeakItalianOnAnItalianDesktopAndTheSourcesEnglishElsewhere) {
    for (const TLocaleCase& c : kLocales) {
        SCOPED_TRACE(c.Variables.join(' ').toStdString());
        const std::map<std::string, std::string> shown = ShownWith(c.Variables);
        EXPECT_EQ(Describe(shown), Describe(c.Italian ? kItalian : kEnglish));
    }
}

// pagora itself with these locale variables: its exit code and what it wrote.
int RunPagora(const QStringList& Variables, const QStringList& Arguments, QString& Out, QString& Err) {
    // The installed pagora binary is run here, not the child. On a timeout the function returns -1
    // and leaves Out and Err untouched.
    QProcess pagora;
    pagora.setProcessEnvironment(LocaleEnvironment(Variables));
    pagora.start(QString::fromUtf8(PAGORA_BIN_DIR) + "/pagora", Arguments);
    if (!pagora.waitForFinished(30000)) return -1;
    Out = QString::fromUtf8(pagora.readAllStandardOutput());
    Err = QString::fromUtf8(pagora.readAllStandardError());
    return pagora.exitCode();
}

TEST(Italian, TheCommandLineSpeaksTheDesktopsLanguageBeforeAnyWindowExists) {
    for (const TLocaleCase& c : kLocales) {
        SCOPED_TRACE(c.Variables.join(' ').toStdString());
        QString out, err;
        // --help must end with ExitSaved. The English text must equal UsageText() exactly, while
        // the Italian one is checked only by its opening and one option line.
        ASSERT_EQ(RunPagora(c.Variables, {"--help"}, out, err), ExitSaved) << err.toStdString();
        if (c.Italian) {
            EXPECT_TRUE(out.startsWith("Uso: pagora [--scan-to FILE [--set CAMPO=VALORE]... [--ocr [LINGUA]]]\n\nSenza argomenti apre la finestra di Pagora"))
                << out.toStdString();
            EXPECT_TRUE(out.contains("  -h, --help      mostra questo testo.\n")) << out.toStdString();
        } else {
            EXPECT_EQ(out.toStdString(), UsageText());
        }
        // An unknown argument must end with ExitFailed, with a single line on stderr in the
        // desktop's language.
        ASSERT_EQ(RunPagora(c.Variables, {"--bogus"}, out, err), ExitFailed);
        EXPECT_EQ(err.toStdString(), c.Italian ? "pagora: argomento sconosciuto: --bogus (pagora --help spiega di più)\n"
                                               : "pagora: unknown argument: --bogus (pagora --help tells more)\n");
    }
}

// The (context, source) of each message of a .ts file, and those whose
// translation is missing or unfinished.
struct TTranslations {
    // Messages are keyed by the pair (context, source), so the same text in two contexts counts
    // twice. Untranslated holds entries as "context: source".
    std::set<std::pair<std::string, std::string>> Messages;
    std::vector<std::string> Untranslated;
};

TTranslations ReadTs(const QString& File) {
    TTranslations ts;
    QFile file(File);
    // A file that cannot be opened gives an empty result; the callers' checks on its size or
    // equality then fail.
    if (!file.open(QIODevice::ReadOnly)) return ts;
    QXmlStreamReader xml(&file);
    std::string context, source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        // The context comes from the last <name> element and the source from the last <source>. A
        // <translation> is paired with both, which relies on the .ts order of name, then source,
        // then translation.
        if (xml.name() == QLatin1String("name")) context = xml.readElementText().toStdString();
        else if (xml.name() == QLatin1String("source")) source = xml.readElementText().toStdString();
        else if (xml.name() == QLatin1String("translation")) {
            // The type attribute is read before readElementText, because reading the text moves
            // the reader past this start element.
            const bool unfinished = xml.attributes().value("type") == QLatin1String("unfinished");
            const bool empty = xml.readElementText().isEmpty();
            ts.Messages.insert({context, source});
            if (unfinished || empty) ts.Untranslated.push_back(context + ": " + source);
        }
    }
    // Because this is EXPECT rather than ASSERT, a parse error fails the test but still returns
    // what was read.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return ts;
}

TEST(Italian, EveryTextTheSourcesMarkIsInTheTranslationAndTranslated) {
    const QString source = QString::fromUtf8(PAGORA_SOURCE_DIR);
    const TTranslations committed = ReadTs(source + "/translations/pagora_it.ts");
    // The committed file must be non-empty and carry no empty or unfinished translation.
    ASSERT_GT(committed.Messages.size(), 0u);
    EXPECT_EQ(committed.Untranslated, std::vector<std::string>{});

    // lupdate over the sources into a copy: a text the sources have and the
    // file lacks comes in unfinished, one the file has and the sources no
    // longer do goes.
    testutil::TempDir dir;
    const QString copy = QString::fromStdString(dir.File("pagora_it.ts"));
    // lupdate works on a copy so that the sources' own file is never rewritten. -no-obsolete drops
    // texts the sources no longer have, and -locations none keeps line references out of the file.
    ASSERT_TRUE(QFile::copy(source + "/translations/pagora_it.ts", copy));
    QProcess lupdate;
    lupdate.setWorkingDirectory(source);
    lupdate.start(QStringLiteral(PAGORA_LUPDATE), {"-no-obsolete", "-locations", "none", "src", "twain", "-ts", copy});
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    const TTranslations updated = ReadTs(copy);
    EXPECT_EQ(updated.Untranslated, std::vector<std::string>{});
    // Equal message sets after lupdate mean the sources added no text the file lacks and dropped
    // none it still holds.
    EXPECT_EQ(updated.Messages, committed.Messages);
}

} // namespace

int main(int argc, char** argv) {
    // The child check comes before InitGoogleTest, so the child never runs gtest or parses gtest
    // arguments.
    if (std::getenv(kChildVariable)) return RunChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
