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
// The writer is small and our own: it writes each object as it goes, pages
// taken one at a time, the image data straight into the stream, with a
// classic cross-reference table. The file holds nothing that changes from
// one run to the next (no dates, no identifiers): the same pages and
// settings give the same bytes.

#include "formats/IOParams.h"
#include "formats/PageSource.h"
#include "platform/Streams.h"

// Writes at the stream's position; offsets count from there. A source
// without pages raises EInvalidGraphic, as do the JPEG writer's failures.
void WritePdfStream(TStream& Stream, TPageSource& Pages, TIOParamsVals& Params, TProgressRec& Progress);
