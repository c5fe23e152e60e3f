// The image view, checked on screen: every picture below is taken from the
// offscreen window as it stands, so it shows what a user would see, frame
// and scroll bars included.

#include "Pnm.h"
#include "QtTestSupport.h"
#include "TestUtil.h"
#include "image/ImageView.h"
#include "io/ImageIO.h"
#include "platform/qt/DrawDib.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testutil::Fill1;
using testutil::Fill24;
using testutil::Pixel24;

namespace {

// Registers the Qt application environment for the whole test binary. The pointer is kept only so
// the registration runs during static initialisation.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("test_view"));

// Pixels of the coordinate image name their own position, so any screen
// pixel tells which image pixel was drawn there.
uint32_t Coded(int x, int y) { return uint32_t(x) << 12 | uint32_t(y); }
// An image position decoded from a screen colour.
struct TCoord {
    int X, Y;
};
// The inverse of Coded: bits 12..23 give x and the low 12 bits give y, with alpha masked off.
// Coded(3, 5) is 0x3005 and decodes back to (3, 5), so positions up to 4095 each way survive the
// round trip.
TCoord Decode(QRgb c) { return TCoord{int((c & 0xFFFFFF) >> 12), int(c & 0xFFF)}; }

// Decoded, this is pixel (291, 1110), a row below every coded image in these tests.
constexpr uint32_t kBand = 0x123456; // 00RRGGBB; decodes to no pixel of a small image
// TColor keeps blue in the low byte, so the same colour reads 0x563412.
constexpr TColor kBandColor = 0x563412; // the same as a platform colour (00BBGGRR)

// SetUp gives each test a new view, and TearDown destroys it before the next test.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        View = std::make_unique<TImageView>();
    }
    void TearDown() override { View.reset(); }

    // Shows the view with a w x h image whose pixels name their position.
    void Show(int viewW, int viewH, int w, int h, bool center = false) {
        // The buffer is refilled before Update, so the view takes the new size. Settle then runs
        // the queued paint, so the next Shot sees it.
        Fill24(*View->Bitmap(), w, h, [](int x, int y) { return Coded(x, y); });
        View->SetBackground(kBandColor);
        View->SetCenter(center);
        View->resize(viewW, viewH);
        View->show();
        View->Update();
        Settle();
    }
    // One pass over the event queue. That is enough for queued paints but not for timers.
    static void Settle() { QApplication::processEvents(); }
    // Keeps the event loop running for at least ms milliseconds, in slices of up to 5 ms, so
    // timers such as the frame animation get to fire.
    static void Wait(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // What the window shows right now (no pending paints are run first).
    QImage Shot() const {
        // The window is grabbed through the primary screen and converted to RGB32, so pixel()
        // returns 0xFFRRGGBB.
        return QGuiApplication::primaryScreen()->grabWindow(View->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Drops the alpha byte so results compare with the 00RRGGBB constants.
    static uint32_t Rgb(const QImage& im, int x, int y) { return im.pixel(x, y) & 0xFFFFFF; }

    void Click(Qt::MouseButton button, int x, int y) {
        Press(button, x, y);
        Release(button, x, y);
    }
    void Press(Qt::MouseButton b, int x, int y) { Send(QEvent::MouseButtonPress, b, b, x, y); }
    // A move carries no button of its own. `held` goes into the buttons state instead.
    void Move(Qt::MouseButton held, int x, int y) { Send(QEvent::MouseMove, Qt::NoButton, held, x, y); }
    void Release(Qt::MouseButton b, int x, int y) { Send(QEvent::MouseButtonRelease, b, Qt::NoButton, x, y); }
    void Send(QEvent::Type type, Qt::MouseButton b, Qt::MouseButtons held, int x, int y) {
        const QPointF p(x, y);
        // The local point is also mapped to global coordinates for the event. sendEvent delivers
        // it synchronously, so the view's state can be checked straight after.
        QMouseEvent e(type, p, View->mapToGlobal(p), b, held, Qt::NoModifier);
        QApplication::sendEvent(View.get(), &e);
    }

    std::unique_ptr<TImageView> View;
};

// ---- creation ---------------------------------------------------------------------

TEST_F(ViewTest, StartsWithAWhiteBufferAndTheDocumentedDefaults) {
    const TBitmap& b = *View->Bitmap();
    EXPECT_EQ(b.Width(), 105);
    EXPECT_EQ(b.Height(), 105);
    EXPECT_EQ(b.PixelFormat(), pf24bit);
    EXPECT_FALSE(b.Empty());
    EXPECT_EQ(Pixel24(b, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(Pixel24(b, 104, 104), 0xFFFFFFu);
    EXPECT_EQ(View->Zoom(), 100);
    EXPECT_EQ(View->Background(), clBlack);
    EXPECT_FALSE(View->Center());
    EXPECT_FALSE(View->ScrollBars());
    EXPECT_TRUE(View->AnimatedSel());
    EXPECT_EQ(View->MouseInteract(), 0u);
    EXPECT_EQ(View->Cursor(), crCroce2);
    EXPECT_EQ(View->DpiX(), 96); // offscreen: no real screen
    EXPECT_EQ(View->DpiY(), 96);
    EXPECT_FALSE(View->HasSelection());
    // The eight pictures are registered: none of them is the plain arrow.
    for (TCursor id = crZoomMeno; id <= crCroce2; ++id)
        EXPECT_EQ(ScreenCursor(id).shape(), Qt::BitmapCursor) << id;
}

// ---- geometry and drawing -----------------------------------------------------------

TEST_F(ViewTest, SmallImageIsCentredOrTopLeftWithBackgroundAround) {
    struct Case {
        bool center;
        int offX, offY;
    };
    // Centred, the offsets are (105 - 100) / 2 = 2.5, drawn at 2, and (105 - 50) / 2 = 27.5, drawn
    // at 27. Top-left, they are 0 and 0.
    for (const Case c : {Case{true, 2, 27}, Case{false, 0, 0}}) {
        SCOPED_TRACE(c.center ? "centred" : "top-left");
        Show(105, 105, 100, 50, c.center);
        EXPECT_EQ(View->OffX(), c.offX);
        EXPECT_EQ(View->OffY(), c.offY);
        EXPECT_EQ(View->DrawW(), 100);
        EXPECT_EQ(View->DrawH(), 50);
        const QImage shot = Shot();
        ASSERT_EQ(shot.size(), QSize(105, 105));
        // Every screen pixel is compared and mismatches are counted, so one failure reports the
        // total.
        int wrong = 0;
        for (int y = 0; y < 105; ++y)
            for (int x = 0; x < 105; ++x) {
                const bool inImage = x >= c.offX && x < c.offX + 100 && y >= c.offY && y < c.offY + 50;
                // Inside the image, a screen pixel names its image position relative to the
                // offset. Outside, it must be the background band.
                const uint32_t want = inImage ? Coded(x - c.offX, y - c.offY) : kBand;
                wrong += Rgb(shot, x, y) != want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Every screen pixel must be one image pixel, unblended, and the one whose
// footprint at this zoom covers the screen pixel (within the footprint's
// rounding at its edges).
TEST_F(ViewTest, ZoomDrawsNearestNeighbourPixels) {
    struct Case {
        int zoom, zoomedW, zoomedH;
    };
    // 50 x 33 / 100 = 16.5 rounds to the even 16.
    for (const Case c : {Case{200, 100, 80}, Case{33, 16, 13}, Case{100, 50, 40}, Case{150, 75, 60}, Case{210, 105, 84}}) {
        SCOPED_TRACE(c.zoom);
        Show(105, 105, 50, 40);
        View->SetZoom(100);
        View->SetZoom(c.zoom);
        Settle();
        // The zoomed size is size * zoom / 100: 50 x 40 at 150 gives 75 x 60, and at 210 gives 105
        // x 84.
        ASSERT_EQ(View->ZoomedW(), c.zoomedW);
        ASSERT_EQ(View->ZoomedH(), c.zoomedH);
        const QImage shot = Shot();
        // Image pixels per screen pixel along each axis: 0.5 at zoom 200, and 3.125 across at zoom
        // 33.
        const double sx = 50.0 / c.zoomedW, sy = 40.0 / c.zoomedH;
        int wrong = 0;
        for (int y = 0; y < View->DrawH(); ++y)
            for (int x = 0; x < View->DrawW(); ++x) {
                const TCoord p = Decode(shot.pixel(x, y));
                // The accepted range runs from int(x * sx) to int((x + 1) * sx) inclusive, which
                // allows one pixel of slack at the footprint's far edge. At zoom 33, screen x 1
                // accepts image columns 3 to 6.
                const bool inX = p.X >= int(x * sx) && p.X <= int((x + 1) * sx) && p.X < 50;
                const bool inY = p.Y >= int(y * sy) && p.Y <= int((y + 1) * sy) && p.Y < 40;
                wrong += !(inX && inY);
            }
        EXPECT_EQ(wrong, 0);
        // Outside the zoomed image only the background shows.
        if (View->DrawW() < 105) {
            EXPECT_EQ(Rgb(shot, View->DrawW(), 0), kBand);
        }
        if (View->DrawH() < 105) {
            EXPECT_EQ(Rgb(shot, 0, View->DrawH()), kBand);
        }
    }
}

// A reduced view keeps its picture between paints: a clipped repaint must
// show the same pixels as a full one, and a change of the buffer followed by
// Update must show the new pixels, not the kept ones.
TEST_F(ViewTest, ReducedViewRepaintsShowTheCurrentImage) {
    Show(105, 105, 400, 300);
    // At zoom 25, 400 x 300 becomes 100 x 75, and each screen pixel stands for 4 x 4 image pixels.
    View->SetZoom(25);
    Settle();
    const QImage before = Shot();
    EXPECT_EQ(Decode(before.pixel(10, 10)).X, 42); // the centre of pixel 10, 10.5 * 4
    // A clipped repaint must draw the same samples as the full paint did.
    View->repaint(QRect(5, 5, 20, 20));
    EXPECT_EQ(Shot(), before);

    // Mirrored left to right, so a kept older picture would show a different column at the same
    // place.
    Fill24(*View->Bitmap(), 400, 300, [](int x, int y) { return Coded(399 - x, y); });
    View->Update();
    Settle();
    const QImage after = Shot();
    // 399 - 42 = 357.
    EXPECT_EQ(Decode(after.pixel(10, 10)).X, 399 - 42);
    View->repaint(QRect(0, 0, 30, 30));
    EXPECT_EQ(Shot(), after);
}

TEST_F(ViewTest, ZoomTwoHundredRepeatsEachPixelTwiceEachWay) {
    Show(105, 105, 50, 50);
    View->SetZoom(200);
    Settle();
    const QImage shot = Shot();
    // At zoom 200 the 50 x 50 image fills 100 x 100 screen pixels, and screen (x, y) shows image
    // (x / 2, y / 2).
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const TCoord p = Decode(shot.pixel(x, y));
            EXPECT_EQ(p.X, x / 2);
            EXPECT_EQ(p.Y, y / 2);
        }
}

TEST_F(ViewTest, OneBitImageIsDrawnBlackAndWhite) {
    // Set bits are drawn white and clear bits black.
    Fill1(*View->Bitmap(), 20, 10, [](int x, int y) { return (x + y) % 3 == 0; });
    // A colour table that says otherwise must not matter.
    View->Bitmap()->Palette() = {0xFF0000, 0x00FF00};
    // No Show here, because Show would refill the buffer with 24-bit coded pixels.
    View->resize(40, 40);
    View->show();
    View->Update();
    Settle();
    const QImage shot = Shot();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(Rgb(shot, x, y), (x + y) % 3 == 0 ? 0xFFFFFFu : 0u) << x << "," << y;
}

TEST_F(ViewTest, EmptyBufferShowsOnlyBackground) {
    Show(50, 40, 10, 10);
    // With zero size followed by Update, the view draws only background. Every third pixel is
    // sampled.
    View->Bitmap()->SetSize(0, 0);
    View->Update();
    Settle();
    const QImage shot = Shot();
    for (int y = 0; y < 40; y += 3)
        for (int x = 0; x < 50; x += 3) EXPECT_EQ(Rgb(shot, x, y), kBand);
}

// Slivers and specks at extreme zooms: whatever is drawn is a pixel of the
// image, and everything else is background.
TEST_F(ViewTest, ThinAndTinyImagesDrawOnlyTheirOwnPixels) {
    struct Size {
        int w, h;
    };
    // Five sizes, four zooms and two placements make 40 views, each in a 64 x 48 control.
    for (const Size size : {Size{1, 1}, Size{1, 300}, Size{300, 1}, Size{3, 3}, Size{301, 7}})
        for (const int zoom : {2, 33, 100, 1000})
            for (const bool center : {false, true}) {
                SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " at " + std::to_string(zoom) +
                             (center ? " centred" : ""));
                Show(64, 48, size.w, size.h, center);
                View->SetZoom(zoom);
                Settle();
                const QImage shot = Shot();
                // The drawn area as the view reports it. Only pixels inside it may decode to image
                // positions, and those must lie within w x h.
                const QRect drawn(View->OffX(), View->OffY(), View->DrawW(), View->DrawH());
                int wrong = 0;
                for (int y = 0; y < 48; ++y)
                    for (int x = 0; x < 64; ++x) {
                        const QRgb c = shot.pixel(x, y);
                        if (!drawn.contains(x, y)) {
                            wrong += (c & 0xFFFFFF) != kBand;
                            continue;
                        }
                        const TCoord p = Decode(c);
                        wrong += p.X >= size.w || p.Y >= size.h;
                    }
                EXPECT_EQ(wrong, 0);
            }
}

TEST_F(ViewTest, ConvertsClientToBitmapCoordinates) {
    // Centred 100 x 50 image in 105 x 105: at 100 the image sits at (2, 27);
    // at 200 it fills the width and sits 2 down; at 50 it sits at (27, 40).
    struct Case {
        // viewX is the horizontal scroll offset applied before converting.
        int zoom, viewX, x, y, bx, by;
    };
    // At zoom 200, bitmap x works out as (x + viewX - offX) / 2, rounded half to even. Screen 9
    // gives 4.5 → 4, 11 gives 5.5 → 6, and 9 with viewX 30 gives 19.5 → 20. Screen y 5 gives (5 -
    // 2) / 2 = 1.5 → 2. At zoom 50 each screen pixel steps 2 bitmap pixels, so screen 28 is bitmap
    // 2.
    const Case cases[] = {
        {100, 0, 2, 27, 0, 0},  {100, 0, 12, 30, 10, 3}, {100, 0, 0, 0, -2, -27},
        {200, 0, 9, 2, 4, 0},   {200, 0, 11, 5, 6, 2},   {200, 30, 9, 2, 20, 0}, // halves to even
        {50, 0, 27, 40, 0, 0},  {50, 0, 28, 41, 2, 2},
    };
    Show(105, 105, 100, 50, true);
    for (const Case& c : cases) {
        View->SetZoom(c.zoom);
        View->SetViewXY(c.viewX, 0);
        EXPECT_EQ(View->XScr2Bmp(c.x), c.bx) << c.zoom << " x " << c.x;
        EXPECT_EQ(View->YScr2Bmp(c.y), c.by) << c.zoom << " y " << c.y;
    }
}

// ---- scrolling ------------------------------------------------------------------------

TEST_F(ViewTest, ScrollBarsAppearOnlyWhereTheImageOverflows) {
    struct Case {
        int w, h;
        bool horz, vert;
    };
    // Cases: overflow both ways, overflow one way each, exactly the control's size, and one pixel
    // smaller.
    for (const Case c : {Case{300, 300, true, true}, Case{300, 50, true, false}, Case{50, 300, false, true},
                         Case{105, 105, false, false}, Case{104, 90, false, false}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Show(105, 105, c.w, c.h);
        View->SetScrollBars(true);
        Settle();
        EXPECT_EQ(View->HorzScrollBar()->isVisible(), c.horz);
        EXPECT_EQ(View->VertScrollBar()->isVisible(), c.vert);
        // The vertical bar's preferred width is what it takes from the client width when shown.
        const int ext = View->VertScrollBar()->sizeHint().width();
        EXPECT_EQ(View->ClientWidth(), 105 - (c.vert ? ext : 0));
        int mx, my;
        View->GetMaxViewXY(mx, my);
        // On an overflowing axis the maximum offset is the image size less the client size.
        // Otherwise it is 0.
        EXPECT_EQ(mx, c.horz ? c.w - View->ClientWidth() : 0);
        EXPECT_EQ(my, c.vert ? c.h - View->ClientHeight() : 0);
        if (c.horz) {
            // The scroll bar's range matches the view's maximum offset.
            EXPECT_EQ(View->HorzScrollBar()->maximum(), mx);
        }
        // Turning the bars off hides both and gives back the full 105 at once, with no Settle
        // needed.
        View->SetScrollBars(false);
        EXPECT_FALSE(View->HorzScrollBar()->isVisible());
        EXPECT_FALSE(View->VertScrollBar()->isVisible());
        EXPECT_EQ(View->ClientWidth(), 105);
    }
}

TEST_F(ViewTest, ImageThatFitsTheWholeControlLosesItsScrollBars) {
    Show(105, 105, 100, 100);
    View->SetScrollBars(true);
    // At zoom 200 the image is 200 x 200, so both bars appear.
    View->SetZoom(200);
    Settle();
    ASSERT_TRUE(View->HorzScrollBar()->isVisible());
    ASSERT_LT(View->ClientWidth(), 100); // bars shown: the client area is too small for 100 pixels
    View->SetViewXY(40, 40);
    View->LockPaint(); // keep the zoom's own Update from running first
    // At zoom 100 the image fits the whole 105 x 105 control, though not the client area beside
    // the bars. The maximum offsets must already be 0 while painting is still locked.
    View->SetZoom(100);
    int mx = -1, my = -1;
    View->GetMaxViewXY(mx, my);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(my, 0);
    // UnlockPaint returns the lock count that remains.
    EXPECT_EQ(View->UnlockPaint(), 0);
    Settle();
    EXPECT_FALSE(View->HorzScrollBar()->isVisible());
    EXPECT_FALSE(View->VertScrollBar()->isVisible());
    EXPECT_EQ(View->ViewX(), 0);
    EXPECT_EQ(View->ViewY(), 0);
    const QImage shot = Shot();
    EXPECT_EQ(Rgb(shot, 99, 99), Coded(99, 99)); // where the bars were
    EXPECT_EQ(Rgb(shot, 100, 100), kBand);
}

TEST_F(ViewTest, ScrollBarMovesLinePageThumbTopAndBottom) {
    Show(105, 105, 300, 300);
    View->SetScrollBars(true);
    Settle();
    int mx, my;
    View->GetMaxViewXY(mx, my);
    QScrollBar* h = View->HorzScrollBar();
    QScrollBar* v = View->VertScrollBar();
    struct Step {
        QScrollBar* bar;
        QAbstractSlider::SliderAction action;
        int x, y;
    };
    // Here a single step is 1 pixel and a page step 10 (2 → 12). Steps clamp at 0 and at the
    // maximum, so a page back from 2 gives 0, and moves past either end change nothing.
    const Step steps[] = {
        {h, QAbstractSlider::SliderSingleStepAdd, 1, 0}, {h, QAbstractSlider::SliderSingleStepAdd, 2, 0},
        {h, QAbstractSlider::SliderPageStepAdd, 12, 0},  {v, QAbstractSlider::SliderPageStepAdd, 12, 10},
        {v, QAbstractSlider::SliderSingleStepSub, 12, 9}, {h, QAbstractSlider::SliderPageStepSub, 2, 9},
        {h, QAbstractSlider::SliderPageStepSub, 0, 9},   {v, QAbstractSlider::SliderToMaximum, 0, my},
        {h, QAbstractSlider::SliderToMaximum, mx, my},   {v, QAbstractSlider::SliderToMinimum, mx, 0},
        {v, QAbstractSlider::SliderSingleStepSub, mx, 0}, {h, QAbstractSlider::SliderSingleStepAdd, mx, 0},
    };
    for (const Step& s : steps) {
        s.bar->triggerAction(s.action);
        Settle();
        ASSERT_EQ(View->ViewX(), s.x) << s.action;
        ASSERT_EQ(View->ViewY(), s.y) << s.action;
        EXPECT_EQ(h->value(), s.x);
        EXPECT_EQ(v->value(), s.y);
        // The top-left screen pixel shows the zoomed-image pixel at the offsets.
        EXPECT_EQ(Rgb(Shot(), 0, 0), Coded(s.x, s.y));
    }
    // Dragging the thumb moves straight to its position.
    h->setSliderPosition(37);
    Settle();
    EXPECT_EQ(View->ViewX(), 37);
    EXPECT_EQ(Rgb(Shot(), 0, 0), Coded(37, 0));

    // Also far beyond 65535 zoomed pixels.
    Show(105, 105, 1000, 10);
    // 1000 pixels at zoom 7000 are 70000 wide, so positions run past 65535.
    View->SetZoom(7000);
    View->SetViewXY(0, 0);
    // 68000 / 70 = 971.4, so the first screen column shows image column 971.
    h->setSliderPosition(68000);
    Settle();
    EXPECT_EQ(View->ViewX(), 68000);
    EXPECT_EQ(Decode(Shot().pixel(0, 0)).X, 971); // 68000 / 70
}

TEST_F(ViewTest, SetViewXYClampsAndReportsScrolling) {
    // 150 x 120 in a 100 x 80 control without bars, so the offsets range over 0..50 and 0..40.
    Show(100, 80, 150, 120);
    std::vector<int> changes;
    // Every report names the view. The codes are recorded in order; the final list shows 0 for
    // each scroll and 1 for the zoom.
    View->OnViewChange = [&](TObject* sender, int change) {
        EXPECT_EQ(sender, static_cast<TObject*>(View.get()));
        changes.push_back(change);
    };
    struct Case {
        int x, y, wantX, wantY;
    };
    // Each axis clamps on its own: -5 → 0 and 500 → 40, then 1000 → 50 and -1 → 0.
    for (const Case c : {Case{10, 20, 10, 20}, Case{-5, 500, 0, 40}, Case{1000, -1, 50, 0}}) {
        View->SetViewXY(c.x, c.y);
        EXPECT_EQ(View->ViewX(), c.wantX);
        EXPECT_EQ(View->ViewY(), c.wantY);
        EXPECT_EQ(Rgb(Shot(), 0, 0), Coded(c.wantX, c.wantY));
    }
    View->SetViewX(7);
    View->SetViewY(9);
    EXPECT_EQ(View->ViewX(), 7);
    EXPECT_EQ(View->ViewY(), 9);
    View->SetZoom(50); // now fits: the offsets drop to 0, then the zoom is reported
    EXPECT_EQ(View->ViewX(), 0);
    // Six scroll reports (three from SetViewXY, one each from SetViewX and SetViewY, and one from
    // the drop to 0 on zooming), then the zoom report.
    EXPECT_EQ(changes, (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));
}

// ---- zooming -----------------------------------------------------------------------------

TEST_F(ViewTest, InvalidZoomIsIgnored) {
    Show(105, 105, 100, 50);
    int reported = 0;
    View->OnViewChange = [&](TObject*, int) { ++reported; };
    // 0 and -5 are ignored. 100 is the current zoom, so it changes nothing and reports nothing.
    for (int z : {0, -5, 100}) View->SetZoom(z);
    EXPECT_EQ(View->Zoom(), 100);
    EXPECT_EQ(reported, 0);
}

TEST_F(ViewTest, FitZoomsToTheSmallerRatioOfTheWholeControl) {
    struct Case {
        int w, h, zoom;
    };
    // The zoom is 100 × min(105 / w, 105 / h) over the whole control. 200 x 100 gives 52.5, set as
    // 52. 30 x 70 gives 150. 1000 x 10 gives 10.5, set as 10.
    for (const Case c : {Case{200, 100, 52}, Case{100, 200, 52}, Case{30, 70, 150}, Case{1000, 10, 10}}) {
        Show(105, 105, c.w, c.h);
        // The bars are on and the zoom is large beforehand, so the fit must ignore the bars' space
        // and remove them.
        View->SetScrollBars(true);
        View->SetZoom(500);
        View->Fit();
        Settle();
        EXPECT_EQ(View->Zoom(), c.zoom) << c.w << "x" << c.h;
        // Everything is visible: no scroll bars, far corner drawn.
        EXPECT_FALSE(View->HorzScrollBar()->isVisible());
        EXPECT_FALSE(View->VertScrollBar()->isVisible());
        // The far corner shows a pixel of the image's last footprint.
        const TCoord far = Decode(Shot().pixel(View->DrawW() - 1, View->DrawH() - 1));
        // The last footprint spans ceil(w / zoomedW) image columns. A 200-wide image zoomed to 104
        // gives 2, so the far corner shows column 198 or 199.
        EXPECT_GE(far.X, c.w - (c.w + View->ZoomedW() - 1) / View->ZoomedW());
        EXPECT_LE(far.X, c.w - 1);
        EXPECT_GE(far.Y, c.h - (c.h + View->ZoomedH() - 1) / View->ZoomedH());
        EXPECT_LE(far.Y, c.h - 1);
    }
    // A bitmap with no width gives Fit nothing to work with, so the zoom stays at 10 from the last
    // case.
    View->Bitmap()->SetSize(0, 10);
    View->Fit();
    EXPECT_EQ(View->Zoom(), 10); // unchanged
}

TEST_F(ViewTest, ZoomAtPutsThePointUnderTheCursorInTheMiddle) {
    struct Case {
        int x, y, zoom;
    };
    for (const Case c : {Case{30, 40, 300}, Case{80, 20, 200}, Case{52, 52, 1000}}) {
        Show(105, 105, 200, 200);
        // The bitmap point under the client point, taken before zooming.
        const TCoord before{View->XScr2Bmp(c.x), View->YScr2Bmp(c.y)};
        View->ZoomAt(c.x, c.y, c.zoom);
        Settle();
        EXPECT_EQ(View->Zoom(), c.zoom);
        EXPECT_EQ(View->PaintLockCount(), 0);
        // (52, 52) is the middle of the 105 x 105 control.
        const TCoord middle = Decode(Shot().pixel(52, 52));
        EXPECT_EQ(middle.X, before.X);
        EXPECT_EQ(middle.Y, before.Y);
    }
    // A zoom of 0 only scrolls.
    Show(105, 105, 400, 400);
    View->SetZoom(100);
    View->SetViewXY(0, 0);
    View->ZoomAt(100, 100, 0);
    EXPECT_EQ(View->Zoom(), 100);
    // 100 - 52 = 48: the point at 100 moves to the middle at zoom 100.
    EXPECT_EQ(View->ViewX(), 48);
}

TEST_F(ViewTest, ZoomSelectionFillsTheControlWithTheSelection) {
    Show(105, 105, 200, 200);
    // At zoom 100 with no offset, client coordinates equal bitmap ones. The corners are inclusive,
    // hence 50 x 20.
    View->Select(10, 20, 59, 39); // 50 x 20 bitmap pixels
    ASSERT_TRUE(View->HasSelection());
    View->ZoomSelection();
    Settle();
    EXPECT_EQ(View->Zoom(), 210); // min(105 / 0.2, 105 / 0.5)
    EXPECT_FALSE(View->HasSelection());
    // 10 × 2.1 = 21 and 20 × 2.1 = 42, so the selection's corner becomes the client's top-left.
    EXPECT_EQ(View->ViewX(), 21);
    EXPECT_EQ(View->ViewY(), 42);
    const QImage shot = Shot();
    const TCoord first = Decode(shot.pixel(0, 0));
    EXPECT_EQ(first.X, 10);
    EXPECT_EQ(first.Y, 20);
    // 104 / 2.1 = 49.5, and adding 10 gives column 59, the selection's right edge.
    EXPECT_EQ(Decode(shot.pixel(104, 0)).X, 59);
    View->ZoomSelection(); // nothing selected: nothing happens
    EXPECT_EQ(View->Zoom(), 210);
}

// ---- selection ------------------------------------------------------------------------------

TEST_F(ViewTest, SelectOrdersClipsAndClampsTheRectangle) {
    struct Case {
        const char* what;
        bool center;
        int zoom;
        int x1, y1, x2, y2;
        bool selected;
        int s1, t1, s2, t2; // SelX1, SelY1, SelX2, SelY2
    };
    // Client corners may come in any order and map to bitmap pixels. At zoom 300, clipping to
    // 0..104 gives 104 / 3 = 34.7, rounded to 35. Centred, the offset (2, 27) takes screen (50,
    // 50) to bitmap (48, 23), and the negative ends clamp to 0. At zoom 200, 4.5 rounds to 4 and
    // 5.5 to 6. A rectangle with no width or height, or wholly outside the client, selects
    // nothing.
    const Case cases[] = {
        {"ordered", false, 100, 50, 40, 10, 10, true, 10, 10, 50, 40},
        {"no height", false, 100, 10, 10, 10, 40, false, 0, 0, 0, 0},
        {"no width", false, 100, 10, 10, 40, 10, false, 0, 0, 0, 0},
        {"clipped to the client", false, 300, -5, -9, 200, 300, true, 0, 0, 35, 35},
        {"clamped to the image", false, 100, 10, 10, 104, 104, true, 10, 10, 99, 49},
        {"centring offset", true, 100, 0, 0, 50, 50, true, 0, 0, 48, 23},
        {"outside the client", false, 100, -20, -20, -10, -10, false, 0, 0, 0, 0},
        {"half to even, down", false, 200, 0, 0, 9, 9, true, 0, 0, 4, 4},
        {"half to even, up", false, 200, 2, 2, 11, 11, true, 1, 1, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Show(105, 105, 100, 50, c.center);
        View->SetZoom(c.zoom);
        View->Select(c.x1, c.y1, c.x2, c.y2);
        ASSERT_EQ(View->HasSelection(), c.selected);
        if (!c.selected) continue;
        EXPECT_EQ(View->SelX1(), c.s1);
        EXPECT_EQ(View->SelY1(), c.t1);
        EXPECT_EQ(View->SelX2(), c.s2);
        EXPECT_EQ(View->SelY2(), c.t2);
        View->Deselect();
        EXPECT_FALSE(View->HasSelection());
    }
}

TEST_F(ViewTest, SelectionGoesWithAZoomOrANewImageSize) {
    Show(105, 105, 100, 50);
    View->Select(5, 5, 30, 30);
    // Changing the zoom drops the selection.
    View->SetZoom(150);
    EXPECT_FALSE(View->HasSelection());
    View->Select(5, 5, 30, 30);
    View->Update(); // same size: kept
    EXPECT_TRUE(View->HasSelection());
    // A new buffer size drops the selection at the next Update.
    View->Bitmap()->SetSize(60, 60);
    View->Update();
    EXPECT_FALSE(View->HasSelection());
}

// The frame: black with white runs of 3 pixels every 6, starting `phase`
// pixels in along each side, so the runs walk as the phase advances.
int FramePhase(const QImage& shot, int x1, int y, int x2) {
    // Scans one row from x1 to x2 and returns the offset of the first white pixel, or -1 if the
    // row has none.
    for (int x = x1; x <= x2; ++x)
        if ((shot.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) return x - x1;
    return -1;
}

TEST_F(ViewTest, FrameIsBlackWithMovingWhiteDots) {
    // A uniform grey image, so any frame pixel stands out as black or white.
    Fill24(*View->Bitmap(), 100, 100, [](int, int) { return 0x808080u; });
    View->resize(105, 105);
    View->show();
    Settle();
    View->Select(10, 10, 50, 40);
    QImage shot = Shot();
    const int first = FramePhase(shot, 10, 10, 50);
    EXPECT_EQ(first, 1);
    for (int x = 10; x <= 50; ++x) {
        const uint32_t c = Rgb(shot, x, 10);
        // k counts pixels from the first white one, in runs of 3 white then 3 black. With first 1,
        // pixels 11..13 and 17..19 are white, and the corner at 10 is black.
        const int k = x - 10 - first;
        const bool white = k >= 0 && k % 6 < 3;
        ASSERT_EQ(c, white ? 0xFFFFFFu : 0u) << x;
        ASSERT_EQ(Rgb(shot, x, 40), c) << x; // the bottom side runs alike
    }
    EXPECT_EQ(Rgb(shot, 10, 10 + first), 0xFFFFFFu); // and so do the left
    EXPECT_EQ(Rgb(shot, 50, 10 + first), 0xFFFFFFu); // and the right one
    EXPECT_EQ(Rgb(shot, 30, 25), 0x808080u);         // inside untouched
    EXPECT_EQ(Rgb(shot, 9, 10), 0x808080u);          // outside untouched

    // Each tick of the animation moves the dots one pixel on, round the six
    // phases; watch a full round go by.
    int phase = first;
    for (int i = 0; i < 6; ++i) {
        QElapsedTimer t;
        t.start();
        int now = phase;
        // Polls every 20 ms, for up to 2 s, until the phase moves.
        while (now == phase && t.elapsed() < 2000) {
            Wait(20);
            now = FramePhase(Shot(), 10, 10, 50);
        }
        // The phase runs 1 → 2 … → 6 → 1, because phase % 6 + 1 wraps 6 back to 1.
        ASSERT_EQ(now, phase % 6 + 1) << "after phase " << phase;
        phase = now;
    }
    View->Deselect();
    EXPECT_EQ(Rgb(Shot(), 10, 10), 0x808080u); // removing the selection erases the frame
}

TEST_F(ViewTest, StillFrameStaysAwayAfterARepaintUntilTheViewChanges) {
    Fill24(*View->Bitmap(), 200, 200, [](int, int) { return 0x808080u; });
    // Without animation, no timer redraws the frame.
    View->SetAnimatedSel(false);
    View->resize(105, 105);
    View->show();
    Settle();
    View->Select(10, 10, 50, 40);
    EXPECT_EQ(Rgb(Shot(), 10, 10), 0u);
    Wait(350);
    EXPECT_EQ(Rgb(Shot(), 10, 10), 0u); // still there: nothing repainted
    // The paint draws only the image, so the frame is gone until something draws it again.
    View->repaint();                    // covered and shown again
    Wait(350);
    EXPECT_EQ(Rgb(Shot(), 10, 10), 0x808080u);
    // A scroll draws it again, at the frame's new place on screen.
    View->SetViewXY(5, 0);
    Wait(50);
    const QImage shot = Shot();
    EXPECT_EQ(Rgb(shot, 5, 10), 0u);
    EXPECT_EQ(Rgb(shot, 45, 40), 0u);
    EXPECT_EQ(Rgb(shot, 10, 20), 0x808080u); // the old left side is gone
}

TEST_F(ViewTest, SmallFrameInvertsItsOutline) {
    // White left of x 12 and green from 12 on, so an inverted outline shows black on the left and
    // magenta on the right.
    Fill24(*View->Bitmap(), 100, 100, [](int x, int) { return x < 12 ? 0xFFFFFFu : 0x00FF00u; });
    View->SetAnimatedSel(false);
    View->resize(105, 105);
    View->show();
    Settle();
    View->Select(10, 20, 14, 40); // 4 wide: too narrow for dots
    const QImage shot = Shot();
    EXPECT_EQ(Rgb(shot, 10, 20), 0x000000u);
    EXPECT_EQ(Rgb(shot, 14, 20), 0xFF00FFu);
    EXPECT_EQ(Rgb(shot, 10, 30), 0x000000u);
    EXPECT_EQ(Rgb(shot, 14, 30), 0xFF00FFu);
    // (12, 40) lies on the bottom side, over green.
    EXPECT_EQ(Rgb(shot, 12, 40), 0xFF00FFu);
    EXPECT_EQ(Rgb(shot, 11, 30), 0xFFFFFFu); // inside untouched
    EXPECT_EQ(Rgb(shot, 15, 30), 0x00FF00u); // outside untouched
}

// ---- mouse -----------------------------------------------------------------------------------------

TEST_F(ViewTest, ClickZoomStepsThroughTheTable) {
    struct Case {
        Qt::MouseButton button;
        int from, to;
    };
    // As these cases show, a left click goes to the next larger table entry and a right click to
    // the next smaller one. A zoom between entries, such as 99 or 3, goes to the neighbour on the
    // clicked side. A right click at 2 stays at 2, and the middle button changes nothing.
    const Case cases[] = {{Qt::LeftButton, 33, 50},   {Qt::LeftButton, 100, 200}, {Qt::LeftButton, 250, 350},
                          {Qt::LeftButton, 2, 5},     {Qt::LeftButton, 75, 100},  {Qt::LeftButton, 99, 100},
                          {Qt::RightButton, 100, 75}, {Qt::RightButton, 150, 100}, {Qt::RightButton, 200, 100},
                          {Qt::RightButton, 2, 2},    {Qt::RightButton, 3, 2},     {Qt::RightButton, 350, 250},
                          {Qt::MiddleButton, 100, 100}};
    Show(105, 105, 100, 50);
    // Only click zoom is switched on.
    View->SetMouseInteract(MouseInteractOf({miZoom}));
    for (const Case& c : cases) {
        View->SetZoom(c.from);
        Click(c.button, 40, 20);
        EXPECT_EQ(View->Zoom(), c.to) << c.button << " at " << c.from;
    }
    // A press and release apart is no click.
    View->SetZoom(100);
    Press(Qt::LeftButton, 40, 20);
    // Press and release are one pixel apart.
    Release(Qt::LeftButton, 41, 20);
    EXPECT_EQ(View->Zoom(), 100);
}

TEST_F(ViewTest, DraggingScrollsOrSelects) {
    Show(105, 105, 300, 300);
    View->SetMouseInteract(MouseInteractOf({miScroll}));
    EXPECT_FALSE(View->MouseCapture());
    Press(Qt::LeftButton, 60, 60);
    EXPECT_TRUE(View->MouseCapture());
    // Scrolling drags the image with the pointer, so a move from (60, 60) to (50, 40) adds 10 and
    // 20 to the offsets.
    Move(Qt::LeftButton, 50, 40);
    EXPECT_EQ(View->ViewX(), 10);
    EXPECT_EQ(View->ViewY(), 20);
    // The release applies its own step as well: from (50, 40) to (40, 45) adds 10 and -5, giving
    // (20, 15).
    Release(Qt::LeftButton, 40, 45);
    EXPECT_EQ(View->ViewX(), 20);
    EXPECT_EQ(View->ViewY(), 15);
    EXPECT_FALSE(View->MouseCapture());
    Move(Qt::NoButton, 0, 0); // not captured any more: no scrolling
    EXPECT_EQ(View->ViewX(), 20);

    View->SetViewXY(0, 0);
    View->SetMouseInteract(MouseInteractOf({miSelect}));
    Press(Qt::LeftButton, 30, 40);
    // The drag ends left of and below its start, and the selection is stored ordered, with corners
    // (10, 40) and (30, 90).
    Move(Qt::LeftButton, 10, 90);
    Release(Qt::LeftButton, 10, 90);
    ASSERT_TRUE(View->HasSelection());
    EXPECT_EQ(View->SelX1(), 10);
    EXPECT_EQ(View->SelY1(), 40);
    EXPECT_EQ(View->SelX2(), 30);
    EXPECT_EQ(View->SelY2(), 90);
    EXPECT_EQ(View->Zoom(), 100);

    View->SetMouseInteract(MouseInteractOf({miSelectZoom}));
    Press(Qt::LeftButton, 0, 0);
    Move(Qt::LeftButton, 20, 9);
    Release(Qt::LeftButton, 20, 9);
    EXPECT_EQ(View->Zoom(), 500); // 21 x 10 pixels: min(105 / 0.1, 105 / 0.21)
}

TEST_F(ViewTest, MouseEventsReachTheFormFirst) {
    Show(105, 105, 300, 300);
    View->SetMouseInteract(MouseInteractOf({miScroll}));
    std::vector<std::string> seen;
    // Each handler logs the view offset at the moment it runs, which shows whether the view acted
    // before or after it.
    View->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState, int x, int y) {
        seen.push_back("down " + std::to_string(b) + " " + std::to_string(x) + "," + std::to_string(y) + " view " +
                       std::to_string(View->ViewX()));
    };
    View->OnMouseMove = [&](TObject*, TShiftState s, int x, int) {
        seen.push_back("move " + std::to_string(x) + ((s & (1u << ssLeft)) ? " left" : "") + " view " +
                       std::to_string(View->ViewX()));
    };
    View->OnMouseUp = [&](TObject*, TMouseButton b, TShiftState, int x, int) {
        seen.push_back("up " + std::to_string(b) + " " + std::to_string(x) + " view " + std::to_string(View->ViewX()));
    };
    View->OnClick = [&](TObject*) { seen.push_back("click"); };
    View->OnDblClick = [&](TObject*) { seen.push_back("double"); };
    // Under miScroll the right button drags too. In the log, right is button 1 and left is button
    // 0.
    Press(Qt::RightButton, 50, 50);
    Move(Qt::RightButton, 45, 50);
    Release(Qt::RightButton, 40, 50);
    // The move handler still sees offset 0 although that move scrolls to 5, so the handler runs
    // before the view's own action.
    EXPECT_EQ(seen, (std::vector<std::string>{"down 1 50,50 view 0", "move 45 view 0", "up 1 40 view 5"}));
    seen.clear();
    View->SetMouseInteract(0); // the release above scrolled to 10
    Click(Qt::LeftButton, 10, 10);
    Send(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, 10, 10);
    Release(Qt::LeftButton, 10, 10);
    Press(Qt::LeftButton, 10, 10);
    // Released away from the press point, only down and up are logged, with no click.
    Release(Qt::LeftButton, 200, 10); // released outside: no click
    // Each click is raised between its down and its up. The double-click event and the release
    // after it add "double" plus one more down, click and up.
    EXPECT_EQ(seen, (std::vector<std::string>{"down 0 10,10 view 10", "click", "up 0 10 view 10", "double",
                                              "down 0 10,10 view 10", "click", "up 0 10 view 10",
                                              "down 0 10,10 view 10", "up 0 200 view 10"}));
}

TEST_F(ViewTest, MouseInteractKeepsOneDragMeaning) {
    const TMouseInteract zoom = MouseInteractOf({miZoom}), scroll = MouseInteractOf({miScroll}),
                         select = MouseInteractOf({miSelect}), selectZoom = MouseInteractOf({miSelectZoom});
    struct Case {
        TMouseInteract before, write, after;
    };
    // Zoom combines with any drag mode, but only one of scroll, select and select-zoom is kept. A
    // mode not set before wins over one already set, and among several new ones scroll comes
    // before select, and select before select-zoom.
    const Case cases[] = {
        {select, scroll | select, scroll},
        {0, scroll | select | selectZoom, scroll},
        {scroll, scroll | select, select},
        {scroll, select | selectZoom, select},
        {select, select | selectZoom, selectZoom},
        {zoom | select, zoom | select | scroll, zoom | scroll},
        {0, zoom | selectZoom, zoom | selectZoom},
        {scroll, zoom | scroll, zoom | scroll},
        {scroll, 0, 0},
    };
    for (const Case& c : cases) {
        // Cleared first, so `before` is written onto an empty set.
        View->SetMouseInteract(0);
        View->SetMouseInteract(c.before);
        ASSERT_EQ(View->MouseInteract(), c.before);
        View->SetMouseInteract(c.write);
        EXPECT_EQ(View->MouseInteract(), c.after) << c.before << " <- " << c.write;
    }
}

// ---- contents ---------------------------------------------------------------------------------------

TEST_F(ViewTest, AssigningABitmapGivesA24BitBuffer) {
    TBitmap bilevel;
    Fill1(bilevel, 13, 5, [](int x, int y) { return x == y; });
    int changes = 0;
    View->OnImageChange = [&](TObject*) { ++changes; };
    // Assign converts into the view's 24-bit buffer with set bits white, reports one image change
    // and refreshes the geometry.
    View->Assign(bilevel);
    const TBitmap& b = *View->Bitmap();
    ASSERT_EQ(b.PixelFormat(), pf24bit);
    ASSERT_EQ(b.Width(), 13);
    ASSERT_EQ(b.Height(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) EXPECT_EQ(Pixel24(b, x, y), x == y ? 0xFFFFFFu : 0u);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(View->ZoomedW(), 13); // the geometry follows the new size
}

TEST_F(ViewTest, AssigningAViewCopiesImageBackgroundAndResolution) {
    TImageView other;
    Fill1(*other.Bitmap(), 9, 4, [](int x, int) { return x % 2 == 0; });
    other.SetBackground(clRed);
    other.SetDpi(300, 150);
    // Assigning another view copies its buffer unchanged, 1-bit format included, along with its
    // background and resolution.
    View->Assign(static_cast<TObject*>(&other));
    EXPECT_TRUE(testutil::SamePixels(*View->Bitmap(), *other.Bitmap()));
    EXPECT_EQ(View->Bitmap()->PixelFormat(), pf1bit);
    EXPECT_EQ(View->Background(), clRed);
    EXPECT_EQ(View->DpiX(), 300);
    EXPECT_EQ(View->DpiY(), 150);

    // None clears with the background; anything else is ignored.
    TImageIO io;
    // A TImageIO is neither a view nor null, so nothing changes.
    View->Assign(static_cast<TObject*>(&io));
    EXPECT_EQ(View->Bitmap()->Width(), 9);
    // Null clears the buffer to the background colour and keeps its size and format.
    View->Assign(static_cast<TObject*>(nullptr));
    EXPECT_EQ(View->Bitmap()->Width(), 9);
    EXPECT_FALSE(testutil::Bit(*View->Bitmap(), 0, 0)); // red is dark: 0 in a 1-bit buffer
    View->Bitmap()->SetPixelFormat(pf24bit);
    View->Assign(static_cast<TObject*>(nullptr));
    // In 24 bits the red background shows as 0xFF0000.
    EXPECT_EQ(Pixel24(*View->Bitmap(), 8, 3), 0xFF0000u);
}

TEST_F(ViewTest, BackgroundChangeRepaintsAndReportsAnImageChange) {
    Show(105, 105, 10, 10);
    int changes = 0;
    View->OnImageChange = [&](TObject* sender) {
        EXPECT_EQ(sender, static_cast<TObject*>(View.get()));
        ++changes;
    };
    View->SetBackground(clBlue);
    Settle();
    EXPECT_EQ(changes, 1);
    // (50, 50) lies outside the 10 x 10 image, so it shows the new background.
    EXPECT_EQ(Rgb(Shot(), 50, 50), 0x0000FFu);
}

TEST_F(ViewTest, PaintLockHoldsTheOldPictureUntilUnlocked) {
    Show(105, 105, 100, 100);
    // Locks nest, so two locks need two unlocks.
    View->LockPaint();
    View->LockPaint();
    View->SetZoom(200);
    View->SetViewXY(10, 10);
    Settle();
    EXPECT_EQ(Rgb(Shot(), 0, 0), Coded(0, 0));
    // One lock remains, so nothing is painted yet.
    EXPECT_EQ(View->UnlockPaint(), 1);
    Settle();
    EXPECT_EQ(Rgb(Shot(), 0, 0), Coded(0, 0));
    EXPECT_EQ(View->UnlockPaint(), 0);
    Settle();
    // At zoom 200, scrolled by 10, the corner shows bitmap (10 / 2, 10 / 2) = (5, 5).
    EXPECT_EQ(Rgb(Shot(), 0, 0), Coded(5, 5));
    EXPECT_EQ(View->UnlockPaint(), 0); // never below zero
}

TEST_F(ViewTest, IOComponentWorksOnTheViewsBufferAndForgetsAGoneView) {
    TImageIO io;
    auto view = std::make_unique<TImageView>();
    // The IO component works on the attached view's buffer itself.
    io.SetAttachedImageView(view.get());
    EXPECT_EQ(io.Bitmap(), view->Bitmap());
    io.SetBackground(clGreen);
    EXPECT_EQ(view->Background(), clGreen);
    int changes = 0;
    view->OnImageChange = [&](TObject*) { ++changes; };
    view->Bitmap()->SetSize(30, 20);
    // UpdateAttached acts like the view's Update: one image change report, and the zoomed size
    // taken from the new 30 x 20 buffer.
    io.UpdateAttached();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(view->ZoomedW(), 30);
    EXPECT_EQ(view->ZoomedH(), 20);
    // Destroying the view detaches it from io, and io no longer has a buffer.
    view.reset();
    EXPECT_EQ(io.AttachedImageView(), nullptr);
    EXPECT_EQ(io.Bitmap(), nullptr);
}

// ---- viewshot ----------------------------------------------------------------------------------------

TEST(Viewshot, SavesWhatTheViewShows) {
    testutil::TempDir dir;
    TBitmap image;
    Fill24(image, 100, 50, [](int x, int y) { return Coded(x, y); });
    WritePnmFile(dir.File("in.ppm"), image);
    const std::string tool = testutil::Tool("viewshot");
    const std::string in = testutil::Quote(dir.File("in.ppm")), out = testutil::Quote(dir.File("out.png"));
    // Exit code 0 means success. Centred, the 100 x 50 image sits at (2, 27), so its last pixel is
    // at (101, 76) and the band fills the rest.
    ASSERT_EQ(testutil::Run(tool + " " + in + " " + out + " --view 105x105 --center --background 123456 --select 10,30,60,70"), 0);
    QImage shot(QString::fromStdString(dir.File("out.png")));
    ASSERT_EQ(shot.size(), QSize(105, 105));
    EXPECT_EQ(shot.pixel(2, 27) & 0xFFFFFF, Coded(0, 0));
    EXPECT_EQ(shot.pixel(101, 76) & 0xFFFFFF, Coded(99, 49));
    EXPECT_EQ(shot.pixel(1, 27) & 0xFFFFFF, kBand);
    EXPECT_EQ(shot.pixel(101, 77) & 0xFFFFFF, kBand);
    // The frame is drawn as in the frame test: a black corner, with the first white dot one pixel
    // in.
    EXPECT_EQ(shot.pixel(10, 30) & 0xFFFFFF, 0u); // the frame's black corner
    EXPECT_EQ(shot.pixel(11, 30) & 0xFFFFFF, 0xFFFFFFu); // its first white dot

    // Zoom 300 scrolled by (30, 15) shows bitmap (30 / 3, 15 / 3) = (10, 5) at the corner.
    ASSERT_EQ(testutil::Run(tool + " " + in + " " + out + " --view 60x40 --zoom 300 --scroll 30,15"), 0);
    shot.load(QString::fromStdString(dir.File("out.png")));
    ASSERT_EQ(shot.size(), QSize(60, 40));
    EXPECT_EQ(shot.pixel(0, 0) & 0xFFFFFF, Coded(10, 5));

    // Fitting into 60 x 40 gives min(60 / 100, 40 / 50), zoom 60, so the image is drawn 60 x 30.
    ASSERT_EQ(testutil::Run(tool + " " + in + " " + out + " --view 60x40 --fit"), 0);
    shot.load(QString::fromStdString(dir.File("out.png")));
    EXPECT_EQ(shot.pixel(0, 0) & 0xFFFFFF, Coded(0, 0));
    EXPECT_EQ(shot.pixel(59, 29) & 0xFFFFFF, Coded(99, 49)); // zoom 60: 60 x 30

    // Exit code 2 is expected for malformed arguments (a size with no height, a selection of three
    // numbers) and 1 for an input file that cannot be read.
    EXPECT_EQ(testutil::Run(tool + " " + in + " " + out + " --view 60"), 2);
    EXPECT_EQ(testutil::Run(tool + " " + in + " " + out + " --view 60x40 --select 1,2,3"), 2);
    EXPECT_EQ(testutil::Run(tool + " " + testutil::Quote(dir.File("missing.ppm")) + " " + out + " --view 60x40"), 1);
}

// ---- the DIB stretch --------------------------------------------------------------------------------

class DrawDibTest : public ::testing::Test {
protected:
    // Each test opens its own handle and closes it afterwards.
    void SetUp() override { Handle = DrawDibOpen(); }
    void TearDown() override { DrawDibClose(Handle); }
    // A 40-byte header for one plane with the given size and depth and no compression. Colour 1 is
    // white, and colour 0 stays zero, which is black.
    static TBitmapInfo Header(int w, int h, int bits) {
        TBitmapInfo info{};
        info.bmiHeader.biSize = 40;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = uint16_t(bits);
        info.bmiColors[1] = TRGBQuad{255, 255, 255, 0};
        return info;
    }
    HDRAWDIB Handle = nullptr;
};

TEST_F(DrawDibTest, SourceRectangleIsCountedFromTheTopRow) {
    TBitmap b;
    Fill24(b, 8, 6, [](int x, int y) { return Coded(x, y); });
    const TBitmapInfo info = Header(8, 6, 24);
    QImage canvas(4, 4, QImage::Format_RGB32);
    canvas.fill(0);
    QPainter p(&canvas);
    // Source (3, 1), 4 x 4, onto a 4 x 4 canvas at 1:1. The canvas must show image rows 1..4
    // counted from the top.
    ASSERT_TRUE(DrawDibDraw(Handle, p, 0, 0, 4, 4, &info, b.RowBlock(), 3, 1, 4, 4, 0));
    p.end();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(canvas.pixel(x, y) & 0xFFFFFF, Coded(3 + x, 1 + y));
}

TEST_F(DrawDibTest, DrawsOnlyWhatTheCanvasShowsAndRejectsWhatItCannotDraw) {
    TBitmap b;
    Fill24(b, 16, 16, [](int x, int y) { return Coded(x, y); });
    const TBitmapInfo info = Header(16, 16, 24);
    QImage canvas(10, 10, QImage::Format_RGB32);
    canvas.fill(0xABCDEF);
    QPainter p(&canvas);
    // Destination hanging off the canvas on both sides, source running past
    // the image's edge: the visible part is drawn, nothing is read outside.
    ASSERT_TRUE(DrawDibDraw(Handle, p, -4, -4, 32, 32, &info, b.RowBlock(), 0, 0, 20, 20, 0));
    TBitmapInfo bad = info;
    bad.bmiHeader.biBitCount = 8;
    // Refused headers: 8 bits per pixel here, then a nonzero compression, then a zero-width
    // source, and finally a null handle.
    EXPECT_FALSE(DrawDibDraw(Handle, p, 0, 0, 4, 4, &bad, b.RowBlock(), 0, 0, 4, 4, 0));
    bad = info;
    bad.bmiHeader.biCompression = 1;
    EXPECT_FALSE(DrawDibDraw(Handle, p, 0, 0, 4, 4, &bad, b.RowBlock(), 0, 0, 4, 4, 0));
    EXPECT_FALSE(DrawDibDraw(Handle, p, 0, 0, 4, 4, &info, b.RowBlock(), 0, 0, 0, 4, 0));
    EXPECT_FALSE(DrawDibDraw(nullptr, p, 0, 0, 4, 4, &info, b.RowBlock(), 0, 0, 4, 4, 0));
    p.end();
    // Destination pixel 9 is source (9 + 4) * 20 / 32 + a half: column 8.
    const TCoord last = Decode(canvas.pixel(9, 9));
    EXPECT_EQ(last.X, 8);
    EXPECT_EQ(last.Y, 8);
    // For pixel 0 the same sum gives (0.5 + 4) * 20 / 32 = 2.8, so column 2.
    const TCoord first = Decode(canvas.pixel(0, 0));
    EXPECT_EQ(first.X, 2);
    EXPECT_EQ(first.Y, 2);
}

TEST_F(DrawDibTest, OneBitUsesTheHeadersTwoColours) {
    TBitmap b;
    Fill1(b, 10, 2, [](int x, int y) { return (x + y) % 2 == 1; });
    TBitmapInfo info = Header(10, 2, 1);
    // An RGB quad stores blue, green, red and a reserved byte, so {0, 0, 255} is red.
    info.bmiColors[0] = TRGBQuad{0, 0, 255, 0}; // red
    info.bmiColors[1] = TRGBQuad{255, 0, 0, 0}; // blue
    QImage canvas(10, 2, QImage::Format_RGB32);
    QPainter p(&canvas);
    ASSERT_TRUE(DrawDibDraw(Handle, p, 0, 0, 10, 2, &info, b.RowBlock(), 0, 0, 10, 2, 0));
    p.end();
    // Set bits take colour 1 (blue) and clear bits colour 0 (red).
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(canvas.pixel(x, y) & 0xFFFFFF, (x + y) % 2 ? 0x0000FFu : 0xFF0000u);
}

} // namespace
