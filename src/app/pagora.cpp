// The program entry: the main window and the about box, then the message loop
// until the main window closes; or, from the command line, one scan to a file.

#include "app/CommandLine.h"
#include "app/Language.h"
#include "app/Pictures.h"
#include "app/abouts.h"
#include "app/MainWindow.h"
#include "io/gui/ImageBox.h"
#include "io/gui/SaveSettings.h"
#include "platform/Exceptions.h"
#include "platform/qt/FirstPaint.h"
#include "platform/qt/QtScreen.h"

#include <QApplication>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The command line's words in the desktop's language: they are said before
// the application (and its installed translators) exists, or after it ends.
QTranslator Language;

void Say(std::FILE* To, const char* Text, const QString& Argument = QString()) {
    QString text = TranslatedText(&Language, "pagora", Text);
    if (text.contains(QLatin1String("%1"))) text = text.arg(Argument);
    std::fputs(text.toLocal8Bit().constData(), To);
}

bool StartingUp = true;
QtMessageHandler QtDefaultHandler = nullptr;

// While the application starts, Qt explains a missing display over several
// lines and then aborts; a person needs one line and a plain failure.
void StartupMessages(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
    if (StartingUp) {
        if (Type == QtFatalMsg) {
            Say(stderr, QT_TRANSLATE_NOOP("pagora", "pagora: cannot open a window: no usable display (%1)\n"),
                Text.section('\n', 0, 0));
            std::fflush(stderr);
            _exit(ExitFailed);
        }
        if (Context.category && QByteArray(Context.category).startsWith("qt.qpa")) return;
    }
    // Qt's notice that it chose a runtime folder itself (a root shell, cron,
    // a script started outside a desktop session) says nothing a user of
    // Pagora can act on, and a script's output holds only Pagora's words.
    if (Type == QtWarningMsg && Text.startsWith(QLatin1String("QStandardPaths: ")) && Text.contains("XDG_RUNTIME_DIR"))
        return;
    if (QtDefaultHandler) QtDefaultHandler(Type, Context, Text);
}

} // namespace

int main(int argc, char** argv) {
    LoadProgramTranslation(Language);
    std::vector<std::string> args(argv + 1, argv + argc);
    const TCommandLine line = ParseCommandLine(args, &Language);
    if (line.Action == TCommandLine::caHelp) {
        std::fputs(QString::fromStdString(UsageText(&Language)).toLocal8Bit().constData(), stdout);
        return ExitSaved;
    }
    if (line.Action == TCommandLine::caError) {
        Say(stderr, QT_TRANSLATE_NOOP("pagora", "pagora: %1 (pagora --help tells more)\n"), QString::fromStdString(line.Error));
        return ExitFailed;
    }
    if (!DisplayAvailable()) {
        Say(stderr, QT_TRANSLATE_NOOP("pagora", "pagora: no display to open a window on: start Pagora from a desktop "
                                                "session (DISPLAY is not set)\n"));
        return ExitFailed;
    }

    QtDefaultHandler = qInstallMessageHandler(StartupMessages);
    QApplication app(argc, argv);
    StartingUp = false;
    QApplication::setApplicationName("Pagora");
    QApplication::setApplicationDisplayName("Pagora");
    QApplication::setDesktopFileName("pagora");
    QApplication::setWindowIcon(PictureIcon(TPicture::Program));
    InstallTranslations(app);
    ReadScreenDpi();

    haupt = new Thaupt;
    // The save settings confirmed in an earlier run hold again.
    LoadSaveSettings(haupt->ImageBox1->IOParams());
    // What the command line sets holds for this run, over them.
    ApplySets(line.Sets, haupt->ImageBox1->IOParams());
    haupt->SetTextLanguage(line.TextLanguage);

    int status = ExitSaved;
    if (line.Action == TCommandLine::caScanTo) {
        try {
            status = haupt->ScanToFile(line.File) ? ExitSaved : ExitNoImage;
            if (status == ExitNoImage) Say(stderr, QT_TRANSLATE_NOOP("pagora", "pagora: no page was scanned; nothing was saved\n"));
        } catch (const std::bad_alloc&) {
            Say(stderr, QT_TRANSLATE_NOOP("pagora", "pagora: there is not enough memory for this image\n"));
            status = ExitFailed;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pagora: %s\n", e.what());
            status = ExitFailed;
        }
    } else {
        haupt->SetEndsProgram(true);
        ReportFirstPaint(haupt);
        // The about box is ready before anyone can ask for it, but after the
        // window stands painted: its picture and texts cost time the window
        // need not wait for.
        AfterFirstPaint(haupt, [] {
            if (!AboutBox) AboutBox = new TAboutBox(haupt);
        });
        haupt->show();
        status = app.exec();
    }
    delete haupt;
    return status;
}
