#pragma once
// Checks every image-reading fuzz target makes of each input:
// - a read that fails leaves the target image exactly as it was before;
// - the memory a read takes beyond the bitmap it makes (counted through the
//   sanitizer allocator's hooks, so the JPEG library's blocks count too)
//   stays within a few rows of the widest image the target lets through,
//   plus a little for every byte of input and a fixed room for tables.
// A broken check stops the run like a crash does, with the numbers on stderr.
#include "platform/Bitmap.h"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace fuzzcheck {

struct TCounters {
    std::atomic<bool> On{false};
    std::atomic<int64_t> Now{0}, Peak{0}, Largest{0};
};

inline TCounters& Counters() {
    static TCounters counters;
    return counters;
}

inline void OnMalloc(const volatile void*, size_t size) {
    TCounters& c = Counters();
    if (!c.On) return;
    const int64_t now = c.Now += int64_t(size);
    if (now > c.Peak) c.Peak = now;
    if (int64_t(size) > c.Largest) c.Largest = int64_t(size);
}

inline void OnFree(const volatile void* p) {
    TCounters& c = Counters();
    if (!c.On || !p) return;
    c.Now -= int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}

// Counts the bytes allocated while it lives, beyond those held when it began.
class TAllocationWatch {
public:
    TAllocationWatch() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
        (void)installed;
        TCounters& c = Counters();
        c.Now = c.Peak = c.Largest = 0;
        c.On = true;
    }
    ~TAllocationWatch() { Counters().On = false; }
    TAllocationWatch(const TAllocationWatch&) = delete;
    TAllocationWatch& operator=(const TAllocationWatch&) = delete;

    // The peak beyond the largest single block, which is the bitmap (made and
    // dropped again when the read failed). Where the target knows how large a
    // bitmap can be, a larger block is no bitmap and counts in full beyond
    // that size.
    int64_t BeyondBitmap(int64_t maxBitmap = INT64_MAX) const {
        return Counters().Peak - std::min<int64_t>(Counters().Largest, maxBitmap);
    }

    // Stops the run when the read took more than Rows rows of RowBytes, four
    // bytes per input byte and Room bytes besides a bitmap of at most
    // MaxBitmap bytes.
    void Check(const char* what, size_t inputBytes, int64_t rowBytes, int rows, int64_t room,
               int64_t maxBitmap = INT64_MAX) const {
        const int64_t bound = int64_t(rows) * rowBytes + 4 * int64_t(inputBytes) + room;
        if (BeyondBitmap(maxBitmap) > bound) {
            std::fprintf(stderr, "%s took %lld bytes beyond its bitmap of %lld, more than the %lld allowed\n", what,
                         static_cast<long long>(BeyondBitmap(maxBitmap)), static_cast<long long>(Counters().Largest),
                         static_cast<long long>(bound));
            __builtin_trap();
        }
    }
};

// A small image with every byte known, to see that a failed read leaves it.
inline void Prime(TBitmap& b) {
    b.Allocate(pf24bit, 3, 2);
    for (size_t i = 0; i < b.RowBlockSize(); ++i) b.RowBlock()[i] = uint8_t(i * 37 + 11);
}

inline bool StillPrimed(const TBitmap& b) {
    TBitmap expected;
    Prime(expected);
    return b.Width() == expected.Width() && b.Height() == expected.Height() &&
           b.PixelFormat() == expected.PixelFormat() &&
           std::equal(b.RowBlock(), b.RowBlock() + b.RowBlockSize(), expected.RowBlock());
}

inline void CheckUnchanged(const char* what, const TBitmap& b) {
    if (!StillPrimed(b)) {
        std::fprintf(stderr, "%s failed but changed the image (now %d x %d)\n", what, b.Width(), b.Height());
        __builtin_trap();
    }
}

} // namespace fuzzcheck
