// Arbitrary bytes as a GIF stream, read the way a load reads it; the last
// byte chooses which image is wanted.
#include "FuzzChecks.h"
#include "formats/GIFFilter.h"
#include "io/LzwCoders.h"
#include "platform/Exceptions.h"

// Images of many megapixels from a few bytes are legal, but each costs a
// second or more to fill; the fuzzer learns nothing new from them.
bool HasHugeImage(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 9 < size; ++i)
        if (data[i] == 0x2C) {
            const size_t w = data[i + 5] | (data[i + 6] << 8), h = data[i + 7] | (data[i + 8] << 8);
            if (w * h > (size_t(1) << 20)) return true;
        }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (HasHugeImage(data, size)) return 0;
    TIOParamsVals params;
    InstallLzwCoders(params);
    params.GifImageIndex = size ? data[size - 1] % 4 : 0;
    TProgressRec progress;
    TBitmap image;
    fuzzcheck::Prime(image);
    TReadOnlyMemoryStream s(data, int64_t(size));
    int32_t count = 0;
    fuzzcheck::TAllocationWatch watch;
    try {
        ReadGifStream(s, image, count, params, progress);
    } catch (const EInvalidGraphic&) {
        fuzzcheck::CheckUnchanged("GIF read", image);
    }
    // The indexes of the whole image (a byte a pixel) come on top of the rows.
    watch.Check("GIF read", size, 4 << 20, 4, (16 << 20) + (1 << 20));
    return 0;
}
