#pragma once
// Storing the three vectors a 16-pixel block of 3-byte pixels makes: through
// the caches, or past them (Stream) for a large image that is not read again
// soon, whose destination is then 16-byte aligned.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

template <bool Stream> inline void StoreBlock(uint8_t* Dest, __m128i A, __m128i B, __m128i C) {
    __m128i* out = reinterpret_cast<__m128i*>(Dest);
    if constexpr (Stream) {
        _mm_stream_si128(out, A);
        _mm_stream_si128(out + 1, B);
        _mm_stream_si128(out + 2, C);
    } else {
        _mm_storeu_si128(out, A);
        _mm_storeu_si128(out + 1, B);
        _mm_storeu_si128(out + 2, C);
    }
}
#endif
