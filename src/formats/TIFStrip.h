#pragma once
// The compressed pixel data of the TIFF writer: which compression the record
// asks for, whether this image can have it, and the strip coded with it.

#include "formats/IOParams.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

#include <cstdint>

enum class TTiffStripCoding : uint8_t { None, Lzw, PackBits, Group3OneD, Group3TwoD, Group4 };

// The coding for the record's TiffCompression: LZW and PackBits for every
// image, the fax codings for bilevel ones only; None (uncompressed) for the
// other values and where the image cannot have the one asked for.
TTiffStripCoding TiffStripCoding(uint8_t TiffCompression, bool Bilevel);
// The Compression field for a coding other than None.
uint16_t TiffCompressionField(TTiffStripCoding Coding);
// Whether the coding is one of the fax codings, which code white as white:
// their files are written with PhotometricInterpretation 0 (white is zero).
inline bool IsFaxCoding(TTiffStripCoding Coding) { return Coding >= TTiffStripCoding::Group3OneD; }
// The rows two-dimensional Group 3 codes in a cycle (one one-dimensionally):
// 4 above 150 rows per inch, 2 at fax's standard resolution and below.
int32_t Group3RowsPerCycle(int32_t DpiY);

// Writes the rows of Image, top first, as one strip in Coding (not None) at
// the stream's position: bilevel rows as the buffer holds them (1 white),
// other rows as red, green, blue. The progress callback gets each row as the
// uncompressed writer gives it.
void WriteTiffStrip(TStream& Stream, const TBitmap& Image, bool Bilevel, TTiffStripCoding Coding, int32_t DpiY,
                    TProgressRec& Progress);
