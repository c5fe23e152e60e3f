// Arbitrary SANE frame parameters and byte streams through the conversion
// into a DIB, as a misbehaving device would send them: short and
// zero-length reads, frames that disagree, more or fewer lines than
// announced. The page must end as a DIB that its block holds, or as none.
//
// A page that takes its lines one by one reads the same stream beside it:
// both must end as the same DIB, rows and header.
//
// Input: a frame count byte (its upper bits set how many bytes the page may
// read at once, in 8-byte steps), then per frame 16 bytes of parameters (format,
// last frame, depth, -, pixels per line, lines, bytes per line as
// little-endian 32-bit values); the rest is the data, as reads: a byte N,
// then N bytes (N 0 is an empty read, N 255 ends the frame).
#include "DibPage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Pages larger than this only fill memory and teach the fuzzer nothing.
constexpr uint64_t kMaxPixels = uint64_t(1) << 16;

int32_t Get32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

uint32_t U32(const uint8_t* p) { return uint32_t(Get32(p)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int frames = 1 + data[0] % 3;
    size_t at = 1;
    TDibPage page(300, 300, size_t(data[0] >> 2) * 8), single(300, 300, 0);
    bool laidOut = false;
    // Gives the bytes to a page as reads as large as it offers.
    auto feed = [](TDibPage& to, const uint8_t* bytes, size_t count) {
        while (count > 0) {
            size_t room = 0;
            uint8_t* at = to.Room(room);
            if (room == 0) std::abort();
            const size_t k = std::min(room, count);
            std::memcpy(at, bytes, k);
            to.Commit(k);
            bytes += k;
            count -= k;
        }
    };
    for (int f = 0; f < frames && size - at >= 16; ++f) {
        const uint8_t* p = data + at;
        at += 16;
        SANE_Parameters params{};
        params.format = SANE_Frame(p[0] % 6);
        params.last_frame = p[1] & 1;
        params.depth = p[2];
        params.pixels_per_line = Get32(p + 4);
        params.lines = Get32(p + 8);
        params.bytes_per_line = Get32(p + 12);
        if (uint64_t(std::llabs(params.pixels_per_line)) * uint64_t(std::llabs(params.lines)) > kMaxPixels) return 0;
        const bool taken = page.BeginFrame(params).empty();
        if (single.BeginFrame(params).empty() != taken) std::abort();
        laidOut = laidOut || taken;
        // A refused frame still gets its bytes read, as a device would push them.
        while (at < size) {
            const uint8_t n = data[at++];
            if (n == 255) break;
            const size_t left = std::min<size_t>(n, size - at);
            feed(page, data + at, left);
            feed(single, data + at, left);
            at += left;
            if (n == 0) {
                page.Commit(0);
                single.Commit(0);
            }
        }
        page.EndFrame();
        single.EndFrame();
    }
    HGLOBAL block = page.Finish();
    HGLOBAL plain = single.Finish();
    if (!block != !plain) std::abort();
    if (!block) return 0;
    if (!laidOut) std::abort();
    const auto* dib = static_cast<const uint8_t*>(GlobalLock(block));
    const size_t blockSize = GlobalSize(block);
    const uint32_t width = U32(dib + 4), height = U32(dib + 8), bits = uint32_t(dib[14] | dib[15] << 8);
    const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
    const uint64_t table = bits == 8 ? 1024 : bits == 1 ? 8 : 0;
    if (U32(dib) != 40 || (bits != 1 && bits != 8 && bits != 24) || height == 0 ||
        40 + table + stride * height > blockSize || U32(dib + 20) != stride * height)
        std::abort();
    const auto* plainDib = static_cast<const uint8_t*>(GlobalLock(plain));
    if (GlobalSize(plain) < 40 + table + stride * height || std::memcmp(dib, plainDib, 40 + table + stride * height) != 0)
        std::abort();
    GlobalUnlock(plain);
    GlobalFree(plain);
    GlobalUnlock(block);
    GlobalFree(block);
    return 0;
}
