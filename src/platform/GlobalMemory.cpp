#include "GlobalMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

// Handles are numbers from a table of live blocks, never addresses, and no
// number is given twice: a stale or foreign handle is recognised without
// touching freed memory, and never names a block allocated later at the same
// address.
struct Block {
    unsigned char* bytes;
    size_t size;
    unsigned locks;
    size_t mapped; // bytes of a block mapped on its own, 0 for the heap's
};

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, Block> blocks;
    uintptr_t next = 0;
};

Table& Blocks() {
    static Table* table = new Table; // outlives every other static's destructor
    return *table;
}

uintptr_t Key(HGLOBAL h) { return reinterpret_cast<uintptr_t>(h); }

// A block of many megabytes (a scanned page) is filled right after it is had.
// It is mapped on its own, on the kernel's large-page boundaries and a whole
// number of large pages long, so that where the kernel offers large pages
// every byte of it is filled with one fault per 2 MiB instead of one per
// 4 KiB. Fresh mappings are zero-filled as the block must be.
constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kMappedFrom = 2 * kLargePage;

unsigned char* MapLarge(size_t bytes, size_t& mapped) {
    if (bytes > SIZE_MAX - 2 * kLargePage) return nullptr;
    mapped = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    const size_t span = mapped + kLargePage;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
    // The parts before and after the aligned run go back at once.
    if (aligned > start) munmap(p, aligned - start);
    if (start + span > aligned + mapped) munmap(reinterpret_cast<void*>(aligned + mapped), start + span - aligned - mapped);
#ifdef MADV_HUGEPAGE
    // Only a hint: without large pages the block fills page by page.
    madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<unsigned char*>(aligned);
}

} // namespace

extern "C" {

HGLOBAL GlobalAlloc(unsigned int, size_t dwBytes) {
    size_t mapped = 0;
    // calloc(0) may give nothing; a block of no bytes still needs an address to lock.
    auto* bytes = dwBytes >= kMappedFrom ? MapLarge(dwBytes, mapped)
                                         : static_cast<unsigned char*>(std::calloc(dwBytes ? dwBytes : 1, 1));
    if (!bytes) return nullptr;
    Table& t = Blocks();
    std::lock_guard<std::mutex> guard(t.lock);
    // Spaced out and never 0, so a handle is neither null nor a small integer by chance.
    t.next += 16;
    const uintptr_t key = 0x10000 + t.next;
    t.blocks.emplace(key, Block{bytes, dwBytes, 0, mapped});
    return reinterpret_cast<HGLOBAL>(key);
}

void* GlobalLock(HGLOBAL hMem) {
    Table& t = Blocks();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.blocks.find(Key(hMem));
    if (it == t.blocks.end()) return nullptr;
    ++it->second.locks;
    return it->second.bytes;
}

int GlobalUnlock(HGLOBAL hMem) {
    Table& t = Blocks();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.blocks.find(Key(hMem));
    if (it == t.blocks.end() || it->second.locks == 0) return 0;
    return --it->second.locks != 0;
}

size_t GlobalSize(HGLOBAL hMem) {
    Table& t = Blocks();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.blocks.find(Key(hMem));
    return it == t.blocks.end() ? 0 : it->second.size;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    unsigned char* bytes;
    size_t mapped;
    {
        Table& t = Blocks();
        std::lock_guard<std::mutex> guard(t.lock);
        const auto it = t.blocks.find(Key(hMem));
        if (it == t.blocks.end()) return hMem;
        bytes = it->second.bytes;
        mapped = it->second.mapped;
        t.blocks.erase(it);
    }
    if (mapped) munmap(bytes, mapped);
    else std::free(bytes);
    return nullptr;
}

} // extern "C"
