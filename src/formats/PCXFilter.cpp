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

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kMaxImageBytes = size_t(1) << 30;

[[noreturn]] void Unrecognized() { throw EInvalidGraphic("unrecognized PCX"); }

uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

#ifdef __SSE2__
// Bit k set when byte k of the 16 at p has both top bits set.
unsigned RunMarkers16(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i top = _mm_set1_epi8(char(0xC0));
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top), top)));
}
// Bit k set when byte k equals byte k + 1.
unsigned EqualNeighbours16(const uint8_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
}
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
#endif

// Run-length encodes n values and the evening byte of an odd line.
uint8_t* EncodeLine(const uint8_t* v, int n, uint8_t* o) {
    int k = 0;
    while (k < n) {
        // Plain bytes (no equal neighbour, none that looks like a count) are
        // copied as they are; photographs are mostly that.
        if (k + 16 < n) {
            const unsigned special = RunMarkers16(v + k) | EqualNeighbours16(v + k);
            const int plain = special ? std::countr_zero(special) : 16;
            std::memcpy(o, v + k, 16);
            o += plain;
            k += plain;
            if (plain == 16) continue;
        }
        const uint8_t c = v[k];
        int run = 1;
        while (run < 63 && k + run < n && v[k + run] == c) ++run;
        if (run > 1 || c >= 0xC0) {
            *o++ = uint8_t(0xC0 | run);
            *o++ = c;
        } else {
            *o++ = c;
        }
        k += run;
    }
    if (n & 1) *o++ = 0;
    return o;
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

// The image data, read in pieces so the decoder works in cache; bounded by
// the image's data length.
class DataReader {
public:
    DataReader(TStream& Stream, int64_t Length) : FStream(Stream), FLeft(Length), FBuf(size_t(1) << 18) {}

    // Gives the next byte, or -1 at the end of the data.
    int Next() {
        if (FPos == FEnd && !Refill()) return -1;
        return FBuf[FPos++];
    }
    size_t Buffered() const { return FEnd - FPos; }
    const uint8_t* Here() const { return FBuf.data() + FPos; }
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
        FPos = 0;
        FEnd = size_t(got);
        return true;
    }

private:
    TStream& FStream;
    int64_t FLeft;
    std::vector<uint8_t> FBuf;
    size_t FPos = 0, FEnd = 0;
};

// Fills one line of n bytes; what the data no longer has reads as zero. A run
// that goes beyond the line is cut there.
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
            // Whole records within the buffered bytes are decoded through plain
            // pointers; a record split across a refill takes the slow road below.
            const uint8_t* p = in.Here();
            const uint8_t* const stop = p + in.Buffered();
            while (i < n && stop - p >= 18) {
                if (n - i >= 16) {
                    const unsigned markers = RunMarkers16(p);
                    const int plain = markers ? std::countr_zero(markers) : 16;
                    std::memcpy(line + i, p, 16);
                    p += plain;
                    i += plain;
                    if (plain == 16 || i >= n) continue;
                }
                const uint8_t b = *p++;
                if (b < 0xC0) {
                    line[i++] = b;
                } else {
                    const uint8_t value = *p++;
                    const int count = std::min(b & 0x3F, n - i);
                    for (int k = 0; k < count; ++k) line[i + k] = value;
                    i += count;
                }
            }
            in.Skip(size_t(p - in.Here()));
            if (i >= n) break;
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
    std::vector<uint8_t> out(lineRoom * size_t(planes));
    std::vector<uint8_t> work(size_t(std::max(values, 1)) * size_t(planes) + 8, 0);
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
            for (int x = 0; x < w; ++x, row += 3) {
                b[x] = row[0];
                g[x] = row[1];
                r[x] = row[2];
            }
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
        if (encode) {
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
    const size_t lineRoom = size_t(std::max(bytesPerLine, needed));
    std::vector<uint8_t> lines(lineRoom * size_t(planes), 0);
    const bool invert = oneBit && Luminance(colorMap[0]) > Luminance(colorMap[1]);

    Progress.per = 100.0 / h;
    for (int y = 0; y < h; ++y) {
        if (Progress.fOnProgress) Progress.Report(y);
        uint8_t* dst = Bitmap.ScanLine(y);
        if (planes == 3) {
            for (int p = 0; p < 3; ++p) DecodeLine(in, encoded, lines.data() + lineRoom * size_t(p), bytesPerLine);
            const uint8_t* r = lines.data();
            const uint8_t* g = r + lineRoom;
            const uint8_t* b = g + lineRoom;
            // Four-byte stores; each one's spare byte is overwritten by the next pixel.
            int x = 0;
            for (; x + 1 < w; ++x, dst += 3) {
                const uint32_t v = uint32_t(b[x]) | uint32_t(g[x]) << 8 | uint32_t(r[x]) << 16;
                std::memcpy(dst, &v, 4);
            }
            dst[0] = b[x];
            dst[1] = g[x];
            dst[2] = r[x];
        } else if (bitsPerPixel == 8) {
            DecodeLine(in, encoded, lines.data(), bytesPerLine);
            for (int x = 0; x < w; ++x, dst += 3) std::memcpy(dst, &palette[lines[size_t(x)]], 3);
        } else if (bitsPerPixel == 4) {
            DecodeLine(in, encoded, lines.data(), bytesPerLine);
            for (int x = 0; x < w; ++x, dst += 3) {
                const uint8_t v = lines[size_t(x >> 1)];
                std::memcpy(dst, &colorMap[x & 1 ? (v & 0x0F) : (v >> 4)], 3);
            }
        } else if (bitsPerPixel == 1) {
            DecodeLine(in, encoded, lines.data(), bytesPerLine);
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
    Bitmap.Modified();
}
