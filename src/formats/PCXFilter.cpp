
#include "PCXFilter.h"

#include "NeurQuant.h"
#include "PcxRunLength.h"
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

// Fills one line of n bytes; what the data no longer has reads as zero. A run
// that goes beyond the line is cut there. The line has kPcxLineMargin bytes
// of room after it.
void DecodeLine(TPcxCoder coder, DataReader& in, bool encoded, uint8_t* line, int n) {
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
            i = PcxDecodeRecords(coder, p, p + in.Buffered(), line, i, n);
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

void WritePcxStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress, TPcxCoder Coder) {
    RequirePcxCoder(Coder);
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
    // The header holds the last column and row and the line length in 16 bits each.
    if (w > 65535 || h > 65535 || bytesPerLine > 65535) throw EInvalidGraphic("image too large for PCX");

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
    std::vector<uint8_t> out(lineRoom * size_t(planes) + kPcxRecordsMargin);
    // A memory stream written at its end takes the records in place.
    auto* memory = dynamic_cast<TMemoryStream*>(&Stream);
    if (memory && memory->Position() != memory->Size()) memory = nullptr;
    std::vector<uint8_t> work(size_t(bytesPerLine) * size_t(planes) + kPcxValuesMargin, 0);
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
            for (int p = 0; p < planes; ++p) o = PcxEncodeLine(Coder, lines[p], values, o);
            memory->SetSize(at + (o - start));
        } else if (encode) {
            uint8_t* o = out.data();
            for (int p = 0; p < planes; ++p) o = PcxEncodeLine(Coder, lines[p], values, o);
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

static void DecodePcx(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, int32_t DataLength, TProgressRec& Progress,
                      TPcxCoder Coder);

// Decoded into a bitmap of its own, which replaces the caller's only once the
// whole load succeeded: a failed load leaves the image as it was.
void ReadPcxStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, int32_t DataLength, TProgressRec& Progress,
                   TPcxCoder Coder) {
    TBitmap decoded;
    DecodePcx(Stream, decoded, Params, DataLength, Progress, Coder);
    Bitmap.Exchange(decoded);
    Bitmap.Modified();
}

static void DecodePcx(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, int32_t DataLength, TProgressRec& Progress,
                      TPcxCoder Coder) {
    RequirePcxCoder(Coder);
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
    const size_t lineRoom = size_t(std::max(bytesPerLine, needed)) + kPcxLineMargin;
    std::vector<uint8_t> lines(lineRoom * size_t(planes), 0);
    const bool invert = oneBit && Luminance(colorMap[0]) > Luminance(colorMap[1]);
    // The decoders may write past the line's end: clear what the image takes from there.
    const auto decode = [&](uint8_t* line) {
        DecodeLine(Coder, in, encoded, line, bytesPerLine);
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
