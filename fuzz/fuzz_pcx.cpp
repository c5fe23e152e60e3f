// Arbitrary bytes as a PCX image, read as the IO component reads a bare one.
#include "formats/PCXFilter.h"
#include "platform/Exceptions.h"

namespace {

// Images the header makes large are read correctly but slowly (every pixel
// gets defined, up to the reader's 1 GiB ceiling); the fuzzer spends its time
// better on the many small ones.
bool Huge(const uint8_t* bytes, size_t size) {
    if (size < 128) return false; // the reader rejects a cut header
    const uint8_t* data = bytes;
    auto u16 = [data](size_t at) { return int64_t(data[at]) | (int64_t(data[at + 1]) << 8); };
    return (u16(8) - u16(4) + 1) * (u16(10) - u16(6) + 1) > (int64_t(1) << 18);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (Huge(data, size)) return 0;
    TReadOnlyMemoryStream stream(data, int64_t(size));
    TBitmap buffer;
    TIOParamsVals params;
    TProgressRec progress;
    progress.fOnProgress = [](TObject*, int32_t per) {
        if (per < 0 || per > 100) __builtin_trap();
    };
    try {
        ReadPcxStream(stream, buffer, params, int32_t(size), progress);
    } catch (const EInvalidGraphic&) {
    }
    return 0;
}
