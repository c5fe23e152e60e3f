#include "ImageView.h"

#include "image/BufferOps.h"
#include "platform/qt/QtColor.h"
#include "platform/qt/QtScreen.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Halves go to the even neighbour, as everywhere coordinates are rounded.
int RoundEven(double v) {
    const double r = std::nearbyint(v);
    if (!(r > double(INT_MIN))) return INT_MIN;
    if (!(r < double(INT_MAX))) return INT_MAX;
    return int(r);
}

int Truncate(double v) {
    if (!(v > double(INT_MIN))) return INT_MIN;
    if (!(v < double(INT_MAX))) return INT_MAX;
    return int(v);
}

// A rectangle from (l, t) to (r, b), right and bottom excluded.
QRect Span(int l, int t, int r, int b) { return QRect(l, t, std::max(r - l, 0), std::max(b - t, 0)); }

TShiftState ShiftOf(const QMouseEvent* e) {
    TShiftState s = 0;
    const auto mods = e->modifiers();
    if (mods & Qt::ShiftModifier) s |= 1u << ssShift;
    if (mods & Qt::AltModifier) s |= 1u << ssAlt;
    if (mods & Qt::ControlModifier) s |= 1u << ssCtrl;
    const auto buttons = e->buttons();
    if (buttons & Qt::LeftButton) s |= 1u << ssLeft;
    if (buttons & Qt::RightButton) s |= 1u << ssRight;
    if (buttons & Qt::MiddleButton) s |= 1u << ssMiddle;
    if (e->type() == QEvent::MouseButtonDblClick) s |= 1u << ssDouble;
    return s;
}

bool ButtonOf(const QMouseEvent* e, TMouseButton& b) {
    switch (e->button()) {
    case Qt::LeftButton: b = mbLeft; return true;
    case Qt::RightButton: b = mbRight; return true;
    case Qt::MiddleButton: b = mbMiddle; return true;
    default: return false;
    }
}

const char* const CursorResources[] = {"ZOOMMENO", "ZOOMPIU", "CROCE", "GOMMA", "MANO", "PENNA", "CROCE1", "CROCE2"};

} // namespace

TImageView::TImageView(QWidget* Parent) : QWidget(Parent), TCustomImageView(nullptr) {
    ReadScreenDpi();
    FDrawDib = DrawDibOpen();
    // Every pixel of the client area is painted by DrawTo, so nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Forms hook OnMouseMove without a button held, as on any control.
    setMouseTracking(true);
    for (int i = 0; i < 8; ++i) SetScreenCursor(crZoomMeno + i, LoadCursorResource(CursorResources[i]));
    SetCursor(crCroce2);

    FHorzBar = new QScrollBar(Qt::Horizontal, this);
    FVertBar = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar* bar : {FHorzBar, FVertBar}) {
        bar->hide();
        bar->setCursor(Qt::ArrowCursor);
        const Qt::Orientation axis = bar->orientation();
        connect(bar, &QAbstractSlider::actionTriggered, this, [this, axis](int action) { ScrollAction(axis, action); });
        connect(bar, &QAbstractSlider::sliderReleased, this, [this, axis] {
            if (axis == Qt::Horizontal)
                SetViewX(FViewX);
            else
                SetViewY(FViewY);
        });
    }

    resize(105, 105);
    FBitmap = std::make_unique<TBitmap>();
    FBitmap->SetSize(width(), height());
    SetDpi(ScreenDpiX, ScreenDpiY);
    connect(&FTimer, &QTimer::timeout, this, [this] { FrameTick(); });
}

TImageView::~TImageView() {
    FDestroying = true;
    FTimer.stop();
    DrawDibClose(FDrawDib);
    FDrawDib = nullptr;
}

// ---- properties -------------------------------------------------------------

void TImageView::SetBackground(TColor Value) {
    FBackground = Value;
    Update();
    ImageChange();
}

void TImageView::SetCenter(bool Value) {
    if (Value == FCenter) return;
    FCenter = Value;
    Update();
}

void TImageView::SetScrollBars(bool Value) {
    FScrollBars = Value;
    if (!Value) {
        FHorzBar->hide();
        FVertBar->hide();
        FHorzShown = FVertShown = false;
    }
    Update();
}

void TImageView::SetAnimatedSel(bool Value) {
    FAnimatedSel = Value;
    if (FHasSelection) {
        StopFrame(true);
        StartFrame(true);
    }
}

void TImageView::SetMouseInteract(TMouseInteract Value) {
    if (Value == FMouseInteract) return;
    // Dragging can mean only one thing: scrolling, selecting or selecting to zoom.
    constexpr TMouseInteract scroll = 1u << miScroll, select = 1u << miSelect, selectZoom = 1u << miSelectZoom;
    const TMouseInteract added = Value & ~FMouseInteract;
    if (added & scroll)
        Value &= ~(select | selectZoom);
    else if (added & select)
        Value &= ~(scroll | selectZoom);
    else if (added & selectZoom)
        Value &= ~(scroll | select);
    FMouseInteract = Value;
}

void TImageView::SetCursor(TCursor Value) {
    FCursor = Value;
    QWidget::setCursor(ScreenCursor(Value));
}

void TImageView::SetDpi(int ADpiX, int ADpiY) {
    FDpiX = ADpiX;
    FDpiY = ADpiY;
}

void TImageView::ImageChange() {
    if (OnImageChange) OnImageChange(this);
}

void TImageView::ViewChange(int Change) {
    if (OnViewChange) OnViewChange(this, Change);
}

// ---- geometry ---------------------------------------------------------------

int TImageView::ClientWidth() const {
    const int extent = FVertShown ? FVertBar->sizeHint().width() : 0;
    return std::max(width() - extent, 0);
}

int TImageView::ClientHeight() const {
    const int extent = FHorzShown ? FHorzBar->sizeHint().height() : 0;
    return std::max(height() - extent, 0);
}

void TImageView::PlaceScrollBars() {
    const int vw = FVertBar->sizeHint().width(), hh = FHorzBar->sizeHint().height();
    if (FHorzShown) FHorzBar->setGeometry(0, height() - hh, width() - (FVertShown ? vw : 0), hh);
    if (FVertShown) FVertBar->setGeometry(width() - vw, 0, vw, height() - (FHorzShown ? hh : 0));
}

void TImageView::GetMaxViewXY(int& MaxX, int& MaxY) const {
    MaxX = MaxY = 0;
    const int zw = RoundEven(FBitmap->Width() * (FZoom / 100.0));
    const int zh = RoundEven(FBitmap->Height() * (FZoom / 100.0));
    if (zw <= 0 || zh <= 0) return;
    // An image that fits the whole control needs no scroll bars, even while
    // the bars it has at the moment make the client area too small for it.
    if (zw <= width() && zh <= height()) return;
    MaxX = std::max(zw - ClientWidth(), 0);
    MaxY = std::max(zh - ClientHeight(), 0);
}

void TImageView::Update() {
    if (FDestroying || !FBitmap) return;
    // Whoever changes the buffer's pixels asks for an update.
    DrawDibInvalidate(FDrawDib);
    const int cw = ClientWidth(), ch = ClientHeight();
    if (FBitmap->Width() != FLastW || FBitmap->Height() != FLastH) {
        FLastW = FBitmap->Width();
        FLastH = FBitmap->Height();
        if (FHasSelection) Deselect();
    }

    int mx, my;
    GetMaxViewXY(mx, my);
    bool clamped = false;
    if (FViewX > mx) {
        FViewX = mx;
        clamped = true;
    }
    if (FViewY > my) {
        FViewY = my;
        clamped = true;
    }
    if (clamped) ViewChange(0);

    if (FScrollBars) {
        auto setBar = [](QScrollBar* bar, bool& shown, int max, int client, int offset) {
            if (max < 1) {
                shown = false;
                bar->hide();
                return;
            }
            const QSignalBlocker quiet(bar);
            bar->setRange(0, max);
            bar->setSingleStep(1);
            bar->setPageStep(std::max(client, 1));
            bar->setValue(offset);
            shown = true;
            bar->show();
        };
        setBar(FHorzBar, FHorzShown, mx, ClientWidth(), FViewX);
        setBar(FVertBar, FVertShown, my, ClientHeight(), FViewY);
        PlaceScrollBars();
    }

    // A bar that appeared or vanished changed the client area: start over
    // with the new one (bars only settle, so this ends at once).
    if ((ClientWidth() != cw || ClientHeight() != ch) && FUpdateDepth < 4) {
        ++FUpdateDepth;
        Update();
        --FUpdateDepth;
    }

    if (FHasSelection) StartFrame(false);

    FZoomedW = RoundEven(FBitmap->Width() / 100.0 * FZoom);
    FZoomedH = RoundEven(FBitmap->Height() / 100.0 * FZoom);
    FDrawW = std::min(FZoomedW, ClientWidth());
    FDrawH = std::min(FZoomedH, ClientHeight());
    FOffX = FOffY = 0;
    if (FCenter) {
        if (ClientWidth() > FDrawW) FOffX = (ClientWidth() - FDrawW) / 2;
        if (ClientHeight() > FDrawH) FOffY = (ClientHeight() - FDrawH) / 2;
    }
    update();
}

void TImageView::SetZoom(int Value) {
    if (Value <= 0 || Value == FZoom) return;
    Deselect();
    FZoom = Value;
    Update();
    // Painting now, not on the next pass of the event loop, keeps zooming
    // free of a frame showing the old scale at the new geometry.
    repaint();
    ViewChange(1);
}

void TImageView::StoreView(int X, int Y, bool SetHorz, bool SetVert) {
    int mx, my;
    GetMaxViewXY(mx, my);
    FViewX = std::clamp(X, 0, mx);
    FViewY = std::clamp(Y, 0, my);
    repaint();
    ViewChange(0);
    if (FHasSelection) StartFrame(false);
    if (FScrollBars) {
        if (SetHorz) FHorzBar->setValue(FViewX);
        if (SetVert) FVertBar->setValue(FViewY);
    }
}

void TImageView::SetViewXY(int X, int Y) { StoreView(X, Y, true, true); }
void TImageView::SetViewX(int Value) { StoreView(Value, FViewY, true, false); }
void TImageView::SetViewY(int Value) { StoreView(FViewX, Value, false, true); }

void TImageView::ScrollAction(Qt::Orientation Axis, int Action) {
    const bool horz = Axis == Qt::Horizontal;
    QScrollBar* bar = horz ? FHorzBar : FVertBar;
    const int current = horz ? FViewX : FViewY;
    int mx, my;
    GetMaxViewXY(mx, my);
    int value;
    switch (Action) {
    case QAbstractSlider::SliderSingleStepSub: value = current - 1; break;
    case QAbstractSlider::SliderSingleStepAdd: value = current + 1; break;
    // The page area moves a fixed ten zoomed pixels, whatever the bar's page size.
    case QAbstractSlider::SliderPageStepSub: value = current - 10; break;
    case QAbstractSlider::SliderPageStepAdd: value = current + 10; break;
    // The whole position: an image zoomed past 65535 pixels must not wrap.
    case QAbstractSlider::SliderMove: value = bar->sliderPosition(); break;
    case QAbstractSlider::SliderToMinimum: value = 0; break;
    case QAbstractSlider::SliderToMaximum: value = horz ? mx : my; break;
    default: return;
    }
    // Writing the offset also puts the bar's position where the view is,
    // which is the position the bar keeps once this action is done.
    if (horz)
        SetViewX(value);
    else
        SetViewY(value);
}

int TImageView::XScr2Bmp(int X) const { return RoundEven(100.0 / FZoom * (double(X) + FViewX - FOffX)); }
int TImageView::YScr2Bmp(int Y) const { return RoundEven(100.0 / FZoom * (double(Y) + FViewY - FOffY)); }

void TImageView::Fit() {
    const int w = FBitmap->Width(), h = FBitmap->Height();
    if (w == 0 || h == 0) return;
    const int zh = Truncate(height() / (h / 100.0));
    const int zw = Truncate(width() / (w / 100.0));
    SetZoom(std::min(zh, zw));
}

void TImageView::ZoomAt(int X, int Y, int Z) {
    LockPaint();
    const int bx = XScr2Bmp(X), by = YScr2Bmp(Y);
    SetZoom(Z);
    SetViewXY(Truncate(double(bx) * FZoom / 100.0 - ClientWidth() / 2),
              Truncate(double(by) * FZoom / 100.0 - ClientHeight() / 2));
    UnlockPaint();
}

void TImageView::ZoomSelection() {
    if (!FHasSelection) return;
    const int x1 = SelX1(), y1 = SelY1();
    const int w = SelX2() - x1 + 1, h = SelY2() - y1 + 1;
    LockPaint();
    SetZoom(std::min(Truncate(height() / (h / 100.0)), Truncate(width() / (w / 100.0))));
    SetViewXY(Truncate(double(x1) * FZoom / 100.0), Truncate(double(y1) * FZoom / 100.0));
    UnlockPaint();
}

// ---- selection ----------------------------------------------------------------

void TImageView::Select(int X1, int Y1, int X2, int Y2) {
    if (X1 == X2 || Y1 == Y2) {
        Deselect();
        return;
    }
    if (X1 > X2) std::swap(X1, X2);
    if (Y1 > Y2) std::swap(Y1, Y2);
    X2 = std::min(X2, ClientWidth() - 1);
    X1 = std::max(X1, 0);
    Y2 = std::min(Y2, ClientHeight() - 1);
    Y1 = std::max(Y1, 0);
    // Wholly outside the client area: nothing is left to select, and keeping
    // the corners crossed would break every user of the rectangle.
    if (X1 > X2 || Y1 > Y2) {
        Deselect();
        return;
    }
    if (FHasSelection) StopFrame(true);
    FSelX1 = X1 + FViewX - FOffX;
    FSelY1 = Y1 + FViewY - FOffY;
    FSelX2 = X2 + FViewX - FOffX;
    FSelY2 = Y2 + FViewY - FOffY;
    const int maxX = std::max(RoundEven((FBitmap->Width() - 1) * FZoom / 100.0), 0);
    const int maxY = std::max(RoundEven((FBitmap->Height() - 1) * FZoom / 100.0), 0);
    FSelX1 = std::clamp(FSelX1, 0, maxX);
    FSelX2 = std::clamp(FSelX2, 0, maxX);
    FSelY1 = std::clamp(FSelY1, 0, maxY);
    FSelY2 = std::clamp(FSelY2, 0, maxY);
    StartFrame(true);
    FHasSelection = true;
}

void TImageView::Deselect() {
    if (FHasSelection) {
        FHasSelection = false;
        StopFrame(true);
    }
    FHasSelection = false;
}

int TImageView::SelX1() const { return RoundEven(100.0 / FZoom * FSelX1); }
int TImageView::SelY1() const { return RoundEven(100.0 / FZoom * FSelY1); }
int TImageView::SelX2() const { return RoundEven(100.0 / FZoom * FSelX2); }
int TImageView::SelY2() const { return RoundEven(100.0 / FZoom * FSelY2); }

// ---- the selection frame ------------------------------------------------------
//
// Qt paints only inside paint events, so a tick does not draw on the window
// itself: it asks for a synchronous repaint of just the frame's outline, and
// the paint event, seeing that request, draws the frame over what is already
// on screen. Any other repaint draws the image alone, which is what erases
// the frame until the next tick.

void TImageView::StartFrame(bool DrawNow) {
    FPhase = 0;
    FTimer.start(1);
    if (DrawNow) FrameTick();
}

void TImageView::StopFrame(bool Repaint) {
    FTimer.stop();
    if (Repaint && FPhase > 0) repaint();
    FPhase = 0;
}

QRect TImageView::FrameRect() const {
    return QRect(QPoint(FSelX1 + FOffX - FViewX, FSelY1 + FOffY - FViewY),
                 QPoint(FSelX2 + FOffX - FViewX, FSelY2 + FOffY - FViewY));
}

void TImageView::FrameTick() {
    if (FPhase == 0) {
        if (FAnimatedSel)
            FTimer.setInterval(300);
        else
            FTimer.stop();
    }
    if (++FPhase == DashCycle) FPhase = 1;
    if (FLockCount != 0) return;
    const QRect r = FrameRect();
    if (r.width() <= 1 || r.height() <= 1) return;
    const QRegion outline = QRegion(r) - QRegion(r.adjusted(1, 1, -1, -1));
    FFramePaint = true;
    repaint(outline);
    FFramePaint = false;
}

void TImageView::DrawFrame(QPainter& Canvas, int X1, int Y1, int X2, int Y2, int Phase) {
    if (X1 == X2 || Y1 == Y2) return;
    const QRect top = Span(X1, Y1, X2 + 1, Y1 + 1), bottom = Span(X1, Y2, X2 + 1, Y2 + 1);
    const QRect left = Span(X1, Y1 + 1, X1 + 1, Y2), right = Span(X2, Y1 + 1, X2 + 1, Y2);
    if (X2 - X1 < DashCycle || Y2 - Y1 < DashCycle) {
        // Too small for the dots to show: invert the outline instead, each pixel once.
        Canvas.save();
        Canvas.setCompositionMode(QPainter::RasterOp_NotDestination);
        for (const QRect& side : {top, bottom, left, right}) Canvas.fillRect(side, Qt::white);
        Canvas.restore();
        return;
    }
    for (const QRect& side : {top, bottom, left, right}) Canvas.fillRect(side, Qt::black);
    // White runs of 3 pixels every 6 (the dotted pen), starting Phase pixels
    // in, so that successive phases walk the dots along the black frame.
    const int period = DashCycle - 1, run = period / 2;
    auto dashes = [&](int from, int to, auto place) {
        for (int p = from; p <= to; p += period) place(p, std::min(run, to - p + 1));
    };
    dashes(X1 + Phase, X2, [&](int x, int n) { Canvas.fillRect(x, Y1, n, 1, Qt::white); });
    dashes(X1 + Phase, X2, [&](int x, int n) { Canvas.fillRect(x, Y2, n, 1, Qt::white); });
    dashes(Y1 + Phase, Y2, [&](int y, int n) { Canvas.fillRect(X1, y, 1, n, Qt::white); });
    dashes(Y1 + Phase, Y2, [&](int y, int n) { Canvas.fillRect(X2, y, 1, n, Qt::white); });
}

// ---- painting -------------------------------------------------------------------

void TImageView::LockPaint() { ++FLockCount; }

int TImageView::UnlockPaint() {
    if (FLockCount > 0) --FLockCount;
    if (FLockCount == 0) Update();
    return FLockCount;
}

void TImageView::paintEvent(QPaintEvent* Event) {
    QPainter canvas(this);
    if (FHorzShown && FVertShown)
        canvas.fillRect(Span(ClientWidth(), ClientHeight(), width(), height()), palette().window());
    if (FLockCount > 0) return;
    const QRect client(0, 0, ClientWidth(), ClientHeight());
    canvas.setClipRegion(Event->region() & client);
    bool frameOnly = false;
    if (FFramePaint) {
        const QRect r = FrameRect();
        frameOnly = (Event->region() - (QRegion(r) - QRegion(r.adjusted(1, 1, -1, -1)))).isEmpty();
    }
    if (!frameOnly) DrawTo(canvas);
    if (FFramePaint) {
        const QRect r = FrameRect();
        DrawFrame(canvas, r.left(), r.top(), r.right(), r.bottom(), FPhase);
    }
}

void TImageView::DrawTo(QPainter& Canvas) {
    const int cw = ClientWidth(), ch = ClientHeight();
    const int w = FBitmap->Width(), h = FBitmap->Height();
    const QColor background = ToQColor(FBackground);
    if (((FDrawW < cw || FDrawH < ch) && !FCenter) || h == 0) {
        Canvas.fillRect(Span(FDrawW, 0, cw, ch), background);
        Canvas.fillRect(Span(0, FDrawH, cw, ch), background);
    }
    if (h == 0) return;

    int sx = 0, sw = 0, sy = 0, sh = 0;
    if (FZoomedW != 0) {
        sx = RoundEven(double(w) / FZoomedW * FViewX);
        sw = RoundEven(double(w) / FZoomedW * FDrawW);
    }
    if (FZoomedH != 0) {
        sy = RoundEven(double(h) / FZoomedH * FViewY);
        sh = RoundEven(double(h) / FZoomedH * FDrawH);
    }
    if (FCenter) {
        Canvas.fillRect(Span(0, 0, cw, FOffY), background);
        Canvas.fillRect(Span(0, FOffY + FDrawH, cw, ch), background);
        Canvas.fillRect(Span(0, FOffY, FOffX, FOffY + FDrawH), background);
        Canvas.fillRect(Span(FOffX + FDrawW, FOffY, cw, FOffY + FDrawH), background);
    }

    FHeader = TBitmapInfo{};
    FHeader.bmiHeader.biSize = sizeof(TBitmapInfoHeader);
    FHeader.bmiHeader.biWidth = w;
    FHeader.bmiHeader.biHeight = h;
    FHeader.bmiHeader.biPlanes = 1;
    FHeader.bmiHeader.biCompression = BI_RGB;
    if (FBitmap->PixelFormat() == pf1bit) {
        FHeader.bmiHeader.biBitCount = 1;
        FHeader.bmiColors[1] = TRGBQuad{255, 255, 255, 0};
    } else {
        FHeader.bmiHeader.biBitCount = uint16_t(FBitmap->StorageBits());
    }
    if (!DrawDibDraw(FDrawDib, Canvas, FOffX, FOffY, FDrawW, FDrawH, &FHeader, FBitmap->RowBlock(), sx, sy, sw, sh, 0))
        // Nothing drawable (a format no producer makes, or a sliver too thin
        // to sample): show the background rather than what was there before.
        Canvas.fillRect(QRect(FOffX, FOffY, FDrawW, FDrawH), background);
}

void TImageView::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    PlaceScrollBars();
    Update();
}

void TImageView::changeEvent(QEvent* Event) {
    QWidget::changeEvent(Event);
    if (Event->type() == QEvent::PaletteChange || Event->type() == QEvent::ApplicationPaletteChange) {
        // Nothing to realise on a true-colour canvas; the colours may still
        // have changed (the corner box uses the palette), so repaint.
        update();
    }
}

// The view draws no focus mark, so a change of focus needs no repaint; the
// widget's own handling repaints, and a repaint wipes a still selection frame,
// so opening a context menu (which takes the focus) would hide the very
// rectangle the menu acts on.
void TImageView::focusInEvent(QFocusEvent* Event) { Event->accept(); }
void TImageView::focusOutEvent(QFocusEvent* Event) { Event->accept(); }

// ---- contents -------------------------------------------------------------------

void TImageView::Clear() {
    FBitmap->FillRect(Rect(0, 0, FBitmap->Width(), FBitmap->Height()), FBackground);
    Update();
}

void TImageView::Assign(TObject* Source) {
    if (!Source) {
        Clear();
        return;
    }
    auto* view = dynamic_cast<TImageView*>(Source);
    if (!view) return;
    if (view != this) {
        CopyBuffer(*view->FBitmap, *FBitmap);
        FBackground = view->FBackground;
        FDpiX = view->FDpiX;
        FDpiY = view->FDpiY;
    }
    Update();
    ImageChange();
}

void TImageView::Assign(const TBitmap& Source) {
    if (&Source == FBitmap.get()) {
        // Drawing a bitmap onto itself after emptying it would lose it.
        FBitmap->SetPixelFormat(pf24bit);
    } else {
        FBitmap->SetSize(1, 1);
        FBitmap->SetPixelFormat(pf24bit);
        FBitmap->SetSize(Source.Width(), Source.Height());
        FBitmap->Draw(0, 0, Source);
    }
    Update();
    ImageChange();
}

// ---- mouse ------------------------------------------------------------------------

void TImageView::mousePressEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    TMouseButton button = mbLeft;
    if (ButtonOf(Event, button) && OnMouseDown) OnMouseDown(this, button, ShiftOf(Event), p.x(), p.y());
    FCaptured = true;
    FPressX = p.x();
    FPressY = p.y();
    FPressViewX = FViewX;
    FPressViewY = FViewY;
}

void TImageView::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (OnMouseMove) OnMouseMove(this, ShiftOf(Event), p.x(), p.y());
    if (!FCaptured) return;
    if (FMouseInteract & (1u << miScroll))
        SetViewXY(FPressViewX + FPressX - p.x(), FPressViewY + FPressY - p.y());
    else if (FMouseInteract & ((1u << miSelect) | (1u << miSelectZoom)))
        Select(FPressX, FPressY, p.x(), p.y());
}

void TImageView::mouseDoubleClickEvent(QMouseEvent* Event) {
    // The second press of a double click is still a press, flagged ssDouble.
    if (Event->button() == Qt::LeftButton && OnDblClick) OnDblClick(this);
    mousePressEvent(Event);
}

void TImageView::mouseReleaseEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    TMouseButton button = mbLeft;
    const bool known = ButtonOf(Event, button);
    if (known && button == mbLeft && FCaptured && rect().contains(p) && OnClick) OnClick(this);
    if (known && OnMouseUp) OnMouseUp(this, button, ShiftOf(Event), p.x(), p.y());
    if (Event->buttons() == Qt::NoButton) FCaptured = false;

    if ((FMouseInteract & (1u << miZoom)) && p.x() == FPressX && p.y() == FPressY) {
        if (!known || button == mbMiddle) return;
        int z = FZoom;
        if (button == mbLeft) {
            if (FZoom < 100)
                z = *std::find_if(std::begin(ZoomSteps), std::end(ZoomSteps), [&](int s) { return s > FZoom; });
            else
                z = FZoom + 100;
        } else if (FZoom < 200) {
            z = 2;
            for (int s : ZoomSteps)
                if (s < FZoom) z = s;
        } else {
            z = FZoom - 100;
        }
        ZoomAt(p.x(), p.y(), z);
    } else if (FMouseInteract & (1u << miScroll)) {
        SetViewXY(FPressViewX + FPressX - p.x(), FPressViewY + FPressY - p.y());
    } else if (FMouseInteract & (1u << miSelectZoom)) {
        ZoomSelection();
    }
}
