#pragma once
// Copies of parts of the image buffer as Qt images, for the places that hand
// pixels to Qt (the printer, the clipboard's device-dependent bitmap). Only the
// rows and columns asked for are copied, so a large scan can go out in bands.

#include "platform/Bitmap.h"

#include <QImage>

// Rows Top .. Top+Rows-1 and columns Left .. Left+Cols-1 of the buffer (0 =
// top-left), clipped to it: 1-bit images stay 1-bit (0 black, 1 white), every
// other format comes as 24-bit colour. A null image when nothing is left.
QImage BitmapToImage(const TBitmap& Bitmap, int Left, int Top, int Cols, int Rows);
inline QImage BitmapToImage(const TBitmap& Bitmap) {
    return BitmapToImage(Bitmap, 0, 0, Bitmap.Width(), Bitmap.Height());
}
