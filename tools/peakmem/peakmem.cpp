// peakmem: one large-page operation in a process of its own, for measuring
// its resident peak from outside (/usr/bin/time -f %M peakmem ...).
//
//   peakmem page                  the page alone: what every other line adds to
//   peakmem dialog PAGE [--renders N]
//                                 the parameters preview dialog opened on the
//                                 page with PAGE (jpeg, bmp, pcx) active, its
//                                 first render shown (and N - 1 more made, as
//                                 the Preview button makes them), then OK
//   peakmem clipboard [--paste | --early]
//                                 the page copied to the clipboard, left until
//                                 its encodings are made; with --paste then
//                                 asked for as PNG and as BMP, as pasting
//                                 programs ask; with --early asked for as PNG
//                                 straight after the copy
//   peakmem ... --size W H        another page than 600-dpi A4 (4960 x 7015)
//   peakmem ... --scan            the page scanned instead of made up (the
//                                 source manager's automation, PAGORA_SCAN_AUTO,
//                                 says what is scanned)
//
// The page is 24-bit, smooth colour with grain, as a scanned photo is. At the
// end the line "rss_mb=... page_mb=..." gives what stays resident.

#include "image/BufferOps.h"
#include "io/gui/ImageBox.h"
#include "io/gui/IOPreviews.h"
#include "io/LzwCoders.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

int Usage() {
    std::cerr << "usage: peakmem page|clipboard [--paste|--early]|dialog jpeg|bmp|pcx [--renders N] [--size W H] [--scan]\n";
    return 2;
}

void Page(TBitmap& b, int w, int h) {
    b.Allocate(pf24bit, w, h);
    uint32_t noise = 12345;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int grain = int((noise >> 16) % 13) - 6;
            const int r = 60 + 120 * y / h + grain, g = 90 + 80 * (w - x) / w + grain, bl = 160 - 100 * y / h + 30 * x / w;
            row[x * 3] = uint8_t(std::clamp(bl + grain, 0, 255));
            row[x * 3 + 1] = uint8_t(std::clamp(g, 0, 255));
            row[x * 3 + 2] = uint8_t(std::clamp(r, 0, 255));
        }
    }
}

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string what = argv[1];
    int next = 2;
    TPreviewPages pages = pgJpeg;
    if (what == "dialog") {
        if (argc < 3) return Usage();
        const std::string page = argv[next++];
        pages = page == "bmp" ? pgBmp : page == "pcx" ? pgPcx : page == "jpeg" ? pgJpeg : 0;
        if (!pages) return Usage();
    } else if (what != "page" && what != "clipboard") {
        return Usage();
    }
    int w = 4960, h = 7015;
    bool paste = false, early = false;
    int renders = 1;
    if (next < argc && std::strcmp(argv[next], "--paste") == 0) paste = true, ++next;
    if (next < argc && std::strcmp(argv[next], "--early") == 0) early = true, ++next;
    if (next + 1 < argc && std::strcmp(argv[next], "--renders") == 0) renders = std::atoi(argv[next + 1]), next += 2;
    bool scan = false;
    if (next < argc && std::strcmp(argv[next], "--size") == 0 && next + 2 < argc) {
        w = std::atoi(argv[next + 1]);
        h = std::atoi(argv[next + 2]);
        next += 3;
    }
    if (next < argc && std::strcmp(argv[next], "--scan") == 0) scan = true, ++next;

    QApplication app(argc, argv);
    TImageBox box;
    if (!scan)
        Page(*box.Bitmap(), w, h);
    else if (!box.AcquireImage() || box.Bitmap()->Width() < 2) {
        std::cerr << "nothing was scanned\n";
        return 1;
    }
    box.Update();
    InstallLzwCoders(box.IOParams());

    if (what == "dialog") {
        bool shown = false;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<TfIOPreviews*>(QApplication::activeModalWidget());
            if (!d) return;
            // The first render, and any more as the Preview button asks for them.
            shown = d->WaitForRenders(600000);
            for (int i = 1; i < renders; ++i) {
                d->RenderResult();
                shown = shown && d->WaitForRenders(600000);
            }
            std::fprintf(stderr, "compressed: %s\n", d->CompressedSize[d->ActivePage()]->text().toUtf8().constData());
            d->Button1->click();
        });
        if (!box.ShowParamsPreview(pages) || !shown) {
            std::cerr << "the dialog did not render\n";
            return 1;
        }
    } else if (what == "clipboard") {
        box.CopyImageToClipboard();
        if (early && QApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")).isEmpty()) {
            std::cerr << "no PNG on the clipboard\n";
            return 1;
        }
        // Time for the worker to make every encoding (about a second for
        // 20 MB), with room to spare.
        QThread::msleep(unsigned(1000 + box.Bitmap()->RowBlockSize() / 20000));
        const QMimeData* data = QApplication::clipboard()->mimeData();
        if (paste && (!data || data->data(QStringLiteral("image/png")).isEmpty() ||
                      data->data(QStringLiteral("image/bmp")).isEmpty())) {
            std::cerr << "nothing on the clipboard\n";
            return 1;
        }
    }
    std::fprintf(stderr, "rss_mb=%.1f page_mb=%.1f\n", ResidentKb() / 1024.0, box.Bitmap()->RowBlockSize() / 1048576.0);
    return 0;
}
