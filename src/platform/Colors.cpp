/*
 * Resolves a TColor to 00BBGGRR: plain colours keep their low 24 bits, system colours index a
 * fixed table by their low byte.
 */
#include "Colors.h"

namespace {
// The classic colours the system colour indexes resolve to.
const int32_t gSystemColors[25] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000,
    0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D,
    0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF,
};
} // namespace

int32_t ColorToRGB(TColor Color) {
    if (Color < 0) {
        int index = Color & 0xFF;
        // Indexes past the 25 entries give black.
        return index < 25 ? gSystemColors[index] : 0;
    }
    return Color & 0xFFFFFF;
}

