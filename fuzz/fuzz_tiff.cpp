// Arbitrary bytes as a TIFF stream handed to the reader with the LZW decoder
// installed, as a file from elsewhere would be; the first byte picks the image.
//
// Images the reader may make are allowed up to 1 GiB, and it fills every row
// the file does not give: a few bytes can ask for seconds of filling memory,
// which teaches the fuzzer nothing. Such inputs are passed over here.
//
// An image read is then written with each compression the writer makes for
// it (the fax codings for bilevel images) and read back: the pixels must be
// the same.
#include "FuzzChecks.h"
#include "formats/TIFFilt.h"
#include "io/LzwCoders.h"
#include "platform/Exceptions.h"

#include <cstring>

namespace {

constexpr uint64_t kMaxPixels = uint64_t(1) << 24;

uint32_t Get(const uint8_t* p, int n, bool little) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(p[little ? i : n - 1 - i]) << (8 * i);
    return v;
}

// False when the chosen image says it is larger than kMaxPixels.
bool SmallEnough(const uint8_t* data, size_t size, int index) {
    if (size < 8 || (data[0] != 'I' && data[0] != 'M')) return true;
    const bool little = data[0] == 'I';
    uint64_t offset = Get(data + 4, 4, little);
    for (int i = 0; i < 64 && offset && offset + 2 <= size; ++i) {
        const uint32_t count = Get(data + offset, 2, little);
        if (i == index) {
            // As the reader does: the first entry of a tag counts, later
            // ones are ignored.
            uint64_t width = 0, height = 0;
            bool haveWidth = false, haveHeight = false;
            for (uint32_t e = 0; e < count && offset + 2 + 12 * (e + 1) <= size; ++e) {
                const uint8_t* entry = data + offset + 2 + 12 * e;
                const uint32_t tag = Get(entry, 2, little), type = Get(entry + 2, 2, little);
                const uint32_t entryCount = Get(entry + 4, 4, little);
                // Bytes, shorts and longs give their first value; the reader
                // takes any other type, or no value at all, as 0.
                uint32_t value = 0;
                if (entryCount > 0) {
                    if (type == 1) value = entry[8];
                    else if (type == 3) value = Get(entry + 8, 2, little);
                    else if (type == 4) value = Get(entry + 8, 4, little);
                }
                if (tag == 256 && !haveWidth) {
                    width = value;
                    haveWidth = true;
                }
                if (tag == 257 && !haveHeight) {
                    height = value;
                    haveHeight = true;
                }
            }
            return width * height <= kMaxPixels;
        }
        if (offset + 2 + 12 * uint64_t(count) + 4 > size) return true;
        offset = Get(data + offset + 2 + 12 * count, 4, little);
    }
    return true;
}

void CheckRoundTrips(TBitmap& image) {
    if (image.Empty()) return;
    const bool bilevel = image.PixelFormat() == pf1bit;
    const uint8_t codings[] = {tcLZW, tcPackBits, tcG3Fax1D, tcG3Fax2D, tcG4Fax};
    const size_t rowBytes = bilevel ? size_t(image.Width() + 7) / 8 : size_t(image.Width()) * 3;
    const uint8_t last = bilevel ? uint8_t(0xFF00 >> (((image.Width() - 1) & 7) + 1)) : 0xFF;
    for (const uint8_t coding : codings) {
        if (!bilevel && coding != tcLZW && coding != tcPackBits) continue;
        TIOParamsVals params;
        InstallLzwCoders(params);
        params.BitsPerSample = bilevel ? 1 : 8;
        params.SamplesPerPixel = bilevel ? 1 : 3;
        params.TiffCompression = coding;
        // Two-dimensional Group 3 cycles 2 or 4 rows by the resolution.
        params.DpiY = image.Width() & 1 ? 300 : 100;
        TMemoryStream file;
        TProgressRec progress;
        WriteTiffStream(file, image, params, progress);
        file.Seek(0, soBeginning);
        TBitmap back;
        ReadTiffStream(back, file, params, progress);
        if (back.Width() != image.Width() || back.Height() != image.Height() ||
            back.PixelFormat() != image.PixelFormat() || params.TiffCompression != coding)
            __builtin_trap();
        for (int y = 0; y < image.Height(); ++y) {
            const uint8_t* a = image.ScanLine(y);
            const uint8_t* b = back.ScanLine(y);
            if (std::memcmp(a, b, rowBytes - 1) != 0 || ((a[rowBytes - 1] ^ b[rowBytes - 1]) & last) != 0)
                __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int index = data[0] % 3;
    if (!SmallEnough(data + 1, size - 1, index)) return 0;
    TIOParamsVals params;
    InstallLzwCoders(params);
    params.TiffImageIndex = index;
    TReadOnlyMemoryStream stream(data + 1, int64_t(size - 1));
    TBitmap bitmap;
    fuzzcheck::Prime(bitmap);
    TProgressRec progress;
    fuzzcheck::TAllocationWatch watch;
    bool read = false;
    try {
        ReadTiffStream(bitmap, stream, params, progress);
        read = true;
    } catch (const EInvalidGraphic&) {
        fuzzcheck::CheckUnchanged("TIFF read", bitmap);
    }
    // Every row of a bitmap the target lets through takes at most four bytes
    // a pixel, its padding included.
    watch.Check("TIFF read", size, int64_t(4) * kMaxPixels, 4, 16 << 20, int64_t(4) * kMaxPixels);
    if (read) CheckRoundTrips(bitmap);
    return 0;
}
