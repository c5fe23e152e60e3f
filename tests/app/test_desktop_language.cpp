// The desktop's locale, as the program meets it at start: on an Italian
// desktop the save settings dialog that "Save to file" opens speaks Italian,
// on any other English, and its sizes are grouped the locale's way. Each
// locale needs a process of its own (Qt reads it once), so the test runs this
// program again as the child that opens the dialog and reports what it shows.

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "io/gui/ImageBox.h"
#include "io/gui/IOPreviews.h"

#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kChildVariable = "PAGORA_TEST_DESKTOP_CHILD";

// In the child: "Save to file" as JPEG, then the dialog's texts on stdout.
int RunChild(int argc, char** argv) {
    QApplication app(argc, argv);
    testutil::TempDir dir;
    Thaupt window;
    window.show();
    apptest::Answers answers;
    QString shown;
    answers.Then(apptest::SaveAs(dir.File("page.jpg"), QStringLiteral("JPG (*.jpg)"))).Then([&](QWidget* D) {
        auto* d = qobject_cast<TfIOPreviews*>(D);
        if (d)
            shown = d->windowTitle() + '\n' + d->Label1->text() + '\n' + d->Button2->text() + '\n' +
                    d->OriginalSize[ppJpeg]->text() + '\n';
        apptest::Reject()(D);
    });
    window.neu2->click();
    const bool answered = QTest::qWaitFor([&] { return answers.Left() == 0; }, 10000);
    std::fputs(shown.toUtf8().constData(), stdout);
    return answered && !shown.isEmpty() ? 0 : 1;
}

// What the child shows with these locale variables (and no others) set.
QStringList ShownWith(const QStringList& Variables) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LC_CTYPE"}) env.remove(v);
    for (const QString& v : Variables) env.insert(v.section('=', 0, 0), v.section('=', 1));
    env.insert(kChildVariable, "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    testutil::TempDir config;
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.Path()));
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QStringLiteral("/proc/self/exe"), {});
    if (!child.waitForFinished(30000) || child.exitCode() != 0) return {QStringLiteral("failed: ") + child.readAllStandardError()};
    return QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST(DesktopLanguage, TheSettingsDialogSpeaksItalianOnAnItalianDesktopAndEnglishElsewhere) {
    // The blank 105 x 105 image of a fresh window: 33180 bytes.
    const QStringList italian = {"Anteprima parametri", "Originale:", "Annulla", "33.180 bytes (32,4 KiB)"};
    const QStringList english = {"Parameters preview", "Source:", "Cancel", "33,180 bytes (32.4 KiB)"};
    QStringList germanNumbers = english;
    germanNumbers[3] = "33.180 bytes (32,4 KiB)";
    struct TCase {
        QStringList Variables;
        QStringList Shown;
    } cases[] = {
        {{"LANG=it_IT.UTF-8"}, italian},
        {{"LANG=en_US.UTF-8"}, english},
        {{"LANG=de_DE.UTF-8"}, germanNumbers},
        {{"LANG=C"}, english},
        {{}, english},
        {{"LANG=en_US.UTF-8", "LC_ALL=it_IT.UTF-8"}, italian},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Variables.join(' ').toStdString());
        EXPECT_EQ(ShownWith(c.Variables).join('|').toStdString(), c.Shown.join('|').toStdString());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv(kChildVariable)) return RunChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
