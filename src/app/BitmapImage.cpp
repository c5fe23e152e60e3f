/*
 * Copies a clipped rectangle of a TBitmap into a new QImage. 1-bit buffers stay Mono, row by row:
 * whole bytes are copied when the left edge falls on a byte boundary, and shifted into place
 * otherwise. 24-bit rows are copied straight, and every other format is converted through the
 * bitmap's ReadPixels24.
 */
#include "app/BitmapImage.h"

#include <algorithm>
#include <cstring>

QImage BitmapToImage(const TBitmap& Bitmap, int Left, int Top, int Cols, int Rows) {
    const int x0 = std::max(Left, 0), y0 = std::max(Top, 0);
    // The sum is taken in 64 bits so that a huge Cols cannot overflow; Left -5, Cols 20 on a
    // 10-wide bitmap gives x0 0, x1 10, so w is 10.
    const int x1 = int(std::min<int64_t>(int64_t(Left) + Cols, Bitmap.Width()));
    const int y1 = int(std::min<int64_t>(int64_t(Top) + Rows, Bitmap.Height()));
    // A rectangle wholly outside the bitmap, or with zero or negative size, ends here.
    if (x1 <= x0 || y1 <= y0) return QImage();
    const int w = x1 - x0, h = y1 - y0;

    if (Bitmap.PixelFormat() == pf1bit) {
        QImage image(w, h, QImage::Format_Mono);
        if (image.isNull()) return image;
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        // Bytes per Mono row that carry pixels; 13 columns need 2.
        const int bytes = (w + 7) / 8;
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = Bitmap.ScanLine(y0 + y);
            uchar* dst = image.scanLine(y);
            if (x0 % 8 == 0) {
                std::memcpy(dst, src + x0 / 8, size_t(bytes));
                continue;
            }
            // Columns that do not start on a byte are shifted into place.
            const int shift = x0 % 8;
            const int last = (Bitmap.Width() + 7) / 8 - 1;
            for (int i = 0; i < bytes; ++i) {
                const int at = x0 / 8 + i;
                const unsigned hi = src[at];
                // Past the row's last byte, 0xFF is shifted in, so the missing bits read as white
                // (1 in the colour table). With x0 3, dst[i] takes src[at]<<3 in its top five bits
                // and src[at+1]>>5 below them; the uchar cast drops the bits pushed out of hi.
                const unsigned lo = at + 1 <= last ? src[at + 1] : 0xFF;
                dst[i] = uchar((hi << shift) | (lo >> (8 - shift)));
            }
        }
        return image;
    }

    QImage image(w, h, QImage::Format_BGR888);
    if (image.isNull()) return image;
    if (Bitmap.PixelFormat() == pf24bit) {
        for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), Bitmap.ScanLine(y0 + y) + size_t(x0) * 3, size_t(w) * 3);
    } else {
        // Formats neither 1-bit nor 24-bit are converted by the bitmap itself, one clipped row at
        // a time.
        for (int y = 0; y < h; ++y) Bitmap.ReadPixels24(y0 + y, x0, w, image.scanLine(y));
    }
    return image;
}
