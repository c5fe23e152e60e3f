/*
 * Draws the image view's cursors at run time and keeps the table of cursors registered by id.
 * LoadCursorResource maps a resource name to a path builder and a hot spot, and Make strokes that
 * path onto a transparent 32-pixel pixmap. ScreenCursor looks in the table first and falls back to
 * Qt's own shapes.
 */
#include "Cursors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cstring>
#include <initializer_list>
#include <map>

namespace {

std::map<TCursor, QCursor>& Table() {
    // Built on the first call, so registering works whenever it happens.
    static std::map<TCursor, QCursor> table;
    return table;
}

constexpr int Size = 32;

// Black strokes with a white rim, so every picture shows on dark and light images.
void Stroke(QPainter& p, const QPainterPath& path, qreal width = 1.5) {
    p.setBrush(Qt::NoBrush);
    // The white pen is two units wider and drawn first, so one unit of white shows on each side of
    // the black line.
    p.setPen(QPen(Qt::white, width + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

QPainterPath Magnifier(bool plus) {
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 8, 8);
    path.moveTo(18, 18);
    path.lineTo(28, 28);
    path.moveTo(8, 12);
    path.lineTo(16, 12);
    if (plus) {
        path.moveTo(12, 8);
        path.lineTo(12, 16);
    }
    return path;
}

QPainterPath Cross(int gap, int arm) {
    QPainterPath path;
    // c is 16, the pixmap's centre; Cross(3, 12) draws arms from 4 to 13 and 19 to 28, leaving a
    // hole of six pixels around the hot spot.
    const int c = Size / 2;
    path.moveTo(c - arm, c);
    path.lineTo(c - gap, c);
    path.moveTo(c + gap, c);
    path.lineTo(c + arm, c);
    path.moveTo(c, c - arm);
    path.lineTo(c, c - gap);
    path.moveTo(c, c + gap);
    path.lineTo(c, c + arm);
    return path;
}

// A closed outline through Corners, and one line from From to To across it.
QPainterPath OutlineAndLine(std::initializer_list<QPointF> Corners, QPointF From, QPointF To) {
    QPainterPath path;
    // Corners must hold at least one point, since its first element is read without a check.
    path.moveTo(*Corners.begin());
    for (auto it = Corners.begin() + 1; it != Corners.end(); ++it) path.lineTo(*it);
    path.closeSubpath();
    path.moveTo(From);
    path.lineTo(To);
    return path;
}

QPainterPath Eraser() { return OutlineAndLine({{4, 22}, {16, 10}, {26, 20}, {16, 30}, {12, 30}}, {9, 17}, {19, 27}); }

QPainterPath Hand() {
    QPainterPath path;
    // Four fingers and a thumb over a palm.
    for (int f = 0; f < 4; ++f) {
        // Fingers stand at x 10, 14, 18 and 22; the outer two reach up to 8, the middle two to 5.
        const qreal x = 10 + f * 4;
        path.moveTo(x, 16);
        path.lineTo(x, f == 0 || f == 3 ? 8 : 5);
    }
    path.moveTo(8, 16);
    path.lineTo(8, 24);
    path.quadTo(10, 29, 16, 29);
    path.lineTo(20, 29);
    path.quadTo(24, 27, 24, 22);
    path.lineTo(24, 12);
    path.moveTo(8, 20);
    path.lineTo(4, 15);
    return path;
}

QPainterPath Pen() { return OutlineAndLine({{2, 30}, {5, 22}, {23, 4}, {28, 9}, {10, 27}}, {5, 22}, {10, 27}); }

QCursor Make(const QPainterPath& path, int hotX, int hotY) {
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    Stroke(p, path);
    p.end();
    // The hot spot is in pixmap pixels, so it matches the path's coordinates.
    return QCursor(pixmap, hotX, hotY);
}

} // namespace

void SetScreenCursor(TCursor Id, const QCursor& Cursor) { Table()[Id] = Cursor; }

QCursor ScreenCursor(TCursor Id) {
    const auto it = Table().find(Id);
    // A registered cursor wins even for the built-in ids.
    if (it != Table().end()) return it->second;
    switch (Id) {
    case crCross: return QCursor(Qt::CrossCursor);
    case crSizeAll: return QCursor(Qt::SizeAllCursor);
    default: return QCursor(Qt::ArrowCursor);
    }
}

QCursor LoadCursorResource(const char* Name) {
    // A null name gives the arrow before strcmp could read it.
    if (!Name) return QCursor(Qt::ArrowCursor);
    if (!std::strcmp(Name, "ZOOMMENO")) return Make(Magnifier(false), 12, 12);
    if (!std::strcmp(Name, "ZOOMPIU")) return Make(Magnifier(true), 12, 12);
    if (!std::strcmp(Name, "CROCE")) return Make(Cross(0, 10), 16, 16);
    if (!std::strcmp(Name, "GOMMA")) return Make(Eraser(), 4, 22);
    if (!std::strcmp(Name, "MANO")) return Make(Hand(), 16, 16);
    if (!std::strcmp(Name, "PENNA")) return Make(Pen(), 2, 30);
    if (!std::strcmp(Name, "CROCE1")) return Make(Cross(3, 12), 16, 16);
    if (!std::strcmp(Name, "CROCE2")) return Make(Cross(2, 7), 16, 16);
    return QCursor(Qt::ArrowCursor);
}
