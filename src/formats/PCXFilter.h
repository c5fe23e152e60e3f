#pragma once
// PCX reader and writer: 1-bit, 16-colour, 256-colour and three-plane
// true-colour images, with or without the format's run-length encoding.

#include "formats/IOParams.h"
#include "formats/PcxRunLength.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

#include <cstdint>

// Reads a PCX image from the stream's position; DataLength is the number of
// bytes from there that belong to the image (the 256-colour palette is found
// at its end). Raises EInvalidGraphic "unrecognized PCX". Coder: the
// run-length decoder (std::invalid_argument when the processor lacks it).
void ReadPcxStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, int32_t DataLength, TProgressRec& Progress,
                   TPcxCoder Coder = PcxFastestCoder());

// Writes the buffer as PCX at the stream's position. The depth comes from
// BitsPerSample x SamplesPerPixel (1, 4, 8 or 24; anything else gives 24),
// the encoding from PcxCompression, by Coder as for reading.
void WritePcxStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    TPcxCoder Coder = PcxFastestCoder());
