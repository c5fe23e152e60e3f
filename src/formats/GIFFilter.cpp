#include "GIFFilter.h"

#include "GifLZW.h"
#include "NeurQuant.h"
#include "image/BufferOps.h"
#include "image/ImageUtils.h"
#include "platform/Exceptions.h"
#include "platform/LittleEndian.h"
#include "platform/SafeFile.h"
#include "platform/Screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void Unrecognized() { throw EInvalidGraphic("unrecognized GIF"); }

void Append16(std::vector<uint8_t>& out, int32_t v) {
    uint8_t field[2];
    PutLE16(field, uint32_t(v));
    out.insert(out.end(), field, field + 2);
}

bool ReadByte(TStream& s, uint8_t& b) { return s.Read(&b, 1) == 1; }

// Extensions and unwanted images: sub-blocks up to a count of 0 or the end.
void SkipSubBlocks(TStream& s) {
    uint8_t count;
    while (ReadByte(s, count) && count != 0) s.Seek(count, soCurrent);
}

// A colour table of Entries entries in file order (red, green, blue) into
// Table as TColorTriple; what the stream does not hold stays zero.
void ReadColorTable(TStream& s, TColorTriple* Table, int Entries) {
    uint8_t raw[256 * 3] = {};
    s.Read(raw, Entries * 3);
    for (int i = 0; i < Entries; ++i) Table[i] = TColorTriple{raw[i * 3 + 2], raw[i * 3 + 1], raw[i * 3]};
}

struct TFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// One row of indexes into the buffer: a bit set for every index but 0 in a
// 1-bit buffer, the colour from Lut (black beyond the palette) in a 24-bit one.
void StoreIndexRow(TBitmap& Bitmap, int y, const uint8_t* src, int w, int bits, const TColorTriple* Lut) {
    uint8_t* dst = Bitmap.ScanLine(y);
    if (bits == 1) {
        for (int x0 = 0; x0 < w; x0 += 8) {
            const int n = std::min(8, w - x0);
            uint8_t v = 0;
            for (int k = 0; k < n; ++k)
                if (src[x0 + k]) v |= uint8_t(0x80 >> k);
            dst[x0 >> 3] = v;
        }
    } else {
        ExpandIndices8(src, w, Lut, dst);
    }
}

// The palette with an entry for every index.
struct TColourLut {
    TColorTriple Entries[256] = {};
    TColourLut(const TColorTriple* Palette, int PaletteCount) {
        std::copy(Palette, Palette + std::min(PaletteCount, 256), Entries);
    }
};

// Indexes (display order) into the buffer.
void FillBuffer(TBitmap& Bitmap, const uint8_t* Indexes, int w, int h, int bits, const TColorTriple* Palette,
                int PaletteCount) {
    const TColourLut lut(Palette, PaletteCount);
    Bitmap.Allocate(bits == 1 ? pf1bit : pf24bit, w, h);
    for (int y = 0; y < h; ++y) StoreIndexRow(Bitmap, y, Indexes + size_t(y) * size_t(w), w, bits, lut.Entries);
    Bitmap.Modified();
}

// With our own decoder the rows come one at a time and become pixels at once,
// so nothing the size of the image is held beside the bitmap. Rows the data
// never reaches are index 0, as they are in a cleared index image.
void DecodeRowsIntoBuffer(TStream& Stream, TBitmap& Bitmap, int w, int h, bool interlaced, int bits,
                          const TColorTriple* Palette, int PaletteCount) {
    const TColourLut lut(Palette, PaletteCount);
    Bitmap.Allocate(bits == 1 ? pf1bit : pf24bit, w, h);
    std::vector<uint8_t> row(size_t(std::max(w, 1)), 0);
    std::vector<uint8_t> done(size_t(std::max(h, 0)), 0);
    GifLzwDecodeRows(
        Stream, h, w, interlaced,
        [&](int32_t) {
            std::fill(row.begin(), row.end(), 0);
            return row.data();
        },
        [&](int32_t y) {
            StoreIndexRow(Bitmap, y, row.data(), w, bits, lut.Entries);
            done[size_t(y)] = 1;
        });
    std::fill(row.begin(), row.end(), 0);
    for (int y = 0; y < h; ++y)
        if (!done[size_t(y)]) StoreIndexRow(Bitmap, y, row.data(), w, bits, lut.Entries);
    Bitmap.Modified();
}

// A 24-bit copy of a buffer in any other format.
std::unique_ptr<TBitmap> TrueColourCopy(const TBitmap& Source) {
    auto copy = std::make_unique<TBitmap>();
    if (Source.PixelFormat() == pf1bit) {
        ExpandTo24Bit(Source, *copy);
    } else {
        CopyBuffer(Source, *copy);
        copy->SetPixelFormat(pf24bit);
    }
    return copy;
}

uint32_t TripleValue(const TColorTriple& c) {
    return c.rgbtBlue | (uint32_t(c.rgbtGreen) << 8) | (uint32_t(c.rgbtRed) << 16);
}

// The image asked for, from its descriptor on: its fields into the record,
// its pixels into the buffer. Table is its colour table of 2^Bits entries,
// Control the Graphic Control Extension before it (zeros when none came).
void DecodeImage(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress, const uint8_t* desc,
                 const uint8_t* control, const TColorTriple* table, int bits) {
    Progress.ReportPercent(30);
    const bool interlaced = (desc[8] & 0x40) != 0;
    Params.GifTranspColor = table[control[3]];
    Params.GifXPos = GetLE16(desc);
    Params.GifYPos = GetLE16(desc + 2);
    const int w = GetLE16(desc + 4), h = GetLE16(desc + 6);
    Params.ImageWidth = w;
    Params.ImageHeight = h;
    Params.GifDelayTime = GetLE16(control + 1);
    Params.GifTransparent = (control[0] & 1) != 0;
    Params.GifInterlaced = interlaced;
    if (!Params.GifLzwDecoder) throw EInvalidGraphic("LZW decompressor not found");

    const size_t pixels = size_t(w) * size_t(h);
    if (pixels > kMaxImageBytes || !WithinImageLimit(w, h, bits == 1 ? 1 : 24)) Unrecognized();
    if (Params.GifLzwDecoder == &GifLzwDecode) {
        DecodeRowsIntoBuffer(Stream, Bitmap, w, h, interlaced, bits, table, 1 << bits);
        Progress.ReportPercent(70);
        Params.BitsPerSample = bits;
        Params.SetPalette(table, 1 << bits);
    } else {
        // Another decoder takes the whole index image. Zeroed, so that
        // pixels the data does not reach are index 0.
        std::unique_ptr<uint8_t[], TFreeDeleter> indexes(static_cast<uint8_t*>(std::calloc(std::max<size_t>(pixels, 1), 1)));
        if (!indexes) throw EOutOfResources("Out of memory");
        Params.GifLzwDecoder(Stream, h, w, interlaced, indexes.get());
        Progress.ReportPercent(70);

        Params.BitsPerSample = bits;
        Params.SetPalette(table, 1 << bits);
        FillBuffer(Bitmap, indexes.get(), w, h, bits, table, 1 << bits);
    }
}

} // namespace

static bool DecodeGif(TStream& Stream, TBitmap& Bitmap, int32_t& ImageCount, TIOParamsVals& Params, TProgressRec& Progress);

// Decoded into a bitmap of its own, which replaces the caller's only once the
// whole load succeeded: a failed load leaves the image as it was.
void ReadGifStream(TStream& Stream, TBitmap& Bitmap, int32_t& ImageCount, TIOParamsVals& Params, TProgressRec& Progress) {
    TBitmap decoded;
    // Without the image asked for, the buffer stays as it is.
    if (!DecodeGif(Stream, decoded, ImageCount, Params, Progress)) return;
    Bitmap.Exchange(decoded);
    Bitmap.Modified();
}

static bool DecodeGif(TStream& Stream, TBitmap& Bitmap, int32_t& ImageCount, TIOParamsVals& Params, TProgressRec& Progress) {
    Progress.ReportPercent(0);
    uint8_t control[4] = {}; // Graphic Control Extension: packed byte, delay time, transparent index
    const int32_t wanted = Params.GifImageIndex;
    ImageCount = 0;

    uint8_t header[13] = {};
    Stream.Read(header, sizeof header);
    if (std::memcmp(header, "GIF", 3) != 0) Unrecognized();
    Params.GifVersion.assign(reinterpret_cast<const char*>(header), strnlen(reinterpret_cast<const char*>(header), 6));
    Params.GifWinWidth = GetLE16(header + 6);
    Params.GifWinHeight = GetLE16(header + 8);
    Params.GifRatio = header[12];
    Params.DpiX = ScreenDpiX;
    Params.DpiY = ScreenDpiY;
    Params.SamplesPerPixel = 1;

    // Without a table the colours are black.
    TColorTriple global[256] = {};
    const int globalBits = (header[10] & 7) + 1;
    if (header[10] & 0x80) {
        ReadColorTable(Stream, global, 1 << globalBits);
        Params.GifBackground = global[header[11]];
    }

    int32_t count = 0;
    bool found = false;
    for (;;) {
        uint8_t block;
        // A stream sought past its end reads nothing: that ends the loop too.
        if (!ReadByte(Stream, block)) break;
        if (block == 0x3B) break;
        if (block == 0x21) {
            uint8_t label;
            if (!ReadByte(Stream, label)) break;
            if (label == 0xF9 && count == wanted) {
                uint8_t size, terminator;
                if (!ReadByte(Stream, size)) break;
                Stream.Read(control, 4);
                ReadByte(Stream, terminator);
            } else {
                SkipSubBlocks(Stream);
            }
            continue;
        }
        if (block != 0x2C) continue; // anything else between blocks is passed over

        uint8_t desc[9];
        if (Stream.Read(desc, 9) != 9) break;
        const bool hasLocal = (desc[8] & 0x80) != 0;
        const int localBits = (desc[8] & 7) + 1;
        TColorTriple local[256] = {};
        if (hasLocal) ReadColorTable(Stream, local, 1 << localBits);

        if (count == wanted) {
            DecodeImage(Stream, Bitmap, Params, Progress, desc, control, hasLocal ? local : global,
                        hasLocal ? localBits : globalBits);
            found = true;
        } else {
            uint8_t minCodeSize;
            if (!ReadByte(Stream, minCodeSize)) break;
            SkipSubBlocks(Stream);
        }
        ++count;
    }
    ImageCount = count;
    Progress.ReportPercent(100);
    return found;
}

namespace {

// The colour table a save makes of the record's depth (at most 8 bits, which
// the header's size fields and the palette hold) and the buffer it indexes: a
// two-colour image asked for in 1 bit keeps its two colours, any other 1-bit
// request gets 8 bits; a buffer that is not 24-bit is copied to 24 bits first.
// Gives the table's bits.
int ChooseColourTable(const TBitmap& Bitmap, int Requested, const TBitmap*& Work, std::unique_ptr<TBitmap>& Owned,
                      bool& TwoLevel) {
    int bits = std::clamp(Requested, 1, 8);
    Work = &Bitmap;
    TwoLevel = false;
    if (bits == 1) {
        if (Bitmap.PixelFormat() == pf1bit) {
            TwoLevel = true;
        } else {
            if (Bitmap.PixelFormat() != pf24bit) {
                Owned = TrueColourCopy(Bitmap);
                Work = Owned.get();
            }
            TColorTriple dark, light;
            if (auto reduced = ReduceToTwoColors(*Work, dark, light)) {
                Owned = std::move(reduced);
                Work = Owned.get();
                TwoLevel = true;
            } else {
                bits = 8;
            }
        }
    } else if (Bitmap.PixelFormat() != pf24bit) {
        Owned = TrueColourCopy(Bitmap);
        Work = Owned.get();
    }
    return bits;
}

// The index image (display order) and its palette: black and white for a
// two-level buffer, the quantizer's colours (and the quantizer) otherwise.
std::vector<uint8_t> IndexImage(const TBitmap& Work, bool TwoLevel, int ColorCount, TColorTriple* Palette,
                                TQuantizerPtr& Quantizer) {
    const int w = Work.Width(), h = Work.Height();
    std::vector<uint8_t> indexes(size_t(w) * size_t(h));
    if (TwoLevel) {
        Palette[0] = TColorTriple{0, 0, 0};
        Palette[1] = TColorTriple{255, 255, 255};
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = Work.ScanLine(y);
            uint8_t* dst = indexes.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        }
    } else {
        Quantizer.reset(CreateQuantizer(Work, Palette, ColorCount, -1));
        for (int y = 0; y < h; ++y) QuantizeRow(Quantizer.get(), Work.ScanLine(y), w, indexes.data() + size_t(y) * size_t(w));
    }
    return indexes;
}

// Everything ahead of the image data: the header with its global colour table
// (Table: ColorCount entries, red first), the Graphic Control Extension and
// the image descriptor.
std::vector<uint8_t> BuildHead(const TIOParamsVals& Params, int w, int h, int Bits, const TColorTriple* Table,
                               uint8_t Background, uint8_t Transparent) {
    std::vector<uint8_t> head;
    head.reserve(13 + 768 + 8 + 10);
    std::string version = Params.GifVersion.substr(0, 6);
    version.resize(6, '\0');
    head.insert(head.end(), version.begin(), version.end());
    Append16(head, w);
    Append16(head, h);
    head.push_back(uint8_t(0x80 | ((Bits - 1) << 4) | (Bits - 1)));
    head.push_back(Background);
    head.push_back(0);
    const auto* table = reinterpret_cast<const uint8_t*>(Table);
    head.insert(head.end(), table, table + (1 << Bits) * 3);
    // Graphic Control Extension, written also without transparency:
    // disposal "restore to background".
    head.insert(head.end(), {0x21, 0xF9, 0x04, uint8_t((Params.GifTransparent ? 1 : 0) | 0x08)});
    Append16(head, Params.GifDelayTime);
    head.push_back(Transparent);
    head.push_back(0);
    head.push_back(0x2C);
    Append16(head, Params.GifXPos);
    Append16(head, Params.GifYPos);
    Append16(head, w);
    Append16(head, h);
    head.push_back(Params.GifInterlaced ? 0x40 : 0);
    return head;
}

} // namespace

void WriteGifStream(TStream& Stream, const TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    Progress.ReportPercent(0);
    const int w = Bitmap.Width(), h = Bitmap.Height();
    // The header holds 16-bit sizes: anything larger could only make a file
    // whose data does not match its header.
    if (w > 65535 || h > 65535) throw EInvalidGraphic("image too large for GIF");

    const TBitmap* work = nullptr;
    std::unique_ptr<TBitmap> owned;
    bool twoLevel = false;
    const int bits = ChooseColourTable(Bitmap, Params.BitsPerSample, work, owned, twoLevel);
    const int colorCount = 1 << bits;
    TColorTriple palette[256] = {};
    TQuantizerPtr quantizer;
    std::vector<uint8_t> indexes = IndexImage(*work, twoLevel, colorCount, palette, quantizer);
    auto mapColour = [&](const TColorTriple& c) {
        return quantizer ? QuantizeColor(quantizer.get(), c) : NearestPaletteIndex(palette, colorCount, TripleValue(c));
    };
    const uint8_t background = uint8_t(mapColour(Params.GifBackground));
    const uint8_t transparent = uint8_t(mapColour(Params.GifTranspColor));
    SwapPaletteRB(palette, colorCount);
    Progress.ReportPercent(30);

    const std::vector<uint8_t> head = BuildHead(Params, w, h, bits, palette, background, transparent);
    Stream.WriteBuffer(head.data(), int64_t(head.size()));
    Progress.ReportPercent(70);

    if (!Params.GifLzwEncoder) throw EInvalidGraphic("LZW compressor not found");
    Params.GifLzwEncoder(Stream, h, w, Params.GifInterlaced, indexes.data(), bits);
    indexes = {};
    owned.reset();
    quantizer.reset();
    const uint8_t trailer = 0x3B;
    Stream.WriteBuffer(&trailer, 1);
    Progress.ReportPercent(100);
}

void WriteGifFile(const std::string& FileName, const TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    SaveFileSafely(FileName, [&](TStream& Stream) { WriteGifStream(Stream, Bitmap, Params, Progress); });
}
