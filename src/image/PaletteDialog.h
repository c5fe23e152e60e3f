#pragma once
// TPaletteDialog: a modal window that shows a palette as a grid of colour
// cells, 32 to a row, highlights the cell under the mouse and gives back the
// colour of the cell clicked.

#include "platform/Colors.h"

#include <QDialog>

class QPushButton;

class TPaletteDialog : public QDialog {
    Q_OBJECT

public:
    explicit TPaletteDialog(QWidget* Owner = nullptr);

    // The dialog shows Count entries of Palette and does not own them; they
    // must stay valid while it is open.
    void SetPalette(const TColorTriple* Palette, int Count);
    // True when a colour was clicked; false on Escape, Cancel or the close box.
    bool Execute();
    // The colour of the entry clicked (red in the low byte).
    TColor ChosenColor() const { return FChosenColor; }
    // The highlighted entry, -1 before the mouse has been over one.
    int Selected() const { return FSelected; }
    QPushButton* CancelButton() const { return FCancelButton; }

    // The entry under client point (X, Y); the column is not limited, so a
    // point right of the 32nd cell names a cell of the next row.
    static int IndexAt(int X, int Y);
    // The pixels of entry Index's cell.
    static QRect CellRect(int Index);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    const TColorTriple* FPalette = nullptr;
    int FCount = 0;
    int FSelected = -1;
    TColor FChosenColor = clBlack;
    QPushButton* FCancelButton;
};

