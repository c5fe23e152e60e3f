#pragma once
// PDF documents of scanned pages: one page per page of the source, each as
// large as the paper it was scanned from, showing the scan as one image.
//
// A 1-bit page is coded with our Group 4 encoder (CCITTFaxDecode, K -1, 0
// black as in the buffer); any other page is the very JPEG the JPEG writer
// makes of it with the record's settings and the page's resolution, put in
// as it is (DCTDecode: DeviceGray when the record asks for a grey JPEG,
// DeviceRGB otherwise). The page measures its pixels over its resolution,
// in points; a page without a resolution takes the record's, or 72 dpi when
// the record has none either.
//
// With a source of page text, each page's words lie over the image as an
// invisible text layer (render mode 3): one font for the whole document, a
// Type0 font whose codes are numbered in the order the characters first
// appear and whose ToUnicode map gives each code its text back (accents,
// ligatures and characters beyond the BMP included), so a viewer finds and
// copies the words. The font has no glyphs: invisible text is never painted.
// Each word is stretched to its box's width and stands on its baseline. A
// page without words has no text at all; without a source the document is
// exactly what it was before text layers existed.
//
// The writer is small and our own: it writes each object as it goes, pages
// taken one at a time, the image data straight into the stream, with a
// classic cross-reference table. The file holds nothing that changes from
// one run to the next (no dates, no identifiers): the same pages and
// settings give the same bytes.

#include "formats/IOParams.h"
#include "formats/PageSource.h"
#include "formats/PageText.h"
#include "platform/Streams.h"

// Writes at the stream's position; offsets count from there. A source
// without pages raises EInvalidGraphic, as do the JPEG writer's failures.
// Text, when given, is asked for each page's words before the page is written.
void WritePdfStream(TStream& Stream, TPageSource& Pages, TIOParamsVals& Params, TProgressRec& Progress,
                    TPageText* Text = nullptr);
