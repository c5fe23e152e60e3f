/*
 * Turns images into 24-bit bottom-up DIBs in movable global memory. DibOfEncodedImage reads the
 * declared size of encoded bytes, refuses one over the limit before decoding, then decodes with
 * QImageReader and hands the QImage to DibOfImage. DibOfImage converts to a 32-bit pixel format,
 * allocates a 40-byte header plus padded rows, and writes each row in blue-green-red order,
 * blending alpha over white.
 */
#include "ImageDib.h"

#include "platform/Bitmap.h"
#include "platform/DibHeader.h"

#include <QBuffer>
#include <QImageReader>

#include <cstdint>

HGLOBAL DibOfImage(QImage Image) {
    if (Image.isNull() || Image.width() <= 0 || Image.height() <= 0) return nullptr;
    const int w = Image.width(), h = Image.height();
    const size_t row = size_t(RowBytes(w, 24));
    // The limit is checked on the 24-bit rows this DIB holds.
    if (row * size_t(h) > kMaxImageBytes) return nullptr;
    const bool alpha = Image.hasAlphaChannel();
    const QImage::Format wanted = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    // After conversion every scanline is an array of QRgb, which both loops below rely on.
    if (Image.format() != wanted) Image.convertTo(wanted);
    // A conversion that runs out of memory leaves a null image.
    if (Image.isNull()) return nullptr;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 40 + row * size_t(h));
    if (!block) return nullptr;
    auto* dib = static_cast<uint8_t*>(GlobalLock(block));
    WriteDibHeader(dib, w, h, 24);
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(Image.constScanLine(y));
        // DIB rows run bottom-up: source row 0 lands in the last row of the block.
        uint8_t* dst = dib + 40 + size_t(h - 1 - y) * row;
        if (!alpha) {
            for (int x = 0; x < w; ++x, dst += 3) {
                const QRgb p = src[x];
                dst[0] = uint8_t(p);
                dst[1] = uint8_t(p >> 8);
                dst[2] = uint8_t(p >> 16);
            }
        } else {
            for (int x = 0; x < w; ++x, dst += 3) {
                const QRgb p = src[x];
                // Blend over white with rounding: a=0 gives (0+65025+127)/255 = 255, and a=255
                // gives the channel unchanged.
                const unsigned a = qAlpha(p), white = 255 * (255 - a);
                dst[0] = uint8_t((qBlue(p) * a + white + 127) / 255);
                dst[1] = uint8_t((qGreen(p) * a + white + 127) / 255);
                dst[2] = uint8_t((qRed(p) * a + white + 127) / 255);
            }
        }
    }
    GlobalUnlock(block);
    return block;
}

HGLOBAL DibOfEncodedImage(const QByteArray& Data, const QByteArray& Format) {
    if (Data.isEmpty()) return nullptr;
    QBuffer buffer;
    buffer.setData(Data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, Format);
    // The allocation limit is given in megabytes, hence the shift by 20.
    reader.setAllocationLimit(int(kMaxImageBytes >> 20));
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return nullptr;
    // Qt holds the decoded image at 32 bits a pixel, so that size is checked against the limit.
    if (size_t(RowBytes(size.width(), 32)) * size_t(size.height()) > kMaxImageBytes) return nullptr;
    QImage image;
    if (!reader.read(&image)) return nullptr;
    return DibOfImage(std::move(image));
}
