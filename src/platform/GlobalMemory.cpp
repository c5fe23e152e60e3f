#include "GlobalMemory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// A block: a small header in front of the bytes, with a tag so that a stale
// or foreign handle is recognised instead of being freed.
constexpr uint32_t kLiveTag = 0x474D454Du;
constexpr uint32_t kDeadTag = 0x44454144u;

struct Block {
    uint32_t tag;
    uint32_t locks;
    size_t size;
    alignas(std::max_align_t) unsigned char bytes[1];
};

Block* Live(HGLOBAL h) {
    auto* b = static_cast<Block*>(h);
    return b && b->tag == kLiveTag ? b : nullptr;
}

} // namespace

extern "C" {

HGLOBAL GlobalAlloc(unsigned int, size_t dwBytes) {
    if (dwBytes > SIZE_MAX - sizeof(Block)) return nullptr;
    auto* b = static_cast<Block*>(std::calloc(1, sizeof(Block) + dwBytes));
    if (!b) return nullptr;
    b->tag = kLiveTag;
    b->size = dwBytes;
    return b;
}

void* GlobalLock(HGLOBAL hMem) {
    Block* b = Live(hMem);
    if (!b) return nullptr;
    ++b->locks;
    return b->bytes;
}

int GlobalUnlock(HGLOBAL hMem) {
    Block* b = Live(hMem);
    if (!b || b->locks == 0) return 0;
    return --b->locks != 0;
}

size_t GlobalSize(HGLOBAL hMem) {
    Block* b = Live(hMem);
    return b ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    Block* b = Live(hMem);
    if (!b) return hMem;
    b->tag = kDeadTag;
    std::free(b);
    return nullptr;
}

} // extern "C"
