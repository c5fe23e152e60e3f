#pragma once
// Stretched drawing of a device-independent bitmap onto a window's canvas.
// Only the source rectangle is read, straight from the caller's row block,
// and only the part of the destination the canvas can show is produced, so
// the cost follows the destination, never the size of the image.

#include <cstdint>

class QPainter;

#pragma pack(push, 1)
struct TBitmapInfoHeader {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0; // positive: rows bottom-up; negative: top-down
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
struct TRGBQuad {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
};
// A header with room for the two colour entries of a 1-bit image.
struct TBitmapInfo {
    TBitmapInfoHeader bmiHeader;
    TRGBQuad bmiColors[2];
};
#pragma pack(pop)
static_assert(sizeof(TBitmapInfoHeader) == 40);

constexpr uint32_t BI_RGB = 0;

struct TDrawDib;
using HDRAWDIB = TDrawDib*;

HDRAWDIB DrawDibOpen();
bool DrawDibClose(HDRAWDIB hdd);

// Nearest-neighbour stretch of the source rectangle (xSrc, ySrc, dxSrc,
// dySrc; ySrc counted from the image's top row whatever the row order) onto
// the destination rectangle of the canvas. Handles 24-bit and 1-bit images
// without compression; a 1-bit image takes its two colours from bmiColors.
// False when the header or either rectangle cannot be drawn.
bool DrawDibDraw(HDRAWDIB hdd, QPainter& dc, int xDst, int yDst, int dxDst, int dyDst, const TBitmapInfo* lpbi,
                 const void* lpBits, int xSrc, int ySrc, int dxSrc, int dySrc, unsigned wFlags);

// Forgets the picture kept from the last draw: the owner calls it whenever
// the image's pixels may have changed. Until then a reduced draw of the same
// image with the same rectangles shows the kept picture without sampling again.
void DrawDibInvalidate(HDRAWDIB hdd);

