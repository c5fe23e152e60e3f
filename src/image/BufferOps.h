#pragma once
// Operations on image buffers: the exact copy, the small colour helpers, and
// the conversions between buffers, palettes and packed DIBs in global memory.
//
// A buffer is 24-bit (blue, green, red per pixel) or 1-bit (0 black, 1 white,
// most significant bit leftmost); rows lie bottom-up, padded to 4 bytes.

#include "platform/Bitmap.h"
#include "platform/Colors.h"
#include "platform/GlobalMemory.h"

#include <cstdint>
#include <memory>

// Destination becomes an exact copy of Source: format, size and every byte of
// the row block, padding included.
void CopyBuffer(const TBitmap& Source, TBitmap& Dest);

TColorTriple MakeTriple(uint8_t Red, uint8_t Green, uint8_t Blue);
// The triple of a platform colour, system colours resolved first.
TColorTriple ColorToTriple(TColor Color);
// Exchanges bits 0..7 with bits 16..23 and clears bits 24..31: 00BBGGRR <-> 00RRGGBB.
uint32_t SwapColorBytes(uint32_t Value);

// Destination becomes the 24-bit equivalent of a 1-bit source (0 black, 1 white).
void ExpandTo24Bit(const TBitmap& Source, TBitmap& Dest);
// A 1-bit copy of a two-colour 24-bit image with the darker colour as 0, and
// the two colours; nothing for any other source (one colour, more than two,
// not 24-bit).
std::unique_ptr<TBitmap> ReduceToTwoColors(const TBitmap& Source, TColorTriple& Dark, TColorTriple& Light);
// Complements every byte of every row, padding included.
void InvertBits(TBitmap& Buffer);
// Index of the palette entry nearest to a pixel value 00RRGGBB (sum of the
// channel distances; the first of equally near entries wins; 0 when empty).
int NearestPaletteIndex(const TColorTriple* Palette, int Count, uint32_t Value);
// Exchanges the first and third byte of each entry.
void SwapPaletteRB(TColorTriple* Palette, int Count);

// Fills Buffer from a packed DIB and gives its bit count. The block's size
// bounds every read: a DIB whose pixels are cut short is read as far as its
// rows are whole, one whose header does not fit or lies about its size is
// not read at all (the buffer is left alone and 0 is given).
int DibToBuffer(HGLOBAL Handle, TBitmap& Buffer);
// The same for a block the caller lets go of: a bottom-up DIB of 1 or 24
// bits whose rows are all there is laid out as the buffer's rows already, so
// the buffer takes the block itself instead of a copy, and Handle becomes 0.
// Any other DIB is copied and Handle stays the caller's.
int DibToBufferTaking(HGLOBAL& Handle, TBitmap& Buffer);
// A new zero-filled global block holding a packed DIB of the rectangle
// (inclusive, inside the image); 0 when the block cannot be had.
HGLOBAL BufferToDib(const TBitmap& Buffer, int x1, int y1, int x2, int y2);
