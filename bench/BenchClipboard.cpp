// The clipboard with a 600-dpi A4 page, on an X server (the one in DISPLAY,
// else a private Xvfb started here and ended at exit):
//   clipboard-copy-a4: CopyImageToClipboard until the clipboard is ours,
//     against Qt's QClipboard::setImage of a QImage of the same page (made
//     from the page as it lies in memory, as the program would have to);
//   clipboard-early-png-a4: the copy and, straight after it, another
//     program's request for the PNG as the GUI thread answers it (the longest
//     the window can freeze for a paste elsewhere), against the copy and the
//     PNG encoded on that request, as the clipboard did before it had its
//     worker;
//   clipboard-paste-a4: PasteImageFromClipboard of a PNG of the page that
//     xclip serves from another process, against QImage::loadFromData of the
//     same PNG.

#include "Bench.h"
#include "BenchQt.h"
#include "XvfbServer.h"
#include "image/BufferOps.h"
#include "image/ImageProc.h"
#include "platform/PictureControl.h"
#include "platform/qt/DibEncodings.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

QProcess* gServer = nullptr;
QProcess* gXclip = nullptr;

void EndProcesses() {
    for (QProcess** p : {&gXclip, &gServer}) {
        if (!*p) continue;
        (*p)->kill();
        (*p)->waitForFinished(5000);
        *p = nullptr; // left to the exiting process: Qt is gone by now
    }
}

void EnsureX11Application() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        gServer = new QProcess;
        qputenv("DISPLAY", testutil::StartXvfb(*gServer, QStringLiteral("1280x800x24"), 10000));
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    StartQtApplication();
}

struct TClipboardData {
    TImage Picture;
    TImageProc Proc;
    QByteArray Png;
};

TClipboardData& Data() {
    static TClipboardData& data = *new TClipboardData;
    if (data.Proc.Bitmap()) return data;
    EnsureX11Application();
    data.Proc.SetAttachedTImage(&data.Picture);
    CopyBuffer(PhotoPage(), *data.Picture.PictureBitmap());
    return data;
}

// What Qt's own way needs: a QImage of the page, top row first.
QImage PageImage(const TBitmap& page) {
    QImage image(page.Width(), page.Height(), QImage::Format_BGR888);
    for (int y = 0; y < page.Height(); ++y) std::memcpy(image.scanLine(y), page.ScanLine(y), size_t(page.Width()) * 3);
    return image;
}

void WaitUntilOwned() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    while (!clipboard->ownsClipboard()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void CopyOurs() {
    Data().Proc.CopyImageToClipboard();
    WaitUntilOwned();
}

void CopyQt() {
    QGuiApplication::clipboard()->setImage(PageImage(*Data().Picture.PictureBitmap()));
    WaitUntilOwned();
}

void CopyAndAnswerPng() {
    CopyOurs();
    QElapsedTimer t;
    t.start();
    const QByteArray png = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png"));
    if (png.isEmpty()) {
        std::fprintf(stderr, "clipboard-early-png-a4: no PNG\n");
        std::exit(1);
    }
    // The freeze itself, and which PNG it gave.
    std::fprintf(stderr, "  request_ms=%lld png_mb=%.1f\n", t.elapsed(), png.size() / 1048576.0);
    KeepAlive(png.constData());
}

void CopyAndEncodePng() {
    CopyOurs();
    const TBitmap& page = *Data().Picture.PictureBitmap();
    HGLOBAL dib = BufferToDib(page, 0, 0, page.Width() - 1, page.Height() - 1);
    const QByteArray png = PngOfDib(static_cast<const uint8_t*>(GlobalLock(dib)), GlobalSize(dib));
    GlobalUnlock(dib);
    GlobalFree(dib);
    KeepAlive(png.constData());
}

void ServePng() {
    TClipboardData& data = Data();
    if (data.Png.isEmpty()) {
        QBuffer buffer(&data.Png);
        buffer.open(QIODevice::WriteOnly);
        PageImage(PhotoPage()).save(&buffer, "PNG");
    }
    if (gXclip) return;
    gXclip = new QProcess;
    gXclip->start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                           QStringLiteral("image/png"), QStringLiteral("-i"), QStringLiteral("-quiet")});
    gXclip->waitForStarted(5000);
    gXclip->write(data.Png);
    gXclip->closeWriteChannel();
    gXclip->waitForBytesWritten(30000);
    QClipboard* clipboard = QGuiApplication::clipboard();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const QMimeData* mime = clipboard->mimeData();
        if (!clipboard->ownsClipboard() && mime && mime->formats().contains(QStringLiteral("image/png"))) break;
    }
    static const bool ended = std::atexit(EndProcesses) == 0;
    (void)ended;
}

void PasteOurs() {
    TClipboardData& data = Data();
    data.Picture.PictureBitmap()->SetSize(1, 1);
    data.Proc.PasteImageFromClipboard();
    if (data.Picture.PictureBitmap()->Width() != PhotoPage().Width()) {
        std::fprintf(stderr, "clipboard-paste-a4: the page did not paste\n");
        std::exit(1);
    }
}

void PasteQt() {
    // A page is more than Qt decodes by default; the program's limit is 1 GiB.
    QImageReader::setAllocationLimit(1024);
    QImage image;
    if (!image.loadFromData(Data().Png)) {
        std::fprintf(stderr, "clipboard-paste-a4: Qt did not decode the page\n");
        std::exit(1);
    }
    KeepAlive(image.constBits());
}

} // namespace

PAGORA_COMPARISON("clipboard-copy-a4", [] { Data(); }, CopyOurs, CopyQt, 5);
PAGORA_COMPARISON("clipboard-early-png-a4", [] { Data(); }, CopyAndAnswerPng, CopyAndEncodePng, 3);
PAGORA_COMPARISON("clipboard-paste-a4", ServePng, PasteOurs, PasteQt, 3);
