#include "PngDib.h"

#include "platform/Bitmap.h"
#include "platform/DibHeader.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The data as libpng reads it, the way Qt's PNG reader gives it its device:
// reading past the end is an error, except that a PNG which lacks the
// checksum of its last chunk gets the one IEND always has.
struct TSource {
    const uint8_t* Bytes = nullptr;
    size_t Size = 0;
    size_t Pos = 0;
    bool ReadingEnd = false; // set once the pixels are read
};

void ReadSource(png_structp Png, png_bytep Out, size_t Length) {
    auto* source = static_cast<TSource*>(png_get_io_ptr(Png));
    const size_t left = source->Size - source->Pos;
    if (source->ReadingEnd && left < 4 && Length == 4) {
        const uint8_t iendCrc[4] = {0xAE, 0x42, 0x60, 0x82};
        std::memcpy(Out, iendCrc, 4);
        source->Pos = source->Size;
        return;
    }
    if (left < Length) png_error(Png, "Read Error");
    std::memcpy(Out, source->Bytes + source->Pos, Length);
    source->Pos += Length;
}

[[noreturn]] void Fail(png_structp Png, png_const_charp) { png_longjmp(Png, 1); }
void Ignore(png_structp, png_const_charp) {}

// What a decoding holds, released however it ends: libpng leaves an error by
// longjmp, which passes no destructor, so nothing it could skip is kept in
// the frames it leaves.
struct TPngRead {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    png_infop EndInfo = nullptr;
    TSource Source;
    HGLOBAL Dib = nullptr;
    uint8_t* Bytes = nullptr;
    std::vector<png_bytep> Rows;
    std::vector<uint8_t> Line;

    TPngRead() = default;
    TPngRead(const TPngRead&) = delete;
    TPngRead& operator=(const TPngRead&) = delete;
    ~TPngRead() {
        if (Png) png_destroy_read_struct(&Png, Info ? &Info : nullptr, EndInfo ? &EndInfo : nullptr);
        if (Bytes) GlobalUnlock(Dib);
        if (Dib) GlobalFree(Dib);
    }
    HGLOBAL Release() {
        GlobalUnlock(Dib);
        Bytes = nullptr;
        HGLOBAL dib = Dib;
        Dib = nullptr;
        return dib;
    }
};

enum TOutcome { kNotTaken, kRefused, kMade };

TOutcome Decode(TPngRead& r) {
    // Whether an error is the general way's to judge (in the header) or
    // the data's refusal (after it).
    volatile bool taken = false;
    if (setjmp(png_jmpbuf(r.Png))) return taken ? kRefused : kNotTaken;
    png_set_read_fn(r.Png, &r.Source, ReadSource);
    png_read_info(r.Png, r.Info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(r.Png, r.Info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    // Qt makes an image with alpha of RGB with a transparent colour; and the
    // passes of an interlaced RGBA image would need a whole image of rows.
    const bool rgb = colorType == PNG_COLOR_TYPE_RGB && !png_get_valid(r.Png, r.Info, PNG_INFO_tRNS);
    const bool rgba = colorType == PNG_COLOR_TYPE_RGB_ALPHA && interlace == PNG_INTERLACE_NONE;
    if (depth != 8 || !(rgb || rgba) || w == 0 || h == 0) return kNotTaken;
    taken = true;
    // The general way's limit, on the image Qt would hold.
    if (size_t(RowBytes(w, 32)) * size_t(h) > kMaxImageBytes) return kRefused;

    const size_t row = size_t(RowBytes(w, 24));
    r.Dib = GlobalAlloc(GMEM_MOVEABLE, 40 + row * h); // zero-filled, padding included
    if (!r.Dib) return kRefused;
    r.Bytes = static_cast<uint8_t*>(GlobalLock(r.Dib));
    WriteDibHeader(r.Bytes, int32_t(w), int32_t(h), 24);
    uint8_t* pixels = r.Bytes + 40;

    png_set_bgr(r.Png);
    png_set_interlace_handling(r.Png);
    png_read_update_info(r.Png, r.Info);
    const size_t samples = size_t(w) * (rgb ? 3 : 4);
    if (png_get_rowbytes(r.Png, r.Info) != samples) return kRefused;
    if (rgb) {
        // Rows straight into the DIB, the top one last in memory.
        r.Rows.resize(h);
        for (png_uint_32 y = 0; y < h; ++y) r.Rows[y] = pixels + size_t(h - 1 - y) * row;
        png_read_image(r.Png, r.Rows.data());
    } else {
        r.Line.resize(samples);
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(r.Png, r.Line.data(), nullptr);
            const uint8_t* src = r.Line.data();
            uint8_t* dst = pixels + size_t(h - 1 - y) * row;
            for (png_uint_32 x = 0; x < w; ++x, src += 4, dst += 3) {
                const unsigned a = src[3], white = 255 * (255 - a);
                dst[0] = uint8_t((src[0] * a + white + 127) / 255);
                dst[1] = uint8_t((src[1] * a + white + 127) / 255);
                dst[2] = uint8_t((src[2] * a + white + 127) / 255);
            }
        }
    }
    r.Source.ReadingEnd = true;
    png_read_end(r.Png, r.EndInfo);
    return kMade;
}

} // namespace

bool DibOfPng(const QByteArray& Data, HGLOBAL& Dib) {
    Dib = nullptr;
    const auto* bytes = reinterpret_cast<const uint8_t*>(Data.constData());
    const size_t size = size_t(Data.size());
    if (size < sizeof kSignature || std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return false;
    TPngRead r;
    r.Source.Bytes = bytes;
    r.Source.Size = size;
    r.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Ignore);
    if (!r.Png) return false;
    r.Info = png_create_info_struct(r.Png);
    r.EndInfo = png_create_info_struct(r.Png);
    if (!r.Info || !r.EndInfo) return false;
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_MAXIMUM_INFLATE_WINDOW)
    // As Qt's reader: images made with a too-small window still read.
    png_set_option(r.Png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
#endif
    switch (Decode(r)) {
    case kNotTaken: return false;
    case kRefused: return true;
    case kMade: Dib = r.Release(); return true;
    }
    return false;
}
