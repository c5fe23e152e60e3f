#pragma once
// A private X server for the tests and benchmarks that need a real X11
// display (the clipboard, the end-to-end run).

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <string>

namespace testutil {

// Starts Xvfb in Server with one screen of Screen ("WIDTHxHEIGHTxDEPTH") on a
// display it picks itself; gives that display's name (":N"), or empty with
// Problem, when given, saying why, when it did not start or named no display
// within TimeoutMs.
inline QByteArray StartXvfb(QProcess& Server, const QString& Screen, int TimeoutMs, std::string* Problem = nullptr) {
    Server.setProgram(QStringLiteral("Xvfb"));
    Server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                         Screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    Server.start();
    if (!Server.waitForStarted(5000)) {
        if (Problem) *Problem = "Xvfb did not start";
        return {};
    }
    QByteArray display;
    QElapsedTimer t;
    t.start();
    while (!display.contains('\n') && t.elapsed() < TimeoutMs && Server.state() == QProcess::Running) {
        Server.waitForReadyRead(200);
        display += Server.readAllStandardOutput();
    }
    if (!display.contains('\n')) {
        if (Problem) *Problem = "Xvfb gave no display: " + Server.readAllStandardError().toStdString();
        return {};
    }
    return ":" + display.trimmed();
}

} // namespace testutil
