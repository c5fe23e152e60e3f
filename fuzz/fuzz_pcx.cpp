// Arbitrary bytes as a PCX image, read as the IO component reads a bare one,
// by the plain run-length decoder and by each vector width the processor has:
// all of them must give the same image and leave the stream at the same place.
// The same bytes as the pixels of an image, written by every coder: the files
// must be the same, and read back by the plain coder, give the pixels again.
#include "FuzzChecks.h"
#include "formats/PCXFilter.h"
#include "platform/Exceptions.h"

#include <algorithm>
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

// The pixels of each row, without the padding after them.
std::vector<uint8_t> Rows(const TBitmap& buffer) {
    std::vector<uint8_t> rows;
    const size_t row = (size_t(buffer.Width()) * size_t(buffer.StorageBits()) + 7) / 8;
    for (int y = 0; y < buffer.Height(); ++y) rows.insert(rows.end(), buffer.ScanLine(y), buffer.ScanLine(y) + row);
    return rows;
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

Outcome ReadAt(TPcxCoder coder, const uint8_t* data, size_t size) {
    TReadOnlyMemoryStream stream(data, int64_t(size));
    TBitmap buffer;
    fuzzcheck::Prime(buffer);
    TIOParamsVals params;
    TProgressRec progress;
    progress.fOnProgress = [](TObject*, int32_t per) {
        if (per < 0 || per > 100) __builtin_trap();
    };
    Outcome o;
    {
        fuzzcheck::TAllocationWatch watch;
        try {
            ReadPcxStream(stream, buffer, params, int32_t(size), progress, coder);
            o.Read = true;
        } catch (const EInvalidGraphic&) {
            fuzzcheck::CheckUnchanged("PCX read", buffer);
        }
        // Beside its lines the reader buffers up to 256 KiB of the data.
        watch.Check("PCX read", size, 4 << 18, 4, (16 << 20) + (1 << 18));
    }
    o.Position = stream.Position();
    if (!o.Read) return o;
    o.Width = buffer.Width();
    o.Height = buffer.Height();
    o.Format = buffer.PixelFormat();
    o.Palette = buffer.Palette();
    o.Rows = Rows(buffer);
    return o;
}

const TPcxCoder kVectorCoders[] = {TPcxCoder::Vector16, TPcxCoder::Vector32, TPcxCoder::Vector64};

// The bytes as a true-colour image (the first picks the width), or with the
// first byte odd, as a 1-bit one; written by every coder.
void WriteEveryWay(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const bool oneBit = data[0] & 1;
    const int w = 1 + data[1] % 200, rowBytes = oneBit ? (w + 7) / 8 : 3 * w;
    const int h = int(std::min<size_t>((size - 2) / size_t(rowBytes), 64));
    if (h == 0) return;
    TBitmap image;
    image.Allocate(oneBit ? pf1bit : pf24bit, w, h);
    for (int y = 0; y < h; ++y) std::memcpy(image.ScanLine(y), data + 2 + size_t(y) * size_t(rowBytes), size_t(rowBytes));
    auto write = [&](TPcxCoder coder) {
        TMemoryStream stream;
        TIOParamsVals params;
        params.BitsPerSample = oneBit ? 1 : 8;
        TProgressRec progress;
        WritePcxStream(stream, image, params, progress, coder);
        return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
    };
    const std::vector<uint8_t> plain = write(TPcxCoder::Plain);
    for (TPcxCoder coder : kVectorCoders)
        if (PcxCoderAvailable(coder) && write(coder) != plain) __builtin_trap();
    const Outcome back = ReadAt(TPcxCoder::Plain, plain.data(), plain.size());
    if (!back.Read || back.Width != w || back.Height != h) __builtin_trap();
    if (!oneBit && back.Rows != Rows(image)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteEveryWay(data, size);
    if (Huge(data, size)) return 0;
    const Outcome plain = ReadAt(TPcxCoder::Plain, data, size);
    for (TPcxCoder coder : kVectorCoders)
        if (PcxCoderAvailable(coder) && !(ReadAt(coder, data, size) == plain)) __builtin_trap();
    return 0;
}
