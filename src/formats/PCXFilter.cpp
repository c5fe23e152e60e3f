
#include "PCXFilter.h"

#include "NeurQuant.h"
#include "PcxRunLength.h"
#include "image/BufferOps.h"
#include "image/ImageUtils.h"
#include "platform/Exceptions.h"
#include "platform/LittleEndian.h"
#include "platform/PlaneShuffle.h"
#include "platform/RgbSwap.h"
#include "platform/Screen.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Images beyond this size are written with streaming stores.
constexpr size_t kStreamingBytes = size_t(16) << 20;

[[noreturn]] void Unrecognized() { throw EInvalidGraphic("unrecognized PCX"); }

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
        const uint8_t* memory = Stream.InPlaceBytes();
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

// How the file lays a row out: its depth (1, 4, 8 or 24), one plane or three,
// the values of each plane's line and the bytes the line takes, evened.
struct TPcxLayout {
    int Depth, Planes, Values, BytesPerLine;
    TPcxLayout(int depth, int w)
        : Depth(depth), Planes(depth == 24 ? 3 : 1),
          Values(depth == 1 ? (w + 7) / 8 : depth == 4 ? (w + 1) / 2 : w), BytesPerLine(Values + (Values & 1)) {}
};

// The depth a save makes of the record's and the buffer that gives its rows:
// 1 bit with the two colours of a two-colour image (a buffer that is already
// two-level is black and white); 4 or 8 bits, or full colour where PCX has no
// layout for the depth here, from a 24-bit buffer.
int ChooseDepth(const TBitmap& Bitmap, const TIOParamsVals& Params, const TBitmap*& Source,
                std::unique_ptr<TBitmap>& TwoLevel, TBitmap& Expanded, TColorTriple Two[2]) {
    Source = &Bitmap;
    if (Params.BitsPerSample == 1) {
        if (Bitmap.PixelFormat() == pf1bit) return 1;
        TwoLevel = ReduceToTwoColors(Bitmap, Two[0], Two[1]);
        if (!TwoLevel) return 24;
        Source = TwoLevel.get();
        return 1;
    }
    int depth = Params.BitsPerSample * Params.SamplesPerPixel;
    if (depth != 4 && depth != 8) depth = 24;
    if (Bitmap.PixelFormat() != pf24bit) {
        ExpandTo24Bit(Bitmap, Expanded);
        Source = &Expanded;
    }
    return depth;
}

void BuildHeader(uint8_t* header, const TPcxLayout& L, int w, int h, const TIOParamsVals& Params, bool encode,
                 const TColorTriple Two[2], const TColorTriple* Palette) {
    std::memset(header, 0, 128);
    header[0] = 10;
    header[1] = uint8_t(Params.PcxVersion);
    header[2] = encode ? 1 : 0;
    header[3] = uint8_t(L.Depth == 1 ? 1 : L.Depth == 4 ? 4 : 8);
    PutLE16(header + 8, uint32_t(w - 1));
    PutLE16(header + 10, uint32_t(h - 1));
    PutLE16(header + 12, uint32_t(Params.DpiX));
    PutLE16(header + 14, uint32_t(Params.DpiY));
    header[65] = uint8_t(L.Planes);
    PutLE16(header + 66, uint32_t(L.BytesPerLine));
    PutLE16(header + 68, L.Depth == 24 ? 0 : 1);
    if (L.Depth == 1) {
        PutRgb(header + 16, Two[0]);
        PutRgb(header + 19, Two[1]);
    } else if (L.Depth == 4) {
        for (int i = 0; i < 16; ++i) PutRgb(header + 16 + 3 * i, Palette[i]);
    }
}

// The line values of row Y into Work, the planes one after another, each
// followed by room for the evening byte; Lines point at them. Scratch holds
// a row of indices.
void PrepareLines(const TBitmap& Source, int y, const TPcxLayout& L, TQuantizer* Quantizer, uint8_t* Work,
                  uint8_t* Scratch, const uint8_t* Lines[3]) {
    const int w = Source.Width(), h = Source.Height();
    const uint8_t* row = Source.ScanLine(y);
    Lines[0] = Work;
    if (L.Depth == 24) {
        uint8_t* r = Work;
        uint8_t* g = r + L.BytesPerLine;
        uint8_t* b = g + L.BytesPerLine;
        SplitPlanes(row, r, g, b, w, y + 1 < h ? Source.ScanLine(y + 1) : nullptr);
        Lines[1] = g, Lines[2] = b;
    } else if (L.Depth == 8) {
        QuantizeRow(Quantizer, row, w, Work);
    } else if (L.Depth == 4) {
        QuantizeRow(Quantizer, row, w, Scratch);
        PackNibbles(Scratch, w, Work);
    } else {
        CopyBilevelRow(row, w, Work);
    }
}

// The lines of a row as records, or as they are (they lie back to back in
// Work, each already evened with a zero byte). A memory stream written at its
// end takes the records in place; elsewhere they are made in Out.
void WriteLines(TStream& Stream, TPcxCoder Coder, const TPcxLayout& L, bool Encode, const uint8_t* const Lines[3],
                const uint8_t* Work, std::vector<uint8_t>& Out) {
    if (!Encode) {
        Stream.WriteBuffer(Work, int64_t(L.BytesPerLine) * L.Planes);
        return;
    }
    const int64_t room = int64_t(Out.size());
    if (uint8_t* const start = Stream.ExtendInPlace(room)) {
        uint8_t* o = start;
        for (int p = 0; p < L.Planes; ++p) o = PcxEncodeLine(Coder, Lines[p], L.Values, o);
        Stream.SetSize(Stream.Position() - room + (o - start));
        return;
    }
    uint8_t* o = Out.data();
    for (int p = 0; p < L.Planes; ++p) o = PcxEncodeLine(Coder, Lines[p], L.Values, o);
    Stream.WriteBuffer(Out.data(), o - Out.data());
}

} // namespace

void WritePcxStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress, TPcxCoder Coder) {
    RequirePcxCoder(Coder);
    const int w = Bitmap.Width(), h = Bitmap.Height();
    const bool encode = Params.PcxCompression != 0;

    const TBitmap* src = nullptr;
    std::unique_ptr<TBitmap> twoLevel;
    TBitmap expanded;
    TColorTriple two[2] = {{0, 0, 0}, {255, 255, 255}};
    const TPcxLayout layout(ChooseDepth(Bitmap, Params, src, twoLevel, expanded, two), w);
    // The header holds the last column and row and the line length in 16 bits each.
    if (w > 65535 || h > 65535 || layout.BytesPerLine > 65535) throw EInvalidGraphic("image too large for PCX");

    TQuantizerPtr quantizer;
    TColorTriple palette[256] = {};
    if (layout.Depth == 4 || layout.Depth == 8) quantizer.reset(CreateQuantizer(*src, palette, 1 << layout.Depth, -1));
    uint8_t header[128];
    BuildHeader(header, layout, w, h, Params, encode, two, palette);
    Stream.WriteBuffer(header, sizeof header);

    Progress.per = 100.0 / h;
    const size_t lineRoom = size_t(2) * size_t(std::max(layout.Values, 1)) + 8;
    // Out is also the scratch row of indices before the line is encoded.
    std::vector<uint8_t> out(lineRoom * size_t(layout.Planes) + kPcxRecordsMargin);
    std::vector<uint8_t> work(size_t(layout.BytesPerLine) * size_t(layout.Planes) + kPcxValuesMargin, 0);
    for (int y = 0; y < h; ++y) {
        if (Progress.fOnProgress) Progress.Report(y);
        const uint8_t* lines[3];
        PrepareLines(*src, y, layout, quantizer.get(), work.data(), out.data(), lines);
        WriteLines(Stream, Coder, layout, encode, lines, work.data(), out);
    }

    if (layout.Depth == 8) {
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

namespace {

// What a load takes from the 128-byte header.
struct TPcxHeader {
    int BitsPerPixel, Planes;
    bool Encoded;
    int Width, Height, BytesPerLine;
    bool OneBit;
    int DpiX, DpiY; // 0 when the file gives none
    uint8_t Version;
    TColorTriple ColorMap[16];
};

// Reads and checks the header: a PCX of a layout and a size we load, or
// "unrecognized PCX".
TPcxHeader ReadPcxHeader(TStream& Stream) {
    uint8_t header[128];
    if (Stream.Read(header, 128) != 128) Unrecognized();
    TPcxHeader h;
    h.BitsPerPixel = header[3];
    h.Planes = header[65];
    const int encoding = header[2];
    if (header[0] != 10 || h.BitsPerPixel > 8 || (h.Planes != 1 && h.Planes != 3) || encoding > 1) Unrecognized();
    h.Encoded = encoding == 1;

    h.Width = int(GetLE16(header + 8)) - int(GetLE16(header + 4)) + 1;
    h.Height = int(GetLE16(header + 10)) - int(GetLE16(header + 6)) + 1;
    h.OneBit = h.BitsPerPixel == 1 && h.Planes == 1;
    // A window whose end lies before its start describes no image.
    if (h.Width <= 0 || h.Height <= 0 || !WithinImageLimit(h.Width, h.Height, h.OneBit ? 1 : 24)) Unrecognized();
    h.BytesPerLine = int(GetLE16(header + 66));
    h.DpiX = int(GetLE16(header + 12));
    h.DpiY = int(GetLE16(header + 14));
    h.Version = header[1];
    for (int i = 0; i < 16; ++i) h.ColorMap[i] = GetRgb(header + 16 + 3 * i);
    return h;
}

// The file's resolution, or the screen's where it gives none.
void TakeResolution(const TPcxHeader& Header, TIOParamsVals& Params) {
    if (Header.DpiX == 0 || Header.DpiY == 0) {
        Params.DpiX = ScreenDpiX;
        Params.DpiY = ScreenDpiY;
    } else {
        Params.DpiX = Header.DpiX;
        Params.DpiY = Header.DpiY;
    }
}

// The 256-colour palette, the last 768 bytes of the image data; the stream
// is left where the rows start.
void ReadTrailingPalette(TStream& Stream, int64_t Start, int32_t DataLength, TColorTriple Palette[256]) {
    if (DataLength < 128 + 768) Unrecognized();
    uint8_t table[768];
    Stream.Seek(Start + DataLength - 768, soBeginning);
    if (Stream.Read(table, 768) != 768) Unrecognized();
    for (int i = 0; i < 256; ++i) Palette[i] = GetRgb(table + 3 * i);
    Stream.Seek(Start + 128, soBeginning);
}

// The record's description of the loaded image: its depth, size, version
// and, for a palette image, its palette.
void DescribeLoaded(const TPcxHeader& Header, const TColorTriple Palette[256], TIOParamsVals& Params) {
    Params.BitsPerSample = Header.BitsPerPixel;
    Params.SamplesPerPixel = Header.Planes;
    Params.ImageWidth = Header.Width;
    Params.ImageHeight = Header.Height;
    Params.PcxVersion = Header.Version;
    Params.FreePalette();
    if (Header.Planes == 1 && Header.BitsPerPixel == 8)
        Params.SetPalette(Palette, 256);
    else if (Header.Planes == 1 && Header.BitsPerPixel <= 4)
        Params.SetPalette(Header.ColorMap, 1 << Header.BitsPerPixel);
}

} // namespace

static void DecodePcx(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, int32_t DataLength, TProgressRec& Progress,
                      TPcxCoder Coder) {
    RequirePcxCoder(Coder);
    const int64_t start = Stream.Position();
    const TPcxHeader header = ReadPcxHeader(Stream);
    TakeResolution(header, Params);
    const int w = header.Width, h = header.Height;
    const int bitsPerPixel = header.BitsPerPixel, planes = header.Planes, bytesPerLine = header.BytesPerLine;
    const bool oneBit = header.OneBit;
    const TColorTriple* colorMap = header.ColorMap;

    Bitmap.Allocate(oneBit ? pf1bit : pf24bit, w, h);

    TColorTriple palette[256] = {};
    if (planes == 1 && bitsPerPixel > 4) ReadTrailingPalette(Stream, start, DataLength, palette);
    if (DataLength < 128) Unrecognized();
    DescribeLoaded(header, palette, Params);

    DataReader in(Stream, int64_t(DataLength) - 128);
    const bool encoded = header.Encoded;
    // Lines shorter than the image still fill every pixel (the rest reads as zero).
    const int needed = planes == 3 || bitsPerPixel == 8 ? w : bitsPerPixel == 4 ? (w + 1) / 2 : (w + 7) / 8;
    const size_t lineRoom = size_t(std::max(bytesPerLine, needed)) + kPcxLineMargin;
    std::vector<uint8_t> lines(lineRoom * size_t(planes), 0);
    const bool invert = oneBit && Luminance100(colorMap[0]) > Luminance100(colorMap[1]);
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
            ExpandIndices8(lines.data(), w, palette, dst);
        } else if (bitsPerPixel == 4) {
            decode(lines.data());
            ExpandIndices4(lines.data(), w, colorMap, dst);
        } else if (bitsPerPixel == 1) {
            decode(lines.data());
            // A map whose first colour is the lighter one stores a negative of our 0-black buffer.
            if (invert)
                InvertBytes(lines.data(), dst, size_t(needed));
            else
                std::memcpy(dst, lines.data(), size_t(needed));
        } else {
            // No layout for this depth: the row stays blank.
            std::memset(dst, 0xFF, size_t(Bitmap.Stride()));
        }
    }
    if (streaming) FinishStreamingStores();
    in.Finish();
    Bitmap.Modified();
}
