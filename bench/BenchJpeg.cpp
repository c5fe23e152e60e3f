// JPEG through the IO component on memory streams against libjpeg-turbo
// called directly on the same bytes with the same settings: the difference
// is what the glue costs (stream blocks, error handling, row hand-over).
#include "Bench.h"
#include "LibjpegEncode.h"

#include "image/BufferOps.h"
#include "io/ImageIO.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kQuality = 75;
constexpr int kDpi = 600;

// The IO component works on a buffer it may change; the page is shared.
TBitmap gPage;
// The page compressed once, shared by both decoders.
std::vector<uint8_t> gJpeg;
TBitmap gDecoded;
std::vector<uint8_t> gReferencePixels;

void Configure(TImageIO& io) {
    io.StreamHeaders = false;
    io.IOParams().JpegQuality = kQuality;
    io.IOParams().DpiX = kDpi;
    io.IOParams().DpiY = kDpi;
}

void PrepareJpeg() {
    if (!gJpeg.empty()) return;
    CopyBuffer(PhotoPage(), gPage);
    TImageIO io;
    io.SetAttachedBitmap(&gPage);
    Configure(io);
    TMemoryStream s;
    io.SaveJpegStream(s);
    gJpeg.assign(s.Memory(), s.Memory() + s.Size());
    std::printf("# jpeg: %dx%d page, quality %d, %zu bytes\n", gPage.Width(), gPage.Height(), kQuality, gJpeg.size());
}

void OurDecode() {
    TImageIO io;
    io.SetAttachedBitmap(&gDecoded);
    TReadOnlyMemoryStream s(gJpeg.data(), int64_t(gJpeg.size()));
    io.LoadJpegStream(s);
    KeepAlive(gDecoded.RowBlock());
}

// As a program would call the library itself: its memory source, BGR rows
// (the layout of our bitmaps) each where RowAt(scanline) says, into memory
// Prepare(width, height) made ready.
template <class TPrepare, class TRowAt>
void LibjpegDecode(TPrepare Prepare, TRowAt RowAt) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, gJpeg.data(), static_cast<unsigned long>(gJpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    Prepare(size_t(cinfo.output_width), size_t(cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = RowAt(size_t(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// Into one bottom-up buffer of our layout, kept from run to run.
void ReferenceDecode() {
    size_t stride = 0, height = 0;
    LibjpegDecode(
        [&](size_t Width, size_t Height) {
            stride = (Width * 3 + 3) & ~size_t(3);
            height = Height;
            if (gReferencePixels.size() != stride * height) gReferencePixels.assign(stride * height, 0);
        },
        [&](size_t Line) { return gReferencePixels.data() + (height - 1 - Line) * stride; });
    KeepAlive(gReferencePixels.data());
}

// The same, into a buffer made for this decode, as a program loading a file
// into a new image has to: our reader decodes into a bitmap of its own so
// that a failed load leaves the image as it was, and that bitmap's pages are
// new to the process each time. The two references differ by what fresh
// pages cost (the kernel clears each before the first write).
void ReferenceDecodeFresh() {
    TBitmap fresh;
    LibjpegDecode([&](size_t Width, size_t Height) { fresh.Allocate(pf24bit, int(Width), int(Height)); },
                  [&](size_t Line) { return static_cast<JSAMPROW>(fresh.ScanLine(int(Line))); });
    KeepAlive(fresh.RowBlock());
}

void OurEncode() {
    TImageIO io;
    io.SetAttachedBitmap(&gPage);
    Configure(io);
    TMemoryStream s;
    io.SaveJpegStream(s);
    KeepAlive(s.Memory());
}

void ReferenceEncode() {
    unsigned long outSize = 0;
    unsigned char* out = LibjpegEncode(gPage, kDpi, kQuality, outSize);
    KeepAlive(out);
    std::free(out);
}

} // namespace

// Each run is short, so more of them steady the medians on a shared machine.
PAGORA_COMPARISON("jpeg-decode", PrepareJpeg, OurDecode, ReferenceDecode, 15);
PAGORA_COMPARISON("jpeg-decode-fresh", PrepareJpeg, OurDecode, ReferenceDecodeFresh, 15);
PAGORA_COMPARISON("jpeg-encode", PrepareJpeg, OurEncode, ReferenceEncode, 15);
