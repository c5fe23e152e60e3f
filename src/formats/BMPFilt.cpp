#include "BMPFilt.h"

#include "image/ImageUtils.h"
#include "NeurQuant.h"
#include "image/BufferOps.h"
#include "platform/Exceptions.h"
#include "platform/LittleEndian.h"
#include "platform/Screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void Unrecognized() { throw EInvalidGraphic("unrecognized BMP"); }

// Halves go to the even neighbour (the default floating-point rounding mode).
int32_t DpiToPixelsPerMetre(int32_t dpi) { return int32_t(std::nearbyint(double(dpi) / 2.54 * 100)); }

int32_t PixelsPerMetreToDpi(int32_t ppm, int32_t screen) {
    const double dpi = std::nearbyint(double(ppm) / 100 * 2.54);
    // A resolution of 0 (or a nonsensical negative one) means "not recorded".
    return dpi > 0 ? int32_t(dpi) : screen;
}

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
    PutLE32(out + 2, f.FileSize);
    PutLE32(out + 10, f.DataOffset);
    uint8_t* h = out + 14;
    if (f.Core) {
        PutLE32(h, 12);
        PutLE16(h + 4, uint32_t(f.Width));
        PutLE16(h + 6, uint32_t(f.Height));
        PutLE16(h + 8, 1);
        PutLE16(h + 10, uint32_t(f.Bits));
        return 14 + 12;
    }
    PutLE32(h, f.InfoSize);
    PutLE32(h + 4, uint32_t(f.Width));
    PutLE32(h + 8, uint32_t(f.Height));
    PutLE16(h + 12, 1);
    PutLE16(h + 14, uint32_t(f.Bits));
    PutLE32(h + 16, f.Compression);
    PutLE32(h + 20, f.ImageSize);
    PutLE32(h + 24, uint32_t(f.PpmX));
    PutLE32(h + 28, uint32_t(f.PpmY));
    PutLE32(h + 32, f.Bits <= 8 ? (1u << f.Bits) : 0u);
    // Earlier versions of this writer stored the bit count here; files made since keep it.
    PutLE32(h + 36, uint32_t(f.Bits));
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

namespace {

// The depth a save asks for: 1 and 4 as given, 8 for other one-sample
// images, 24 for the rest.
int RequestedBits(const TIOParamsVals& Params) {
    if (Params.BitsPerSample == 1 || Params.BitsPerSample == 4) return Params.BitsPerSample;
    return Params.SamplesPerPixel == 1 ? 8 : 24;
}

// Bottom row first, each row the quantizer's indices: a byte each (8 bits),
// two to a byte (4 bits), or run-length coded and closed by the end-of-bitmap record.
void WritePaletteRows(TStream& Stream, const TBitmap& Source, TQuantizer* Quantizer, int Bits, bool Rle,
                      TProgressRec& Progress) {
    const int w = Source.Width(), h = Source.Height();
    const int64_t rowSize = RowBytes(w, Bits);
    std::vector<uint8_t> indices(size_t(std::max<int64_t>(w, rowSize)), 0);
    std::vector<uint8_t> out(size_t(Rle ? 2 * int64_t(w) + 8 : rowSize), 0);
    for (int row = h - 1; row >= 0; --row) {
        if (Progress.fOnProgress) Progress.Report(row);
        QuantizeRow(Quantizer, Source.ScanLine(row), w, indices.data());
        if (Rle) {
            const int32_t n = Bits == 8 ? EncodeRle8Row(indices.data(), w, out.data()) : EncodeRle4Row(indices.data(), w, out.data());
            Stream.WriteBuffer(out.data(), n);
        } else if (Bits == 8) {
            Stream.WriteBuffer(indices.data(), rowSize);
        } else {
            PackNibbles(indices.data(), w, out.data());
            Stream.WriteBuffer(out.data(), rowSize);
        }
    }
    if (Rle) {
        const uint8_t endOfBitmap[2] = {0, 1};
        Stream.WriteBuffer(endOfBitmap, 2);
    }
}

// Bottom row first. Bits after the last pixel and the padding go out as 0,
// so one image always gives one file.
void WriteBilevelRows(TStream& Stream, const TBitmap& Source, TProgressRec& Progress) {
    const int w = Source.Width(), h = Source.Height();
    const int64_t rowSize = RowBytes(w, 1);
    std::vector<uint8_t> line(size_t(rowSize), 0);
    for (int row = h - 1; row >= 0; --row) {
        if (Progress.fOnProgress) Progress.Report(h - row - 1);
        CopyBilevelRow(Source.ScanLine(row), w, line.data());
        Stream.WriteBuffer(line.data(), rowSize);
    }
}

// Bottom row first, as the buffer holds them.
void WriteTrueColourRows(TStream& Stream, const TBitmap& Source, TProgressRec& Progress) {
    const int w = Source.Width(), h = Source.Height();
    const int64_t rowSize = RowBytes(w, 24);
    const int64_t pixelBytes = int64_t(w) * 3;
    std::vector<uint8_t> line;
    if (pixelBytes != rowSize) line.assign(size_t(rowSize), 0);
    for (int row = h - 1; row >= 0; --row) {
        if (Progress.fOnProgress) Progress.Report(h - row - 1);
        if (line.empty()) {
            Stream.WriteBuffer(Source.ScanLine(row), rowSize);
        } else {
            // The buffer's padding need not be zero; the file's must.
            std::memcpy(line.data(), Source.ScanLine(row), size_t(pixelBytes));
            Stream.WriteBuffer(line.data(), rowSize);
        }
    }
}

} // namespace

void WriteBmpStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    const int64_t start = Stream.Position();
    const int w = Bitmap.Width(), h = Bitmap.Height();
    int bits = RequestedBits(Params);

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

    // Sources that are not 24-bit are expanded for the palette and 24-bit paths.
    TBitmap expanded;
    auto source24 = [&]() -> const TBitmap& {
        if (Bitmap.PixelFormat() == pf24bit) return Bitmap;
        ExpandTo24Bit(Bitmap, expanded);
        return expanded;
    };
    int64_t dataStart = 0;
    if (bits == 4 || bits == 8) {
        const TBitmap& src = source24();
        const int colors = 1 << bits;
        TColorTriple* palette = Params.AllocPalette(colors);
        TQuantizerPtr quantizer(CreateQuantizer(src, palette, colors, -1));
        WriteColorTable(Stream, palette, colors, f.Core);
        dataStart = Stream.Position();
        WritePaletteRows(Stream, src, quantizer.get(), bits, rle, Progress);
    } else if (bits == 1) {
        WriteColorTable(Stream, twoColors, 2, f.Core);
        dataStart = Stream.Position();
        WriteBilevelRows(Stream, twoLevel ? *twoLevel : Bitmap, Progress);
    } else {
        const TBitmap& src = source24();
        dataStart = Stream.Position();
        WriteTrueColourRows(Stream, src, Progress);
    }

    // The sizes are known now.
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

// The rows of the image being read, in the order the file stores them.
struct TBmpRows {
    TBitmap& Bitmap;
    int Width, Height;
    bool TopDown;       // rows stored top-down (a negative height)
    int64_t RowSize;    // bytes of a stored row
    TProgressRec& Progress;
    uint8_t* Row(int r) { return Bitmap.ScanLine(TopDown ? r : Height - 1 - r); }
    void Report(int r) {
        if (Progress.fOnProgress) Progress.Report(Height - 1 - r);
    }
};

// RLE8 (Four false) or RLE4 (Four true) records into a buffer already cleared.
void DecodeRle(TBmpRows& t, const TColorTriple* Palette, const uint8_t* data, int64_t size, bool Four) {
    int64_t x = 0;
    int r = 0;
    int64_t i = 0;
    auto put = [&](uint8_t index) {
        if (x < t.Width) std::memcpy(t.Row(r) + x * 3, &Palette[index], 3);
        ++x;
    };
    while (i + 1 < size) {
        const uint8_t a = data[i], b = data[i + 1];
        i += 2;
        if (a > 0) {
            // Pixels past the row's end are dropped; only the position moves on.
            const int64_t n = std::min<int64_t>(a, std::max<int64_t>(t.Width - x, 0));
            uint8_t* p = t.Row(r) + x * 3;
            for (int64_t k = 0; k < n; ++k, p += 3) std::memcpy(p, &Palette[Four ? (k & 1 ? (b & 0x0F) : (b >> 4)) : b], 3);
            x += a;
        } else if (b == 0) {
            x = 0;
            if (++r >= t.Height) return;
            if (t.Progress.fOnProgress) t.Progress.Report(r + 1);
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

// What the file header, the information header and the colour table say.
struct TBmpHeader {
    uint32_t DataOffset = 0;
    int64_t Width = 0, Height = 0;
    int Bits = 0;
    uint32_t Compression = 0, ImageSize = 0;
    int32_t DpiX = ScreenDpiX, DpiY = ScreenDpiY;
    uint8_t Version = 0;
    TColorTriple Palette[256] = {};
    int PaletteCount = 0;
    uint32_t Masks[3] = {0x7C00, 0x03E0, 0x001F};
};

// The 12-byte OS/2 header and its colour table of three-byte entries.
void ReadCoreHeader(TStream& Stream, TBmpHeader& f) {
    uint8_t core[12];
    ReadOrZero(Stream, core, 12);
    f.Version = 2;
    f.Width = GetLE16(core + 4);
    f.Height = GetLE16(core + 6);
    f.Bits = int(GetLE16(core + 10));
    if (f.Bits <= 8) {
        f.PaletteCount = 1 << f.Bits;
        std::vector<uint8_t> table(size_t(f.PaletteCount) * 3);
        ReadOrZero(Stream, table.data(), int64_t(table.size()));
        std::memcpy(f.Palette, table.data(), table.size());
    }
}

// A Windows header of HeaderSize bytes, the bit-field masks and the colour
// table of four-byte entries.
void ReadInfoHeader(TStream& Stream, uint32_t HeaderSize, TBmpHeader& f) {
    uint8_t info[64] = {};
    ReadOrZero(Stream, info, std::min<uint32_t>(HeaderSize, 64));
    if (HeaderSize > 64) Stream.Seek(int64_t(HeaderSize) - 64, soCurrent);
    f.Version = HeaderSize == 64 ? 3 : HeaderSize == 40 ? 1 : 0;
    f.Width = int32_t(GetLE32(info + 4));
    f.Height = int32_t(GetLE32(info + 8));
    f.Bits = int(GetLE16(info + 14));
    f.Compression = GetLE32(info + 16);
    f.ImageSize = GetLE32(info + 20);
    f.DpiX = PixelsPerMetreToDpi(int32_t(GetLE32(info + 24)), ScreenDpiX);
    f.DpiY = PixelsPerMetreToDpi(int32_t(GetLE32(info + 28)), ScreenDpiY);
    const uint32_t colorsUsed = GetLE32(info + 32);
    if (f.Compression == 3) {
        // Headers of 52 bytes and more carry the masks inside; the 40-byte
        // one is followed by them, ahead of any colour table.
        uint8_t m[12];
        if (HeaderSize >= 52)
            std::memcpy(m, info + 40, 12);
        else
            ReadOrZero(Stream, m, 12);
        for (int k = 0; k < 3; ++k) f.Masks[k] = GetLE32(m + 4 * k);
    }
    const int64_t tableEntries = colorsUsed == 0 && f.Bits <= 8 ? (int64_t(1) << f.Bits) : int64_t(colorsUsed);
    // The table of a palette image never needs more than 256 entries; the rest is skipped.
    f.PaletteCount = int(std::min<int64_t>(tableEntries, 256));
    std::vector<uint8_t> table(size_t(f.PaletteCount) * 4);
    ReadOrZero(Stream, table.data(), int64_t(table.size()));
    for (int k = 0; k < f.PaletteCount; ++k) std::memcpy(&f.Palette[k], &table[size_t(k) * 4], 3);
    if (tableEntries > f.PaletteCount) Stream.Seek((tableEntries - f.PaletteCount) * 4, soCurrent);
}

// The headers and the colour table, up to where the pixels may start. A
// SizeHint of 0 becomes the file header's size, when it gives one.
TBmpHeader ReadHeaders(TStream& Stream, int64_t& SizeHint) {
    TBmpHeader f;
    uint8_t fileHeader[14];
    if (Stream.Read(fileHeader, 14) != 14) Unrecognized();
    const uint32_t fileSize = GetLE32(fileHeader + 2);
    f.DataOffset = GetLE32(fileHeader + 10);
    if (SizeHint <= 0 && fileSize != 0) SizeHint = fileSize;
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') Unrecognized();

    uint8_t sizeBytes[4];
    if (Stream.Read(sizeBytes, 4) != 4) Unrecognized();
    const uint32_t headerSize = GetLE32(sizeBytes);
    // Nothing smaller than the core header can hold the image's size.
    if (headerSize < 12) Unrecognized();
    Stream.Seek(-4, soCurrent);
    if (headerSize == 12)
        ReadCoreHeader(Stream, f);
    else
        ReadInfoHeader(Stream, headerSize, f);
    return f;
}

void SetRecord(const TBmpHeader& f, int w, int h, TIOParamsVals& Params) {
    Params.FreePalette();
    Params.BmpVersion = f.Version;
    Params.ImageWidth = w;
    Params.ImageHeight = h;
    Params.DpiX = f.DpiX;
    Params.DpiY = f.DpiY;
    if (f.PaletteCount > 0) Params.SetPalette(f.Palette, f.PaletteCount);
    if (f.Compression == 0 || f.Compression == 3)
        Params.BmpCompression = 0;
    else if (f.Compression == 1 || f.Compression == 2)
        Params.BmpCompression = 1;
    switch (f.Bits) {
    case 1: Params.BitsPerSample = 1, Params.SamplesPerPixel = 1; break;
    case 4: Params.BitsPerSample = 4, Params.SamplesPerPixel = 1; break;
    case 8: Params.BitsPerSample = 8, Params.SamplesPerPixel = 1; break;
    case 16: Params.BitsPerSample = 5, Params.SamplesPerPixel = 3; break;
    case 24:
    case 32: Params.BitsPerSample = 8, Params.SamplesPerPixel = 3; break;
    default: break;
    }
}

// RLE8 or RLE4 records from the next DataSize bytes; what they do not reach stays black.
void ReadRleRows(TStream& Stream, TBmpRows& t, const TBmpHeader& f, int64_t DataSize) {
    if (t.Bitmap.RowBlockSize()) std::memset(t.Bitmap.RowBlock(), 0, t.Bitmap.RowBlockSize());
    std::vector<uint8_t> data(static_cast<size_t>(DataSize));
    const int64_t got = std::max<int64_t>(Stream.Read(data.data(), DataSize), 0);
    DecodeRle(t, f.Palette, data.data(), got, f.Bits == 4);
}

// 1-bit rows as they lie. A file whose first colour is the lighter one is
// stored as a negative of our 0-black buffer.
void ReadBilevelRows(TStream& Stream, TBmpRows& t, const TBmpHeader& f) {
    const bool invert = f.PaletteCount >= 2 && Luminance100(f.Palette[0]) > Luminance100(f.Palette[1]);
    const int used = (t.Width + 7) / 8;
    for (int r = 0; r < t.Height; ++r) {
        t.Report(r);
        uint8_t* row = t.Row(r);
        ReadOrZero(Stream, row, t.RowSize);
        if (invert) InvertBytes(row, row, size_t(used));
    }
}

// 4- or 8-bit indices, read at once (of the Remaining bytes the stream holds);
// rows the data does not reach are index 0.
void ReadPaletteRows(TStream& Stream, TBmpRows& t, const TBmpHeader& f, int64_t Remaining) {
    const int64_t rowSize = t.RowSize;
    const int64_t total = rowSize * t.Height;
    std::vector<uint8_t> data(size_t(std::min(total, Remaining)));
    const int64_t got = std::max<int64_t>(Stream.Read(data.data(), int64_t(data.size())), 0);
    std::vector<uint8_t> partial(size_t(rowSize), 0);
    for (int r = 0; r < t.Height; ++r) {
        t.Report(r);
        const int64_t at = int64_t(r) * rowSize;
        const uint8_t* src = partial.data();
        if (at + rowSize <= got) {
            src = data.data() + at;
        } else {
            std::fill(partial.begin(), partial.end(), 0);
            if (at < got) std::memcpy(partial.data(), data.data() + at, size_t(got - at));
        }
        if (f.Bits == 8)
            ExpandIndices8(src, t.Width, f.Palette, t.Row(r));
        else
            ExpandIndices4(src, t.Width, f.Palette, t.Row(r));
    }
}

// 24-bit rows as they lie.
void ReadTrueColourRows(TStream& Stream, TBmpRows& t) {
    for (int r = 0; r < t.Height; ++r) {
        t.Report(r);
        ReadOrZero(Stream, t.Row(r), t.RowSize);
    }
}

// 32-bit rows, or 16-bit ones, by their bit-field masks; 32-bit rows with
// the usual masks (or none) are plain blue, green, red and a spare byte.
void ReadMaskedRows(TStream& Stream, TBmpRows& t, const TBmpHeader& f) {
    const bool plain32 =
        f.Compression != 3 || (f.Masks[0] == 0x00FF0000 && f.Masks[1] == 0x0000FF00 && f.Masks[2] == 0x000000FF);
    std::vector<uint8_t> line(static_cast<size_t>(t.RowSize));
    for (int r = 0; r < t.Height; ++r) {
        t.Report(r);
        ReadOrZero(Stream, line.data(), t.RowSize);
        if (f.Bits == 32 && plain32)
            Expand32To24(line.data(), t.Width, t.Row(r));
        else if (f.Bits == 32)
            ExpandBitFields32(line.data(), t.Width, f.Masks, t.Row(r));
        else
            ExpandBitFields16(line.data(), t.Width, f.Masks, t.Row(r));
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
    const TBmpHeader f = ReadHeaders(Stream, SizeHint);
    const int bits = f.Bits;
    const uint32_t compression = f.Compression;

    // Negative heights mark rows stored top-down.
    const bool topDown = f.Height < 0;
    const int64_t height = topDown ? -f.Height : f.Height;
    const bool oneBit = bits == 1;
    if (f.Width < 0 || height > std::numeric_limits<int32_t>::max() ||
        !WithinImageLimit(int(f.Width), int(std::max<int64_t>(height, 1)), oneBit ? 1 : 24))
        Unrecognized();
    const int w = int(f.Width), h = int(height);
    SetRecord(f, w, h, Params);

    if (f.DataOffset != 0) Stream.Seek(start + int64_t(f.DataOffset), soBeginning);
    const int64_t here = Stream.Position();
    const int64_t remaining = std::max<int64_t>(Stream.Size() - here, 0);
    int64_t dataSize = SizeHint > 0 ? SizeHint - (here - start) : int64_t(f.ImageSize);
    // Sizes that lie are bounded by what the stream holds.
    if (dataSize <= 0 || dataSize > remaining) dataSize = remaining;

    Bitmap.Allocate(oneBit ? pf1bit : pf24bit, w, h);
    Progress.per = 100.0 / h;
    // An image without pixels has no rows to fill.
    if (Bitmap.Empty()) {
        Bitmap.Modified();
        return;
    }

    TBmpRows rows{Bitmap, w, h, topDown, RowBytes(w, bits), Progress};
    if ((bits == 4 && compression == 2) || (bits == 8 && compression == 1))
        ReadRleRows(Stream, rows, f, dataSize);
    else if (bits == 1 && compression == 0)
        ReadBilevelRows(Stream, rows, f);
    else if ((bits == 4 || bits == 8) && compression == 0)
        ReadPaletteRows(Stream, rows, f, remaining);
    else if (bits == 24)
        ReadTrueColourRows(Stream, rows);
    else if (bits == 16 || bits == 32)
        ReadMaskedRows(Stream, rows, f);
    else if (Bitmap.RowBlockSize())
        // Known size, pixels not decodable: the buffer is left blank.
        std::memset(Bitmap.RowBlock(), 0xFF, Bitmap.RowBlockSize());
    Bitmap.Modified();
}
