#pragma once
// What the Qt tests share: one Qt application for a whole test program,
// offscreen or on a private Xvfb server, and X11 clients run while this
// process keeps answering the server.

#include "TestUtil.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

namespace testutil {

// The application is made before the first test and deleted after the last;
// Name is the program name it is given.
class QtApplication : public ::testing::Environment {
public:
    explicit QtApplication(std::string Name) : FName(std::move(Name)) {}
    void SetUp() override {
        FArgv[0] = FName.data();
        FApp = new QApplication(FArgc, FArgv);
    }
    void TearDown() override {
        delete FApp;
        FApp = nullptr;
    }

private:
    // QApplication keeps argc and argv for its lifetime.
    std::string FName;
    int FArgc = 1;
    char* FArgv[2] = {nullptr, nullptr};
    QApplication* FApp = nullptr;
};

// Starts Xvfb with one screen of Screen ("WIDTHxHEIGHTxDEPTH") on a display
// it picks itself, and the Qt application on it. Where that cannot be done,
// Ready stays false and Problem says why; tests then skip.
class X11Environment : public QtApplication {
public:
    X11Environment(std::string Name, QString Screen) : QtApplication(std::move(Name)), FScreen(std::move(Screen)) {}
    void SetUp() override {
        if (!HaveProgram("Xvfb") || !HaveProgram("xclip")) {
            Problem = "needs Xvfb and xclip";
            return;
        }
        FServer = new QProcess;
        const QByteArray display = StartXvfb(*FServer, FScreen, 20000, &Problem);
        if (display.isEmpty()) return;
        setenv("DISPLAY", display.constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        QtApplication::SetUp();
        Ready = true;
    }
    void TearDown() override {
        QtApplication::TearDown();
        if (FServer) {
            FServer->terminate();
            if (!FServer->waitForFinished(5000)) FServer->kill();
            FServer->waitForFinished(5000);
            delete FServer;
            FServer = nullptr;
        }
    }
    static inline bool Ready = false;
    static inline std::string Problem;

private:
    QString FScreen;
    QProcess* FServer = nullptr;
};

// Runs a client to its end while this process keeps answering the X server
// (it may be the one the client asks for the clipboard); gives its exit
// code, -1 when it did not start, -2 when it was ended after TimeoutMs.
inline int RunClient(const QString& Program, const QStringList& Args, QByteArray* Out = nullptr,
                     int TimeoutMs = 15000) {
    QProcess p;
    p.start(Program, Args);
    if (!p.waitForStarted(5000)) return -1;
    p.closeWriteChannel();
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < TimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        p.waitForFinished(5);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        return -2;
    }
    if (Out) *Out = p.readAllStandardOutput();
    return p.exitCode();
}

// xclip taking the clipboard with data of one type and then stopped
// (SIGSTOP), so that it holds the clipboard and answers nothing: before this
// process asked it anything when AnswerFormats is false, or after it told
// this process what it offers when it is true. Ended by SIGKILL with the
// object.
class StalledClipboardOwner {
public:
    StalledClipboardOwner(const QString& Target, const QByteArray& Data, bool AnswerFormats) {
        const QStringList selection = {QStringLiteral("-selection"), QStringLiteral("clipboard")};
        FProcess.start(QStringLiteral("xclip"), selection + QStringList{QStringLiteral("-t"), Target, QStringLiteral("-i"),
                                                                        QStringLiteral("-quiet")});
        FProcess.waitForStarted(5000);
        FProcess.write(Data);
        FProcess.closeWriteChannel();
        // Another client asks, so that this process has asked nothing yet.
        QElapsedTimer t;
        t.start();
        while (!Ready && t.elapsed() < 10000) {
            QByteArray targets;
            RunClient(QStringLiteral("xclip"), selection + QStringList{QStringLiteral("-o"), QStringLiteral("-t"),
                                                                       QStringLiteral("TARGETS")},
                      &targets);
            Ready = targets.split('\n').contains(Target.toLatin1());
        }
        // The news of the new owner reaches this process before it stops.
        t.restart();
        while (t.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (Ready && AnswerFormats) {
            const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
            Ready = mime && mime->formats().contains(Target);
        }
        ::kill(pid_t(FProcess.processId()), SIGSTOP);
    }
    ~StalledClipboardOwner() {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    bool Ready = false;

private:
    QProcess FProcess;
};

} // namespace testutil
