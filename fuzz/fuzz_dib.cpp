// Arbitrary bytes as a packed DIB handed to DibToBuffer, as a clipboard block
// from another program would be.
#include "image/BufferOps.h"
#include "platform/GlobalMemory.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HGLOBAL block = GlobalAlloc(GHND, size);
    if (!block) return 0;
    if (size) std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    TBitmap buffer;
    DibToBuffer(block, buffer);
    GlobalFree(block);
    return 0;
}
