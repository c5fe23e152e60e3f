#pragma once
// giflib reading and writing GIF files in memory, for the tests that let it
// judge ours: DGifOpen(&input, ReadMemory, &error) reads from a MemoryInput,
// EGifOpen(&bytes, WriteMemory, &error) appends to a byte vector.

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testutil {

struct MemoryInput {
    const std::vector<uint8_t>* bytes;
    size_t pos = 0;
};

inline int ReadMemory(GifFileType* gif, GifByteType* buf, int len) {
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    const size_t n = std::min(size_t(len), in->bytes->size() - in->pos);
    std::memcpy(buf, in->bytes->data() + in->pos, n);
    in->pos += n;
    return int(n);
}

inline int WriteMemory(GifFileType* gif, const GifByteType* buf, int len) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), buf, buf + len);
    return len;
}

} // namespace testutil
