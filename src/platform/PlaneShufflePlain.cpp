/*
 * Joins red, green and blue lines into blue-green-red pixels a byte at a time, and splits them
 * back; the shuffled versions pass their leftover pixels here.
 */
#include "PlaneShuffle.h"

void InterleavePlanesPlain(const uint8_t* Red, const uint8_t* Green, const uint8_t* Blue, uint8_t* Dest, int Width) {
    for (int x = 0; x < Width; ++x, Dest += 3) {
        Dest[0] = Blue[x];
        Dest[1] = Green[x];
        Dest[2] = Red[x];
    }
}

void SplitPlanesPlain(const uint8_t* Source, uint8_t* Red, uint8_t* Green, uint8_t* Blue, int Width) {
    for (int x = 0; x < Width; ++x, Source += 3) {
        Blue[x] = Source[0];
        Green[x] = Source[1];
        Red[x] = Source[2];
    }
}
