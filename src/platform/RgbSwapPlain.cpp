/*
 * Exchanges each pixel's first and third byte, one pixel per step.
 */
#include "RgbSwap.h"

void SwapRedBluePlain(const uint8_t* Source, uint8_t* Dest, size_t Pixels) {
    for (size_t i = 0; i < Pixels; ++i) {
        // The first byte is held before any store because Dest may be Source itself.
        const uint8_t first = Source[3 * i];
        Dest[3 * i + 1] = Source[3 * i + 1];
        Dest[3 * i] = Source[3 * i + 2];
        Dest[3 * i + 2] = first;
    }
}
