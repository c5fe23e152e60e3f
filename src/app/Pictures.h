#pragma once
// The program's pictures, drawn with vector strokes so that they are sharp at
// every size and screen scale: the six workflow buttons, the print button and
// the program icon.

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QRectF>

class QPainter;

enum class TPicture {
    ScanToFile,
    ChooseScanner,
    Exit,
    ScanToClipboard,
    ScanToPrinter,
    ScanToPreview,
    Print,   // the print button: a printer
    Program, // the program icon: a scanner with a page coming out
};

// The colour of the pictures' outlines on a window of Palette: dark on a
// light theme, light on a dark one.
QColor PictureOutline(const QPalette& Palette);
// Draws the picture into Target, keeping its proportions (centred), its
// outlines in the application palette's PictureOutline.
void DrawPicture(QPainter& Painter, TPicture Picture, const QRectF& Target, bool Disabled = false);
// An icon that draws the picture afresh for every size and pixel ratio asked.
QIcon PictureIcon(TPicture Picture);
// The design size: 80 x 56 for the workflow pictures, 48 x 48 for the others.
QSizeF PictureSize(TPicture Picture);
