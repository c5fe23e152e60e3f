// viewshot: shows a PNM image in a TImageView without a display and saves
// what the view shows as PNG, so the view can be looked at (and compared)
// on any machine.
//
//   viewshot IN.pnm OUT.png --view WxH [--zoom Z] [--fit] [--center]
//            [--scroll X,Y] [--select X1,Y1,X2,Y2] [--background RRGGBB]
//            [--scrollbars]
//
// The steps run in this order: size, background, centring, scroll bars,
// zoom, fit, scroll, select. The picture is taken from the window as it
// stands on the (offscreen) screen, selection frame included.

#include "Pnm.h"
#include "image/ImageView.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::cerr << "usage: viewshot IN.pnm OUT.png --view WxH [--zoom Z] [--fit] [--center] [--scroll X,Y]\n"
                 "                [--select X1,Y1,X2,Y2] [--background RRGGBB] [--scrollbars]\n";
    return 2;
}

// Integers separated by `sep`, exactly `count` of them.
bool ParseInts(const std::string& text, char sep, size_t count, std::vector<int>& out) {
    out.clear();
    size_t pos = 0;
    while (out.size() < count) {
        size_t used = 0;
        try {
            out.push_back(std::stoi(text.substr(pos), &used));
        } catch (const std::exception&) {
            return false;
        }
        pos += used;
        if (out.size() < count) {
            if (pos >= text.size() || text[pos] != sep) return false;
            ++pos;
        }
    }
    return pos == text.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string in = argv[1], out = argv[2];

    std::vector<int> view, zoom, scroll, select;
    bool fit = false, center = false, bars = false, hasBackground = false;
    TColor background = clBlack;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--fit") {
            fit = true;
        } else if (arg == "--center") {
            center = true;
        } else if (arg == "--scrollbars") {
            bars = true;
        } else if (arg == "--view") {
            if (!value(v) || !ParseInts(v, 'x', 2, view) || view[0] <= 0 || view[1] <= 0) return Usage();
        } else if (arg == "--zoom") {
            if (!value(v) || !ParseInts(v, ',', 1, zoom)) return Usage();
        } else if (arg == "--scroll") {
            if (!value(v) || !ParseInts(v, ',', 2, scroll)) return Usage();
        } else if (arg == "--select") {
            if (!value(v) || !ParseInts(v, ',', 4, select)) return Usage();
        } else if (arg == "--background") {
            if (!value(v) || v.size() != 6 || v.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return Usage();
            const unsigned long rgb = std::strtoul(v.c_str(), nullptr, 16);
            // RRGGBB as written; the platform colour holds red in its low byte.
            background = TColor(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
            hasBackground = true;
        } else {
            return Usage();
        }
    }
    if (view.empty()) return Usage();

    QApplication app(argc, argv);
    TImageView imageView;
    try {
        ReadPnmFile(in, *imageView.Bitmap());
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    imageView.resize(view[0], view[1]);
    imageView.show();
    QApplication::processEvents();
    if (hasBackground) imageView.SetBackground(background);
    imageView.SetCenter(center);
    imageView.SetScrollBars(bars);
    imageView.Update();
    if (!zoom.empty()) imageView.SetZoom(zoom[0]);
    if (fit) imageView.Fit();
    if (!scroll.empty()) imageView.SetViewXY(scroll[0], scroll[1]);
    QApplication::processEvents();
    if (!select.empty()) imageView.Select(select[0], select[1], select[2], select[3]);

    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(imageView.winId()).toImage();
    if (shot.isNull() || !shot.save(QString::fromStdString(out), "PNG")) {
        std::cerr << "cannot write " << out << "\n";
        return 1;
    }
    return 0;
}
