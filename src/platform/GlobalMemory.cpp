#include "GlobalMemory.h"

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

} // namespace

extern "C" {

HGLOBAL GlobalAlloc(unsigned int, size_t dwBytes) {
    // calloc(0) may give nothing; a block of no bytes still needs an address to lock.
    auto* bytes = static_cast<unsigned char*>(std::calloc(dwBytes ? dwBytes : 1, 1));
    if (!bytes) return nullptr;
    Table& t = Blocks();
    std::lock_guard<std::mutex> guard(t.lock);
    // Spaced out and never 0, so a handle is neither null nor a small integer by chance.
    t.next += 16;
    const uintptr_t key = 0x10000 + t.next;
    t.blocks.emplace(key, Block{bytes, dwBytes, 0});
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
    {
        Table& t = Blocks();
        std::lock_guard<std::mutex> guard(t.lock);
        const auto it = t.blocks.find(Key(hMem));
        if (it == t.blocks.end()) return hMem;
        bytes = it->second.bytes;
        t.blocks.erase(it);
    }
    std::free(bytes);
    return nullptr;
}

} // extern "C"
