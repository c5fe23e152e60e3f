#pragma once
// BMP reader and writer: Windows and OS/2 bitmap files.
//
// The writer makes 1-, 4-, 8- and 24-bit files (4 and 8 bits optionally
// run-length encoded) with a 12-, 40- or 64-byte information header. The
// reader takes every header size, 1 to 32 bits, bit fields and RLE, and gives
// a 1-bit buffer for 1-bit files and a 24-bit buffer for everything else.

#include "formats/IOParams.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

#include <cstdint>

// Writes one BMP at the stream's position and leaves the position at its end.
// The depth comes from BitsPerSample / SamplesPerPixel, the header kind from
// BmpVersion, RLE from BmpCompression; 4- and 8-bit files get the palette the
// quantizer chose, which also becomes the record's palette.
void WriteBmpStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// Reads one BMP from the stream's position. SizeHint is the byte count of the
// BMP, or 0 or less when unknown. Raises EInvalidGraphic "unrecognized BMP".
void ReadBmpStream(TStream& Stream, TBitmap& Bitmap, int64_t SizeHint, TProgressRec& Progress, TIOParamsVals& Params);

// One row of palette indices (one byte each) as RLE records ending with the
// end-of-line record. Out needs room for 2 * Width + 2 bytes. Gives the bytes made.
int32_t EncodeRle8Row(const uint8_t* Indices, int32_t Width, uint8_t* Out);
// The same for indices 0..15, packed as RLE4 records.
int32_t EncodeRle4Row(const uint8_t* Indices, int32_t Width, uint8_t* Out);
