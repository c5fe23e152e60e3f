#include "RgbSwap.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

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
// what lets a row be turned in place.
__attribute__((target("ssse3"))) size_t SwapShuffled(const uint8_t* Source, uint8_t* Dest, size_t Pixels) {
    static const TSwapMasks masks;
    auto mask = [](int v, int u) { return _mm_load_si128(reinterpret_cast<const __m128i*>(masks.Bytes[v][u])); };
    const __m128i m00 = mask(0, 0), m01 = mask(0, 1), m10 = mask(1, 0), m11 = mask(1, 1), m12 = mask(1, 2),
                  m21 = mask(2, 1), m22 = mask(2, 2);
    size_t i = 0;
    for (; i + 16 <= Pixels; i += 16) {
        const __m128i* in = reinterpret_cast<const __m128i*>(Source + i * 3);
        const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1), c = _mm_loadu_si128(in + 2);
        __m128i* out = reinterpret_cast<__m128i*>(Dest + i * 3);
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01)));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)),
                                               _mm_shuffle_epi8(c, m12)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22)));
    }
    return i;
}

} // namespace
#endif

void SwapRedBlue(const uint8_t* Source, uint8_t* Dest, size_t Pixels) {
    size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool shuffle = __builtin_cpu_supports("ssse3");
    if (shuffle) done = SwapShuffled(Source, Dest, Pixels);
#endif
    // The last pixels that make no whole block.
    SwapRedBluePlain(Source + 3 * done, Dest + 3 * done, Pixels - done);
}
