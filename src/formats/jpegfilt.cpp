#include "jpegfilt.h"

#include "image/BufferOps.h"
#include "platform/Exceptions.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// Stream traffic goes in blocks of this size both ways.
constexpr size_t kBlockSize = 4096;

// Encoders write a dozen scans or so; a file with this many only makes the
// decoder pass over the whole coefficient buffer again and again.
constexpr int kMaxScans = 1000;

// Working memory a load may take beside the bitmap.
constexpr size_t kLibraryRoom = size_t(64) << 20;

// The library reports errors by calling error_exit, which must not return.
// Ours jumps back to the Guarded call that entered the library, so no C++
// exception ever unwinds through the library's C frames; the caller throws
// once it is back in its own code. A stream exception met inside one of our
// callbacks is kept here and raised again the same way.
struct TJpegErrorMgr {
    jpeg_error_mgr pub; // first, so the library's pointer is also ours
    std::jmp_buf jump;
    std::exception_ptr streamFailure;
};

TJpegErrorMgr& Errors(j_common_ptr cinfo) { return *reinterpret_cast<TJpegErrorMgr*>(cinfo->err); }

void ErrorExit(j_common_ptr cinfo) { std::longjmp(Errors(cinfo).jump, 1); }
// Warnings (a truncated file among them) and trace messages are not shown.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = '\0'; }
void ResetErrorMgr(j_common_ptr cinfo) {
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

void SetUpErrors(TJpegErrorMgr& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    err.pub.format_message = FormatMessage;
    err.pub.reset_error_mgr = ResetErrorMgr;
}

// Runs Call, which enters the library; false when the library failed.
// Nothing with a destructor may live in Call's own frame: a failure leaves
// it by longjmp.
template <typename F> bool Guarded(TJpegErrorMgr& err, const F& Call) {
    if (setjmp(err.jump)) return false;
    Call();
    return true;
}

std::string ErrorText(int code) { return "Unrecognized JPeg - JPEG error #" + std::to_string(code); }

[[noreturn]] void RaiseJpegError(const TJpegErrorMgr& err) {
    if (err.streamFailure) std::rethrow_exception(err.streamFailure);
    // The library's own working memory ran out: that is no fault of the data.
    if (err.pub.msg_code == JERR_OUT_OF_MEMORY) throw EOutOfResources("Out of system resources");
    throw EInvalidGraphic(ErrorText(err.pub.msg_code));
}

// ---- data source

struct TStreamSource {
    jpeg_source_mgr pub; // first, as for the error manager
    TStream* stream;
    bool startOfFile;
    JOCTET buffer[kBlockSize];
};

TStreamSource& Source(j_decompress_ptr cinfo) { return *reinterpret_cast<TStreamSource*>(cinfo->src); }

void InitSource(j_decompress_ptr cinfo) { Source(cinfo).startOfFile = true; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    TStreamSource& src = Source(cinfo);
    int64_t n = -1;
    try {
        n = src.stream->Read(src.buffer, int64_t(kBlockSize));
    } catch (...) {
        Errors(j_common_ptr(cinfo)).streamFailure = std::current_exception();
    }
    if (n < 0 || n > int64_t(kBlockSize)) ERREXIT(cinfo, JERR_FILE_READ);
    if (n == 0) {
        if (src.startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A cut file: an end-of-image marker lets the library finish the
        // image with what it has.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src.buffer[0] = 0xFF;
        src.buffer[1] = JPEG_EOI;
        n = 2;
    }
    src.pub.next_input_byte = src.buffer;
    src.pub.bytes_in_buffer = size_t(n);
    src.startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& src = *cinfo->src;
    while (count > long(src.bytes_in_buffer)) {
        count -= long(src.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    src.next_input_byte += count;
    src.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

void SetUpSource(TStreamSource& src, TStream& Stream) {
    src.stream = &Stream;
    src.pub.init_source = InitSource;
    src.pub.fill_input_buffer = FillInputBuffer;
    src.pub.skip_input_data = SkipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = TermSource;
}

void LimitScans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        ERREXIT1(cinfo, JERR_BAD_SCAN_SCRIPT, kMaxScans);
}

// ---- data destination

struct TStreamDestination {
    jpeg_destination_mgr pub; // first, as for the error manager
    TStream* stream;
    JOCTET* buffer;
};

TStreamDestination& Destination(j_compress_ptr cinfo) { return *reinterpret_cast<TStreamDestination*>(cinfo->dest); }

void WriteBlock(j_compress_ptr cinfo, size_t count) {
    TStreamDestination& dest = Destination(cinfo);
    bool written = false;
    try {
        // The stream's own error says what went wrong (a full disk, say).
        dest.stream->WriteBuffer(dest.buffer, int64_t(count));
        written = true;
    } catch (...) {
        Errors(j_common_ptr(cinfo)).streamFailure = std::current_exception();
    }
    if (!written) ERREXIT(cinfo, JERR_FILE_WRITE);
}

void InitDestination(j_compress_ptr cinfo) {
    TStreamDestination& dest = Destination(cinfo);
    dest.buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_IMAGE, kBlockSize));
    dest.pub.next_output_byte = dest.buffer;
    dest.pub.free_in_buffer = kBlockSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    // The library calls this with the whole buffer full, whatever
    // next_output_byte says.
    WriteBlock(cinfo, kBlockSize);
    TStreamDestination& dest = Destination(cinfo);
    dest.pub.next_output_byte = dest.buffer;
    dest.pub.free_in_buffer = kBlockSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    const size_t used = kBlockSize - Destination(cinfo).pub.free_in_buffer;
    if (used > 0) WriteBlock(cinfo, used);
}

// Destroys the library object on every way out, a throw from a progress
// handler included.
struct TJpegObject {
    j_common_ptr cinfo;
    ~TJpegObject() { jpeg_destroy(cinfo); }
};

bool IsDctMethod(uint8_t value) { return value <= 2; }

} // namespace

void WriteJpegStream(TStream& Stream, const TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    // The library takes 24-bit rows as they lie in the buffer; anything else
    // goes through a 24-bit copy.
    TBitmap copy;
    const TBitmap* source = &Bitmap;
    if (Bitmap.PixelFormat() == pf1bit) {
        ExpandTo24Bit(Bitmap, copy);
        source = &copy;
    } else if (Bitmap.PixelFormat() != pf24bit) {
        copy.Allocate(pf24bit, Bitmap.Width(), Bitmap.Height());
        for (int y = 0; y < Bitmap.Height(); ++y) Bitmap.ReadPixels24(y, 0, Bitmap.Width(), copy.ScanLine(y));
        source = &copy;
    }
    const int width = source->Width();
    const int height = source->Height();
    // The format's sizes stop here; the library would only say "error #41".
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) throw EInvalidGraphic("image too large for JPEG");
    const bool gray = Params.JpegColorSpace == 1;
    std::vector<JSAMPLE> grayRow(gray ? size_t(width) : 0);

    TJpegErrorMgr err;
    SetUpErrors(err);
    jpeg_compress_struct cinfo{};
    cinfo.err = &err.pub;
    TStreamDestination dest{};
    dest.stream = &Stream;
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    // jpeg_destroy is harmless on an object whose creation failed.
    TJpegObject object{j_common_ptr(&cinfo)};

    const bool started = Guarded(err, [&] {
        jpeg_create_compress(&cinfo);
        cinfo.dest = &dest.pub;
        cinfo.image_width = JDIMENSION(width);
        cinfo.image_height = JDIMENSION(height);
        cinfo.input_components = gray ? 1 : 3;
        cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo);
        cinfo.density_unit = 1;
        cinfo.X_density = UINT16(Params.DpiX & 0xFFFF);
        cinfo.Y_density = UINT16(Params.DpiY & 0xFFFF);
        if (IsDctMethod(Params.JpegDCTMethod)) cinfo.dct_method = J_DCT_METHOD(Params.JpegDCTMethod);
        cinfo.optimize_coding = Params.JpegOptimalHuffman ? TRUE : FALSE;
        // The library weights neighbours by this factor unchecked; beyond
        // 0..100 its arithmetic overflows.
        cinfo.smoothing_factor = Params.JpegSmoothing < 0 ? 0 : Params.JpegSmoothing > 100 ? 100 : Params.JpegSmoothing;
        jpeg_set_quality(&cinfo, Params.JpegQuality, TRUE);
        if (Params.JpegProgressive) jpeg_simple_progression(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
    });
    if (!started) RaiseJpegError(err);

    Progress.per = 100.0 / height;
    Progress.val = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* bgr = source->ScanLine(y);
        JSAMPROW row;
        if (gray) {
            for (int x = 0; x < width; ++x, bgr += 3)
                grayRow[size_t(x)] = JSAMPLE(Luminance100(bgr[2], bgr[1], bgr[0]) / 100);
            row = grayRow.data();
        } else {
            // The library only reads input rows.
            row = const_cast<JSAMPROW>(bgr);
        }
        JDIMENSION written = 0;
        if (!Guarded(err, [&] { written = jpeg_write_scanlines(&cinfo, &row, 1); })) RaiseJpegError(err);
        Progress.val += int32_t(written);
        Progress.Report(Progress.val);
    }
    if (!Guarded(err, [&] { jpeg_finish_compress(&cinfo); })) RaiseJpegError(err);
}

namespace {

// The header's colour space, resolution and mode go into the record; the
// output is set to our rows and the record's DCT method.
void TakeHeader(jpeg_decompress_struct& cinfo, TIOParamsVals& Params) {
    if (cinfo.out_color_space == JCS_GRAYSCALE)
        Params.JpegColorSpace = 1;
    else if (cinfo.out_color_space == JCS_RGB)
        Params.JpegColorSpace = 0;
    // Gray files come out as three equal channels; the library refuses
    // colour spaces it cannot turn into RGB.
    cinfo.out_color_space = JCS_EXT_BGR;
    if (IsDctMethod(Params.JpegDCTMethod)) cinfo.dct_method = J_DCT_METHOD(Params.JpegDCTMethod);

    switch (cinfo.density_unit) {
    case 0: // aspect ratio only
    case 1: // dots per inch
        Params.DpiX = cinfo.X_density;
        Params.DpiY = cinfo.Y_density;
        break;
    case 2: // dots per centimetre; d * 254 / 100 truncates exactly as d * 2.54 would
        Params.DpiX = int32_t(cinfo.X_density) * 254 / 100;
        Params.DpiY = int32_t(cinfo.Y_density) * 254 / 100;
        break;
    default: break;
    }
    Params.BitsPerSample = 8;
    Params.SamplesPerPixel = 3;
    Params.FreePalette();
    Params.JpegProgressive = cinfo.progressive_mode != FALSE;
}

// Checked before the library allocates its own buffers for the image.
void LimitMemory(jpeg_decompress_struct& cinfo) {
    const size_t bitmapBytes = BitmapBytes(int(cinfo.image_width), int(cinfo.image_height), 24);
    if (bitmapBytes > kMaxImageBytes) throw EInvalidGraphic(ErrorText(JERR_IMAGE_TOO_BIG));
    // The library's own buffers (for a progressive file, the coefficients of
    // the whole image) come on top of the bitmap: the two together stay
    // within the image limit and the working room. Beyond it the library
    // fails, having no disk to spill to.
    cinfo.mem->max_memory_to_use = long(kMaxImageBytes + kLibraryRoom - bitmapBytes);
}

// Our rows lie bottom-up, so the library gets one row per call.
void ReadRows(jpeg_decompress_struct& cinfo, TJpegErrorMgr& err, TBitmap& Bitmap, TProgressRec& Progress) {
    const int width = int(cinfo.output_width), height = int(cinfo.output_height);
    Progress.per = 100.0 / height;
    Progress.val = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = int(cinfo.output_scanline);
        JSAMPROW row = Bitmap.ScanLine(y);
        JDIMENSION read = 0;
        // Our source never suspends, so every call gives a row; a failure
        // leaves the rows not yet read white rather than undefined.
        const bool ok = Guarded(err, [&] { read = jpeg_read_scanlines(&cinfo, &row, 1); });
        if (!ok || read == 0) {
            for (int rest = y; rest < height; ++rest) std::memset(Bitmap.ScanLine(rest), 0xFF, size_t(width) * 3);
            if (ok) throw EInvalidGraphic(ErrorText(JERR_INPUT_EOF));
            RaiseJpegError(err);
        }
        Progress.val += int32_t(read);
        Progress.Report(Progress.val);
    }
}

void DecodeJpeg(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    TJpegErrorMgr err;
    SetUpErrors(err);
    jpeg_decompress_struct cinfo{};
    cinfo.err = &err.pub;
    TStreamSource src{};
    SetUpSource(src, Stream);
    jpeg_progress_mgr scanLimit{};
    scanLimit.progress_monitor = LimitScans;
    TJpegObject object{j_common_ptr(&cinfo)};

    const bool haveHeader = Guarded(err, [&] {
        jpeg_create_decompress(&cinfo);
        cinfo.src = &src.pub;
        cinfo.progress = &scanLimit;
        jpeg_read_header(&cinfo, TRUE);
    });
    if (!haveHeader) RaiseJpegError(err);
    TakeHeader(cinfo, Params);
    LimitMemory(cinfo);

    if (!Guarded(err, [&] { jpeg_start_decompress(&cinfo); })) RaiseJpegError(err);
    const int width = int(cinfo.output_width);
    const int height = int(cinfo.output_height);
    Params.ImageWidth = width;
    Params.ImageHeight = height;
    Bitmap.Allocate(pf24bit, width, height);
    ReadRows(cinfo, err, Bitmap, Progress);
    if (!Guarded(err, [&] { jpeg_finish_decompress(&cinfo); })) RaiseJpegError(err);
}

} // namespace

// Decoded into a bitmap of its own, which replaces the caller's only once the
// whole load succeeded: a failed load leaves the image as it was.
void ReadJpegStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    TBitmap decoded;
    DecodeJpeg(Stream, decoded, Params, Progress);
    Bitmap.Exchange(decoded);
    Bitmap.Modified();
}
