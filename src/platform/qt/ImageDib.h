#pragma once
// Images of other programs as 24-bit packed DIBs, made the general way:
// Qt's image readers decode, then the pixels are turned into DIB rows.
// Every format the clipboard may hold goes this way, except the PNGs that
// PngDib.h reads straight into a DIB; for those this is the plain way their
// result is tested against.

#include "platform/GlobalMemory.h"

#include <QByteArray>
#include <QImage>

// A 24-bit packed DIB of an image; transparent pixels are laid over white.
// 0 for a null image or one beyond the image limit (kMaxImageBytes).
HGLOBAL DibOfImage(QImage Image);
// Decodes image data of a named format (a QImageReader format name),
// refusing an image that Qt would hold in more than kMaxImageBytes before a
// pixel is decoded; 0 for data that does not decode.
HGLOBAL DibOfEncodedImage(const QByteArray& Data, const QByteArray& Format);
