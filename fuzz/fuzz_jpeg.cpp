// Arbitrary bytes as a JPEG stream handed to LoadJpegStream, framed by the
// stream header or bare, as the preview dialog and a caller's stream would.
#include "FuzzChecks.h"
#include "io/ImageIO.h"
#include "platform/Exceptions.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace {

// Large images are legal and decode correctly, only slowly: the run would
// time the decoder's pixel throughput instead of exploring its input. The
// size is taken from the library itself, so no input can slip past.
constexpr unsigned long kMaxPixels = 1ul << 20;

struct TJumpError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void JumpOut(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TJumpError*>(cinfo->err)->jump, 1); }
void Quiet(j_common_ptr, int) {}

bool TooLarge(const uint8_t* data, size_t size) {
    if (size >= 12 && std::memcmp(data, "JFIF", 4) == 0) {
        data += 12;
        size -= 12;
    }
    if (size == 0) return false;
    TJumpError err;
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpOut;
    err.pub.emit_message = Quiet;
    jpeg_create_decompress(&cinfo);
    volatile bool large = false;
    if (!setjmp(err.jump)) {
        jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
        jpeg_read_header(&cinfo, TRUE);
        large = static_cast<unsigned long>(cinfo.image_width) * cinfo.image_height > kMaxPixels;
    }
    jpeg_destroy_decompress(&cinfo);
    return large;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (TooLarge(data, size)) return 0;
    TBitmap buffer;
    fuzzcheck::Prime(buffer);
    TImageIO io;
    io.SetAttachedBitmap(&buffer);
    TReadOnlyMemoryStream stream(data, int64_t(size));
    fuzzcheck::TAllocationWatch watch;
    try {
        io.LoadJpegStream(stream);
    } catch (const EInvalidGraphic&) {
        // The load's one failure; anything else escaping is a fault.
        fuzzcheck::CheckUnchanged("JPEG load", buffer);
    }
    // The library's own buffers may take up to its 64 MiB of room.
    watch.Check("JPEG load", size, int64_t(4) * kMaxPixels, 4, (16 << 20) + (64 << 20));
    return 0;
}
