#include "BMPFilt.h"

#include "image/ImageUtils.h"
#include "NeurQuant.h"
#include "image/BufferOps.h"
#include "platform/Exceptions.h"
#include "platform/Screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr size_t kMaxImageBytes = size_t(1) << 30;

void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

[[noreturn]] void Unrecognized() { throw EInvalidGraphic("unrecognized BMP"); }

// Halves go to the even neighbour (the default floating-point rounding mode).
int32_t DpiToPixelsPerMetre(int32_t dpi) { return int32_t(std::nearbyint(double(dpi) / 2.54 * 100)); }

int32_t PixelsPerMetreToDpi(int32_t ppm, int32_t screen) {
    const double dpi = std::nearbyint(double(ppm) / 100 * 2.54);
    // A resolution of 0 (or a nonsensical negative one) means "not recorded".
    return dpi > 0 ? int32_t(dpi) : screen;
}

int64_t RowSizeOf(int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

struct QuantizerDeleter {
    void operator()(TQuantizer* q) const { FreeQuantizer(q); }
};

// The file header followed by the information header, as they stand at the end of a save.
struct HeaderFields {
    bool Core = false;     // 12-byte OS/2 header
    uint32_t InfoSize = 40; // 40 or 64 when not core
    int32_t Width = 0, Height = 0;
    int Bits = 24;
    uint32_t Compression = 0;
    uint32_t FileSize = 0, DataOffset = 0, ImageSize = 0;
    int32_t PpmX = 0, PpmY = 0;
};

// Gives the byte count (14 + the information header's size).
int BuildHeaders(const HeaderFields& f, uint8_t* out) {
    std::memset(out, 0, 14 + 64);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out + 2, f.FileSize);
    Put32(out + 10, f.DataOffset);
    uint8_t* h = out + 14;
    if (f.Core) {
        Put32(h, 12);
        Put16(h + 4, uint32_t(f.Width));
        Put16(h + 6, uint32_t(f.Height));
        Put16(h + 8, 1);
        Put16(h + 10, uint32_t(f.Bits));
        return 14 + 12;
    }
    Put32(h, f.InfoSize);
    Put32(h + 4, uint32_t(f.Width));
    Put32(h + 8, uint32_t(f.Height));
    Put16(h + 12, 1);
    Put16(h + 14, uint32_t(f.Bits));
    Put32(h + 16, f.Compression);
    Put32(h + 20, f.ImageSize);
    Put32(h + 24, uint32_t(f.PpmX));
    Put32(h + 28, uint32_t(f.PpmY));
    Put32(h + 32, f.Bits <= 8 ? (1u << f.Bits) : 0u);
    // Earlier versions of this writer stored the bit count here; files made since keep it.
    Put32(h + 36, uint32_t(f.Bits));
    return int(14 + f.InfoSize);
}

void WriteColorTable(TStream& Stream, const TColorTriple* palette, int count, bool core) {
    std::vector<uint8_t> table(size_t(count) * (core ? 3 : 4), 0);
    for (int i = 0; i < count; ++i) std::memcpy(&table[size_t(i) * (core ? 3 : 4)], &palette[i], 3);
    Stream.WriteBuffer(table.data(), int64_t(table.size()));
}

// Emits a pending literal stretch of k pixels (1..255) as RLE8 records.
uint8_t* EmitStretch8(const uint8_t* p, int k, uint8_t* out) {
    if (k == 1) {
        *out++ = 1;
        *out++ = p[0];
    } else if (k == 2) {
        *out++ = 1;
        *out++ = p[0];
        *out++ = 1;
        *out++ = p[1];
    } else {
        *out++ = 0;
        *out++ = uint8_t(k);
        std::memcpy(out, p, size_t(k));
        out += k;
        if (k & 1) *out++ = 0;
    }
    return out;
}

uint8_t* EmitStretch4(const uint8_t* p, int k, uint8_t* out) {
    if (k == 1) {
        *out++ = 1;
        *out++ = uint8_t(p[0] << 4);
    } else if (k == 2) {
        *out++ = 2;
        *out++ = uint8_t((p[0] << 4) | (p[1] & 0x0F));
    } else {
        *out++ = 0;
        *out++ = uint8_t(k);
        const int bytes = (k + 1) / 2;
        for (int j = 0; j < k / 2; ++j) *out++ = uint8_t((p[2 * j] << 4) | (p[2 * j + 1] & 0x0F));
        if (k & 1) *out++ = uint8_t(p[k - 1] << 4);
        // Records start on even offsets.
        if (bytes & 1) *out++ = 0;
    }
    return out;
}

template <typename EmitStretch, typename EmitRun>
int32_t EncodeRleRow(const uint8_t* p, int32_t width, uint8_t* out, EmitStretch emitStretch, EmitRun emitRun) {
    uint8_t* o = out;
    int32_t i = 0, s = 0;
    while (i < width) {
        if (i - s == 255) {
            o = emitStretch(p + s, 255, o);
            s = i;
        }
        if (i + 1 < width && p[i] == p[i + 1]) {
            if (i > s) o = emitStretch(p + s, i - s, o);
            int32_t run = 1;
            while (i + run < width && p[i + run] == p[i] && run < 255) ++run;
            o = emitRun(run, p[i], o);
            i += run;
            s = i;
        } else {
            ++i;
        }
    }
    if (i > s) o = emitStretch(p + s, i - s, o);
    *o++ = 0;
    *o++ = 0;
    return int32_t(o - out);
}

// Maps the pixels of one 24-bit row to palette indices. Neighbouring pixels
// of scanned pages are often equal, so the last answer is reused for them.
void QuantizeRow(TQuantizer* q, const uint8_t* src, int width, uint8_t* idx) {
    uint32_t last = 0xFFFFFFFF;
    uint8_t lastIndex = 0;
    for (int x = 0; x < width; ++x, src += 3) {
        const uint32_t v = uint32_t(src[0]) | (uint32_t(src[1]) << 8) | (uint32_t(src[2]) << 16);
        if (v != last) {
            TColorTriple c{src[0], src[1], src[2]};
            lastIndex = uint8_t(QuantizeColor(q, c));
            last = v;
        }
        idx[x] = lastIndex;
    }
}

} // namespace

int32_t EncodeRle8Row(const uint8_t* Indices, int32_t Width, uint8_t* Out) {
    return EncodeRleRow(Indices, Width, Out, EmitStretch8, [](int32_t run, uint8_t c, uint8_t* o) {
        *o++ = uint8_t(run);
        *o++ = c;
        return o;
    });
}

int32_t EncodeRle4Row(const uint8_t* Indices, int32_t Width, uint8_t* Out) {
    return EncodeRleRow(Indices, Width, Out, EmitStretch4, [](int32_t run, uint8_t c, uint8_t* o) {
        *o++ = uint8_t(run);
        *o++ = uint8_t((c << 4) | (c & 0x0F));
        return o;
    });
}

void WriteBmpStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    const int64_t start = Stream.Position();
    const int w = Bitmap.Width(), h = Bitmap.Height();

    int bits = Params.BitsPerSample == 1 || Params.BitsPerSample == 4 ? Params.BitsPerSample
               : Params.SamplesPerPixel == 1                          ? 8
                                                                      : 24;

    HeaderFields f;
    // A core header holds 16-bit sizes; a larger image would be cut, so it gets the Windows header.
    f.Core = Params.BmpVersion == 2 && w <= 0xFFFF && h <= 0xFFFF;
    f.InfoSize = Params.BmpVersion == 3 ? 64 : 40;
    f.Width = w;
    f.Height = h;
    f.PpmX = DpiToPixelsPerMetre(Params.DpiX);
    f.PpmY = DpiToPixelsPerMetre(Params.DpiY);

    // The 1-bit file needs exactly two colours; anything else goes out as 24 bits.
    std::unique_ptr<TBitmap> twoLevel;
    TColorTriple twoColors[2] = {{0, 0, 0}, {255, 255, 255}};
    if (bits == 1) {
        Params.AllocPalette(2);
        if (Bitmap.PixelFormat() != pf1bit) {
            twoLevel = ReduceToTwoColors(Bitmap, twoColors[0], twoColors[1]);
            if (!twoLevel) bits = 24;
        }
        if (bits == 1) Params.SetPalette(twoColors, 2);
    }
    const bool rle = (bits == 4 || bits == 8) && Params.BmpCompression == 1 && !f.Core;
    f.Bits = bits;
    f.Compression = rle ? (bits == 8 ? 1 : 2) : 0;

    uint8_t headers[14 + 64];
    const int headerBytes = BuildHeaders(f, headers);
    // Only the signature counts until the sizes are known.
    uint8_t provisional[14 + 64];
    std::memcpy(provisional, headers, size_t(headerBytes));
    std::memset(provisional + 2, 0, 12);
    Stream.WriteBuffer(provisional, headerBytes);

    Progress.per = 100.0 / h;
    const int64_t rowSize = RowSizeOf(w, bits);
    int64_t dataStart = 0;

    // Sources that are not 24-bit are expanded for the palette and 24-bit paths.
    TBitmap expanded;
    auto source24 = [&]() -> const TBitmap& {
        if (Bitmap.PixelFormat() == pf24bit) return Bitmap;
        ExpandTo24Bit(Bitmap, expanded);
        return expanded;
    };

    if (bits == 4 || bits == 8) {
        const TBitmap& src = source24();
        const int colors = 1 << bits;
        TColorTriple* palette = Params.AllocPalette(colors);
        std::unique_ptr<TQuantizer, QuantizerDeleter> quantizer(CreateQuantizer(src, palette, colors, -1));
        WriteColorTable(Stream, palette, colors, f.Core);
        dataStart = Stream.Position();

        std::vector<uint8_t> indices(size_t(std::max<int64_t>(w, rowSize)), 0);
        std::vector<uint8_t> out(size_t(rle ? 2 * int64_t(w) + 8 : rowSize), 0);
        for (int row = h - 1; row >= 0; --row) {
            if (Progress.fOnProgress) Progress.Report(row);
            QuantizeRow(quantizer.get(), src.ScanLine(row), w, indices.data());
            if (rle) {
                const int32_t n = bits == 8 ? EncodeRle8Row(indices.data(), w, out.data()) : EncodeRle4Row(indices.data(), w, out.data());
                Stream.WriteBuffer(out.data(), n);
            } else if (bits == 8) {
                Stream.WriteBuffer(indices.data(), rowSize);
            } else {
                int x = 0;
                for (; x + 1 < w; x += 2) out[size_t(x / 2)] = uint8_t((indices[size_t(x)] << 4) | indices[size_t(x) + 1]);
                if (x < w) out[size_t(x / 2)] = uint8_t(indices[size_t(x)] << 4);
                Stream.WriteBuffer(out.data(), rowSize);
            }
        }
        if (rle) {
            const uint8_t endOfBitmap[2] = {0, 1};
            Stream.WriteBuffer(endOfBitmap, 2);
        }
    } else if (bits == 1) {
        const TBitmap& src = twoLevel ? *twoLevel : Bitmap;
        WriteColorTable(Stream, twoColors, 2, f.Core);
        dataStart = Stream.Position();
        // Bits after the last pixel and the padding go out as 0, so one image always gives one file.
        std::vector<uint8_t> line(size_t(rowSize), 0);
        const int used = (w + 7) / 8;
        const uint8_t lastMask = uint8_t(0xFF00 >> (((w - 1) & 7) + 1));
        for (int row = h - 1; row >= 0; --row) {
            if (Progress.fOnProgress) Progress.Report(h - row - 1);
            if (used) {
                std::memcpy(line.data(), src.ScanLine(row), size_t(used));
                line[size_t(used) - 1] &= lastMask;
            }
            Stream.WriteBuffer(line.data(), rowSize);
        }
    } else {
        const TBitmap& src = source24();
        dataStart = Stream.Position();
        const int64_t pixelBytes = int64_t(w) * 3;
        std::vector<uint8_t> line;
        if (pixelBytes != rowSize) line.assign(size_t(rowSize), 0);
        for (int row = h - 1; row >= 0; --row) {
            if (Progress.fOnProgress) Progress.Report(h - row - 1);
            if (line.empty()) {
                Stream.WriteBuffer(src.ScanLine(row), rowSize);
            } else {
                // The buffer's padding need not be zero; the file's must.
                std::memcpy(line.data(), src.ScanLine(row), size_t(pixelBytes));
                Stream.WriteBuffer(line.data(), rowSize);
            }
        }
    }

    const int64_t end = Stream.Position();
    f.FileSize = uint32_t(end - start);
    f.DataOffset = uint32_t(dataStart - start);
    f.ImageSize = uint32_t(end - dataStart);
    BuildHeaders(f, headers);
    Stream.Seek(start, soBeginning);
    Stream.WriteBuffer(headers, headerBytes);
    Stream.Seek(end, soBeginning);
}

namespace {

// Reads up to n bytes; whatever the stream no longer has reads as zero.
bool ReadOrZero(TStream& Stream, uint8_t* p, int64_t n) {
    const int64_t got = n > 0 ? std::max<int64_t>(Stream.Read(p, n), 0) : 0;
    if (got < n) std::memset(p + got, 0, size_t(n - got));
    return got == n;
}

// Shifts right by s, or left by -s: odd masks can make the shift negative.
uint32_t ShiftBy(uint32_t v, int s) {
    if (s >= 32 || s <= -32) return 0;
    return s >= 0 ? v >> s : v << -s;
}

struct RleTarget {
    TBitmap& Buffer;
    const TColorTriple* Palette; // 256 entries
    int Width, Height;
    bool TopDown;
    uint8_t* Row(int r) { return Buffer.ScanLine(TopDown ? r : Height - 1 - r); }
};

// RLE8 (Four false) or RLE4 (Four true) records into a buffer already cleared.
void DecodeRle(RleTarget& t, const uint8_t* data, int64_t size, TProgressRec& Progress, bool Four) {
    int64_t x = 0;
    int r = 0;
    int64_t i = 0;
    auto put = [&](uint8_t index) {
        if (x < t.Width) std::memcpy(t.Row(r) + x * 3, &t.Palette[index], 3);
        ++x;
    };
    while (i + 1 < size) {
        const uint8_t a = data[i], b = data[i + 1];
        i += 2;
        if (a > 0) {
            // Pixels past the row's end are dropped; only the position moves on.
            const int64_t n = std::min<int64_t>(a, std::max<int64_t>(t.Width - x, 0));
            uint8_t* p = t.Row(r) + x * 3;
            for (int64_t k = 0; k < n; ++k, p += 3) std::memcpy(p, &t.Palette[Four ? (k & 1 ? (b & 0x0F) : (b >> 4)) : b], 3);
            x += a;
        } else if (b == 0) {
            x = 0;
            if (++r >= t.Height) return;
            if (Progress.fOnProgress) Progress.Report(r + 1);
        } else if (b == 1) {
            return;
        } else if (b == 2) {
            if (i + 1 >= size) return;
            x += data[i];
            r += data[i + 1];
            i += 2;
            if (x >= t.Width || r >= t.Height) return;
        } else {
            const int64_t bytes = Four ? (b + 1) / 2 : b;
            const int64_t avail = std::min<int64_t>(bytes, size - i);
            for (int64_t k = 0; k < (Four ? std::min<int64_t>(b, avail * 2) : avail); ++k)
                put(Four ? (k & 1 ? (data[i + k / 2] & 0x0F) : (data[i + k / 2] >> 4)) : data[i + k]);
            if (avail < bytes) return;
            i += bytes + (bytes & 1);
        }
    }
}

} // namespace

static void DecodeBmp(TStream& Stream, TBitmap& Bitmap, int64_t SizeHint, TProgressRec& Progress, TIOParamsVals& Params);

// Decoded into a bitmap of its own, which replaces the caller's only once the
// whole load succeeded: a failed load leaves the image as it was.
void ReadBmpStream(TStream& Stream, TBitmap& Bitmap, int64_t SizeHint, TProgressRec& Progress, TIOParamsVals& Params) {
    TBitmap decoded;
    DecodeBmp(Stream, decoded, SizeHint, Progress, Params);
    Bitmap.Exchange(decoded);
    Bitmap.Modified();
}

static void DecodeBmp(TStream& Stream, TBitmap& Bitmap, int64_t SizeHint, TProgressRec& Progress, TIOParamsVals& Params) {
    const int64_t start = Stream.Position();
    uint8_t fileHeader[14];
    if (Stream.Read(fileHeader, 14) != 14) Unrecognized();
    const uint32_t fileSize = Get32(fileHeader + 2);
    const uint32_t dataOffset = Get32(fileHeader + 10);
    if (SizeHint <= 0 && fileSize != 0) SizeHint = fileSize;
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') Unrecognized();

    uint8_t sizeBytes[4];
    if (Stream.Read(sizeBytes, 4) != 4) Unrecognized();
    const uint32_t headerSize = Get32(sizeBytes);
    // Nothing smaller than the core header can hold the image's size.
    if (headerSize < 12) Unrecognized();
    Stream.Seek(-4, soCurrent);

    int64_t width = 0, height = 0;
    int bits = 0;
    uint32_t compression = 0, imageSize = 0;
    int32_t dpiX = ScreenDpiX, dpiY = ScreenDpiY;
    uint8_t version = 0;
    TColorTriple palette[256] = {};
    int paletteCount = 0;
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};

    if (headerSize == 12) {
        uint8_t core[12];
        ReadOrZero(Stream, core, 12);
        version = 2;
        width = Get16(core + 4);
        height = Get16(core + 6);
        bits = int(Get16(core + 10));
        if (bits <= 8) {
            paletteCount = 1 << bits;
            std::vector<uint8_t> table(size_t(paletteCount) * 3);
            ReadOrZero(Stream, table.data(), int64_t(table.size()));
            std::memcpy(palette, table.data(), table.size());
        }
    } else {
        uint8_t info[64] = {};
        ReadOrZero(Stream, info, std::min<uint32_t>(headerSize, 64));
        if (headerSize > 64) Stream.Seek(int64_t(headerSize) - 64, soCurrent);
        version = headerSize == 64 ? 3 : headerSize == 40 ? 1 : 0;
        width = int32_t(Get32(info + 4));
        height = int32_t(Get32(info + 8));
        bits = int(Get16(info + 14));
        compression = Get32(info + 16);
        imageSize = Get32(info + 20);
        dpiX = PixelsPerMetreToDpi(int32_t(Get32(info + 24)), ScreenDpiX);
        dpiY = PixelsPerMetreToDpi(int32_t(Get32(info + 28)), ScreenDpiY);
        const uint32_t colorsUsed = Get32(info + 32);
        if (compression == 3) {
            // Headers of 52 bytes and more carry the masks inside; the 40-byte
            // one is followed by them, ahead of any colour table.
            uint8_t m[12];
            if (headerSize >= 52)
                std::memcpy(m, info + 40, 12);
            else
                ReadOrZero(Stream, m, 12);
            for (int k = 0; k < 3; ++k) masks[k] = Get32(m + 4 * k);
        }
        const int64_t tableEntries = colorsUsed == 0 && bits <= 8 ? (int64_t(1) << bits) : int64_t(colorsUsed);
        // The table of a palette image never needs more than 256 entries; the rest is skipped.
        paletteCount = int(std::min<int64_t>(tableEntries, 256));
        std::vector<uint8_t> table(size_t(paletteCount) * 4);
        ReadOrZero(Stream, table.data(), int64_t(table.size()));
        for (int k = 0; k < paletteCount; ++k) std::memcpy(&palette[k], &table[size_t(k) * 4], 3);
        if (tableEntries > paletteCount) Stream.Seek((tableEntries - paletteCount) * 4, soCurrent);
    }

    // Negative heights mark rows stored top-down.
    const bool topDown = height < 0;
    if (topDown) height = -height;
    const bool oneBit = bits == 1;
    if (width < 0 || height > std::numeric_limits<int32_t>::max() ||
        BitmapBytes(int(width), int(std::max<int64_t>(height, 1)), oneBit ? 1 : 24) > kMaxImageBytes)
        Unrecognized();
    const int w = int(width), h = int(height);

    Params.FreePalette();
    Params.BmpVersion = version;
    Params.ImageWidth = w;
    Params.ImageHeight = h;
    Params.DpiX = dpiX;
    Params.DpiY = dpiY;
    if (paletteCount > 0) Params.SetPalette(palette, paletteCount);
    if (compression == 0 || compression == 3)
        Params.BmpCompression = 0;
    else if (compression == 1 || compression == 2)
        Params.BmpCompression = 1;
    switch (bits) {
    case 1: Params.BitsPerSample = 1, Params.SamplesPerPixel = 1; break;
    case 4: Params.BitsPerSample = 4, Params.SamplesPerPixel = 1; break;
    case 8: Params.BitsPerSample = 8, Params.SamplesPerPixel = 1; break;
    case 16: Params.BitsPerSample = 5, Params.SamplesPerPixel = 3; break;
    case 24:
    case 32: Params.BitsPerSample = 8, Params.SamplesPerPixel = 3; break;
    default: break;
    }

    if (dataOffset != 0) Stream.Seek(start + int64_t(dataOffset), soBeginning);
    const int64_t here = Stream.Position();
    const int64_t remaining = std::max<int64_t>(Stream.Size() - here, 0);
    int64_t dataSize = SizeHint > 0 ? SizeHint - (here - start) : int64_t(imageSize);
    // Sizes that lie are bounded by what the stream holds.
    if (dataSize <= 0 || dataSize > remaining) dataSize = remaining;

    Bitmap.Allocate(oneBit ? pf1bit : pf24bit, w, h);
    Progress.per = 100.0 / h;
    const int64_t rowSize = RowSizeOf(w, bits);
    auto bufferRow = [&](int r) { return Bitmap.ScanLine(topDown ? r : h - 1 - r); };
    auto report = [&](int r) {
        if (Progress.fOnProgress) Progress.Report(h - 1 - r);
    };

    // An image without pixels has no rows to fill.
    if (Bitmap.Empty()) {
        Bitmap.Modified();
        return;
    }

    const bool handled = (bits == 1 && compression == 0) || (bits == 4 && (compression == 0 || compression == 2)) ||
                         (bits == 8 && (compression == 0 || compression == 1)) || bits == 16 || bits == 24 || bits == 32;
    if (!handled) {
        // Known size, pixels not decodable: the buffer is left blank.
        if (Bitmap.RowBlockSize()) std::memset(Bitmap.RowBlock(), 0xFF, Bitmap.RowBlockSize());
        Bitmap.Modified();
        return;
    }

    if ((bits == 4 && compression == 2) || (bits == 8 && compression == 1)) {
        if (Bitmap.RowBlockSize()) std::memset(Bitmap.RowBlock(), 0, Bitmap.RowBlockSize());
        std::vector<uint8_t> data(static_cast<size_t>(dataSize));
        const int64_t got = std::max<int64_t>(Stream.Read(data.data(), dataSize), 0);
        RleTarget target{Bitmap, palette, w, h, topDown};
        DecodeRle(target, data.data(), got, Progress, bits == 4);
    } else if (bits == 1) {
        // A file whose first colour is the lighter one is stored as a negative of our 0-black buffer.
        auto luma = [](const TColorTriple& c) { return 30 * c.rgbtRed + 59 * c.rgbtGreen + 11 * c.rgbtBlue; };
        const bool invert = paletteCount >= 2 && luma(palette[0]) > luma(palette[1]);
        const int used = (w + 7) / 8;
        for (int r = 0; r < h; ++r) {
            report(r);
            uint8_t* row = bufferRow(r);
            ReadOrZero(Stream, row, rowSize);
            if (invert)
                for (int k = 0; k < used; ++k) row[k] = uint8_t(~row[k]);
        }
    } else if (bits == 4 || bits == 8) {
        const int64_t total = rowSize * h;
        std::vector<uint8_t> data(size_t(std::min(total, remaining)));
        const int64_t got = std::max<int64_t>(Stream.Read(data.data(), int64_t(data.size())), 0);
        std::vector<uint8_t> partial(size_t(rowSize), 0);
        for (int r = 0; r < h; ++r) {
            report(r);
            const int64_t at = int64_t(r) * rowSize;
            const uint8_t* src = partial.data();
            if (at + rowSize <= got) {
                src = data.data() + at;
            } else {
                std::fill(partial.begin(), partial.end(), 0);
                if (at < got) std::memcpy(partial.data(), data.data() + at, size_t(got - at));
            }
            uint8_t* dst = bufferRow(r);
            if (bits == 8) {
                for (int x = 0; x < w; ++x, dst += 3) std::memcpy(dst, &palette[src[x]], 3);
            } else {
                for (int x = 0; x < w; ++x, dst += 3) {
                    const uint8_t b = src[x >> 1];
                    std::memcpy(dst, &palette[x & 1 ? (b & 0x0F) : (b >> 4)], 3);
                }
            }
        }
    } else if (bits == 24) {
        for (int r = 0; r < h; ++r) {
            report(r);
            ReadOrZero(Stream, bufferRow(r), rowSize);
        }
    } else {
        std::vector<uint8_t> line(static_cast<size_t>(rowSize));
        const int rw = MaskWidth(masks[0]), gw = MaskWidth(masks[1]), bw = MaskWidth(masks[2]);
        for (int r = 0; r < h; ++r) {
            report(r);
            ReadOrZero(Stream, line.data(), rowSize);
            uint8_t* dst = bufferRow(r);
            const uint8_t* src = line.data();
            if (bits == 32) {
                for (int x = 0; x < w; ++x, dst += 3, src += 4) std::memcpy(dst, src, 3);
            } else {
                for (int x = 0; x < w; ++x, dst += 3, src += 2) {
                    const uint32_t v = Get16(src);
                    dst[2] = uint8_t(ShiftBy(v & masks[0], rw + gw + bw - 8));
                    dst[1] = uint8_t(ShiftBy(v & masks[1], gw + bw - 8));
                    dst[0] = uint8_t(ShiftBy((v & 0xFF) & (masks[2] & 0xFF), -(8 - bw)));
                }
            }
        }
    }
    Bitmap.Modified();
}
