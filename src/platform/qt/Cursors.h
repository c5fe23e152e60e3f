#pragma once
// The screen's cursor table: controls name their cursor by a number, and
// applications register their own pictures under numbers of their choice.

#include <QCursor>

using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crSizeAll = -22;

// Registers (or replaces) the cursor shown for Id.
void SetScreenCursor(TCursor Id, const QCursor& Cursor);
// The cursor registered for Id; the platform's own ones for the built-in
// ids; the arrow for anything unknown.
QCursor ScreenCursor(TCursor Id);

// The cursor pictures the image view brings, by resource name ("ZOOMMENO",
// "ZOOMPIU", "CROCE", "GOMMA", "MANO", "PENNA", "CROCE1", "CROCE2"); the
// arrow for any other name.
QCursor LoadCursorResource(const char* Name);
