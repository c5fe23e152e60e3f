#pragma once
// JPEG (JFIF) files through the libjpeg interface of libjpeg-turbo. This unit
// is only the glue: error handling, the data source and destination over our
// streams, and the mapping between the parameter record and the library's
// settings; all coding is the library's.

#include "formats/IOParams.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

// Decompresses the JPEG at the stream's position into Bitmap as a 24-bit
// image. The stream is read in 4096-byte blocks, so its position afterwards
// may lie up to a block beyond the end of the JPEG data. Library errors raise
// EInvalidGraphic "Unrecognized JPeg - JPEG error #N" (N the library's
// message code); stream exceptions pass unchanged.
void ReadJpegStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// Compresses a 1-bit or 24-bit Bitmap into a JFIF file at the stream's
// position, with the record's quality, DCT method, Huffman optimisation,
// smoothing, progression, colour space and resolution. Failures as above.
void WriteJpegStream(TStream& Stream, const TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
