
#include "PCXFilter.h"

#include "NeurQuant.h"
#include "image/BufferOps.h"
#include "platform/Exceptions.h"
#include "platform/Screen.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kMaxImageBytes = size_t(1) << 30;
// Images beyond this size are written with streaming stores.
constexpr size_t kStreamingBytes = size_t(16) << 20;

[[noreturn]] void Unrecognized() { throw EInvalidGraphic("unrecognized PCX"); }

uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// How far N (16 or 32) values at V were encoded right as plain values and
// pairs (see EncodePairs16), from bit k of Equal (V[k] == V[k + 1]) and of
// Markers (V[k] looks like a count).
template <int N> inline int PairsEncoded(uint32_t equal, uint32_t markers, const uint8_t* v, unsigned& carry) {
    constexpr uint32_t all = N == 32 ? ~uint32_t(0) : (uint32_t(1) << N) - 1;
    const uint32_t second = ((equal << 1) | carry) & all;
    // A second equal neighbour is a run of three or more, which starts one before.
    uint64_t longer = equal & second;
    longer |= uint64_t(equal >> (N - 1) & uint32_t(v[N] == v[N + 1])) << N;
    const uint32_t lone = markers & ~(equal | second);
    const uint64_t wrong = longer | lone;
    if (!wrong) {
        carry = equal >> (N - 1);
        return N;
    }
    carry = 0;
    const int k = std::countr_zero(wrong);
    return longer >> k & 1 ? k - 1 : k;
}
// How far N bytes were decoded right as plain bytes and pairs (see
// DecodePairs16), from bit k of Pairs (byte k is C2) and Markers (byte k
// looks like a count).
template <int N> inline int PairsDecoded(uint32_t pairs, uint32_t markers, unsigned& carry) {
    constexpr uint32_t all = N == 32 ? ~uint32_t(0) : (uint32_t(1) << N) - 1;
    const uint32_t values = ((pairs << 1) | carry) & all;
    // A value that looks like a count: its record starts one before (or
    // began before the N). A count other than two.
    const uint32_t counted = markers & values;
    const uint32_t other = markers & ~values & ~pairs;
    const uint32_t wrong = counted | other;
    if (!wrong) {
        carry = pairs >> (N - 1);
        return N;
    }
    const int k = std::countr_zero(wrong);
    if (!(counted >> k & 1)) {
        carry = 0;
        return k;
    }
    if (k == 0) return 0; // the carried value itself
    carry = 0;
    return k - 1;
}

#if defined(__x86_64__) || defined(__i386__)
// Bit k set when byte k of the 16 at p has both top bits set.
inline unsigned RunMarkers16(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i top = _mm_set1_epi8(char(0xC0));
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top), top)));
}
// Copies Count bytes (at most 64) sixteen at a time: up to 31 bytes beyond
// each end are read and written, which the callers leave room for. Most
// stretches between records are short: the first 32 bytes go without a test.
inline void CopyShort(uint8_t* dest, const uint8_t* source, int count) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), _mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16)));
    for (int j = 32; j < count; j += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + j),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + j)));
}
// Writes Count (at most 63) copies of Value the same way.
inline void FillShort(uint8_t* dest, uint8_t value, int count) {
    const __m128i v = _mm_set1_epi8(char(value));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), v);
    for (int j = 16; j < count; j += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + j), v);
}

// Photographs are mostly plain values with a pair of equal ones here and
// there; a pair's record (C2 and the value) takes as many bytes as the pair.
// Sixteen values of that kind are encoded, and sixteen bytes of such records
// decoded, by a few vector steps, all sixteen written. Each gives how many of
// the sixteen came out right: 16, or the place where a record starts that
// needs more (a longer run, or a value that looks like a count, alone or as
// the value of a pair). Carry says the first of the sixteen is the second
// value of a pair whose record began before them, and is updated: the
// decoder leaves it set when that value is where things go wrong. The encoder
// looks at the two values after the sixteen, the decoder at one.
inline int EncodePairs16(const uint8_t* v, uint8_t* o, unsigned& carry, uint32_t& equal) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    const __m128i e = _mm_cmpeq_epi8(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 1)));
    const __m128i top = _mm_set1_epi8(char(0xC0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                     _mm_or_si128(_mm_andnot_si128(e, a), _mm_and_si128(e, _mm_set1_epi8(char(0xC2)))));
    equal = uint32_t(_mm_movemask_epi8(e));
    return PairsEncoded<16>(equal, uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, top), top))), v,
                            carry);
}
inline int DecodePairs16(const uint8_t* p, uint8_t* o, unsigned& carry) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i c = _mm_cmpeq_epi8(a, _mm_set1_epi8(char(0xC2)));
    const __m128i top = _mm_set1_epi8(char(0xC0));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(_mm_andnot_si128(c, a), _mm_and_si128(c, next)));
    return PairsDecoded<16>(unsigned(_mm_movemask_epi8(c)),
                        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, top), top))), carry);
}

// The same, 32 at a time.
__attribute__((target("avx2"))) inline int EncodePairs32(const uint8_t* v, uint8_t* o, unsigned& carry,
                                                         uint32_t& equal) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
    const __m256i e = _mm256_cmpeq_epi8(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 1)));
    const __m256i top = _mm256_set1_epi8(char(0xC0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_blendv_epi8(a, _mm256_set1_epi8(char(0xC2)), e));
    equal = uint32_t(_mm256_movemask_epi8(e));
    return PairsEncoded<32>(equal, uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(a, top), top))),
                            v, carry);
}
__attribute__((target("avx2"))) inline int DecodePairs32(const uint8_t* p, uint8_t* o, unsigned& carry) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i c = _mm256_cmpeq_epi8(a, _mm256_set1_epi8(char(0xC2)));
    const __m256i top = _mm256_set1_epi8(char(0xC0));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_blendv_epi8(a, next, c));
    return PairsDecoded<32>(uint32_t(_mm256_movemask_epi8(c)),
                            uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(a, top), top))), carry);
}
const bool kAvx2 = __builtin_cpu_supports("avx2");
// 64 at a time takes byte compress and expand, and bit deposit.
const bool kAvx512 = kAvx2 && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
                     __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
// The width the coders take in at a time: 16, 32 or 64.
int gCodingWidth = kAvx512 ? 64 : kAvx2 ? 32 : 16;
#else
unsigned RunMarkers16(const uint8_t* p) {
    unsigned m = 0;
    for (int k = 0; k < 16; ++k) m |= unsigned(p[k] >= 0xC0) << k;
    return m;
}
unsigned EqualNeighbours16(const uint8_t* p) {
    unsigned m = 0;
    for (int k = 0; k < 16; ++k) m |= unsigned(p[k] == p[k + 1]) << k;
    return m;
}
inline void CopyShort(uint8_t* dest, const uint8_t* source, int count) { std::memcpy(dest, source, size_t(count)); }
inline int EncodePairs16(const uint8_t* v, uint8_t* o, unsigned& carry, uint32_t& equal) {
    equal = EqualNeighbours16(v);
    for (int j = 0; j < 16; ++j) o[j] = equal >> j & 1 ? uint8_t(0xC2) : v[j];
    return PairsEncoded<16>(equal, RunMarkers16(v), v, carry);
}
inline int DecodePairs16(const uint8_t* p, uint8_t* o, unsigned& carry) {
    unsigned pairs = 0;
    for (int j = 0; j < 16; ++j) pairs |= unsigned(p[j] == 0xC2) << j;
    for (int j = 0; j < 16; ++j) o[j] = pairs >> j & 1 ? p[j + 1] : p[j];
    return PairsDecoded<16>(pairs, RunMarkers16(p), carry);
}
inline void FillShort(uint8_t* dest, uint8_t value, int count) { std::memset(dest, value, size_t(count)); }
#endif

// Room the line buffers keep beyond their end for the short copies above.
constexpr size_t kSlack = 64;

// Writes the records of a run of Length equal values C, which may be longer
// than a record holds: records of 63 from its start, then the rest. A lone
// value below 0xC0 is written as it is.
inline void EncodeLongRun(uint8_t*& o, int64_t length, uint8_t c) {
    for (; length > 63; length -= 63, o += 2) {
        o[0] = 0xFF;
        o[1] = c;
    }
    if (length > 1 || (length == 1 && c >= 0xC0)) {
        o[0] = uint8_t(0xC0 | length);
        o[1] = c;
        o += 2;
    } else if (length == 1) {
        *o++ = c;
    }
}

// Writes the record of the run of equal values that starts at v[k] (at most
// 63 long, ending at n) and gives its length.
inline int EncodeRun(const uint8_t* v, int k, int n, uint8_t*& o) {
    const uint8_t c = v[k];
    int run = 1;
    while (run < 63 && k + run < n && v[k + run] == c) ++run;
    EncodeLongRun(o, run, c);
    return run;
}

// Run-length encodes n values and the evening byte of an odd line. The values
// have kSlack readable bytes after them, and the output room for as many.
template <int N> [[gnu::always_inline]] inline uint8_t* EncodeLineBy(const uint8_t* v, int n, uint8_t* o) {
    int k = 0;
    unsigned carry = 0;
    // N values at a time, while the two after them are values of the line.
    while (k + N + 2 <= n) {
        int done;
        uint32_t equal;
#if defined(__x86_64__) || defined(__i386__)
        if constexpr (N == 32)
            done = EncodePairs32(v + k, o, carry, equal);
        else
#endif
            done = EncodePairs16(v + k, o, carry, equal);
        k += done;
        o += done;
        if (done == N) continue;
        // The record that needs more: a run whose length the equal neighbours
        // tell, unless it may go on past the N, or a lone value that looks
        // like a count.
        const int same = std::countr_one(equal >> done);
        if (done + same < N) {
            const int run = std::min(same + 1, 63);
            o[0] = uint8_t(0xC0 | run);
            o[1] = v[k];
            o += 2;
            k += run;
        } else {
            k += EncodeRun(v, k, n, o);
        }
    }
    if (carry) *o++ = v[k++];
    while (k < n) k += EncodeRun(v, k, n, o);
    if (n & 1) *o++ = 0;
    return o;
}
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) uint8_t* EncodeLineWide(const uint8_t* v, int n, uint8_t* o) {
    return EncodeLineBy<32>(v, n, o);
}

// Lane tables for the 64-value coder.
struct TRunLanes {
    alignas(64) uint8_t Index[64];  // j
    alignas(64) uint8_t Before[64]; // j - 1
    // Count and value of record i side by side, from two vectors (64 + i
    // is lane i of the second): records 0 to 31, then 32 to 63.
    alignas(64) uint8_t Low[64], High[64];
    TRunLanes() {
        for (int j = 0; j < 64; ++j) {
            Index[j] = uint8_t(j);
            Before[j] = uint8_t(j ? j - 1 : 0);
            const int i = j / 2;
            Low[j] = uint8_t(j & 1 ? 64 + i : i);
            High[j] = uint8_t(j & 1 ? 96 + i : 32 + i);
        }
    }
};
const TRunLanes kRunLanes;

// 64 values at a time, without a branch for any kind of record. A run is
// written where it ends: a value that differs from the one after it (or the
// line's last) ends a run, whose length is the distance from the end before.
// Compressing the lanes of the ends gives the runs in order, one lane each;
// their lengths come from subtracting neighbouring lanes. Each run's count
// and value are laid side by side and compressed again, keeping the count
// only where a run needs one (two or more values, or one that looks like a
// count). A run still open at the end of the 64 is written in a later step;
// runs longer than a record, rare in scans, take the careful way.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt,lzcnt"))) uint8_t*
EncodeLine64(const uint8_t* v, int n, uint8_t* o) {
    const __m512i index = _mm512_load_si512(kRunLanes.Index), before = _mm512_load_si512(kRunLanes.Before);
    const __m512i low = _mm512_load_si512(kRunLanes.Low), high = _mm512_load_si512(kRunLanes.High);
    const __m512i top = _mm512_set1_epi8(char(0xC0));
    constexpr uint64_t even = 0x5555555555555555, odd = ~even;
    // Where the last run before this step ended, from the step's start: -1
    // when a run starts with the step.
    int64_t lastEnd = -1;
    for (int k = 0; k < n; k += 64) {
        const int left = n - k;
        const __m512i a = _mm512_loadu_si512(v + k);
        uint64_t ends = _mm512_cmpneq_epi8_mask(a, _mm512_loadu_si512(v + k + 1));
        if (left <= 64) ends = _bzhi_u64(ends, unsigned(left - 1)) | uint64_t(1) << (left - 1);
        if (!ends) {
            lastEnd -= 64;
            continue;
        }
        if (lastEnd >= -64) {
            const int runs = std::popcount(ends);
            const __m512i at = _mm512_maskz_compress_epi8(ends, index), values = _mm512_maskz_compress_epi8(ends, a);
            const __m512i from = _mm512_mask_permutexvar_epi8(_mm512_set1_epi8(char(lastEnd)), ~uint64_t(1), before, at);
            const __m512i length = _mm512_sub_epi8(at, from);
            const uint64_t all = _bzhi_u64(~uint64_t(0), unsigned(runs));
            if (!(_mm512_cmpgt_epu8_mask(length, _mm512_set1_epi8(63)) & all)) {
                const uint64_t counted =
                    (_mm512_cmpgt_epu8_mask(length, _mm512_set1_epi8(1)) | _mm512_cmpge_epu8_mask(values, top)) & all;
                const __m512i counts = _mm512_or_si512(length, top);
                const uint64_t keepLow = _pdep_u64(counted, even) | _pdep_u64(all, odd);
                _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keepLow, _mm512_permutex2var_epi8(counts, low, values)));
                o += std::popcount(keepLow);
                if (runs > 32) {
                    const uint64_t keepHigh = _pdep_u64(counted >> 32, even) | _pdep_u64(all >> 32, odd);
                    _mm512_storeu_si512(
                        o, _mm512_maskz_compress_epi8(keepHigh, _mm512_permutex2var_epi8(counts, high, values)));
                    o += std::popcount(keepHigh);
                }
                lastEnd = 63 - std::countl_zero(ends) - 64;
                continue;
            }
        }
        for (uint64_t e = ends; e; e &= e - 1) {
            const int j = std::countr_zero(e);
            EncodeLongRun(o, j - lastEnd, v[k + j]);
            lastEnd = j;
        }
        lastEnd -= 64;
    }
    if (n & 1) *o++ = 0;
    return o;
}
#endif
uint8_t* EncodeLine(const uint8_t* v, int n, uint8_t* o) {
#if defined(__x86_64__) || defined(__i386__)
    if (gCodingWidth == 64) return EncodeLine64(v, n, o);
    if (gCodingWidth >= 32) return EncodeLineWide(v, n, o);
#endif
    return EncodeLineBy<16>(v, n, o);
}

struct QuantizerDeleter {
    void operator()(TQuantizer* q) const { FreeQuantizer(q); }
};

void QuantizeRow(TQuantizer* q, const uint8_t* src, int width, uint8_t* idx) {
    uint32_t last = 0xFFFFFFFF;
    uint8_t lastIndex = 0;
    for (int x = 0; x < width; ++x, src += 3) {
        const uint32_t v = uint32_t(src[0]) | (uint32_t(src[1]) << 8) | (uint32_t(src[2]) << 16);
        if (v != last) {
            lastIndex = uint8_t(QuantizeColor(q, TColorTriple{src[0], src[1], src[2]}));
            last = v;
        }
        idx[x] = lastIndex;
    }
}

// The colour map and palette of the file are red, green, blue.
void PutRgb(uint8_t* p, const TColorTriple& c) {
    p[0] = c.rgbtRed;
    p[1] = c.rgbtGreen;
    p[2] = c.rgbtBlue;
}
TColorTriple GetRgb(const uint8_t* p) { return TColorTriple{p[2], p[1], p[0]}; }

// The image data, bounded by the image's data length: the stream's own bytes
// when it keeps them in memory, otherwise read in pieces so the decoder works
// in cache.
class DataReader {
public:
    DataReader(TStream& Stream, int64_t Length) : FStream(Stream), FLeft(std::max<int64_t>(Length, 0)) {
        const uint8_t* memory = nullptr;
        if (auto* m = dynamic_cast<TMemoryStream*>(&Stream))
            memory = m->Memory();
        else if (auto* r = dynamic_cast<TReadOnlyMemoryStream*>(&Stream))
            memory = r->Memory();
        FStart = Stream.Position();
        if (memory) {
            FData = memory + FStart;
            FEnd = size_t(std::clamp<int64_t>(Stream.Size() - FStart, 0, FLeft));
            FLeft = 0;
        } else {
            FBuf.resize(size_t(1) << 18);
            FData = FBuf.data();
        }
    }

    // Gives the next byte, or -1 at the end of the data.
    int Next() {
        if (FPos == FEnd && !Refill()) return -1;
        return FData[FPos++];
    }
    size_t Buffered() const { return FEnd - FPos; }
    const uint8_t* Here() const { return FData + FPos; }
    void Skip(size_t n) { FPos += n; }
    bool Refill() {
        if (FLeft <= 0) return false;
        const int64_t want = std::min<int64_t>(FLeft, int64_t(FBuf.size()));
        const int64_t got = FStream.Read(FBuf.data(), want);
        if (got <= 0) {
            FLeft = 0;
            return false;
        }
        FLeft -= got;
        FConsumed += int64_t(FEnd);
        FPos = 0;
        FEnd = size_t(got);
        return true;
    }
    // Leaves the stream just after the bytes the image took.
    void Finish() { FStream.Seek(FStart + FConsumed + int64_t(FPos), soBeginning); }

private:
    TStream& FStream;
    int64_t FLeft;
    int64_t FStart = 0, FConsumed = 0;
    std::vector<uint8_t> FBuf;
    const uint8_t* FData = nullptr;
    size_t FPos = 0, FEnd = 0;
};

// Decodes whole records from P up to Stop into Line from I on, until the line
// holds N bytes or fewer than 96 bytes are left; gives the new I.
template <int N>
[[gnu::always_inline]] inline int DecodeRecordsBy(const uint8_t*& P, const uint8_t* Stop, uint8_t* line, int i, int n) {
    const uint8_t* p = P;
    unsigned carry = 0;
    while (i < n && Stop - p >= 96) {
        if (n - i >= N + 1) {
            int done;
#if defined(__x86_64__) || defined(__i386__)
            if constexpr (N == 32)
                done = DecodePairs32(p, line + i, carry);
            else
#endif
                done = DecodePairs16(p, line + i, carry);
            p += done;
            i += done;
            if (done == N) continue;
            if (carry) {
                line[i++] = *p++;
                carry = 0;
                continue;
            }
            // A record that needs more than a pair starts here.
            const int count = std::min(p[0] & 0x3F, n - i);
            FillShort(line + i, p[1], count);
            i += count;
            p += 2;
            continue;
        }
        if (carry) {
            line[i++] = *p++;
            carry = 0;
        }
        // The records that start among the next sixteen bytes, the long way:
        // found from where their count bytes lie, the plain bytes between
        // them copied together.
        unsigned markers = RunMarkers16(p);
        int pos = 0;
        for (;;) {
            const int k = markers ? std::countr_zero(markers) : 16;
            const int plain = k - pos;
            if (plain >= n - i) {
                CopyShort(line + i, p + pos, n - i);
                p += pos + (n - i);
                i = n;
                break;
            }
            CopyShort(line + i, p + pos, plain);
            i += plain;
            if (k == 16) {
                p += 16;
                break;
            }
            // A run: its count byte at k, its value after it. A run that goes
            // beyond the line is cut there.
            const int count = std::min(p[k] & 0x3F, n - i);
            FillShort(line + i, p[k + 1], count);
            i += count;
            pos = k + 2;
            if (i >= n || pos >= 16) {
                p += pos;
                break;
            }
            markers &= ~0u << pos;
        }
    }
    // The second value of a pair that the last bytes began.
    if (carry) line[i++] = *p++;
    P = p;
    return i;
}
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) int DecodeRecordsWide(const uint8_t*& P, const uint8_t* Stop, uint8_t* line, int i,
                                                      int n) {
    return DecodeRecordsBy<32>(P, Stop, line, i, n);
}

// The counts among 64 bytes that start with a record, from the bytes with
// both top bits set.
inline uint64_t CountBytes(uint64_t marked) {
    constexpr uint64_t even = 0x5555555555555555;
    const uint64_t evenRows = marked & ~(marked + (marked & ~(marked << 1) & even));
    return (evenRows & even) | (marked & ~evenRows & ~even);
}

// 64 bytes of records at a time. Which bytes are counts follows from where
// the bytes with both top bits set lie: in a row of them the first is a count,
// the second its value, and so on. The rows that start on an even byte are
// found all at once by adding their first bits, which carries through each
// such row and clears it. Records of up to two values then take one output
// lane a byte: a count of two gives its value, and its value byte gives the
// value again; a count of one gives nothing and its value byte the value; a
// count of none gives nothing at all. Compressing the lanes that give a value
// writes the step. A longer run splits the step: the lanes before it are
// written, the run filled, and the lanes after it follow. The steps go on 64
// bytes at a time whatever the records; a count that ends a step leaves its
// value to the next. The line is not yet full.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt"))) int
DecodeRecords64(const uint8_t*& P, const uint8_t* Stop, uint8_t* line, int i, int n) {
    const uint8_t* p = P;
    const __m512i top = _mm512_set1_epi8(char(0xC0)), low = _mm512_set1_epi8(0x3F), two = _mm512_set1_epi8(2);
    // Bit 0: the step starts with the value of the count that ended the last,
    // and that value is to be given once more.
    uint64_t carried = 0, gives = 0;
    while (Stop - p >= 96) {
        // The processor's own prefetching falls behind on some machines.
        _mm_prefetch(reinterpret_cast<const char*>(p) + 2048, _MM_HINT_T0);
        const __m512i a = _mm512_loadu_si512(p);
        // Worked out both ways, whether or not the step starts with a value,
        // so that one step need not wait for the last.
        const uint64_t marked = _mm512_cmpge_epu8_mask(a, top);
        const uint64_t counts = carried ? CountBytes(marked & ~uint64_t(1)) : CountBytes(marked);
        const __m512i count = _mm512_and_si512(a, low);
        const uint64_t longer = _mm512_mask_cmpgt_epu8_mask(counts, count, two);
        const uint64_t pairs = _mm512_mask_cmpeq_epi8_mask(counts, count, two);
        const uint64_t given = _mm512_mask_test_epi8_mask(counts & ~longer, count, count);
        const __m512i values = _mm512_mask_blend_epi8(counts, a, _mm512_loadu_si512(p + 1));
        uint64_t rest = ~(counts | counts << 1 | carried) | pairs | given << 1 | gives;
        for (uint64_t runs = longer;; runs &= runs - 1) {
            const int k = runs ? std::countr_zero(runs) : 64;
            const uint64_t part = _bzhi_u64(rest, unsigned(k));
            const int made = std::popcount(part), room = n - i;
            _mm512_storeu_si512(line + i, _mm512_maskz_compress_epi8(part, values));
            if (made >= room) {
                // The line ends here, after the record that gives its last value.
                const int last = std::countr_zero(_pdep_u64(uint64_t(1) << (room - 1), part));
                P = p + last + 1 + int(counts >> last & 1);
                return n;
            }
            i += made;
            if (!runs) break;
            const int fill = std::min(p[k] & 0x3F, n - i);
            FillShort(line + i, p[k + 1], fill);
            i += fill;
            if (i == n) {
                P = p + k + 2;
                return n;
            }
            rest &= ~_bzhi_u64(~uint64_t(0), unsigned(k + 2));
        }
        carried = counts >> 63;
        gives = given >> 63;
        p += 64;
    }
    if (carried) {
        if (gives) line[i++] = *p;
        ++p;
    }
    P = p;
    return i;
}
#endif
int DecodeRecords(const uint8_t*& P, const uint8_t* Stop, uint8_t* line, int i, int n) {
#if defined(__x86_64__) || defined(__i386__)
    if (gCodingWidth == 64) return DecodeRecords64(P, Stop, line, i, n);
    if (gCodingWidth >= 32) return DecodeRecordsWide(P, Stop, line, i, n);
#endif
    return DecodeRecordsBy<16>(P, Stop, line, i, n);
}

// Fills one line of n bytes; what the data no longer has reads as zero. A run
// that goes beyond the line is cut there. The line has kSlack bytes of room
// after it.
void DecodeLine(DataReader& in, bool encoded, uint8_t* line, int n) {
    int i = 0;
    if (!encoded) {
        while (i < n) {
            if (!in.Buffered() && !in.Refill()) break;
            const int take = int(std::min<size_t>(in.Buffered(), size_t(n - i)));
            std::memcpy(line + i, in.Here(), size_t(take));
            in.Skip(size_t(take));
            i += take;
        }
    } else {
        while (i < n) {
            const uint8_t* p = in.Here();
            i = DecodeRecords(p, p + in.Buffered(), line, i, n);
            in.Skip(size_t(p - in.Here()));
            if (i >= n) break;
            // Near the end of the buffered bytes, one record at a time.
            const int b = in.Next();
            if (b < 0) break;
            if ((b & 0xC0) == 0xC0) {
                const int value = in.Next();
                if (value < 0) break;
                const int count = std::min(b & 0x3F, n - i);
                std::memset(line + i, value, size_t(count));
                i += count;
            } else {
                line[i++] = uint8_t(b);
            }
        }
    }
    if (i < n) std::memset(line + i, 0, size_t(n - i));
}

// Pixel j of a 16-pixel block takes output bytes 3j (blue), 3j + 1 (green)
// and 3j + 2 (red); Masks[v][c] picks, for output vector v, the bytes of plane
// c (0 blue, 1 green, 2 red) that land in it (0x80: none). Turned around, the
// same masks split a block into its planes.
#if defined(__x86_64__) || defined(__i386__)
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
        const __m128i o0 = Pick3(vb, vg, vr, b0, g0, r0), o1 = Pick3(vb, vg, vr, b1, g1, r1),
                      o2 = Pick3(vb, vg, vr, b2, g2, r2);
        __m128i* out = reinterpret_cast<__m128i*>(dst);
        if constexpr (Stream) {
            _mm_stream_si128(out, o0);
            _mm_stream_si128(out + 1, o1);
            _mm_stream_si128(out + 2, o2);
        } else {
            _mm_storeu_si128(out, o0);
            _mm_storeu_si128(out + 1, o1);
            _mm_storeu_si128(out + 2, o2);
        }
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
const bool kShuffle = __builtin_cpu_supports("ssse3");
#endif

// Joins the red, green and blue lines into blue-green-red pixels. Stream:
// the row belongs to a large image, which is not read again soon; written
// past the caches, the rows of a bottom-up bitmap (given from the highest
// address down) go out faster.
void InterleavePlanes(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dst, int w, bool stream) {
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (kShuffle)
        x = stream && (reinterpret_cast<uintptr_t>(dst) & 15) == 0 ? InterleaveShuffled<true>(r, g, b, dst, w)
                                                                   : InterleaveShuffled<false>(r, g, b, dst, w);
#else
    (void)stream;
#endif
    for (dst += 3 * x; x < w; ++x, dst += 3) {
        dst[0] = b[x];
        dst[1] = g[x];
        dst[2] = r[x];
    }
}

// Splits blue-green-red pixels into red, green and blue lines. Ahead: the
// row that comes next, fetched meanwhile (the rows of a bitmap are given from
// the highest address down, which the processor does not foresee).
void SplitPlanes(const uint8_t* src, uint8_t* r, uint8_t* g, uint8_t* b, int w, const uint8_t* ahead) {
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (kShuffle) x = SplitShuffled(src, r, g, b, w, ahead);
#else
    (void)ahead;
#endif
    for (src += 3 * x; x < w; ++x, src += 3) {
        b[x] = src[0];
        g[x] = src[1];
        r[x] = src[2];
    }
}

int Luminance(const TColorTriple& c) { return 30 * c.rgbtRed + 59 * c.rgbtGreen + 11 * c.rgbtBlue; }

} // namespace

void WritePcxStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    const bool encode = Params.PcxCompression != 0;

    int depth;
    const TBitmap* src = &Bitmap;
    std::unique_ptr<TBitmap> twoLevel;
    TBitmap expanded;
    // A buffer that is already two-level is black and white.
    TColorTriple two[2] = {{0, 0, 0}, {255, 255, 255}};
    if (Params.BitsPerSample == 1) {
        depth = 1;
        if (Bitmap.PixelFormat() != pf1bit) {
            twoLevel = ReduceToTwoColors(Bitmap, two[0], two[1]);
            if (twoLevel)
                src = twoLevel.get();
            else
                depth = 24;
        }
    } else {
        depth = Params.BitsPerSample * Params.SamplesPerPixel;
        // Depths PCX has no layout for here are written in full colour.
        if (depth != 4 && depth != 8) depth = 24;
        if (Bitmap.PixelFormat() != pf24bit) {
            ExpandTo24Bit(Bitmap, expanded);
            src = &expanded;
        }
    }
    const int planes = depth == 24 ? 3 : 1;
    const int values = depth == 1 ? (w + 7) / 8 : depth == 4 ? (w + 1) / 2 : w;
    const int bytesPerLine = values + (values & 1);

    uint8_t header[128] = {};
    header[0] = 10;
    header[1] = uint8_t(Params.PcxVersion);
    header[2] = encode ? 1 : 0;
    header[3] = uint8_t(depth == 1 ? 1 : depth == 4 ? 4 : 8);
    Put16(header + 8, uint32_t(w - 1));
    Put16(header + 10, uint32_t(h - 1));
    Put16(header + 12, uint32_t(Params.DpiX));
    Put16(header + 14, uint32_t(Params.DpiY));
    header[65] = uint8_t(planes);
    Put16(header + 66, uint32_t(bytesPerLine));
    Put16(header + 68, depth == 24 ? 0 : 1);

    std::unique_ptr<TQuantizer, QuantizerDeleter> quantizer;
    TColorTriple palette[256] = {};
    if (depth == 1) {
        PutRgb(header + 16, two[0]);
        PutRgb(header + 19, two[1]);
    } else if (depth == 4 || depth == 8) {
        quantizer.reset(CreateQuantizer(*src, palette, 1 << depth, -1));
        if (depth == 4)
            for (int i = 0; i < 16; ++i) PutRgb(header + 16 + 3 * i, palette[i]);
    }
    Stream.WriteBuffer(header, sizeof header);

    Progress.per = 100.0 / h;
    const size_t lineRoom = size_t(2) * size_t(std::max(values, 1)) + 8;
    std::vector<uint8_t> out(lineRoom * size_t(planes) + kSlack);
    // A memory stream written at its end takes the records in place.
    auto* memory = dynamic_cast<TMemoryStream*>(&Stream);
    if (memory && memory->Position() != memory->Size()) memory = nullptr;
    std::vector<uint8_t> work(size_t(bytesPerLine) * size_t(planes) + kSlack, 0);
    const uint8_t lastMask = uint8_t(0xFF00 >> (((w - 1) & 7) + 1));

    for (int y = 0; y < h; ++y) {
        if (Progress.fOnProgress) Progress.Report(y);
        const uint8_t* row = src->ScanLine(y);
        // work holds the line values of each plane, one after another, each
        // followed by room for the evening byte.
        const uint8_t* lines[3];
        size_t lineStride = size_t(bytesPerLine);
        if (depth == 24) {
            uint8_t* r = work.data();
            uint8_t* g = r + lineStride;
            uint8_t* b = g + lineStride;
            SplitPlanes(row, r, g, b, w, y + 1 < h ? src->ScanLine(y + 1) : nullptr);
            lines[0] = r, lines[1] = g, lines[2] = b;
        } else if (depth == 8) {
            QuantizeRow(quantizer.get(), row, w, work.data());
            lines[0] = work.data();
        } else if (depth == 4) {
            // Pack two indices per byte; an odd width leaves the last low nibble 0.
            std::vector<uint8_t>& idx = out; // scratch before the line is encoded
            QuantizeRow(quantizer.get(), row, w, idx.data());
            int x = 0;
            for (; x + 1 < w; x += 2) work[size_t(x / 2)] = uint8_t((idx[size_t(x)] << 4) | idx[size_t(x) + 1]);
            if (x < w) work[size_t(x / 2)] = uint8_t(idx[size_t(x)] << 4);
            lines[0] = work.data();
        } else {
            if (values) {
                std::memcpy(work.data(), row, size_t(values));
                work[size_t(values) - 1] &= lastMask;
            }
            lines[0] = work.data();
        }
        if (encode && memory) {
            // Into memory the records go straight to their place.
            const int64_t at = memory->Size();
            uint8_t* const start = memory->Extend(int64_t(out.size()));
            uint8_t* o = start;
            for (int p = 0; p < planes; ++p) o = EncodeLine(lines[p], values, o);
            memory->SetSize(at + (o - start));
        } else if (encode) {
            uint8_t* o = out.data();
            for (int p = 0; p < planes; ++p) o = EncodeLine(lines[p], values, o);
            Stream.WriteBuffer(out.data(), o - out.data());
        } else {
            // The lines lie back to back, each already evened with a zero byte.
            Stream.WriteBuffer(work.data(), int64_t(bytesPerLine) * planes);
        }
    }

    if (depth == 8) {
        uint8_t tail[1 + 768];
        tail[0] = 12;
        for (int i = 0; i < 256; ++i) PutRgb(tail + 1 + 3 * i, palette[i]);
        Stream.WriteBuffer(tail, sizeof tail);
    }
}

void ReadPcxStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, int32_t DataLength, TProgressRec& Progress) {
    const int64_t start = Stream.Position();
    uint8_t header[128];
    if (Stream.Read(header, 128) != 128) Unrecognized();
    const int bitsPerPixel = header[3], planes = header[65], encoding = header[2];
    if (header[0] != 10 || bitsPerPixel > 8 || (planes != 1 && planes != 3) || encoding > 1) Unrecognized();

    const int w = int(Get16(header + 8)) - int(Get16(header + 4)) + 1;
    const int h = int(Get16(header + 10)) - int(Get16(header + 6)) + 1;
    const bool oneBit = bitsPerPixel == 1 && planes == 1;
    // A window whose end lies before its start describes no image.
    if (w <= 0 || h <= 0 || BitmapBytes(w, h, oneBit ? 1 : 24) > kMaxImageBytes) Unrecognized();
    const int bytesPerLine = int(Get16(header + 66));

    const int dpiX = int(Get16(header + 12)), dpiY = int(Get16(header + 14));
    if (dpiX == 0 || dpiY == 0) {
        Params.DpiX = ScreenDpiX;
        Params.DpiY = ScreenDpiY;
    } else {
        Params.DpiX = dpiX;
        Params.DpiY = dpiY;
    }

    Bitmap.Allocate(oneBit ? pf1bit : pf24bit, w, h);

    TColorTriple colorMap[16], palette[256] = {};
    for (int i = 0; i < 16; ++i) colorMap[i] = GetRgb(header + 16 + 3 * i);
    if (planes == 1 && bitsPerPixel > 4) {
        // The 256-colour palette is the last 768 bytes of the image data.
        if (DataLength < 128 + 768) Unrecognized();
        uint8_t table[768];
        Stream.Seek(start + DataLength - 768, soBeginning);
        if (Stream.Read(table, 768) != 768) Unrecognized();
        for (int i = 0; i < 256; ++i) palette[i] = GetRgb(table + 3 * i);
        Stream.Seek(start + 128, soBeginning);
    }
    if (DataLength < 128) Unrecognized();

    Params.BitsPerSample = bitsPerPixel;
    Params.SamplesPerPixel = planes;
    Params.ImageWidth = w;
    Params.ImageHeight = h;
    Params.PcxVersion = header[1];
    Params.FreePalette();
    if (planes == 1 && bitsPerPixel == 8)
        Params.SetPalette(palette, 256);
    else if (planes == 1 && bitsPerPixel <= 4)
        Params.SetPalette(colorMap, 1 << bitsPerPixel);

    DataReader in(Stream, int64_t(DataLength) - 128);
    const bool encoded = encoding == 1;
    // Lines shorter than the image still fill every pixel (the rest reads as zero).
    const int needed = planes == 3 || bitsPerPixel == 8 ? w : bitsPerPixel == 4 ? (w + 1) / 2 : (w + 7) / 8;
    const size_t lineRoom = size_t(std::max(bytesPerLine, needed)) + kSlack;
    std::vector<uint8_t> lines(lineRoom * size_t(planes), 0);
    const bool invert = oneBit && Luminance(colorMap[0]) > Luminance(colorMap[1]);
    // The decoders may write past the line's end: clear what the image takes from there.
    const auto decode = [&](uint8_t* line) {
        DecodeLine(in, encoded, line, bytesPerLine);
        if (needed > bytesPerLine) std::memset(line + bytesPerLine, 0, size_t(needed - bytesPerLine));
    };

    const bool streaming = planes == 3 && size_t(Bitmap.Stride()) * size_t(h) >= kStreamingBytes;
    Progress.per = 100.0 / h;
    for (int y = 0; y < h; ++y) {
        if (Progress.fOnProgress) Progress.Report(y);
        uint8_t* dst = Bitmap.ScanLine(y);
        if (planes == 3) {
            for (int p = 0; p < 3; ++p) decode(lines.data() + lineRoom * size_t(p));
            const uint8_t* r = lines.data();
            InterleavePlanes(r, r + lineRoom, r + 2 * lineRoom, dst, w, streaming);
        } else if (bitsPerPixel == 8) {
            decode(lines.data());
            for (int x = 0; x < w; ++x, dst += 3) std::memcpy(dst, &palette[lines[size_t(x)]], 3);
        } else if (bitsPerPixel == 4) {
            decode(lines.data());
            for (int x = 0; x < w; ++x, dst += 3) {
                const uint8_t v = lines[size_t(x >> 1)];
                std::memcpy(dst, &colorMap[x & 1 ? (v & 0x0F) : (v >> 4)], 3);
            }
        } else if (bitsPerPixel == 1) {
            decode(lines.data());
            // A map whose first colour is the lighter one stores a negative of our 0-black buffer.
            if (invert)
                for (int k = 0; k < needed; ++k) dst[k] = uint8_t(~lines[size_t(k)]);
            else
                std::memcpy(dst, lines.data(), size_t(needed));
        } else {
            // No layout for this depth: the row stays blank.
            std::memset(dst, 0xFF, size_t(Bitmap.Stride()));
        }
    }
#if defined(__x86_64__) || defined(__i386__)
    if (streaming) _mm_sfence();
#endif
    in.Finish();
    Bitmap.Modified();
}

int SetPcxCodingWidth(int Bytes) {
#if defined(__x86_64__) || defined(__i386__)
    gCodingWidth = Bytes >= 64 && kAvx512 ? 64 : Bytes >= 32 && kAvx2 ? 32 : 16;
    return gCodingWidth;
#else
    (void)Bytes;
    return 16;
#endif
}
