#pragma once
// PNGs from other programs read straight into a 24-bit packed DIB: libpng
// writes each row where the DIB keeps it, in the DIB's blue-green-red order,
// so a page costs no image the size of the page beside the DIB and no pass
// to convert one (the general way, ImageDib.h, holds a 32-bit QImage and
// then turns it into the DIB).
//
// It takes 8-bit RGB PNGs and 8-bit RGBA ones without interlacing, the
// kinds programs put on the clipboard; anything else it leaves to the
// general way. What it takes it reads with libpng set up as Qt's PNG reader
// sets it up, so that it accepts and refuses exactly the data the general way
// does and gives the same pixels (transparent ones laid over white).

#include "platform/GlobalMemory.h"

#include <QByteArray>

// False when the data is not one of the PNGs it takes (Dib is then 0 and the
// general way decides). True when it decided: Dib is the DIB, or 0 for data
// that does not decode or Qt would hold in more than kMaxImageBytes.
bool DibOfPng(const QByteArray& Data, HGLOBAL& Dib);
