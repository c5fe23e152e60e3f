// GIF LZW data from anywhere: the first five bytes give the image size and
// the mode, the rest is the data. In decode mode the bytes are image data as
// a file would hold it; in round-trip mode they are pixels, which must come
// back unchanged through the encoder and the decoder.
#include "formats/GifLZW.h"
#include "platform/Exceptions.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int w = 1 + ((data[0] | (data[1] << 8)) & 255);
    const int h = 1 + ((data[2] | (data[3] << 8)) & 255);
    const bool interlaced = data[4] & 1;
    const bool roundTrip = data[4] & 2;
    data += 5;
    size -= 5;

    if (!roundTrip) {
        std::vector<uint8_t> pixels(size_t(w) * size_t(h), 0xAA);
        TReadOnlyMemoryStream s(data, int64_t(size));
        try {
            GifLzwDecode(s, h, w, interlaced, pixels.data());
        } catch (const EInvalidGraphic&) {
        }
        return 0;
    }

    const int bits = 1 + (size ? data[0] & 7 : 0);
    const size_t n = std::min(size, size_t(w) * size_t(h));
    std::vector<uint8_t> pixels(size_t(w) * size_t(h), 0);
    for (size_t i = 0; i < n; ++i) pixels[i] = uint8_t(data[i] & ((1 << bits) - 1));
    TMemoryStream encoded;
    GifLzwEncode(encoded, h, w, interlaced, pixels.data(), bits);
    std::vector<uint8_t> decoded(pixels.size(), 0xAA);
    encoded.SetPosition(0);
    GifLzwDecode(encoded, h, w, interlaced, decoded.data());
    if (decoded != pixels || encoded.Position() != encoded.Size()) std::abort();
    return 0;
}
