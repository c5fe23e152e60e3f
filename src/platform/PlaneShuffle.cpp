#include "PlaneShuffle.h"

#include "CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include "VectorStores.h"

namespace {

// Pixel j of a 16-pixel block takes output bytes 3j (blue), 3j + 1 (green)
// and 3j + 2 (red); Join[v][c] picks, for output vector v, the bytes of plane
// c (0 blue, 1 green, 2 red) that land in it (0x80: none). Turned around, the
// same masks split a block into its planes.
struct TPlaneMasks {
    alignas(16) int8_t Join[3][3][16];  // [output vector][plane]
    alignas(16) int8_t Split[3][3][16]; // [plane][input vector]
    TPlaneMasks() {
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 3; ++c)
                for (int j = 0; j < 16; ++j) {
                    const int out = 16 * v + j;
                    Join[v][c][j] = out % 3 == c ? int8_t(out / 3) : int8_t(-128);
                    const int pixel = j, in = 3 * pixel + c; // for Split: plane c, pixel j
                    Split[c][v][j] = in / 16 == v ? int8_t(in % 16) : int8_t(-128);
                }
    }
};
const TPlaneMasks& PlaneMasks() {
    static const TPlaneMasks masks;
    return masks;
}
inline __m128i Mask(const int8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

// The bytes that masks M0, M1 and M2 pick from X0, X1 and X2 together.
__attribute__((target("ssse3"))) inline __m128i Pick3(__m128i x0, __m128i x1, __m128i x2, __m128i m0, __m128i m1,
                                                      __m128i m2) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x0, m0), _mm_shuffle_epi8(x1, m1)), _mm_shuffle_epi8(x2, m2));
}

// The masks are held in registers across the loop: loading them for every
// block costs three times the shuffles themselves.
// Stream: dst is 16-byte aligned and written past the caches.
template <bool Stream>
__attribute__((target("ssse3"))) int InterleaveShuffled(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                                                        uint8_t* dst, int w) {
    const TPlaneMasks& m = PlaneMasks();
    const __m128i b0 = Mask(m.Join[0][0]), g0 = Mask(m.Join[0][1]), r0 = Mask(m.Join[0][2]);
    const __m128i b1 = Mask(m.Join[1][0]), g1 = Mask(m.Join[1][1]), r1 = Mask(m.Join[1][2]);
    const __m128i b2 = Mask(m.Join[2][0]), g2 = Mask(m.Join[2][1]), r2 = Mask(m.Join[2][2]);
    int x = 0;
    for (; x + 16 <= w; x += 16, dst += 48) {
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
        const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
        StoreBlock<Stream>(dst, Pick3(vb, vg, vr, b0, g0, r0), Pick3(vb, vg, vr, b1, g1, r1),
                           Pick3(vb, vg, vr, b2, g2, r2));
    }
    return x;
}

__attribute__((target("ssse3"))) int SplitShuffled(const uint8_t* src, uint8_t* r, uint8_t* g, uint8_t* b, int w,
                                                   const uint8_t* ahead) {
    const TPlaneMasks& m = PlaneMasks();
    const __m128i b0 = Mask(m.Split[0][0]), b1 = Mask(m.Split[0][1]), b2 = Mask(m.Split[0][2]);
    const __m128i g0 = Mask(m.Split[1][0]), g1 = Mask(m.Split[1][1]), g2 = Mask(m.Split[1][2]);
    const __m128i r0 = Mask(m.Split[2][0]), r1 = Mask(m.Split[2][1]), r2 = Mask(m.Split[2][2]);
    int x = 0;
    for (; x + 16 <= w; x += 16, src += 48) {
        if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + 3 * x), _MM_HINT_T0);
        const __m128i i0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i i1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i i2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), Pick3(i0, i1, i2, b0, b1, b2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x), Pick3(i0, i1, i2, g0, g1, g2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), Pick3(i0, i1, i2, r0, r1, r2));
    }
    return x;
}

} // namespace
#endif

void InterleavePlanes(const uint8_t* Red, const uint8_t* Green, const uint8_t* Blue, uint8_t* Dest, int Width,
                      bool Stream) {
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (CpuHasSsse3())
        x = Stream && (reinterpret_cast<uintptr_t>(Dest) & 15) == 0 ? InterleaveShuffled<true>(Red, Green, Blue, Dest, Width)
                                                                    : InterleaveShuffled<false>(Red, Green, Blue, Dest, Width);
#else
    (void)Stream;
#endif
    // The last pixels that make no whole block.
    InterleavePlanesPlain(Red + x, Green + x, Blue + x, Dest + 3 * x, Width - x);
}

void SplitPlanes(const uint8_t* Source, uint8_t* Red, uint8_t* Green, uint8_t* Blue, int Width, const uint8_t* Ahead) {
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (CpuHasSsse3()) x = SplitShuffled(Source, Red, Green, Blue, Width, Ahead);
#else
    (void)Ahead;
#endif
    SplitPlanesPlain(Source + 3 * x, Red + x, Green + x, Blue + x, Width - x);
}
