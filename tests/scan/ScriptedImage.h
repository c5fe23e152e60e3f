#pragma once
// The picture the scripted source scans, shared by the source (which packs it
// into a DIB of the chosen depth) and the tests (which check what arrived in
// the buffer). Pixel (x, y) counts from the top-left corner.

#include <cstdint>

namespace scripted {

// Palette index for 1-, 4- and 8-bit images.
inline unsigned Index(int bits, int x, int y) {
    const unsigned mask = (1u << bits) - 1;
    return unsigned(x * 7 + y * 13 + (x * y)) & mask;
}

// The grey of a palette entry: the palette is a ramp from black to white.
inline uint8_t Grey(int bits, unsigned index) {
    const unsigned top = (1u << bits) - 1;
    return uint8_t(index * 255 / top);
}

// 00RRGGBB of a true-colour pixel.
inline uint32_t Rgb(int x, int y) {
    const uint32_t r = uint32_t(x * 40 + y * 3) & 0xFF;
    const uint32_t g = uint32_t(y * 50 + 7) & 0xFF;
    const uint32_t b = uint32_t(x * 11 + y * 29 + 100) & 0xFF;
    return (r << 16) | (g << 8) | b;
}

} // namespace scripted
