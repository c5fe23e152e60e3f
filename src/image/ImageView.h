#pragma once
// TImageView: the window that owns the image buffer and shows it, zoomed,
// scrolled, optionally centred over a background colour, with an optional
// selection rectangle drawn as an animated dotted frame.
//
// Two coordinate systems meet here: client coordinates (pixels of the area
// the image is drawn in, scroll bars excluded) and bitmap coordinates
// (pixels of the buffer). Between them lie the zoom, the scroll offsets
// ViewX/ViewY (in zoomed-image pixels) and the centring offset OffX/OffY.

#include "image/CustomImageView.h"
#include "platform/Bitmap.h"
#include "platform/qt/Cursors.h"
#include "platform/qt/DrawDib.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <memory>

class QScrollBar;

using TNotifyEvent = std::function<void(TObject* Sender)>;
// Change 0: scrolled; 1: zoomed.
using TViewChangeEvent = std::function<void(TObject* Sender, int Change)>;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
// A set: bit (1 << item).
enum TShiftStateItem { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = unsigned;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

// What the view does with the mouse by itself. A set: bit (1 << item).
enum TMouseInteractItem { miZoom, miScroll, miSelect, miSelectZoom };
using TMouseInteract = unsigned;
constexpr TMouseInteract MouseInteractOf(std::initializer_list<TMouseInteractItem> items) {
    TMouseInteract set = 0;
    for (TMouseInteractItem i : items) set |= 1u << i;
    return set;
}

// Zoom percentages that click zoom steps through below 100 (and 200 going down).
inline constexpr int ZoomSteps[] = {2, 5, 10, 25, 33, 50, 75, 100};

// Ids under which the view registers its cursors with the screen.
constexpr TCursor crZoomMeno = 1778;
constexpr TCursor crZoomPiu = 1779;
constexpr TCursor crCroce = 1780;
constexpr TCursor crGomma = 1781;
constexpr TCursor crMano = 1782;
constexpr TCursor crPenna = 1783;
constexpr TCursor crCroce1 = 1784;
constexpr TCursor crCroce2 = 1785;

class TImageView : public QWidget, public TCustomImageView {
    Q_OBJECT

public:
    explicit TImageView(QWidget* Parent = nullptr);
    ~TImageView() override;

    // The image buffer: made here, never replaced, changed in place by
    // whoever is attached.
    TBitmap* Bitmap() override { return FBitmap.get(); }
    const TBitmap* Bitmap() const { return FBitmap.get(); }

    TColor Background() const override { return FBackground; }
    void SetBackground(TColor Value) override;
    bool Center() const { return FCenter; }
    void SetCenter(bool Value);
    bool ScrollBars() const { return FScrollBars; }
    virtual void SetScrollBars(bool Value);
    bool AnimatedSel() const { return FAnimatedSel; }
    void SetAnimatedSel(bool Value);
    TMouseInteract MouseInteract() const { return FMouseInteract; }
    void SetMouseInteract(TMouseInteract Value);
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor Value);

    int DpiX() const override { return FDpiX; }
    int DpiY() const override { return FDpiY; }
    void SetDpi(int ADpiX, int ADpiY) override;

    int Zoom() const { return FZoom; }
    void SetZoom(int Value);
    int ViewX() const { return FViewX; }
    int ViewY() const { return FViewY; }
    void SetViewX(int Value);
    void SetViewY(int Value);
    void SetViewXY(int X, int Y);
    void GetMaxViewXY(int& MaxX, int& MaxY) const;

    void Fit();
    void ZoomAt(int X, int Y, int Z);
    void ZoomSelection();

    virtual void Select(int X1, int Y1, int X2, int Y2);
    void Deselect();
    bool HasSelection() const { return FHasSelection; }
    // The selection's corners in bitmap pixels, inclusive.
    int SelX1() const;
    int SelY1() const;
    int SelX2() const;
    int SelY2() const;

    int XScr2Bmp(int X) const;
    int YScr2Bmp(int Y) const;

    void Update() override;
    void DrawTo(QPainter& Canvas);
    void LockPaint();
    int UnlockPaint();
    void Clear();
    void ImageChange() override;

    // None clears; another view gives its image, background and resolution;
    // anything else is ignored.
    virtual void Assign(TObject* Source);
    // A bitmap of any format, drawn into the buffer as 24-bit.
    virtual void Assign(const TBitmap& Source);

    // Geometry from the last Update.
    int ZoomedW() const { return FZoomedW; }
    int ZoomedH() const { return FZoomedH; }
    int DrawW() const { return FDrawW; }
    int DrawH() const { return FDrawH; }
    int OffX() const { return FOffX; }
    int OffY() const { return FOffY; }
    // The area the image is drawn in: the widget less the shown scroll bars.
    int ClientWidth() const;
    int ClientHeight() const;
    QScrollBar* HorzScrollBar() const { return FHorzBar; }
    QScrollBar* VertScrollBar() const { return FVertBar; }
    int PaintLockCount() const { return FLockCount; }
    // True from a mouse press on the view until its last button is released.
    bool MouseCapture() const { return FCaptured; }

    TNotifyEvent OnImageChange;
    // A left press and release on the view; a left double click.
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TViewChangeEvent OnViewChange;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;

private:
    void ViewChange(int Change);
    void StoreView(int X, int Y, bool SetHorz, bool SetVert);
    void ScrollAction(Qt::Orientation Axis, int Action);
    void PlaceScrollBars();

    void StartFrame(bool DrawNow);
    void StopFrame(bool Repaint);
    void FrameTick();
    QRect FrameRect() const;
    void DrawFrame(QPainter& Canvas, int X1, int Y1, int X2, int Y2, int Phase);

    bool FHasSelection = false;
    TColor FBackground = clBlack;
    bool FCenter = false;
    TMouseInteract FMouseInteract = 0;
    int FPressX = 0, FPressY = 0;
    int FPressViewX = 0, FPressViewY = 0;
    bool FCaptured = false;
    int FPhase = 0;
    bool FAnimatedSel = true;
    TBitmapInfo FHeader{};
    int FLastW = 0, FLastH = 0;
    int FViewX = 0, FViewY = 0;
    int FZoom = 100;
    int FSelX1 = 0, FSelY1 = 0, FSelX2 = 0, FSelY2 = 0;
    int FDpiX = 96, FDpiY = 96;
    QTimer FTimer;
    HDRAWDIB FDrawDib = nullptr;
    bool FScrollBars = false;
    int FLockCount = 0;
    int FOffX = 0, FOffY = 0;
    int FDrawW = 0, FDrawH = 0;
    int FZoomedW = 0, FZoomedH = 0;
    std::unique_ptr<TBitmap> FBitmap;
    TCursor FCursor = crDefault;

    QScrollBar* FHorzBar = nullptr;
    QScrollBar* FVertBar = nullptr;
    bool FHorzShown = false, FVertShown = false;
    int FUpdateDepth = 0;
    bool FDestroying = false;
    // Set while the frame animation asks for its synchronous repaint.
    bool FFramePaint = false;
};
