// Arbitrary bytes as a TIFF stream handed to the reader with the LZW decoder
// installed, as a file from elsewhere would be; the first byte picks the image.
#include "formats/TIFFilt.h"
#include "io/LzwCoders.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    TIOParamsVals params;
    InstallLzwCoders(params);
    params.TiffImageIndex = data[0] % 3;
    TReadOnlyMemoryStream stream(data + 1, int64_t(size - 1));
    TBitmap bitmap;
    TProgressRec progress;
    try {
        ReadTiffStream(bitmap, stream, params, progress);
    } catch (const EInvalidGraphic&) {
    }
    return 0;
}
