/*
 * Draws the program's button pictures as vector shapes with QPainter, each on a design grid (48×48
 * for Print and Program, 80×56 for the others) that is scaled and centred into any target
 * rectangle. DrawPicture is the entry point: it picks the outline colour from the application
 * palette, sets the transform and opacity, and dispatches through Draw to the shape helpers, which
 * build larger shapes out of smaller ones such as the page, arrow and scanner. PictureIcon wraps a
 * picture in an icon engine that paints it anew at each requested size and device pixel ratio. The
 * file-wide Outline colour is shared state: every outline pen and the arrow rim read it, and only
 * DrawPicture sets it, so the helpers must run inside a DrawPicture call.
 */
#include "app/Pictures.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace {

// The palette all pictures share, so the buttons read as one set. The
// outlines take the theme into account: dark strokes vanish on a dark window.
const QColor DarkOutline(0x3b, 0x42, 0x4d);
const QColor LightOutline(0xd5, 0xdb, 0xe3);
// DrawPicture reassigns this before every drawing, so it follows a theme change between paints;
// the initial value applies only until the first draw.
QColor Outline = DarkOutline;
const QColor BodyLight(0xe9, 0xec, 0xf0);
const QColor BodyDark(0xb7, 0xbe, 0xc8);
const QColor Glass(0x6f, 0xa8, 0xdc);
const QColor Lamp(0x3c, 0xc1, 0x5a);
const QColor ArrowBlue(0x1f, 0x6f, 0xc5);
const QColor Paper(0xff, 0xff, 0xff);
const QColor Ink(0x9a, 0xa4, 0xb0);

// Round joins and caps give the strokes round corners and line ends at any scale.
QPen OutlinePen(qreal Width = 1.5) {
    QPen pen(Outline, Width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// A vertical gradient, light at R's top and dark at its bottom; callers pass the rectangle of the
// shape being filled so the shading spans that shape.
QBrush Metal(const QRectF& R) {
    QLinearGradient g(R.topLeft(), R.bottomLeft());
    g.setColorAt(0, BodyLight);
    g.setColorAt(1, BodyDark);
    return g;
}

// A flatbed scanner seen from the front, its lid slightly raised.
void DrawScanner(QPainter& P, const QRectF& R) {
    const qreal h = R.height();
    // The body takes the lower 70% and the lid the top 26%, inset 4% on each side, leaving a gap
    // that reads as the raised lid; for the workflow scanner (2,30,40,24) the lid spans y 30 to
    // 36.24 and the body 37.2 to 54.
    const QRectF body(R.left(), R.top() + h * 0.30, R.width(), h * 0.70);
    const QRectF lid(R.left() + R.width() * 0.04, R.top(), R.width() * 0.92, h * 0.26);
    P.setPen(OutlinePen());
    P.setBrush(Metal(lid));
    P.drawRoundedRect(lid, 2, 2);
    P.setBrush(Metal(body));
    P.drawRoundedRect(body, 3, 3);
    // The glass and the light behind it.
    const QRectF glass(body.left() + body.width() * 0.08, body.top() + body.height() * 0.18, body.width() * 0.62,
                       body.height() * 0.30);
    P.setPen(OutlinePen(1.0));
    P.setBrush(Glass);
    P.drawRect(glass);
    P.setPen(QPen(QColor(0xd9, 0xec, 0xff), 1.2));
    P.drawLine(QPointF(glass.left() + 1.5, glass.center().y()), QPointF(glass.right() - 1.5, glass.center().y()));
    P.setPen(OutlinePen(1.0));
    P.setBrush(Lamp);
    // The lamp's radius is 12% of the body's height, capped at 2.6; the workflow scanner's body of
    // 16.8 gives 2.016, under the cap.
    const qreal r = std::min(body.height() * 0.12, 2.6);
    P.drawEllipse(QPointF(body.right() - body.width() * 0.14, glass.center().y()), r, r);
}

// A sheet with a folded corner and lines of text.
void DrawPage(QPainter& P, const QRectF& R, int Lines = 4) {
    // The fold is 28% of the shorter side, e.g. 6.72 for the Program page of 24 by 30.
    const qreal fold = std::min(R.width(), R.height()) * 0.28;
    QPainterPath sheet;
    sheet.moveTo(R.topLeft());
    sheet.lineTo(R.right() - fold, R.top());
    sheet.lineTo(R.right(), R.top() + fold);
    sheet.lineTo(R.bottomRight());
    sheet.lineTo(R.bottomLeft());
    sheet.closeSubpath();
    P.setPen(OutlinePen(1.2));
    P.setBrush(Paper);
    P.drawPath(sheet);
    QPainterPath corner;
    corner.moveTo(R.right() - fold, R.top());
    corner.lineTo(R.right() - fold, R.top() + fold);
    corner.lineTo(R.right(), R.top() + fold);
    P.setBrush(QColor(0xdd, 0xe2, 0xe8));
    P.drawPath(corner);
    P.setPen(QPen(Ink, 1.2, Qt::SolidLine, Qt::RoundCap));
    // The lines sit below the fold in Lines + 1 equal gaps over the height left after the fold and
    // a 3-unit margin; the Program page (30 high, fold 6.72, 3 lines) gets (30 - 6.72 - 3) / 4 =
    // 5.07. The last line stops at 55% of the width.
    const qreal step = (R.height() - fold - 3) / (Lines + 1);
    for (int i = 1; i <= Lines; ++i) {
        const qreal y = R.top() + fold + step * i;
        const qreal end = i == Lines ? R.left() + R.width() * 0.55 : R.right() - 3;
        P.drawLine(QPointF(R.left() + 3, y), QPointF(end, y));
    }
}

// A bold arrow from A to B.
void DrawArrow(QPainter& P, QPointF A, QPointF B, const QColor& Colour = ArrowBlue) {
    const qreal dx = B.x() - A.x(), dy = B.y() - A.y();
    const qreal len = std::hypot(dx, dy);
    // A zero-length arrow has no direction, and returning here avoids dividing by zero below.
    if (len <= 0) return;
    // u is the unit direction from A to B and n its normal, so the shaft is 4.4 wide and the head
    // 7 long and 10 wide in design units, whatever the arrow's length; on an arrow shorter than 7
    // the head's base lies past A.
    const qreal ux = dx / len, uy = dy / len;
    const qreal head = 7, half = 5, shaft = 2.2;
    const QPointF base(B.x() - ux * head, B.y() - uy * head);
    const QPointF n(-uy, ux);
    QPainterPath arrow;
    arrow.moveTo(A + n * shaft);
    arrow.lineTo(base + n * shaft);
    arrow.lineTo(base + n * half);
    arrow.lineTo(B);
    arrow.lineTo(base - n * half);
    arrow.lineTo(base - n * shaft);
    arrow.lineTo(A - n * shaft);
    arrow.closeSubpath();
    // Its rim a shade off its colour, toward the light on a dark theme.
    const QColor rim = Outline == LightOutline ? Colour.lighter(160) : Colour.darker(140);
    P.setPen(QPen(rim, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    P.setBrush(Colour);
    P.drawPath(arrow);
}

// The scanner's light passing over a page.
void DrawBeam(QPainter& P, const QRectF& R) {
    // Transparent at top and bottom and most opaque (alpha 200) in the middle, so the glow fades
    // away on both sides of the line drawn through its centre.
    QLinearGradient glow(R.topLeft(), R.bottomLeft());
    glow.setColorAt(0, QColor(0x6f, 0xa8, 0xdc, 0));
    glow.setColorAt(0.5, QColor(0x6f, 0xa8, 0xdc, 200));
    glow.setColorAt(1, QColor(0x6f, 0xa8, 0xdc, 0));
    P.setPen(Qt::NoPen);
    P.setBrush(glow);
    P.drawRect(R);
    P.setPen(QPen(ArrowBlue, 1.2, Qt::SolidLine, Qt::RoundCap));
    P.drawLine(QPointF(R.left(), R.center().y()), QPointF(R.right(), R.center().y()));
}

// A folder with a page in it.
void DrawFolder(QPainter& P, const QRectF& R) {
    const QColor front(0xf3, 0xc2, 0x4f), back(0xd9, 0xa0, 0x2b);
    P.setPen(OutlinePen(1.2));
    QPainterPath rear;
    rear.moveTo(R.left(), R.top() + R.height() * 0.12);
    rear.lineTo(R.left() + R.width() * 0.38, R.top() + R.height() * 0.12);
    rear.lineTo(R.left() + R.width() * 0.46, R.top() + R.height() * 0.24);
    rear.lineTo(R.right(), R.top() + R.height() * 0.24);
    rear.lineTo(R.bottomRight());
    rear.lineTo(R.bottomLeft());
    rear.closeSubpath();
    P.setBrush(back);
    P.drawPath(rear);
    // The page goes between the rear and the front lip, so the lip covers its lower part; DrawPage
    // changes the pen, so it is set again afterwards.
    DrawPage(P, QRectF(R.left() + R.width() * 0.14, R.top(), R.width() * 0.66, R.height() * 0.7), 3);
    P.setPen(OutlinePen(1.2));
    P.setBrush(front);
    QPainterPath lip;
    lip.moveTo(R.left(), R.top() + R.height() * 0.42);
    lip.lineTo(R.right(), R.top() + R.height() * 0.42);
    lip.lineTo(R.bottomRight());
    lip.lineTo(R.bottomLeft());
    lip.closeSubpath();
    P.drawPath(lip);
}

void DrawClipboard(QPainter& P, const QRectF& R) {
    P.setPen(OutlinePen(1.2));
    P.setBrush(QColor(0xb0, 0x7a, 0x4e));
    // The board starts 3 units down, so the 7.5-high clip drawn last overhangs it, and the page, 8
    // units down, starts just below the clip.
    P.drawRoundedRect(R.adjusted(0, 3, 0, 0), 2.5, 2.5);
    DrawPage(P, R.adjusted(R.width() * 0.14, 8, -R.width() * 0.14, -4), 4);
    P.setPen(OutlinePen(1.2));
    P.setBrush(Metal(QRectF(R.left(), R.top(), R.width(), 8)));
    P.drawRoundedRect(QRectF(R.center().x() - R.width() * 0.24, R.top(), R.width() * 0.48, 7.5), 2, 2);
}

void DrawPrinter(QPainter& P, const QRectF& R) {
    const qreal w = R.width(), h = R.height();
    // The sheet going in at the back and the printed sheet coming out.
    DrawPage(P, QRectF(R.left() + w * 0.2, R.top(), w * 0.6, h * 0.42), 2);
    const QRectF body(R.left(), R.top() + h * 0.32, w, h * 0.42);
    P.setPen(OutlinePen());
    P.setBrush(Metal(body));
    P.drawRoundedRect(body, 3, 3);
    P.setBrush(Lamp);
    P.setPen(OutlinePen(1.0));
    P.drawEllipse(QPointF(body.right() - w * 0.1, body.top() + body.height() * 0.3), 2.0, 2.0);
    P.setBrush(QColor(0x4a, 0x52, 0x5e));
    P.drawRect(QRectF(body.left() + w * 0.12, body.bottom() - body.height() * 0.28, w * 0.76, body.height() * 0.12));
    // The sheet starts inside the dark slot and its height is the space below the body plus that
    // overlap, so it ends exactly at R's bottom; for Print's (4,4,40,40) the body spans 16.8 to
    // 33.6 and the sheet 30.24 to 44.
    QRectF out(R.left() + w * 0.16, body.bottom() - body.height() * 0.2, w * 0.68, h - (body.bottom() - R.top()) + body.height() * 0.2);
    P.setPen(OutlinePen(1.2));
    P.setBrush(Paper);
    P.drawRect(out);
    P.setPen(QPen(Ink, 1.2, Qt::SolidLine, Qt::RoundCap));
    for (int i = 1; i <= 2; ++i) {
        // The two printed lines fall at 55% and 85% of the output sheet's height.
        const qreal y = out.top() + out.height() * (0.25 + 0.3 * i);
        P.drawLine(QPointF(out.left() + 3, y), QPointF(out.right() - 3, y));
    }
}

void DrawMonitor(QPainter& P, const QRectF& R) {
    const QRectF frame(R.left(), R.top(), R.width(), R.height() * 0.76);
    P.setPen(OutlinePen());
    P.setBrush(QColor(0x4a, 0x52, 0x5e));
    P.drawRoundedRect(frame, 2.5, 2.5);
    const QRectF screen = frame.adjusted(3, 3, -3, -3);
    QLinearGradient sky(screen.topLeft(), screen.bottomLeft());
    sky.setColorAt(0, QColor(0x9c, 0xd1, 0xff));
    sky.setColorAt(1, QColor(0xe6, 0xf4, 0xff));
    P.setPen(Qt::NoPen);
    P.setBrush(sky);
    P.drawRect(screen);
    // A landscape: the picture being previewed.
    QPainterPath hills;
    hills.moveTo(screen.bottomLeft());
    hills.lineTo(screen.left() + screen.width() * 0.35, screen.top() + screen.height() * 0.45);
    hills.lineTo(screen.left() + screen.width() * 0.55, screen.top() + screen.height() * 0.7);
    hills.lineTo(screen.left() + screen.width() * 0.75, screen.top() + screen.height() * 0.5);
    hills.lineTo(screen.bottomRight());
    hills.closeSubpath();
    P.setBrush(QColor(0x4c, 0xa8, 0x5a));
    P.drawPath(hills);
    P.setBrush(QColor(0xff, 0xc8, 0x3a));
    P.drawEllipse(QPointF(screen.left() + screen.width() * 0.78, screen.top() + screen.height() * 0.25),
                  screen.height() * 0.13, screen.height() * 0.13);
    P.setPen(OutlinePen(1.2));
    // The gradient spans all of R, not only the stand, so the stand at the bottom shows its darker
    // end.
    P.setBrush(Metal(R));
    QPainterPath stand;
    stand.moveTo(R.center().x() - R.width() * 0.1, frame.bottom());
    stand.lineTo(R.center().x() + R.width() * 0.1, frame.bottom());
    stand.lineTo(R.center().x() + R.width() * 0.22, R.bottom());
    stand.lineTo(R.center().x() - R.width() * 0.22, R.bottom());
    stand.closeSubpath();
    P.drawPath(stand);
}

// A green disc with a tick.
void DrawTick(QPainter& P, QPointF Centre, qreal Radius) {
    P.setPen(OutlinePen(1.0));
    P.setBrush(QColor(0x2f, 0xa8, 0x4f));
    P.drawEllipse(Centre, Radius, Radius);
    // The pen width is 32% of the radius, so the tick keeps its weight relative to the disc at any
    // size.
    QPen pen(Qt::white, Radius * 0.32, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    P.setPen(pen);
    P.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(Centre + QPointF(-Radius * 0.5, 0));
    tick.lineTo(Centre + QPointF(-Radius * 0.12, Radius * 0.4));
    tick.lineTo(Centre + QPointF(Radius * 0.5, -Radius * 0.38));
    P.drawPath(tick);
}

// An open door and an arrow leaving through it.
void DrawExit(QPainter& P, const QRectF& R) {
    const QRectF frame(R.left() + R.width() * 0.30, R.top() + 2, R.width() * 0.40, R.height() - 4);
    P.setPen(OutlinePen());
    P.setBrush(QColor(0x3b, 0x42, 0x4d));
    P.drawRect(frame);
    QPainterPath door;
    door.moveTo(frame.topLeft());
    door.lineTo(frame.left() + frame.width() * 0.62, frame.top() + frame.height() * 0.1);
    // The door's free edge runs from 10% below the frame's top to 2% past its bottom, drawing the
    // open door in perspective.
    door.lineTo(frame.left() + frame.width() * 0.62, frame.bottom() + frame.height() * 0.02);
    door.lineTo(frame.bottomLeft());
    door.closeSubpath();
    QLinearGradient wood(frame.topLeft(), frame.topRight());
    wood.setColorAt(0, QColor(0xc2, 0x7b, 0x45));
    wood.setColorAt(1, QColor(0x9a, 0x5a, 0x2c));
    P.setBrush(wood);
    P.drawPath(door);
    P.setBrush(QColor(0xf3, 0xd0, 0x5a));
    P.setPen(OutlinePen(0.8));
    P.drawEllipse(QPointF(frame.left() + frame.width() * 0.5, frame.center().y()), 1.6, 1.6);
    // The arrow runs from just right of the frame's centre to 2 units short of R's right edge, 6
    // units below the centre, in red rather than the default blue.
    DrawArrow(P, QPointF(frame.center().x() + 2, frame.center().y() + 6), QPointF(R.right() - 2, frame.center().y() + 6),
              QColor(0xd6, 0x3b, 0x2f));
}

// Workflow pictures: the scanner bottom-left, an arrow, the target top-right.
void DrawWorkflow(QPainter& P, TPicture Picture) {
    // The scanner rectangle is the same for every workflow; target only places the arrow's tip, 2
    // units left of x 48, while each case uses its own rectangle near it. The target is drawn
    // first, then the scanner, then the arrow over both.
    const QRectF scanner(2, 30, 40, 24);
    const QRectF target(48, 4, 30, 40);
    switch (Picture) {
    case TPicture::ScanToFile: DrawFolder(P, QRectF(46, 8, 32, 34)); break;
    case TPicture::ScanToClipboard: DrawClipboard(P, QRectF(50, 3, 27, 40)); break;
    case TPicture::ScanToPrinter: DrawPrinter(P, QRectF(46, 4, 32, 40)); break;
    case TPicture::ScanToPreview: DrawMonitor(P, QRectF(45, 6, 34, 36)); break;
    default: break;
    }
    DrawScanner(P, scanner);
    DrawArrow(P, QPointF(22, 26), QPointF(target.left() - 2, 18));
}

void Draw(QPainter& P, TPicture Picture) {
    // Every coordinate below is on the design grid from PictureSize, which DrawPicture maps onto
    // the target.
    switch (Picture) {
    case TPicture::ScanToFile:
    case TPicture::ScanToClipboard:
    case TPicture::ScanToPrinter:
    case TPicture::ScanToPreview: DrawWorkflow(P, Picture); break;
    case TPicture::ChooseScanner:
        DrawScanner(P, QRectF(8, 14, 52, 32));
        DrawTick(P, QPointF(64, 14), 11);
        break;
    case TPicture::Exit: DrawExit(P, QRectF(6, 2, 68, 52)); break;
    case TPicture::Print: DrawPrinter(P, QRectF(4, 4, 40, 40)); break;
    case TPicture::Program:
        DrawPage(P, QRectF(12, 4, 24, 30), 3);
        DrawBeam(P, QRectF(8, 12, 32, 4));
        DrawScanner(P, QRectF(3, 28, 42, 18));
        break;
    }
}

// An icon engine for one picture: each pixmap is painted anew at the requested size and scale
// instead of rescaling a stored bitmap. Disabled mode passes on to DrawPicture's 40% opacity, and
// the icon state is ignored.
class PictureEngine : public QIconEngine {
public:
    explicit PictureEngine(TPicture Picture) : FPicture(Picture) {}
    void paint(QPainter* Painter, const QRect& Rect, QIcon::Mode Mode, QIcon::State) override {
        DrawPicture(*Painter, FPicture, Rect, Mode == QIcon::Disabled);
    }
    QPixmap pixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override {
        return scaledPixmap(Size, Mode, State, 1.0);
    }
    QPixmap scaledPixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State, qreal Scale) override {
        // The pixmap has Size × Scale device pixels, and its device pixel ratio makes it Size
        // logical pixels; at Scale 2 a 32×32 request is painted on 64×64. The fill leaves the area
        // around the centred picture transparent.
        QPixmap pixmap(Size * Scale);
        pixmap.setDevicePixelRatio(Scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        DrawPicture(painter, FPicture, QRectF(QPointF(0, 0), QSizeF(Size)), Mode == QIcon::Disabled);
        return pixmap;
    }
    // Any requested size is returned as is, because the picture scales to fit it.
    QSize actualSize(const QSize& Size, QIcon::Mode, QIcon::State) override { return Size; }
    QIconEngine* clone() const override { return new PictureEngine(FPicture); }
    QString key() const override { return QStringLiteral("PagoraPicture"); }

private:
    TPicture FPicture;
};

} // namespace

QSizeF PictureSize(TPicture Picture) {
    switch (Picture) {
    case TPicture::Print:
    // Print and Program use a 48×48 grid; every other picture uses 80×56.
    case TPicture::Program: return QSizeF(48, 48);
    default: return QSizeF(80, 56);
    }
}

QColor PictureOutline(const QPalette& Palette) {
    // A button colour with a lightness under 128 (of 255) counts as dark and takes the light
    // outline, so strokes stay visible on dark themes.
    return Palette.color(QPalette::Button).lightness() < 128 ? LightOutline : DarkOutline;
}

void DrawPicture(QPainter& Painter, TPicture Picture, const QRectF& Target, bool Disabled) {
    // Pictures are drawn on the GUI thread only, one at a time.
    Outline = PictureOutline(QGuiApplication::palette());
    const QSizeF design = PictureSize(Picture);
    // The smaller ratio keeps the aspect: an 80×56 picture in a 40×40 target scales by 0.5 to
    // 40×28, and the translation centres it with 6 units above and below. A target with no width
    // or no height gives 0, and nothing is drawn.
    const qreal scale = std::min(Target.width() / design.width(), Target.height() / design.height());
    if (scale <= 0) return;
    // Save and restore hand the caller back its transform, hints, opacity, pen and brush
    // unchanged.
    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.translate(Target.center().x() - design.width() * scale / 2, Target.center().y() - design.height() * scale / 2);
    Painter.scale(scale, scale);
    // Opacity applies to everything drawn after it, so a disabled picture fades as a whole.
    if (Disabled) Painter.setOpacity(0.4);
    Draw(Painter, Picture);
    Painter.restore();
}

// The QIcon takes ownership of the engine.
QIcon PictureIcon(TPicture Picture) { return QIcon(new PictureEngine(Picture)); }
