// The image view: painting and scrolling a 600-dpi page must cost what
// painting and scrolling a screen-sized image costs in the same view, since
// only the visible part is ever drawn.
//
// Ours: the 4960 x 7016 photo page in an 800 x 600 view. Reference: an
// 800 x 600 cut of the same page in an identical view, at the same zoom.
// Each run paints synchronously, as the view does on every zoom and scroll.

#include "Bench.h"
#include "BenchQt.h"

#include "image/BufferOps.h"
#include "image/ImageView.h"

#include <QApplication>

#include <memory>

namespace {

constexpr int kViewW = 800, kViewH = 600;
constexpr int kRepaints = 30;
constexpr int kScrollSteps = 30;
// Paints are short and the machine is shared: more runs steady the medians.
constexpr int kRuns = 21;

struct TViews {
    std::unique_ptr<TImageView> Page;
    std::unique_ptr<TImageView> Screen;
};

TViews& Views() {
    // Never destroyed: at exit Qt's own globals are gone before ours would be.
    static TViews& views = *new TViews;
    if (views.Page) return views;
    StartQtApplication();
    views.Page = std::make_unique<TImageView>();
    views.Screen = std::make_unique<TImageView>();
    CopyBuffer(PhotoPage(), *views.Page->Bitmap());
    TBitmap& small = *views.Screen->Bitmap();
    small.Allocate(pf24bit, kViewW, kViewH);
    small.Draw(0, 0, PhotoPage());
    for (TImageView* v : {views.Page.get(), views.Screen.get()}) {
        v->resize(kViewW, kViewH);
        v->show();
        v->Update();
    }
    QApplication::processEvents();
    return views;
}

void Prepare(int zoom) {
    for (TImageView* v : {Views().Page.get(), Views().Screen.get()}) {
        v->SetZoom(zoom);
        v->SetViewXY(0, 0);
    }
    QApplication::processEvents();
}

void Repaint(TImageView& view) {
    for (int i = 0; i < kRepaints; ++i) view.repaint();
}

// Back and forth by one zoomed pixel, so each step is a real scroll on the
// page (the screen-sized image has nowhere to go and repaints in place).
void Scroll(TImageView& view) {
    for (int i = 0; i < kScrollSteps; ++i) view.SetViewXY(view.ViewX() == 0 ? 1 : 0, view.ViewY() == 0 ? 1 : 0);
}

} // namespace

PAGORA_COMPARISON("view-paint-10", [] { Prepare(10); }, [] { Repaint(*Views().Page); },
                  [] { Repaint(*Views().Screen); }, kRuns);
PAGORA_COMPARISON("view-paint-100", [] { Prepare(100); }, [] { Repaint(*Views().Page); },
                  [] { Repaint(*Views().Screen); }, kRuns);
PAGORA_COMPARISON("view-paint-400", [] { Prepare(400); }, [] { Repaint(*Views().Page); },
                  [] { Repaint(*Views().Screen); }, kRuns);
PAGORA_COMPARISON("view-scroll", [] { Prepare(100); }, [] { Scroll(*Views().Page); }, [] { Scroll(*Views().Screen); }, kRuns);
