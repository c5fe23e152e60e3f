#include "PaletteDialog.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace {

constexpr int kColumns = 32;
constexpr int kCell = 16;

} // namespace

TPaletteDialog::TPaletteDialog(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QString());
    setFixedSize(539, 199);
    // The highlight follows the mouse without a button held.
    setMouseTracking(true);
    FCancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    FCancelButton->setGeometry(8, 144, 75, 25);
    // Escape rejects a dialog already; the button only needs to do the same.
    connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TPaletteDialog::SetPalette(const TColorTriple* Palette, int Count) {
    FPalette = Palette;
    FCount = Palette && Count > 0 ? Count : 0;
    update();
}

bool TPaletteDialog::Execute() { return exec() == QDialog::Accepted; }

int TPaletteDialog::IndexAt(int X, int Y) {
    // C++ division truncates toward zero, as the grid's rule asks.
    return (X - 1) / kCell + kColumns * ((Y - 1) / kCell);
}

QRect TPaletteDialog::CellRect(int Index) {
    const int column = Index % kColumns, row = Index / kColumns;
    // From (column * 16 + 1, row * 16 + 1) to (column * 16 + 16, row * 16 + 16), that corner excluded.
    return QRect(column * kCell + 1, row * kCell + 1, kCell - 1, kCell - 1);
}

void TPaletteDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (int i = 0; i < FCount; ++i) {
        const TColorTriple& t = FPalette[i];
        painter.setBrush(QColor(t.rgbtRed, t.rgbtGreen, t.rgbtBlue));
        painter.setPen(i == FSelected ? Qt::black : Qt::white);
        // A 1-pixel pen outlines one pixel beyond a rectangle's width.
        painter.drawRect(CellRect(i).adjusted(0, 0, -1, -1));
    }
}

void TPaletteDialog::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    const int index = IndexAt(p.x(), p.y());
    if (index >= 0 && index < FCount && index != FSelected) {
        FSelected = index;
        repaint();
    }
}

void TPaletteDialog::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton || !rect().contains(Event->position().toPoint())) return;
    // Before the mouse has been over a cell there is no colour to give.
    if (FSelected < 0) return;
    FChosenColor = TripleToColor(FPalette[FSelected]);
    accept();
}
