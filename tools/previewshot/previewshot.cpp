// previewshot: opens the parameters preview dialog on an image, with all its
// pages and the given one active, and keeps it open for a while, so that the
// dialog can be looked at (and photographed) on a display.
//
//   previewshot PAGE [--in IN.pnm | --size W H] [--italian] [--lock] [--hold MS]
//
// PAGE is jpeg, tiff, gif, bmp or pcx. Without --in the image is a made-up
// photo-like picture, 640 x 480 or W x H (4960 x 7015 is an A4 page at 600
// dpi). The texts are the desktop's language's (LANG=it_IT.UTF-8 for
// Italian), or Italian with --italian. "ready" is printed once the page's
// first render shows.

#include "Pnm.h"
#include "image/BufferOps.h"
#include "io/gui/IOPreviews.h"
#include "io/LzwCoders.h"

#include <QApplication>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int Usage() {
    std::cerr << "usage: previewshot jpeg|tiff|gif|bmp|pcx [--in IN.pnm | --size W H] [--italian] [--lock] [--hold MS]\n";
    return 2;
}

// Sky, a sun and a hill of grass: smooth areas, edges and fine detail. Drawn
// for 640 x 480 and stretched to the size asked for.
void Picture(TBitmap& b, int w, int h) {
    b.Allocate(pf24bit, w, h);
    for (int py = 0; py < h; ++py) {
        uint8_t* row = b.ScanLine(py);
        const int y = int(int64_t(py) * 480 / h);
        for (int px = 0; px < w; ++px) {
            const int x = int(int64_t(px) * 640 / w);
            double r = 90 + 100.0 * y / 480, g = 150 + 80.0 * y / 480, bl = 235;
            const double dx = x - 470, dy = y - 120, sun = std::sqrt(dx * dx + dy * dy);
            if (sun < 60) r = 255, g = 215 - sun, bl = 60;
            const double hill = 300 + 50 * std::sin(x / 90.0);
            if (y > hill) {
                const double grain = ((x * 37 + y * 91) % 17) * 4;
                r = 40 + grain, g = 120 + grain + 30 * std::sin(x / 7.0), bl = 40;
            }
            row[px * 3] = uint8_t(std::clamp(bl, 0.0, 255.0));
            row[px * 3 + 1] = uint8_t(std::clamp(g, 0.0, 255.0));
            row[px * 3 + 2] = uint8_t(std::clamp(r, 0.0, 255.0));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const char* pages[] = {"jpeg", "tiff", "gif", "bmp", "pcx"};
    int page = -1;
    for (int i = 0; i < PreviewPageCount; ++i)
        if (std::strcmp(argv[1], pages[i]) == 0) page = i;
    if (page < 0) return Usage();
    std::string in;
    bool italian = false, lock = false;
    int hold = 4000, width = 640, height = 480;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--in" && i + 1 < argc)
            in = argv[++i];
        else if (a == "--size" && i + 2 < argc)
            width = std::atoi(argv[i + 1]), height = std::atoi(argv[i + 2]), i += 2;
        else if (a == "--italian")
            italian = true;
        else if (a == "--lock")
            lock = true;
        else if (a == "--hold" && i + 1 < argc)
            hold = std::atoi(argv[++i]);
        else
            return Usage();
    }

    QApplication app(argc, argv);
    TfIOPreviews dialog;
    TIOParamsVals coders;
    InstallLzwCoders(coders);
    dialog.Values.GifLzwEncoder = coders.GifLzwEncoder;
    dialog.Values.GifLzwDecoder = coders.GifLzwDecoder;
    dialog.Values.TiffLzwDecoder = coders.TiffLzwDecoder;
    dialog.DefaultLockPreview = lock;
    dialog.SetLanguage(italian ? msItalian : DesktopMsgLanguage());
    try {
        if (in.empty())
            Picture(*dialog.ImageBox1->Bitmap(), width, height);
        else
            ReadPnmFile(in, *dialog.ImageBox1->Bitmap());
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    dialog.ImageBox1->Update();
    dialog.Pages = pgAll;
    dialog.show();
    dialog.PageControl1->setCurrentIndex(page);
    dialog.WaitForRenders(-1);
    std::cout << "ready" << std::endl;
    QTimer::singleShot(hold, &app, &QApplication::quit);
    return app.exec();
}
