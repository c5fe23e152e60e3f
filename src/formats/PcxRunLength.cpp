#include "PcxRunLength.h"

#include "PcxRunLengthPlain.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PAGORA_PCX_VECTORS 1
#endif

#ifdef PAGORA_PCX_VECTORS
namespace {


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

// Writes the record of the run of equal values that starts at v[k] (at most
// 63 long, ending at n) and gives its length.
inline int EncodeRun(const uint8_t* v, int k, int n, uint8_t*& o) {
    const uint8_t c = v[k];
    int run = 1;
    while (run < 63 && k + run < n && v[k + run] == c) ++run;
    o = PcxEncodeRun(o, run, c);
    return run;
}

// Run-length encodes n values and the evening byte of an odd line. The values
// have kPcxValuesMargin readable bytes after them, the output kPcxRecordsMargin.
template <int N> [[gnu::always_inline]] inline uint8_t* EncodeLineBy(const uint8_t* v, int n, uint8_t* o) {
    int k = 0;
    unsigned carry = 0;
    // N values at a time, while the two after them are values of the line.
    while (k + N + 2 <= n) {
        int done;
        uint32_t equal;
        if constexpr (N == 32)
            done = EncodePairs32(v + k, o, carry, equal);
        else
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
            o = PcxEncodeRun(o, j - lastEnd, v[k + j]);
            lastEnd = j;
        }
        lastEnd -= 64;
    }
    if (n & 1) *o++ = 0;
    return o;
}

// Decodes whole records from P up to Stop into Line from I on, until the line
// holds N bytes or fewer than kPcxDecodeReach bytes are left; gives the new I.
template <int N>
[[gnu::always_inline]] inline int DecodeRecordsBy(const uint8_t*& P, const uint8_t* Stop, uint8_t* line, int i, int n) {
    const uint8_t* p = P;
    unsigned carry = 0;
    while (i < n && Stop - p >= kPcxDecodeReach) {
        if (n - i >= N + 1) {
            int done;
            if constexpr (N == 32)
                done = DecodePairs32(p, line + i, carry);
            else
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
    while (Stop - p >= kPcxDecodeReach) {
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

// Asked on first use, so that callers during static initialisation get the answer too.
bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
// 64 at a time takes byte compress and expand, and bit deposit.
bool HasAvx512() {
    static const bool has = HasAvx2() && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
                            __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
    return has;
}

} // namespace
#endif

bool PcxCoderAvailable(TPcxCoder Coder) {
    switch (Coder) {
    case TPcxCoder::Plain: return true;
#ifdef PAGORA_PCX_VECTORS
    case TPcxCoder::Vector16: return true; // every x86-64 processor has these
    case TPcxCoder::Vector32: return HasAvx2();
    case TPcxCoder::Vector64: return HasAvx512();
#else
    default: return false;
#endif
    }
    return false;
}

TPcxCoder PcxFastestCoder() {
    static const TPcxCoder fastest = [] {
        for (TPcxCoder c : {TPcxCoder::Vector64, TPcxCoder::Vector32, TPcxCoder::Vector16})
            if (PcxCoderAvailable(c)) return c;
        return TPcxCoder::Plain;
    }();
    return fastest;
}

const char* PcxCoderName(TPcxCoder Coder) {
    switch (Coder) {
    case TPcxCoder::Plain: return "plain";
    case TPcxCoder::Vector16: return "16";
    case TPcxCoder::Vector32: return "32";
    case TPcxCoder::Vector64: return "64";
    }
    return "?";
}

void RequirePcxCoder(TPcxCoder Coder) {
    if (!PcxCoderAvailable(Coder))
        throw std::invalid_argument(std::string("this processor lacks the instructions of the PCX coder ") +
                                    PcxCoderName(Coder));
}

uint8_t* PcxEncodeLine(TPcxCoder Coder, const uint8_t* Values, int Count, uint8_t* Out) {
    switch (Coder) {
#ifdef PAGORA_PCX_VECTORS
    case TPcxCoder::Vector64: return EncodeLine64(Values, Count, Out);
    case TPcxCoder::Vector32: return EncodeLineWide(Values, Count, Out);
    case TPcxCoder::Vector16: return EncodeLineBy<16>(Values, Count, Out);
#endif
    default: return PcxEncodeLinePlain(Values, Count, Out);
    }
}

int PcxDecodeRecords(TPcxCoder Coder, const uint8_t*& Data, const uint8_t* Stop, uint8_t* Line, int I, int Count) {
    switch (Coder) {
#ifdef PAGORA_PCX_VECTORS
    case TPcxCoder::Vector64: return DecodeRecords64(Data, Stop, Line, I, Count);
    case TPcxCoder::Vector32: return DecodeRecordsWide(Data, Stop, Line, I, Count);
    case TPcxCoder::Vector16: return DecodeRecordsBy<16>(Data, Stop, Line, I, Count);
#endif
    default: return PcxDecodeRecordsPlain(Data, Stop, Line, I, Count);
    }
}
