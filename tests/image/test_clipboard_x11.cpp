// The clipboard against real X11 clients: a private Xvfb server, xclip on the
// other side, and ImageMagick judging what crosses. The server is started
// for this program and ended with it, and every client started here is
// ended by its own test.

#include "Pnm.h"
#include "QtTestSupport.h"
#include "TestUtil.h"
#include "image/BufferOps.h"
#include "image/ImageProc.h"
#include "platform/PictureControl.h"
#include "platform/qt/Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

using testutil::Fill24;
using testutil::Pixel24;
using testutil::RunClient;
using testutil::SamePixels;
using testutil::X11Environment;

namespace {

// The variable only forces registration during static initialisation. gtest takes ownership of the
// environment, which starts the private X server for the whole program.
[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new X11Environment("test_clipboard_x11", QStringLiteral("640x480x24")));

// A non-zero xclip exit records a failure but does not stop the test, and whatever was read is
// returned. Asking for the TARGETS target returns the offered types one per line.
QByteArray Xclip(const QString& target) {
    QByteArray out;
    EXPECT_EQ(RunClient(QStringLiteral("xclip"),
                        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), target,
                         QStringLiteral("-o")},
                        &out),
              0)
        << target.toStdString();
    return out;
}

// xclip serving data of one type on the clipboard until it is ended.
class XclipServer {
public:
    // Writes the data and closes xclip's input so that xclip sees the end of it.
    XclipServer(const QString& target, const QByteArray& data) {
        FProcess.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                 QStringLiteral("-t"), target, QStringLiteral("-i"),
                                                 QStringLiteral("-quiet")});
        FProcess.waitForStarted(5000);
        FProcess.write(data);
        FProcess.closeWriteChannel();
        // Wait until the clipboard is xclip's.
        QElapsedTimer t;
        t.start();
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Polls for up to 10 seconds, handling events so Qt sees the change of owner. On timeout
        // it carries on without failing, so the problem shows in the test's own checks.
        while (t.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            const QMimeData* mime = clipboard->mimeData();
            // The clipboard counts as xclip's once this program no longer owns it and the target
            // is offered.
            if (!clipboard->ownsClipboard() && mime && mime->formats().contains(target)) break;
        }
    }
    // Kills xclip so the next case or test starts without this owner.
    ~XclipServer() {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }

private:
    QProcess FProcess;
};

// Position goes into each channel: red is x*9, green y*11 and blue (x^y)*5, so a moved pixel
// shows. For 23 by 17, every value stays under 256.
uint32_t Coded(int x, int y) { return uint32_t(x * 9) << 16 | uint32_t(y * 11) << 8 | uint32_t((x ^ y) * 5); }

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test is skipped when the X environment did not come up, and the reason is
        // reported.
        if (!X11Environment::Ready) GTEST_SKIP() << X11Environment::Problem;
        Proc.SetAttachedTImage(&Picture);
        Fill24(Buffer(), 23, 17, Coded);
    }
    TBitmap& Buffer() { return *Picture.PictureBitmap(); }
    // A file of the buffer in a format ImageMagick writes.
    QByteArray Encoded(const TBitmap& b, const std::string& ext) {
        WritePnmFile(Dir.File("in.ppm"), b);
        const std::string file = Dir.File("in." + ext);
        EXPECT_EQ(testutil::Run("convert " + testutil::Quote(Dir.File("in.ppm")) + " -quality 95 " + testutil::Quote(file)), 0);
        const auto bytes = testutil::ReadFileBytes(file);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
    // What ImageMagick reads from the bytes.
    void Decoded(const QByteArray& bytes, const std::string& ext, TBitmap& out) {
        const std::string file = Dir.File("out." + ext);
        testutil::WriteFileBytes(file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        // An empty string means ImageMagick read the file; otherwise the string gives the problem,
        // which the assertion prints.
        ASSERT_EQ(testutil::ImageMagickReads(file, out, Dir), "");
    }

    TImage Picture;
    TImageProc Proc;
    testutil::TempDir Dir;
};

TEST_F(X11ClipboardTest, CopyOffersPngAndBmpThatOtherProgramsRead) {
    Proc.CopyImageToClipboard();
    const QByteArray targets = Xclip(QStringLiteral("TARGETS"));
    // The copy must offer both image/png and image/bmp, and each must decode to exactly the
    // buffer.
    EXPECT_TRUE(targets.split('\n').contains("image/png")) << targets.toStdString();
    EXPECT_TRUE(targets.split('\n').contains("image/bmp")) << targets.toStdString();
    for (const char* ext : {"png", "bmp"}) {
        SCOPED_TRACE(ext);
        const QByteArray data = Xclip(QStringLiteral("image/") + QLatin1String(ext));
        TBitmap got;
        Decoded(data, ext, got);
        std::string why;
        EXPECT_TRUE(SamePixels(got, Buffer(), &why)) << why;
    }
}

TEST_F(X11ClipboardTest, PngAndJpegFromAnotherProgramPasteWithTheirPixels) {
    TBitmap source;
    // A copy taken before the pastes overwrite the buffer.
    CopyBuffer(Buffer(), source);
    struct Case {
        const char* Ext;
        int Tolerance;
    };
    // PNG must come through exactly, while JPEG may differ by up to 20 in any channel.
    for (const Case& c : {Case{"png", 0}, Case{"jpeg", 20}}) {
        SCOPED_TRACE(c.Ext);
        XclipServer server(QStringLiteral("image/") + QLatin1String(c.Ext), Encoded(source, c.Ext));
        // A 3 by 3 black buffer, so a paste that does nothing fails the size checks.
        Fill24(Buffer(), 3, 3, [](int, int) { return 0u; });
        Proc.PasteImageFromClipboard();
        ASSERT_EQ(Buffer().Width(), source.Width());
        ASSERT_EQ(Buffer().Height(), source.Height());
        int worst = 0;
        for (int y = 0; y < source.Height(); ++y)
            for (int x = 0; x < source.Width(); ++x)
                for (int shift : {0, 8, 16})
                    worst = std::max(worst, std::abs(int(Pixel24(Buffer(), x, y) >> shift & 0xFF) -
                                                     int(Pixel24(source, x, y) >> shift & 0xFF)));
        EXPECT_LE(worst, c.Tolerance);
    }
}

TEST_F(X11ClipboardTest, MalformedDataFromAnotherProgramPastesNothing) {
    const QByteArray png = Encoded(Buffer(), "png");
    QByteArray bmp = Encoded(Buffer(), "bmp");
    QByteArray lyingBmp = bmp;
    // In a BMP file, bytes 18 and 19 are the low half of the width field.
    lyingBmp[18] = char(0x60); // width 60000
    lyingBmp[19] = char(0xEA);
    struct Case {
        const char* Name;
        const char* Target;
        QByteArray Data;
    };
    const Case cases[] = {
        {"BMP claiming 60000 columns", "image/bmp", lyingBmp},
        {"BMP cut short", "image/bmp", bmp.left(bmp.size() - 100)},
        {"PNG cut short", "image/png", png.left(png.size() / 2)},
        {"PNG of noise", "image/png", QByteArray(500, 'x')},
    };
    // The undo at the end must still return the coded image, so the failed pastes must leave
    // ClearImage's step as the one undone.
    Proc.ClearImage(); // the undo image is the coded one
    TBitmap cleared;
    CopyBuffer(Buffer(), cleared);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        XclipServer server(QString::fromLatin1(c.Target), c.Data);
        Proc.PasteImageFromClipboard();
        // All three paste paths are tried against each bad offer.
        Proc.PasteAtPoint(1, 1);
        Proc.PasteIntoSelection();
        std::string why;
        ASSERT_TRUE(SamePixels(Buffer(), cleared, &why)) << why;
    }
    Proc.Undo();
    EXPECT_EQ(Pixel24(Buffer(), 5, 5), Coded(5, 5));
}

// A program that takes the clipboard and then answers nothing costs Qt's
// five-second timeout once, not once per question; the pastes give nothing,
// the clipboard says why, and the next owner is asked again.
TEST_F(X11ClipboardTest, AnOwnerThatStopsAnsweringIsWaitedForOnce) {
    struct Case {
        const char* Name;
        bool AnswerFormats;
    };
    const QByteArray png = Encoded(Buffer(), "png");
    Proc.ClearImage();
    TBitmap cleared;
    CopyBuffer(Buffer(), cleared);
    for (const Case& c : {Case{"owner never answers", false}, Case{"owner lists its formats, stalls the data", true}}) {
        SCOPED_TRACE(c.Name);
        {
            // The owner takes the clipboard, then either answers nothing or lists its formats and
            // never sends data.
            testutil::StalledClipboardOwner owner(QStringLiteral("image/png"), png, c.AnswerFormats);
            ASSERT_TRUE(owner.Ready);
            EXPECT_FALSE(ClipboardOwnerSilent());
            QElapsedTimer t;
            t.start();
            Proc.PasteImageFromClipboard();
            const qint64 first = t.elapsed();
            // After the first wait times out, the clipboard reports its owner as silent, and later
            // questions return at once.
            EXPECT_TRUE(ClipboardOwnerSilent());
            t.restart();
            Proc.PasteAtPoint(1, 1);
            Proc.PasteIntoSelection();
            EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
            const qint64 rest = t.elapsed();
            std::cout << "  " << c.Name << ": first paste " << first << " ms, three more questions " << rest << " ms\n";
            // 7000 ms leaves room above the five-second timeout; the three later questions
            // together must take under a second.
            EXPECT_LT(first, 7000);
            EXPECT_LT(rest, 1000);
            std::string why;
            ASSERT_TRUE(SamePixels(Buffer(), cleared, &why)) << why;
        }
        // A program that answers takes the clipboard over: it is asked.
        XclipServer server(QStringLiteral("image/png"), png);
        EXPECT_FALSE(ClipboardOwnerSilent());
        Proc.PasteImageFromClipboard();
        EXPECT_EQ(Pixel24(Buffer(), 5, 5), Coded(5, 5));
        // Cleared again so the next case starts from the same buffer as cleared.
        Proc.ClearImage();
    }
}

TEST_F(X11ClipboardTest, ImgtoolServesItsCopyUntilAnotherProgramTakesOver) {
    WritePnmFile(Dir.File("copy.ppm"), Buffer());
    QProcess copy;
    copy.start(QString::fromStdString(testutil::Tool("imgtool")),
               {QStringLiteral("copy"), QString::fromStdString(Dir.File("copy.ppm")), QStringLiteral("--wait"),
                QStringLiteral("20")});
    ASSERT_TRUE(copy.waitForStarted(5000));
    // imgtool prints a line beginning with serving once it holds the clipboard, so reading waits
    // for that output.
    ASSERT_TRUE(copy.waitForReadyRead(10000));
    EXPECT_TRUE(copy.readAllStandardOutput().startsWith("serving"));

    TBitmap got;
    Decoded(Xclip(QStringLiteral("image/png")), "png", got);
    std::string why;
    EXPECT_TRUE(SamePixels(got, Buffer(), &why)) << why;

    // Taking the clipboard over ends it well before its wait.
    QElapsedTimer t;
    t.start();
    XclipServer takeover(QStringLiteral("text/plain"), "mine now");
    // Handles events in 5 ms steps for up to 10 seconds while waiting for imgtool to exit.
    while (copy.state() != QProcess::NotRunning && t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        copy.waitForFinished(5);
    }
    EXPECT_EQ(copy.state(), QProcess::NotRunning);
    // Under 5 seconds, far below its 20-second wait, shows that losing the clipboard ended it.
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(copy.exitCode(), 0);
    // A still-running imgtool is killed so it does not outlive the test.
    if (copy.state() != QProcess::NotRunning) {
        copy.kill();
        copy.waitForFinished(5000);
    }
}

TEST_F(X11ClipboardTest, ImgtoolPastesWhatThisProgramCopied) {
    const QString imgtool = QString::fromStdString(testutil::Tool("imgtool"));
    const QString out = QString::fromStdString(Dir.File("pasted.ppm"));
    Proc.CopyImageToClipboard();
    // imgtool paste writes what this program copied as a PPM file. With only text on the
    // clipboard, it exits with code 3.
    ASSERT_EQ(RunClient(imgtool, {QStringLiteral("paste"), QStringLiteral("--out"), out}), 0);
    TBitmap got;
    ReadPnmFile(out.toStdString(), got);
    std::string why;
    EXPECT_TRUE(SamePixels(got, Buffer(), &why)) << why;

    QGuiApplication::clipboard()->setText(QStringLiteral("no picture here"));
    EXPECT_EQ(RunClient(imgtool, {QStringLiteral("paste"), QStringLiteral("--out"), out}), 3);
}

// Whether a program owns the selection clipboard managers take on this display.
bool ClipboardManagerRuns() {
    // Asks the X server, over Qt's xcb connection, who owns CLIPBOARD_MANAGER. No X11 connection,
    // a failed atom lookup or no owner all give false.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    static const char name[] = "CLIPBOARD_MANAGER";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom) return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    // xcb replies are malloc'd and must be released with free.
    free(owner);
    free(atom);
    return owned;
}

// Runs `imgtool copy FILE --wait 0`: it takes the clipboard and exits at
// once, handing its data over if a manager runs. Gives how long it took.
qint64 CopyAndExit(const std::string& file, int* exitCode) {
    QElapsedTimer t;
    t.start();
    *exitCode = RunClient(QString::fromStdString(testutil::Tool("imgtool")),
                          {QStringLiteral("copy"), QString::fromStdString(file), QStringLiteral("--wait"), QStringLiteral("0")});
    return t.elapsed();
}

// With no clipboard manager, Qt has no one to wait for on exit.
TEST_F(X11ClipboardTest, ImgtoolExitsAtOnceWhereNoClipboardManagerRuns) {
    // The test needs a display where no manager holds the selection.
    ASSERT_FALSE(ClipboardManagerRuns());
    WritePnmFile(Dir.File("copy.ppm"), Buffer());
    int code = -1;
    const qint64 ms = CopyAndExit(Dir.File("copy.ppm"), &code);
    EXPECT_EQ(code, 0);
    // Waiting for a manager would take Qt's clipboard timeout, 5 s.
    EXPECT_LT(ms, 4000);
    // Nothing kept the image.
    QByteArray out;
    // Reading PNG must fail because the copying process is gone.
    EXPECT_NE(RunClient(QStringLiteral("xclip"),
                        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                         QStringLiteral("image/png"), QStringLiteral("-o")},
                        &out),
              0);
}

// A real clipboard manager (the one of Xfce's settings daemon, which takes
// the freedesktop SAVE_TARGETS hand-over) keeps what imgtool copied after
// imgtool is gone.
TEST_F(X11ClipboardTest, ImgtoolHandsItsCopyToAClipboardManagerOnExit) {
    if (!testutil::HaveProgram("xfsettingsd") || !testutil::HaveProgram("dbus-run-session"))
        GTEST_SKIP() << "needs xfsettingsd and dbus-run-session";
    ASSERT_FALSE(ClipboardManagerRuns());
    // Its own session bus and settings, in a process group of its own so
    // that everything it starts ends with it.
    QProcess manager;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(Dir.Path()));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(Dir.File("config")));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    manager.setProcessEnvironment(env);
    // setsid gives the manager a process group of its own, which Ender signals by its negated pid.
    manager.setChildProcessModifier([] { setsid(); });
    manager.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QStringLiteral("xfsettingsd"),
                                                       QStringLiteral("--no-daemon"), QStringLiteral("--sm-client-disable")});
    ASSERT_TRUE(manager.waitForStarted(5000));
    // On scope exit, even after a failed assertion, Ender sends SIGTERM to the group, waits 5
    // seconds, then sends SIGKILL.
    struct Ender {
        QProcess& P;
        ~Ender() {
            if (P.state() == QProcess::NotRunning) return;
            ::kill(-pid_t(P.processId()), SIGTERM);
            if (!P.waitForFinished(5000)) ::kill(-pid_t(P.processId()), SIGKILL);
            P.waitForFinished(5000);
        }
    } ender{manager};
    QElapsedTimer t;
    t.start();
    // Waits up to 30 seconds for the manager to take the selection, stopping early if the process
    // exits.
    while (!ClipboardManagerRuns() && t.elapsed() < 30000 && manager.state() == QProcess::Running)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(ClipboardManagerRuns()) << manager.readAllStandardError().toStdString();

    WritePnmFile(Dir.File("copy.ppm"), Buffer());
    int code = -1;
    // imgtool exits right away, so a later read succeeds only if the manager kept the data.
    CopyAndExit(Dir.File("copy.ppm"), &code);
    ASSERT_EQ(code, 0);
    TBitmap got;
    Decoded(Xclip(QStringLiteral("image/png")), "png", got);
    std::string why;
    EXPECT_TRUE(SamePixels(got, Buffer(), &why)) << why;
}

} // namespace
