// Arbitrary bytes as a BMP stream, read as the IO component reads one.
#include "FuzzChecks.h"
#include "formats/BMPFilt.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

int64_t Le(const uint8_t* p, int n) {
    int64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Images the header makes large are read correctly but slowly (every pixel
// gets defined, up to the reader's 1 GiB ceiling); the fuzzer spends its time
// better on the many small ones.
bool Huge(const uint8_t* bytes, size_t size) {
    // The reader takes missing header bytes as zero; so does this look.
    uint8_t data[26] = {};
    std::memcpy(data, bytes, std::min<size_t>(size, sizeof data));
    const bool core = Le(data + 14, 4) == 12;
    const int64_t w = core ? Le(data + 18, 2) : int64_t(int32_t(Le(data + 18, 4)));
    const int64_t h = core ? Le(data + 20, 2) : int64_t(int32_t(Le(data + 22, 4)));
    return std::llabs(w) * std::llabs(h) > (int64_t(1) << 18);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (Huge(data, size)) return 0;
    TReadOnlyMemoryStream stream(data, int64_t(size));
    TBitmap buffer;
    fuzzcheck::Prime(buffer);
    TIOParamsVals params;
    TProgressRec progress;
    // A handler, so the progress arithmetic runs too.
    progress.fOnProgress = [](TObject*, int32_t per) {
        if (per < 0 || per > 100) __builtin_trap();
    };
    fuzzcheck::TAllocationWatch watch;
    try {
        ReadBmpStream(stream, buffer, 0, progress, params);
    } catch (const EInvalidGraphic&) {
        fuzzcheck::CheckUnchanged("BMP read", buffer);
    }
    watch.Check("BMP read", size, 4 << 18, 4, 16 << 20);
    return 0;
}
