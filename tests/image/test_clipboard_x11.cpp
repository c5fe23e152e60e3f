// The clipboard against real X11 clients: a private Xvfb server, xclip on the
// other side, and ImageMagick judging what crosses. The server is started
// for this program and ended with it, and every client started here is
// ended by its own test.

#include "Pnm.h"
#include "TestUtil.h"
#include "image/BufferOps.h"
#include "image/ImageProc.h"
#include "platform/PictureControl.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using testutil::Fill24;
using testutil::Pixel24;
using testutil::SamePixels;

namespace {

bool Have(const char* program) { return testutil::Run(std::string("command -v ") + program + " >/dev/null 2>&1") == 0; }

// Starts Xvfb on a display it picks itself and the Qt application on it.
class X11Environment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!Have("Xvfb") || !Have("xclip")) {
            Problem = "needs Xvfb and xclip";
            return;
        }
        FServer = new QProcess;
        FServer->setProgram(QStringLiteral("Xvfb"));
        FServer->setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp")});
        FServer->start();
        if (!FServer->waitForStarted(5000)) {
            Problem = "Xvfb did not start";
            return;
        }
        QByteArray display;
        QElapsedTimer t;
        t.start();
        while (!display.contains('\n') && t.elapsed() < 10000 && FServer->state() == QProcess::Running) {
            FServer->waitForReadyRead(200);
            display += FServer->readAllStandardOutput();
        }
        if (!display.contains('\n')) {
            Problem = "Xvfb gave no display: " + FServer->readAllStandardError().toStdString();
            return;
        }
        setenv("DISPLAY", (":" + display.trimmed()).constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "test_clipboard_x11";
        static char* argv[] = {name, nullptr};
        FApp = new QApplication(argc, argv);
        Ready = true;
    }
    void TearDown() override {
        delete FApp;
        FApp = nullptr;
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
    QProcess* FServer = nullptr;
    QApplication* FApp = nullptr;
};
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new X11Environment);

// Runs a client to its end while this process keeps answering the X server
// (it may be the one the client asks for the clipboard).
int RunClient(const QString& program, const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 15000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000)) return -1;
    p.closeWriteChannel();
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        p.waitForFinished(5);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        return -2;
    }
    if (out) *out = p.readAllStandardOutput();
    return p.exitCode();
}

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
        while (t.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            const QMimeData* mime = clipboard->mimeData();
            if (!clipboard->ownsClipboard() && mime && mime->formats().contains(target)) break;
        }
    }
    ~XclipServer() {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }

private:
    QProcess FProcess;
};

uint32_t Coded(int x, int y) { return uint32_t(x * 9) << 16 | uint32_t(y * 11) << 8 | uint32_t((x ^ y) * 5); }

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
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
        ASSERT_EQ(testutil::ImageMagickReads(file, out, Dir), "");
    }

    TImage Picture;
    TImageProc Proc;
    testutil::TempDir Dir;
};

TEST_F(X11ClipboardTest, CopyOffersPngAndBmpThatOtherProgramsRead) {
    Proc.CopyImageToClipboard();
    const QByteArray targets = Xclip(QStringLiteral("TARGETS"));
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
    CopyBuffer(Buffer(), source);
    struct Case {
        const char* Ext;
        int Tolerance;
    };
    for (const Case& c : {Case{"png", 0}, Case{"jpeg", 20}}) {
        SCOPED_TRACE(c.Ext);
        XclipServer server(QStringLiteral("image/") + QLatin1String(c.Ext), Encoded(source, c.Ext));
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
    Proc.ClearImage(); // the undo image is the coded one
    TBitmap cleared;
    CopyBuffer(Buffer(), cleared);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        XclipServer server(QString::fromLatin1(c.Target), c.Data);
        Proc.PasteImageFromClipboard();
        Proc.PasteAtPoint(1, 1);
        Proc.PasteIntoSelection();
        std::string why;
        ASSERT_TRUE(SamePixels(Buffer(), cleared, &why)) << why;
    }
    Proc.Undo();
    EXPECT_EQ(Pixel24(Buffer(), 5, 5), Coded(5, 5));
}

TEST_F(X11ClipboardTest, ImgtoolServesItsCopyUntilAnotherProgramTakesOver) {
    WritePnmFile(Dir.File("copy.ppm"), Buffer());
    QProcess copy;
    copy.start(QString::fromStdString(testutil::Tool("imgtool")),
               {QStringLiteral("copy"), QString::fromStdString(Dir.File("copy.ppm")), QStringLiteral("--wait"),
                QStringLiteral("20")});
    ASSERT_TRUE(copy.waitForStarted(5000));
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
    while (copy.state() != QProcess::NotRunning && t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        copy.waitForFinished(5);
    }
    EXPECT_EQ(copy.state(), QProcess::NotRunning);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(copy.exitCode(), 0);
    if (copy.state() != QProcess::NotRunning) {
        copy.kill();
        copy.waitForFinished(5000);
    }
}

TEST_F(X11ClipboardTest, ImgtoolPastesWhatThisProgramCopied) {
    const QString imgtool = QString::fromStdString(testutil::Tool("imgtool"));
    const QString out = QString::fromStdString(Dir.File("pasted.ppm"));
    Proc.CopyImageToClipboard();
    ASSERT_EQ(RunClient(imgtool, {QStringLiteral("paste"), QStringLiteral("--out"), out}), 0);
    TBitmap got;
    ReadPnmFile(out.toStdString(), got);
    std::string why;
    EXPECT_TRUE(SamePixels(got, Buffer(), &why)) << why;

    QGuiApplication::clipboard()->setText(QStringLiteral("no picture here"));
    EXPECT_EQ(RunClient(imgtool, {QStringLiteral("paste"), QStringLiteral("--out"), out}), 3);
}

} // namespace
