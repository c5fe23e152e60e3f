#include "DrawDib.h"

#include "platform/Bitmap.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <vector>

// What a drawn picture was made from.
struct TDrawKey {
    const void* Bits = nullptr;
    TBitmapInfo Info{};
    int Src[4] = {};
    int Dst[4] = {};
    int Area[4] = {};
    bool operator==(const TDrawKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

struct TDrawDib {
    // The picture of the last draw, for every part of the canvas it covered:
    // repaints of an unchanged view (exposures, the selection frame's ticks)
    // only copy it, and zoomed-out views of large images do not gather their
    // scattered pixels again.
    QImage Scratch;
    TDrawKey Kept;
    bool Valid = false;
    std::vector<uint32_t> Columns; // byte offset (24-bit) or bit index (1-bit) per destination column
};

HDRAWDIB DrawDibOpen() { return new TDrawDib; }

bool DrawDibClose(HDRAWDIB hdd) {
    delete hdd;
    return hdd != nullptr;
}

void DrawDibInvalidate(HDRAWDIB hdd) {
    if (hdd) hdd->Valid = false;
}

namespace {

// Centre of destination pixel i mapped into the source span, so a source
// pixel covers the destination pixels whose centres fall inside it.
inline int SourceIndex(int64_t i, int64_t srcStart, int64_t srcLen, int64_t dstLen, int64_t limit) {
    const int64_t s = srcStart + ((2 * i + 1) * srcLen) / (2 * dstLen);
    return int(std::clamp<int64_t>(s, 0, limit - 1));
}

// The part of the destination rectangle the canvas can show at all, and the
// part of that the current clip lets through.
QRect DevicePart(QPainter& dc, const QRect& dst) {
    QRect visible = dst;
    if (dc.transform().isIdentity())
        if (QPaintDevice* device = dc.device()) visible &= QRect(0, 0, device->width(), device->height());
    return visible;
}
QRect ClippedPart(QPainter& dc, const QRect& area) {
    if (dc.transform().isIdentity() && dc.hasClipping()) return area & dc.clipBoundingRect().toAlignedRect();
    return area;
}

} // namespace

bool DrawDibDraw(HDRAWDIB hdd, QPainter& dc, int xDst, int yDst, int dxDst, int dyDst, const TBitmapInfo* lpbi,
                 const void* lpBits, int xSrc, int ySrc, int dxSrc, int dySrc, unsigned) {
    if (!hdd || !lpbi || !lpBits) return false;
    const TBitmapInfoHeader& h = lpbi->bmiHeader;
    if (h.biSize < sizeof(TBitmapInfoHeader) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 ||
        h.biCompression != BI_RGB || (h.biBitCount != 1 && h.biBitCount != 24))
        return false;
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return false;

    const int64_t width = h.biWidth;
    const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    const int64_t stride = RowBytes(width, h.biBitCount);
    const bool bottomUp = h.biHeight > 0;
    const auto* bits = static_cast<const uint8_t*>(lpBits);

    const QRect visible = DevicePart(dc, QRect(xDst, yDst, dxDst, dyDst));
    const QRect wanted = ClippedPart(dc, visible);
    if (wanted.isEmpty()) return true;

    TDrawKey key;
    key.Bits = lpBits;
    key.Info.bmiHeader = h;
    if (h.biBitCount == 1) std::memcpy(key.Info.bmiColors, lpbi->bmiColors, sizeof key.Info.bmiColors);
    const int src[4] = {xSrc, ySrc, dxSrc, dySrc}, dst[4] = {xDst, yDst, dxDst, dyDst},
              area[4] = {visible.left(), visible.top(), visible.width(), visible.height()};
    std::memcpy(key.Src, src, sizeof src);
    std::memcpy(key.Dst, dst, sizeof dst);
    std::memcpy(key.Area, area, sizeof area);
    // Only a reduced picture is worth keeping: it stands for many more source
    // pixels, scattered over the image, than it has itself.
    const bool keep = dxSrc > dxDst || dySrc > dyDst;
    QImage& out = hdd->Scratch;
    if (keep && hdd->Valid && hdd->Kept == key) {
        dc.drawImage(wanted.topLeft(), out, wanted.translated(-visible.topLeft()));
        return true;
    }
    hdd->Valid = false;

    // The whole visible part is made, even for a clipped paint, so that the
    // next paint of any part of it can use the picture.
    const int vw = visible.width(), vh = visible.height();
    const int i0 = visible.left() - xDst, j0 = visible.top() - yDst;
    if (out.width() != vw || out.height() != vh) out = QImage(vw, vh, QImage::Format_RGB32);
    if (out.isNull()) return false;

    auto& columns = hdd->Columns;
    columns.resize(size_t(vw));
    for (int i = 0; i < vw; ++i) {
        const int sx = SourceIndex(i0 + i, xSrc, dxSrc, dxDst, width);
        columns[size_t(i)] = h.biBitCount == 24 ? uint32_t(sx) * 3 : uint32_t(sx);
    }
    const uint32_t black = 0xFF000000u | (uint32_t(lpbi->bmiColors[0].rgbRed) << 16) |
                           (uint32_t(lpbi->bmiColors[0].rgbGreen) << 8) | lpbi->bmiColors[0].rgbBlue;
    const uint32_t white = 0xFF000000u | (uint32_t(lpbi->bmiColors[1].rgbRed) << 16) |
                           (uint32_t(lpbi->bmiColors[1].rgbGreen) << 8) | lpbi->bmiColors[1].rgbBlue;

    int lastRow = -1;
    for (int j = 0; j < vh; ++j) {
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(j));
        const int sy = SourceIndex(j0 + j, ySrc, dySrc, dyDst, height);
        if (sy == lastRow) {
            // Enlarged rows repeat: copy the row just made.
            std::memcpy(dst, out.constScanLine(j - 1), size_t(vw) * 4);
            continue;
        }
        lastRow = sy;
        const uint8_t* row = bits + (bottomUp ? height - 1 - sy : sy) * stride;
        if (h.biBitCount == 24) {
            for (int i = 0; i < vw; ++i) {
                const uint8_t* p = row + columns[size_t(i)];
                dst[i] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            }
        } else {
            for (int i = 0; i < vw; ++i) {
                const uint32_t x = columns[size_t(i)];
                dst[i] = (row[x >> 3] & (0x80u >> (x & 7))) ? white : black;
            }
        }
    }
    hdd->Kept = key;
    hdd->Valid = keep;
    dc.drawImage(wanted.topLeft(), out, wanted.translated(-visible.topLeft()));
    return true;
}
