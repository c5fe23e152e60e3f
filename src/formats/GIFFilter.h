#pragma once
// GIF reader and writer. The reader takes one image of a GIF stream (any
// number of images, extensions, global and local colour tables); the writer
// makes a single-image GIF with a global colour table and a Graphic Control
// Extension. LZW coding is whatever the record's GifLzwDecoder and
// GifLzwEncoder hold.

#include "formats/IOParams.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

#include <cstdint>
#include <string>

// Reads image GifImageIndex (0 = first) from the stream's position into
// Bitmap: 1-bit for a two-entry colour table, else 24-bit. ImageCount gets
// the number of images met up to the trailer (or the end of the stream);
// when the wanted image is not among them, Bitmap and palette stay as they
// were. Raises EInvalidGraphic "unrecognized GIF" or "LZW decompressor not
// found".
void ReadGifStream(TStream& Stream, TBitmap& Bitmap, int32_t& ImageCount, TIOParamsVals& Params, TProgressRec& Progress);
// Writes Bitmap as a GIF of BitsPerSample (1..8) bits per pixel at the
// stream's position: a true-colour image gets the quantizer's palette, a
// two-colour one black and white. Raises EInvalidGraphic "LZW compressor not
// found" when the record has no encoder.
void WriteGifStream(TStream& Stream, const TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Writes the file through a temporary one, so that a failed save leaves an
// existing file as it was.
void WriteGifFile(const std::string& FileName, const TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
