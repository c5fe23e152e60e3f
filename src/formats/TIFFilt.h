#pragma once
// TIFF reading and writing for the IO component.
//
// The writer makes a single-image, single-strip, little-endian TIFF of the
// buffer: bilevel when the record asks for 1 bit and 1 sample and the image
// has (or can be reduced to) two colours, RGB otherwise. It compresses as
// the record's TiffCompression asks: LZW and PackBits for every image, the
// fax codings (Group 3 one- or two-dimensional, Group 4) for bilevel ones,
// which are then written white is zero; any other value, or a fax coding
// asked of an RGB image, is written uncompressed. The reader takes the
// image TiffImageIndex of a TIFF in either byte order, uncompressed or
// compressed with PackBits, LZW (through the record's TiffLzwDecoder) or the
// fax codings, in strips, bilevel, grey, palette or RGB.
//
// Offsets inside the TIFF count from the start of the stream, not from where
// the TIFF begins, on both sides.

#include "formats/IOParams.h"
#include "formats/PageSource.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

#include <cstdint>

// Writes at the stream's position.
void WriteTiffStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Every page of the source in one file, one directory per page in order, each
// with NewSubfileType 2 and PageNumber (page from 0, count), coded as the
// record asks as WriteTiffStream would code that page alone, at the page's
// resolution (the record's where the page has none). Pages are taken one at
// a time. A source of one page gives exactly WriteTiffStream's bytes.
void WriteTiffPages(TStream& Stream, TPageSource& Pages, TIOParamsVals& Params, TProgressRec& Progress);
// Reads from the stream's position; gives the number of images the file holds.
// When the wanted image does not exist, buffer and record are left alone.
int32_t ReadTiffStream(TBitmap& Bitmap, TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress);
