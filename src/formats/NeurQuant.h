#pragma once
// Colour quantizer: reduces a 24-bit buffer to a palette of N colours with a
// self-organising network and maps any colour to its palette entry.

#include "platform/Bitmap.h"
#include "platform/Colors.h"

#include <cstdint>

struct TQuantizer;

// Learns from Source (24-bit) and fills Palette[0..N-1]. Quality is 0..100,
// or -1 for the automatic sampling factor.
TQuantizer* CreateQuantizer(const TBitmap& Source, TColorTriple* Palette, int32_t N, int32_t Quality);
// Index of Color's palette entry; the network is left unchanged.
int32_t QuantizeColor(TQuantizer* Quantizer, const TColorTriple& Color);
void FreeQuantizer(TQuantizer* Quantizer);
