// Arbitrary bytes as a PCX image, read as the IO component reads a bare one,
// once by each width of run-length decoder the processor has: all of them
// must give the same image and leave the stream at the same place.
#include "formats/PCXFilter.h"
#include "platform/Exceptions.h"

#include <cstring>
#include <vector>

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

struct Outcome {
    bool Read = false;
    int Width = 0, Height = 0;
    TPixelFormat Format = pfDevice;
    std::vector<uint8_t> Rows;
    std::vector<uint32_t> Palette;
    int64_t Position = 0;

    bool operator==(const Outcome&) const = default;
};

Outcome ReadAt(int coding, const uint8_t* data, size_t size) {
    SetPcxCodingWidth(coding);
    TReadOnlyMemoryStream stream(data, int64_t(size));
    TBitmap buffer;
    TIOParamsVals params;
    TProgressRec progress;
    progress.fOnProgress = [](TObject*, int32_t per) {
        if (per < 0 || per > 100) __builtin_trap();
    };
    Outcome o;
    try {
        ReadPcxStream(stream, buffer, params, int32_t(size), progress);
        o.Read = true;
    } catch (const EInvalidGraphic&) {
    }
    o.Position = stream.Position();
    if (!o.Read) return o;
    o.Width = buffer.Width();
    o.Height = buffer.Height();
    o.Format = buffer.PixelFormat();
    o.Palette = buffer.Palette();
    const size_t row = (size_t(buffer.Width()) * size_t(buffer.StorageBits()) + 7) / 8;
    for (int y = 0; y < buffer.Height(); ++y) o.Rows.insert(o.Rows.end(), buffer.ScanLine(y), buffer.ScanLine(y) + row);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (Huge(data, size)) return 0;
    const Outcome plain = ReadAt(16, data, size);
    for (int coding : {32, 64})
        if (SetPcxCodingWidth(coding) == coding && !(ReadAt(coding, data, size) == plain)) __builtin_trap();
    return 0;
}
