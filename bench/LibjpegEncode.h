#pragma once
// The page compressed by libjpeg-turbo called directly, as a program would
// call it: its memory destination, rows handed over straight from the
// buffer (24-bit, bytes in BGR order), the accurate integer DCT, the
// resolution in dots per inch. What the benchmarks hold our JPEG writing
// against.

#include "platform/Bitmap.h"

#include <cstdio>

#include <jpeglib.h>

// Page as a JPEG of the given quality and resolution; gives the bytes, in a
// block the caller frees with std::free, and their count in Size.
inline unsigned char* LibjpegEncode(TBitmap& Page, int Dpi, int Quality, unsigned long& Size) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    Size = 0;
    jpeg_mem_dest(&cinfo, &out, &Size);
    cinfo.image_width = JDIMENSION(Page.Width());
    cinfo.image_height = JDIMENSION(Page.Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    cinfo.density_unit = 1;
    cinfo.X_density = UINT16(Dpi);
    cinfo.Y_density = UINT16(Dpi);
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_set_quality(&cinfo, Quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = Page.ScanLine(int(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return out;
}
