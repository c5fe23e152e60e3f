// Arbitrary bytes as a packed DIB handed to DibToBuffer, as a clipboard block
// from another program would be.
//
// Images may be up to 1 GiB, and rows the block does not hold are filled: a
// header of a few bytes can ask for seconds of filling memory, which teaches
// the fuzzer nothing. Images of over a million pixels are passed over here;
// the size limit itself is covered by the unit tests.
#include "FuzzChecks.h"
#include "image/BufferOps.h"
#include "platform/GlobalMemory.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kMaxPixels = uint64_t(1) << 20;

int32_t Get32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// False when the header says the image is larger than kMaxPixels.
bool SmallEnough(const uint8_t* data, size_t size) {
    if (size < 12) return true;
    const uint64_t width = uint64_t(std::llabs(Get32(data + 4)));
    const uint64_t height = uint64_t(std::llabs(Get32(data + 8)));
    return width * height <= kMaxPixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!SmallEnough(data, size)) return 0;
    HGLOBAL block = GlobalAlloc(GHND, size);
    if (!block) return 0;
    if (size) std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    TBitmap buffer;
    fuzzcheck::Prime(buffer);
    int bits;
    {
        fuzzcheck::TAllocationWatch watch;
        bits = DibToBuffer(block, buffer);
        watch.Check("DIB read", size, int64_t(4) * kMaxPixels, 4, 16 << 20);
    }
    // A DIB that is not read leaves the buffer alone.
    if (bits == 0) fuzzcheck::CheckUnchanged("DIB read", buffer);
    GlobalFree(block);
    return 0;
}
