#include "RgbSwap.h"

#include "CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include "VectorStores.h"

namespace {

// Sixteen pixels are 48 bytes, three vectors in and three out; output byte j
// of a block comes from input byte 3 (j / 3) + 2 - j % 3. Mask [v][u] picks
// the bytes of output vector v that lie in input vector u (0x80: none).
struct TSwapMasks {
    alignas(16) int8_t Bytes[3][3][16];
    TSwapMasks() {
        for (int v = 0; v < 3; ++v)
            for (int u = 0; u < 3; ++u)
                for (int j = 0; j < 16; ++j) {
                    const int out = 16 * v + j;
                    const int in = 3 * (out / 3) + 2 - out % 3;
                    Bytes[v][u][j] = in / 16 == u ? int8_t(in % 16) : int8_t(-128);
                }
    }
};

// All three input vectors are loaded before any output is stored, which is
// what lets a row be turned in place. Stream: Dest is 16-byte aligned and
// written past the caches. Prefetch: Ahead is fetched as the row is done.
template <bool Stream, bool Prefetch>
__attribute__((target("ssse3"))) size_t SwapShuffled(const uint8_t* Source, uint8_t* Dest, size_t Pixels,
                                                     const uint8_t* Ahead) {
    static const TSwapMasks masks;
    auto mask = [](int v, int u) { return _mm_load_si128(reinterpret_cast<const __m128i*>(masks.Bytes[v][u])); };
    const __m128i m00 = mask(0, 0), m01 = mask(0, 1), m10 = mask(1, 0), m11 = mask(1, 1), m12 = mask(1, 2),
                  m21 = mask(2, 1), m22 = mask(2, 2);
    size_t i = 0;
    for (; i + 16 <= Pixels; i += 16) {
        const __m128i* in = reinterpret_cast<const __m128i*>(Source + i * 3);
        if constexpr (Prefetch) _mm_prefetch(reinterpret_cast<const char*>(Ahead + i * 3), _MM_HINT_T0);
        const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1), c = _mm_loadu_si128(in + 2);
        const __m128i x = _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01));
        const __m128i y = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)),
                                       _mm_shuffle_epi8(c, m12));
        const __m128i z = _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22));
        StoreBlock<Stream>(Dest + i * 3, x, y, z);
    }
    return i;
}

} // namespace
#endif

void SwapRedBlue(const uint8_t* Source, uint8_t* Dest, size_t Pixels) {
    size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (CpuHasSsse3()) done = SwapShuffled<false, false>(Source, Dest, Pixels, nullptr);
#endif
    // The last pixels that make no whole block.
    SwapRedBluePlain(Source + 3 * done, Dest + 3 * done, Pixels - done);
}

void SwapRedBlueRow(const uint8_t* Source, uint8_t* Dest, size_t Pixels, bool Stream, const uint8_t* Ahead) {
    size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (CpuHasSsse3()) {
        if (Stream && (reinterpret_cast<uintptr_t>(Dest) & 15) == 0)
            done = SwapShuffled<true, false>(Source, Dest, Pixels, nullptr);
        else if (Ahead)
            done = SwapShuffled<false, true>(Source, Dest, Pixels, Ahead);
        else
            done = SwapShuffled<false, false>(Source, Dest, Pixels, nullptr);
    }
#else
    (void)Stream;
    (void)Ahead;
#endif
    SwapRedBluePlain(Source + 3 * done, Dest + 3 * done, Pixels - done);
}

void FinishStreamingStores() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_sfence();
#endif
}
