#include "TIFFilt.h"

#include "TIFCCITT.h"
#include "TIFStrip.h"
#include "image/BufferOps.h"
#include "image/ImageUtils.h"
#include "platform/Exceptions.h"
#include "platform/LittleEndian.h"
#include "platform/PlaneShuffle.h"
#include "platform/RgbSwap.h"
#include "platform/Screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

namespace {

// Tags and field types the codec knows.
enum : uint16_t {
    tagImageWidth = 256, tagImageLength = 257, tagBitsPerSample = 258, tagCompression = 259,
    tagPhotometric = 262, tagFillOrder = 266, tagDocumentName = 269, tagImageDescription = 270,
    tagStripOffsets = 273, tagSamplesPerPixel = 277, tagRowsPerStrip = 278, tagStripByteCounts = 279,
    tagXResolution = 282, tagYResolution = 283, tagPlanarConfig = 284, tagPageName = 285, tagXPosition = 286,
    tagYPosition = 287, tagT4Options = 292, tagResolutionUnit = 296, tagPageNumber = 297, tagPredictor = 317,
    tagColorMap = 320, tagNewSubfileType = 254
};
enum : uint16_t { ftByte = 1, ftAscii = 2, ftShort = 3, ftLong = 4, ftRational = 5, ftSRational = 10 };

// Images beyond this size are written with streaming stores.
constexpr size_t kStreamingBytes = size_t(16) << 20;

[[noreturn]] void Invalid() { throw EInvalidGraphic("Invalid TIFF stream"); }

// Bytes of one value of a field type; 1 for types the codec does not know.
int TypeSize(uint16_t type) {
    switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
    }
}

// ---------------------------------------------------------------- reading

// Random access to the stream, every read checked against its size. A TIFF
// is read by hopping between directories, tables and strips, and a seek on a
// file stream throws its buffer away: so a stream held in memory is read in
// place, and a file of up to kWholeStream bytes is read once, whole. Then no
// hop costs more than the bytes it takes, however the file is laid out.
class TSource {
public:
    static constexpr int64_t kWholeStream = int64_t(16) << 20;

    explicit TSource(TStream& stream) : FStream(stream), FSize(stream.Size()) {
        FData = stream.InPlaceBytes();
        if (!FData && FSize > 0 && FSize <= kWholeStream) {
            const int64_t here = stream.Position();
            FCopy.resize(size_t(FSize));
            stream.Seek(0, soBeginning);
            if (stream.Read(FCopy.data(), FSize) == FSize) FData = FCopy.data();
            else FCopy = {};
            stream.Seek(here, soBeginning);
        }
    }
    int64_t Size() const { return FSize; }
    bool ReadAt(int64_t offset, void* buffer, int64_t count) {
        if (offset < 0 || count < 0 || offset > FSize || count > FSize - offset) return false;
        if (count == 0) return true;
        if (FData) {
            std::memcpy(buffer, FData + offset, size_t(count));
            return true;
        }
        FStream.Seek(offset, soBeginning);
        return FStream.Read(buffer, count) == count;
    }
    // As much as there is of Count bytes at Offset.
    int64_t Available(int64_t offset, int64_t count) const {
        if (offset < 0 || offset >= FSize || count <= 0) return 0;
        return std::min(count, FSize - offset);
    }
    // The bytes at Offset in place, bit order reversed when asked (for fill
    // order 2, the whole stream reversed once); null when the stream is not
    // held in memory.
    const uint8_t* InPlace(int64_t offset, bool reversed) {
        if (!FData || offset < 0 || offset >= FSize) return nullptr;
        if (!reversed) return FData + offset;
        if (FReversed.empty()) {
            FReversed.resize(size_t(FSize));
            for (int64_t i = 0; i < FSize; ++i) FReversed[size_t(i)] = ReverseByte(FData[i]);
        }
        return FReversed.data() + offset;
    }

private:
    static uint8_t ReverseByte(uint8_t b);
    TStream& FStream;
    int64_t FSize;
    const uint8_t* FData = nullptr;
    std::vector<uint8_t> FCopy, FReversed;
};

struct TEntry {
    uint16_t Tag;
    uint16_t Type;
    uint32_t Count;
    uint8_t Field[4]; // as in the file
};

class TDirectory {
public:
    TDirectory(TSource& source, bool little) : FSource(source), FLittle(little) {}
    std::vector<TEntry> Entries;

    uint16_t U16(const uint8_t* p) const { return FLittle ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
    uint32_t U32(const uint8_t* p) const {
        return FLittle ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                       : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }

    const TEntry* Find(uint16_t tag) const {
        for (const TEntry& e : Entries)
            if (e.Tag == tag) return &e;
        return nullptr;
    }

    // The entry's data: inside the value field whenever it fits in its 4 bytes,
    // at the offset it holds otherwise. At most MaxBytes of it, and only what
    // lies inside the stream.
    std::vector<uint8_t> Data(const TEntry& e, int64_t maxBytes) const {
        const int64_t total = int64_t(e.Count) * TypeSize(e.Type);
        if (total <= 4) return std::vector<uint8_t>(e.Field, e.Field + total);
        const int64_t offset = U32(e.Field);
        const int64_t n = FSource.Available(offset, std::min(total, maxBytes));
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        if (n && !FSource.ReadAt(offset, bytes.data(), n)) bytes.clear();
        return bytes;
    }

    // SHORT and LONG values of an entry, as many as the stream holds; other
    // types give zeros.
    std::vector<uint32_t> Array(const TEntry& e) const {
        const int size = TypeSize(e.Type);
        const std::vector<uint8_t> bytes = Data(e, FSource.Size());
        std::vector<uint32_t> values(bytes.size() / size_t(size), 0);
        if (e.Type == ftShort)
            for (size_t i = 0; i < values.size(); ++i) values[i] = U16(&bytes[2 * i]);
        else if (e.Type == ftLong)
            for (size_t i = 0; i < values.size(); ++i) values[i] = U32(&bytes[4 * i]);
        else if (e.Type == ftByte)
            for (size_t i = 0; i < values.size(); ++i) values[i] = bytes[i];
        return values;
    }

    // The first value of a tag, or Default when it is absent.
    uint32_t Value(uint16_t tag, uint32_t fallback) const {
        const TEntry* e = Find(tag);
        if (!e || e->Count == 0) return fallback;
        switch (e->Type) {
        case ftByte: return e->Field[0];
        case ftShort: return U16(e->Field);
        case ftLong: return U32(e->Field);
        default: {
            const std::vector<uint32_t> values = Array(*e);
            return values.empty() ? fallback : values[0];
        }
        }
    }

    // Numerator over denominator (a zero denominator counts as 1); 0 when absent.
    double Rational(uint16_t tag) const {
        const TEntry* e = Find(tag);
        if (!e || e->Count == 0) return 0;
        if (e->Type == ftRational || e->Type == ftSRational) {
            const std::vector<uint8_t> bytes = Data(*e, 8);
            if (bytes.size() < 8) return 0;
            uint32_t num = U32(&bytes[0]), den = U32(&bytes[4]);
            if (den == 0) den = 1;
            if (e->Type == ftSRational) return double(int32_t(num)) / double(int32_t(den));
            return double(num) / double(den);
        }
        return Value(tag, 0);
    }

    std::string Text(uint16_t tag) const {
        const TEntry* e = Find(tag);
        if (!e) return {};
        const std::vector<uint8_t> bytes = Data(*e, FSource.Size());
        const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
        return std::string(bytes.begin(), end);
    }

private:
    TSource& FSource;
    bool FLittle;
};

struct TReversedBytes {
    uint8_t Bytes[256];
    constexpr TReversedBytes() : Bytes() {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned r = 0;
            for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
            Bytes[b] = uint8_t(r);
        }
    }
};
constexpr TReversedBytes kReversed{};

uint8_t TSource::ReverseByte(uint8_t b) { return kReversed.Bytes[b]; }

// What the reader makes of a file's pixels.
enum TLayout { lyNone, lyRGB, lyPlanarRGB, lyPalette, lyGrey, lyGrey16, lyBilevel };

struct TTiffVars {
    uint32_t Width = 0, Height = 0, SamplesPerPixel = 1;
    int32_t BitsPerSample = 1;
    uint32_t RowsPerStrip = 0;
    uint16_t Photometric = 2, PlanarConfig = 1, Compression = 1;
    std::vector<uint32_t> StripOffsets, StripByteCounts;
    std::vector<TColorTriple> ColorMap;
    uint32_t ResolutionUnit = 2;
    double XResolution = 0, YResolution = 0, XPosition = 0, YPosition = 0;
    uint32_t Predictor = 1, T4Options = 0, FillOrder = 1;
    std::string DocumentName, ImageDescription, PageName;
    uint32_t PageNumber = 0, PageCount = 0;
    bool Little = true;
};

// One row stream of a strip (one plane of it in planar data): the strip's
// bytes and where the next row starts, in bytes or, for the fax codings, bits.
class TRowSource {
public:
    TRowSource(const TTiffVars& v, TIOParamsVals& params, int32_t rowSize)
        : FVars(v), FParams(params), FRowSize(rowSize) {
        // Fax rows are drawn straight into the buffer. The codes' white runs
        // are 0 samples, which photometric 1 (black is zero) shows as ink, so
        // there the rows come inverted. The strip data is in fill order 1 by then.
        if (IsFax(v))
            FFax = std::make_unique<TFaxStripDecoder>(int32_t(v.Width), 1, v.Photometric == 1);
    }
    static bool IsFax(const TTiffVars& v) { return v.Compression >= 2 && v.Compression <= 4; }
    ~TRowSource() { FreeLzw(); }
    TRowSource(const TRowSource&) = delete;
    TRowSource& operator=(const TRowSource&) = delete;

    // Takes strip data; false when there is none to take.
    bool Open(TSource& source, int64_t offset, int64_t byteCount) {
        FreeLzw();
        FPos = 0;
        FLiteral = FRepeat = 0;
        const int64_t n = source.Available(offset, byteCount);
        if (n <= 0 || n > std::numeric_limits<int32_t>::max()) return false;
        if (FVars.Compression == 1) {
            // Uncompressed rows are read one by one, straight from the stream.
            FSource = &source;
            FOffset = offset;
            FLength = n;
            return true;
        }
        const bool fax = FVars.Compression == 2 || FVars.Compression == 3 || FVars.Compression == 4;
        // The decoders take either bit order; reversed here keeps them on the fast one.
        const bool reversed = fax && FVars.FillOrder == 2;
        // Strips are read in place where the stream is in memory: strips that
        // all claim the whole file then cost nothing each.
        FBytes = source.InPlace(offset, reversed);
        if (!FBytes) {
            FData.resize(size_t(n));
            if (!source.ReadAt(offset, FData.data(), n)) return false;
            if (reversed)
                for (auto& b : FData) b = kReversed.Bytes[b];
            FBytes = FData.data();
        }
        FLength = n;
        if (fax) FFax->Restart();
        return true;
    }

    // The next row into Row (RowSize bytes); false when the strip has no more.
    // Fax rows come as the buffer stores them.
    bool Next(uint8_t* row) {
        switch (FVars.Compression) {
        case 1: return NextUncompressed(row);
        case 2: {
            if (FPos >= FLength) return false;
            FPos += FFax->DecodeMH(row, FBytes + FPos, int32_t(FLength - FPos));
            return true;
        }
        case 3:
        case 4: {
            if (FPos >= FLength * 8) return false;
            if (FVars.Compression == 4 || (FVars.T4Options & 1))
                FPos = FFax->Decode2D(row, FBytes, int32_t(FLength), FPos);
            else
                FPos = FFax->Decode1D(row, FBytes, int32_t(FLength), FPos);
            return true;
        }
        // Straight into the row: a copy from the decoder would need a row of
        // its own, as large as the image when the image is one row.
        case 5: return FParams.TiffLzwDecoder(FBytes, FRowSize, FLzwState, int32_t(FLength), row);
        case 32773: return NextPackBits(row);
        default: return false;
        }
    }

private:
    void FreeLzw() {
        if (FLzwState) FParams.TiffLzwDecoder(nullptr, 0, FLzwState, 0, nullptr);
        FLzwState = nullptr;
    }

    bool NextUncompressed(uint8_t* row) {
        if (FPos + FRowSize > FLength) return false;
        if (!FSource->ReadAt(FOffset + FPos, row, FRowSize)) return false;
        FPos += FRowSize;
        return true;
    }

    // A run may go on past the end of its row (writers should not, some do):
    // what is left of it starts the next row.
    bool NextPackBits(uint8_t* row) {
        int32_t done = 0;
        const uint8_t* data = FBytes;
        while (done < FRowSize) {
            if (FRepeat > 0) {
                const int32_t used = std::min(FRepeat, FRowSize - done);
                std::memset(row + done, FRepeatByte, size_t(used));
                done += used;
                FRepeat -= used;
                continue;
            }
            if (FLiteral > 0) {
                const int32_t used = int32_t(std::min<int64_t>({FLiteral, FRowSize - done, FLength - FPos}));
                if (used <= 0) return false;
                std::memcpy(row + done, data + FPos, size_t(used));
                done += used;
                FPos += used;
                FLiteral -= used;
                continue;
            }
            if (FPos >= FLength) return false;
            const int n = int8_t(data[FPos++]);
            if (n >= 0) {
                FLiteral = n + 1;
            } else if (n != -128) {
                if (FPos >= FLength) return false;
                FRepeatByte = data[FPos++];
                FRepeat = 1 - n;
            }
        }
        return true;
    }

    const TTiffVars& FVars;
    TIOParamsVals& FParams;
    int32_t FRowSize;
    std::vector<uint8_t> FData; // the strip, when the stream cannot give it in place
    const uint8_t* FBytes = nullptr;
    std::unique_ptr<TFaxStripDecoder> FFax;
    TSource* FSource = nullptr;
    int64_t FOffset = 0;
    int64_t FLength = 0;
    int64_t FPos = 0;
    void* FLzwState = nullptr;
    int32_t FLiteral = 0, FRepeat = 0;
    uint8_t FRepeatByte = 0;
};


TLayout ChooseLayout(const TTiffVars& v) {
    switch (v.Compression) {
    case 1: case 5: case 32773: break;
    case 2: case 3: case 4:
        // The fax codings only ever carry bilevel rows.
        if (v.BitsPerSample != 1 || v.SamplesPerPixel != 1) return lyNone;
        break;
    default: return lyNone;
    }
    const int bits = v.BitsPerSample;
    if (v.Photometric == 2 && v.SamplesPerPixel == 3 && bits == 8) return v.PlanarConfig == 2 ? lyPlanarRGB : lyRGB;
    if (v.SamplesPerPixel != 1) return lyNone;
    if (v.Photometric == 3 && (bits == 8 || bits == 4)) return lyPalette;
    if (v.Photometric == 0 || v.Photometric == 1) {
        if (bits == 8 || bits == 4) return lyGrey;
        if (bits == 16 && v.Compression == 1) return lyGrey16;
        if (bits == 1) return lyBilevel;
    }
    return lyNone;
}

// Bytes of a packed row: of all samples of a pixel in chunky data, of one in planar data.
int64_t PackedRowSize(const TTiffVars& v, bool planar) {
    const int64_t samples = planar ? 1 : v.SamplesPerPixel;
    int64_t size = int64_t(v.Width) * samples * v.BitsPerSample / 8;
    if ((v.BitsPerSample == 4 && (v.Width & 1)) || (v.BitsPerSample == 1 && (v.Width & 7))) ++size;
    return size;
}

// Turns a decoded row into pixel values: 4-bit samples unpacked to a byte
// each, horizontal differencing undone, grey levels widened to 8 bits.
void PrepareRow(const TTiffVars& v, uint8_t* row, int32_t rowSize, int samplesApart) {
    const uint32_t width = v.Width;
    if (v.BitsPerSample == 4) {
        for (int64_t x = int64_t(width) - 1; x >= 0; --x) {
            const uint8_t packed = row[x >> 1];
            row[x] = (x & 1) ? uint8_t(packed & 0x0F) : uint8_t(packed >> 4);
        }
    }
    if (v.Predictor == 2 && v.BitsPerSample == 8)
        for (int32_t i = samplesApart; i < rowSize; ++i) row[i] = uint8_t(row[i] + row[i - samplesApart]);
    if (v.BitsPerSample == 4 && (v.Photometric == 0 || v.Photometric == 1))
        for (uint32_t x = 0; x < width; ++x) row[x] = uint8_t(row[x] << 4);
}

void StoreRow(const TTiffVars& v, TLayout layout, const uint8_t* row, uint8_t* dst, const TColorTriple* palette,
              bool streaming) {
    const uint32_t width = v.Width;
    switch (layout) {
    case lyRGB: SwapRedBlueRow(row, dst, width, streaming, nullptr); break;
    case lyPalette: ExpandIndices8(row, int(width), palette, dst); break;
    case lyGrey:
    case lyGrey16: {
        const uint8_t flip = v.Photometric == 0 ? 0xFF : 0x00;
        const int step = layout == lyGrey16 ? 2 : 1;
        // The most significant byte of a 16-bit sample, in the file's byte order.
        const int high = layout == lyGrey16 && v.Little ? 1 : 0;
        for (uint32_t x = 0; x < width; ++x, dst += 3) {
            const uint8_t g = uint8_t(row[x * step + high] ^ flip);
            dst[0] = dst[1] = dst[2] = g;
        }
        break;
    }
    case lyBilevel: {
        const size_t bytes = (size_t(width) + 7) / 8;
        // The samples say white by photometric. (Fax rows never come here:
        // their decoder draws them as the buffer holds them.)
        const bool invert = v.Photometric == 0;
        if (invert) {
            InvertBytes(row, dst, bytes);
        } else if (dst != row) {
            std::memcpy(dst, row, bytes);
        }
        break;
    }
    default: break;
    }
}

void ReadVars(const TDirectory& dir, TTiffVars& v) {
    v.Width = dir.Value(tagImageWidth, 0);
    v.Height = dir.Value(tagImageLength, 0);
    v.SamplesPerPixel = dir.Value(tagSamplesPerPixel, 1);
    if (const TEntry* e = dir.Find(tagBitsPerSample)) {
        if (e->Count > 1) {
            const std::vector<uint32_t> bits = dir.Array(*e);
            for (uint32_t b : bits)
                if (b != bits[0]) Invalid();
            v.BitsPerSample = bits.empty() ? 1 : int32_t(bits[0]);
        } else {
            v.BitsPerSample = int32_t(dir.Value(tagBitsPerSample, 1));
        }
    }
    v.RowsPerStrip = dir.Value(tagRowsPerStrip, 0xFFFFFFFF);
    if (v.RowsPerStrip == 0xFFFFFFFF) v.RowsPerStrip = v.Height;
    v.Photometric = uint16_t(dir.Value(tagPhotometric, 2));
    v.PlanarConfig = uint16_t(dir.Value(tagPlanarConfig, 1));
    v.Compression = uint16_t(dir.Value(tagCompression, 1));
    if (const TEntry* e = dir.Find(tagStripOffsets)) v.StripOffsets = dir.Array(*e);
    if (const TEntry* e = dir.Find(tagStripByteCounts)) v.StripByteCounts = dir.Array(*e);
    v.ResolutionUnit = dir.Value(tagResolutionUnit, 2);
    v.XResolution = dir.Rational(tagXResolution);
    v.YResolution = dir.Rational(tagYResolution);
    v.XPosition = dir.Rational(tagXPosition);
    v.YPosition = dir.Rational(tagYPosition);
    v.Predictor = dir.Value(tagPredictor, 1);
    v.T4Options = dir.Value(tagT4Options, 0);
    v.FillOrder = dir.Value(tagFillOrder, 1);
    v.DocumentName = dir.Text(tagDocumentName);
    v.ImageDescription = dir.Text(tagImageDescription);
    v.PageName = dir.Text(tagPageName);
    if (const TEntry* e = dir.Find(tagPageNumber)) {
        const std::vector<uint32_t> pages = dir.Array(*e);
        if (pages.size() > 0) v.PageNumber = pages[0];
        if (pages.size() > 1) v.PageCount = pages[1];
    }
    // A colour map has an entry for every value the samples can take.
    if (const TEntry* e = dir.Find(tagColorMap); e && v.BitsPerSample >= 1 && v.BitsPerSample <= 16) {
        const std::vector<uint32_t> map = dir.Array(*e);
        const size_t n = size_t(1) << v.BitsPerSample;
        v.ColorMap.resize(n);
        auto element = [&](size_t i) { return i < map.size() ? uint8_t(map[i] >> 8) : uint8_t(0); };
        for (size_t i = 0; i < n; ++i) {
            v.ColorMap[i].rgbtRed = element(i);
            v.ColorMap[i].rgbtGreen = element(i + n);
            v.ColorMap[i].rgbtBlue = element(i + 2 * n);
        }
    }
}

int32_t DpiOf(double resolution, double factor, int32_t fallback) {
    const double dpi = std::trunc(resolution * factor);
    if (!(dpi >= 1 && dpi <= double(std::numeric_limits<int32_t>::max()))) return fallback;
    return int32_t(dpi);
}

int32_t InchesOf(double position, double divisor) {
    const double inches = std::trunc(position / divisor);
    if (!(std::fabs(inches) <= double(std::numeric_limits<int32_t>::max()))) return 0;
    return int32_t(inches);
}

void SetRecord(const TTiffVars& v, TIOParamsVals& params) {
    params.BitsPerSample = v.BitsPerSample;
    params.SamplesPerPixel = int32_t(v.SamplesPerPixel);
    params.ImageWidth = int32_t(v.Width);
    params.ImageHeight = int32_t(v.Height);
    switch (v.Compression) {
    case 1: params.TiffCompression = tcUncompressed; break;
    case 2: params.TiffCompression = tcCCITT1D; break;
    case 3: params.TiffCompression = (v.T4Options & 1) ? tcG3Fax2D : tcG3Fax1D; break;
    case 4: params.TiffCompression = tcG4Fax; break;
    case 5: params.TiffCompression = tcLZW; break;
    case 6: params.TiffCompression = tcOldJpeg; break;
    case 7: params.TiffCompression = tcJpeg; break;
    case 32773: params.TiffCompression = tcPackBits; break;
    default: break;
    }
    if (v.Photometric <= 6) params.TiffPhotometric = uint8_t(v.Photometric);
    else if (v.Photometric == 8) params.TiffPhotometric = tpCIELab;
    params.TiffPlanarConfig = v.PlanarConfig;
    params.TiffDocumentName = v.DocumentName;
    params.TiffImageDescription = v.ImageDescription;
    params.TiffPageName = v.PageName;
    params.TiffPageNumber = int32_t(v.PageNumber);
    params.TiffPageCount = int32_t(v.PageCount);
    params.FreePalette();
    if (!v.ColorMap.empty()) params.SetPalette(v.ColorMap.data(), int32_t(v.ColorMap.size()));

    const double factor = v.ResolutionUnit == 3 ? 2.54 : 1.0;
    params.DpiX = DpiOf(v.XResolution, factor, ScreenDpiX);
    params.DpiY = DpiOf(v.YResolution, factor, ScreenDpiY);
    params.TiffXPos = InchesOf(v.XPosition, factor == 1.0 ? 1.0 : 2.54);
    params.TiffYPos = InchesOf(v.YPosition, factor == 1.0 ? 1.0 : 2.54);
}

// Decodes the strips into the buffer; Stored marks the rows it wrote.
void DecodeStrips(TSource& source, const TTiffVars& v, TLayout layout, TBitmap& bitmap, TIOParamsVals& params,
                  TProgressRec& progress, std::vector<uint8_t>& stored) {
    const bool planar = layout == lyPlanarRGB;
    const int64_t rowSize64 = PackedRowSize(v, planar);
    // Rows of the layouts decoded here are at most a few bytes a pixel of a
    // buffer that fits in memory; anything else is not a row this reader makes.
    if (rowSize64 <= 0 || rowSize64 > int64_t(std::numeric_limits<int32_t>::max() / 2)) return;
    const int32_t rowSize = int32_t(rowSize64);
    // 4-bit rows are unpacked in place to a byte a pixel.
    const size_t rowRoom = (v.BitsPerSample == 4 ? std::max<size_t>(size_t(rowSize), v.Width) : size_t(rowSize)) + 8;
    const uint32_t height = v.Height;
    const uint32_t rowsPerStrip = v.RowsPerStrip;
    if (rowsPerStrip == 0) return;

    std::vector<TColorTriple> palette;
    if (layout == lyPalette) {
        // Without a colour map every value is black.
        palette = v.ColorMap;
        palette.resize(size_t(1) << v.BitsPerSample);
    }
    progress.per = 100.0 / double(height);

    const int planes = planar ? 3 : 1;
    const size_t strips = planar ? v.StripOffsets.size() / 3 : v.StripOffsets.size();
    std::vector<std::unique_ptr<TRowSource>> sources;
    // Chunky rows are decoded inside their own buffer row, which is at least
    // as long as they are: RGB and bilevel rows where they end up, the others
    // at its end, from where they spread forward over their own bytes into
    // pixels. Only planar rows, three to a pixel row, need rows of their own.
    const int64_t inRow = layout == lyRGB || layout == lyBilevel ? 0 : int64_t(bitmap.Stride()) - int64_t(rowRoom - 8);
    const bool inPlace = !planar && inRow >= 0;
    std::vector<std::vector<uint8_t>> rows(inPlace ? 0 : static_cast<size_t>(planes), std::vector<uint8_t>(rowRoom));
    for (int p = 0; p < planes; ++p) sources.push_back(std::make_unique<TRowSource>(v, params, rowSize));
    const bool streaming = bitmap.RowBlockSize() >= kStreamingBytes;
    // Fax codings only reach here with bilevel rows, which need nothing after decoding.
    const bool fax = TRowSource::IsFax(v);

    // Decodes row y of the open strip into the buffer; false when the strip
    // ends before it.
    const auto decodeRow = [&](uint32_t y) {
        uint8_t* dst = bitmap.ScanLine(int(y));
        if (fax) return sources[0]->Next(dst);
        if (inPlace) {
            // A row the strip cannot finish is left to be whitened.
            uint8_t* row = dst + inRow;
            if (!sources[0]->Next(row)) return false;
            PrepareRow(v, row, rowSize, layout == lyRGB ? 3 : 1);
            StoreRow(v, layout, row, dst, palette.data(), streaming);
            return true;
        }
        for (int p = 0; p < planes; ++p)
            if (!sources[size_t(p)]->Next(rows[size_t(p)].data())) return false;
        if (planar) {
            for (int p = 0; p < 3; ++p) PrepareRow(v, rows[size_t(p)].data(), rowSize, 1);
            InterleavePlanes(rows[0].data(), rows[1].data(), rows[2].data(), dst, int(v.Width), streaming);
        } else {
            PrepareRow(v, rows[0].data(), rowSize, layout == lyRGB ? 3 : 1);
            StoreRow(v, layout, rows[0].data(), dst, palette.data(), streaming);
        }
        return true;
    };

    for (size_t i = 0; i < strips; ++i) {
        const uint64_t firstRow = uint64_t(i) * rowsPerStrip;
        if (firstRow >= height) break;
        const uint32_t rowCount = uint32_t(std::min<uint64_t>(rowsPerStrip, height - firstRow));
        bool open = true;
        for (int p = 0; p < planes; ++p) {
            const size_t index = i + size_t(p) * strips;
            const uint32_t count = index < v.StripByteCounts.size() ? v.StripByteCounts[index] : 0;
            if (count == 0 || !sources[size_t(p)]->Open(source, v.StripOffsets[index], count)) open = false;
        }
        if (!open) continue;
        for (uint32_t r = 0; r < rowCount; ++r) {
            const uint32_t y = uint32_t(firstRow) + r;
            if (!decodeRow(y)) break;
            stored[y] = 1;
            ++progress.val;
            progress.Report(progress.val);
        }
    }
    if (streaming) FinishStreamingStores();
}

// Rows the file did not give stay as a new buffer has them: white. Rows that
// follow each other lie next to each other, so each gap is one fill.
void WhitenMissingRows(TBitmap& bitmap, const std::vector<uint8_t>& stored) {
    if (bitmap.Stride() == 0) return;
    const auto begin = stored.begin(), end = stored.end();
    for (auto first = std::find(begin, end, 0); first != end;) {
        const auto last = std::find(first, end, 1);
        const size_t rows = size_t(last - first);
        // Bottom-up storage: the lowest of these rows comes first in memory.
        std::memset(bitmap.ScanLine(int(last - begin) - 1), 0xFF, rows * size_t(bitmap.Stride()));
        first = std::find(last, end, 0);
    }
}

} // namespace

static int32_t DecodeTiff(TBitmap& Bitmap, TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress, bool& Found);

// Decoded into a bitmap of its own, which replaces the caller's only once the
// whole load succeeded: a failed load leaves the image as it was.
int32_t ReadTiffStream(TBitmap& Bitmap, TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress) {
    TBitmap decoded;
    bool found = false;
    const int32_t count = DecodeTiff(decoded, Stream, Params, Progress, found);
    // Without the image asked for, the buffer stays as it is.
    if (!found) return count;
    Bitmap.Exchange(decoded);
    Bitmap.Modified();
    return count;
}

static int32_t DecodeTiff(TBitmap& Bitmap, TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress, bool& Found) {
    TSource source(Stream);
    uint8_t header[8];
    if (!source.ReadAt(Stream.Position(), header, 8)) throw EInvalidGraphic("unrecognized TIFF");
    bool little;
    if (header[0] == 'I' && header[1] == 'I') little = true;
    else if (header[0] == 'M' && header[1] == 'M') little = false;
    else throw EInvalidGraphic("unrecognized TIFF");

    TDirectory dir(source, little);
    int32_t count = 0;
    bool found = false;
    // A chain that comes back to an IFD already seen, or leads outside the
    // stream, ends there.
    std::unordered_set<uint32_t> seen;
    uint32_t offset = dir.U32(header + 4);
    while (offset != 0 && seen.insert(offset).second) {
        uint8_t bytes[4];
        if (!source.ReadAt(offset, bytes, 2)) break;
        const uint16_t entries = dir.U16(bytes);
        if (count == Params.TiffImageIndex) {
            found = true;
            const int64_t available = source.Available(int64_t(offset) + 2, int64_t(entries) * 12) / 12;
            std::vector<uint8_t> raw(size_t(available) * 12);
            if (available && source.ReadAt(int64_t(offset) + 2, raw.data(), available * 12)) {
                for (int64_t i = 0; i < available; ++i) {
                    const uint8_t* p = &raw[size_t(i) * 12];
                    TEntry e;
                    e.Tag = dir.U16(p);
                    e.Type = dir.U16(p + 2);
                    e.Count = dir.U32(p + 4);
                    std::memcpy(e.Field, p + 8, 4);
                    dir.Entries.push_back(e);
                }
            }
        }
        ++count;
        if (!source.ReadAt(int64_t(offset) + 2 + int64_t(entries) * 12, bytes, 4)) break;
        offset = dir.U32(bytes);
    }
    Found = found;
    if (!found) return count;

    TTiffVars v;
    v.Little = little;
    ReadVars(dir, v);

    const bool bilevel = v.BitsPerSample == 1 && v.SamplesPerPixel == 1;
    const TPixelFormat format = bilevel ? pf1bit : pf24bit;
    if (v.Width > uint32_t(std::numeric_limits<int32_t>::max()) || v.Height > uint32_t(std::numeric_limits<int32_t>::max()) ||
        !WithinImageLimit(int(v.Width), int(v.Height), bilevel ? 1 : 24))
        Invalid();
    Bitmap.Allocate(format, int(v.Width), int(v.Height));
    // An image without pixels (no columns or no rows) has nothing to decode:
    // its row count alone must not cost memory or time.
    const bool hasPixels = Bitmap.Stride() > 0 && v.Height > 0;
    std::vector<uint8_t> stored(hasPixels ? v.Height : 0, 0);
    SetRecord(v, Params);

    try {
        if (v.Compression == 5 && !Params.TiffLzwDecoder) throw EInvalidGraphic("LZW Decompressor not found");
        const TLayout layout = ChooseLayout(v);
        if (layout != lyNone && !v.StripOffsets.empty() && hasPixels)
            DecodeStrips(source, v, layout, Bitmap, Params, Progress, stored);
    } catch (...) {
        WhitenMissingRows(Bitmap, stored);
        throw;
    }
    WhitenMissingRows(Bitmap, stored);
    Bitmap.Modified();
    return count;
}

// ---------------------------------------------------------------- writing

namespace {

struct TOutEntry {
    uint16_t Tag;
    uint16_t Type;
    uint32_t Count;
    uint8_t Field[4];
};

class TTiffWriter {
public:
    explicit TTiffWriter(TStream& stream) : FStream(stream) {}

    uint32_t Position() { return uint32_t(FStream.Position()); }
    void Write(const void* data, size_t n) { FStream.WriteBuffer(data, int64_t(n)); }
    void WriteU32(uint32_t v) {
        uint8_t b[4];
        PutLE32(b, v);
        Write(b, 4);
    }

    void AddShort(uint16_t tag, uint16_t value) { Add(tag, ftShort, 1, value); }
    void AddLong(uint16_t tag, uint32_t value) { Add(tag, ftLong, 1, value); }
    // Data that fits in the value field goes there; the rest is written now
    // and the field holds its offset.
    void AddData(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* data, size_t bytes) {
        TOutEntry e{tag, type, count, {}};
        if (bytes <= 4) {
            std::memcpy(e.Field, data, bytes);
        } else {
            PutLE32(e.Field, Position());
            Write(data, bytes);
        }
        FEntries.push_back(e);
    }
    void AddText(uint16_t tag, const std::string& text) {
        if (text.empty()) return;
        AddData(tag, ftAscii, uint32_t(text.size() + 1), reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
    }
    void AddRational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
        uint8_t b[8];
        PutLE32(b, numerator);
        PutLE32(b + 4, denominator);
        AddData(tag, ftRational, 1, b, 8);
    }

    // Pads to a word boundary and writes the directory there, linking it in:
    // the first image's from the header at Start (written now), a later
    // image's from the next-directory field at Link. Gives where this
    // directory's own next-directory field lies.
    int64_t WriteDirectory(int64_t start, int64_t link = -1) {
        if (Position() & 1) {
            const uint8_t pad = 0;
            Write(&pad, 1);
        }
        const uint32_t ifd = Position();
        if (link < 0) {
            FStream.Seek(start, soBeginning);
            const uint8_t header[4] = {'I', 'I', 42, 0};
            Write(header, 4);
        } else {
            FStream.Seek(link, soBeginning);
        }
        WriteU32(ifd);
        FStream.Seek(ifd, soBeginning);
        std::vector<uint8_t> bytes(2 + FEntries.size() * 12 + 4, 0);
        PutLE16(bytes.data(), uint32_t(FEntries.size()));
        for (size_t i = 0; i < FEntries.size(); ++i) {
            uint8_t* p = &bytes[2 + i * 12];
            const TOutEntry& e = FEntries[i];
            PutLE16(p, e.Tag);
            PutLE16(p + 2, e.Type);
            PutLE32(p + 4, e.Count);
            std::memcpy(p + 8, e.Field, 4);
        }
        Write(bytes.data(), bytes.size());
        return int64_t(ifd) + 2 + int64_t(FEntries.size()) * 12;
    }

private:
    void Add(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        TOutEntry e{tag, type, count, {}};
        if (type == ftShort)
            PutLE16(e.Field, value);
        else
            PutLE32(e.Field, value);
        FEntries.push_back(e);
    }

    TStream& FStream;
    std::vector<TOutEntry> FEntries;
};

// Writes the rows top first, gathered into blocks so that the stream sees few large writes.
void WritePixels(TStream& stream, const TBitmap& image, bool bilevel, TProgressRec& progress) {
    const int width = image.Width(), height = image.Height();
    const size_t rowBytes = bilevel ? (size_t(width) + 7) / 8 : size_t(width) * 3;
    if (height <= 0 || rowBytes == 0) return;
    std::vector<uint8_t> bgr(image.PixelFormat() == pf24bit || bilevel ? 0 : size_t(width) * 3);
    progress.per = 100.0 / double(height);
    auto writeRow = [&](int y, uint8_t* out, bool direct = false) {
        if (bilevel) {
            CopyBilevelRow(image.ScanLine(y), width, out);
        } else {
            const uint8_t* in = image.ScanLine(y);
            const uint8_t* ahead = nullptr;
            if (!bgr.empty()) {
                image.ReadPixels24(y, 0, width, bgr.data());
                in = bgr.data();
            } else if (y + 1 < height) {
                ahead = image.ScanLine(y + 1);
            }
            SwapRedBlueRow(in, out, size_t(width), direct, ahead);
        }
    };

    // Into memory the rows go straight to their place: one pass over the image.
    if (uint8_t* out = stream.ExtendInPlace(int64_t(rowBytes) * height)) {
        for (int y = 0; y < height; ++y, out += rowBytes) {
            progress.Report(y);
            writeRow(y, out, true);
        }
        return;
    }

    const size_t rowsPerBlock = std::max<size_t>(1, (size_t(1) << 20) / rowBytes);
    std::vector<uint8_t> block(rowsPerBlock * rowBytes);
    size_t filled = 0;
    for (int y = 0; y < height; ++y) {
        progress.Report(y);
        writeRow(y, block.data() + filled * rowBytes);
        if (++filled == rowsPerBlock || y == height - 1) {
            stream.WriteBuffer(block.data(), int64_t(filled * rowBytes));
            filled = 0;
        }
    }
}

} // namespace

namespace {

// What differs between the pages of a document: the resolution, and for a
// page of several its place, which replaces the record's page fields.
struct TTiffPage {
    int32_t DpiX, DpiY;
    bool OfSeveral = false;
    uint16_t Number = 0, Count = 0;
};

// One image and its directory, linked in as WriteDirectory says; gives where
// its next-directory field lies.
int64_t WriteTiffImage(TStream& Stream, const TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                       const TTiffPage& Page, int64_t Start, int64_t Link) {
    const TBitmap* image = &Bitmap;
    std::unique_ptr<TBitmap> converted;
    bool bilevel = false;
    if (Params.BitsPerSample == 1 && Params.SamplesPerPixel == 1) {
        if (Bitmap.PixelFormat() == pf1bit) {
            bilevel = true;
        } else {
            TColorTriple dark, light;
            converted = ReduceToTwoColors(Bitmap, dark, light);
            if (converted) {
                image = converted.get();
                bilevel = true;
            }
        }
    } else if (Bitmap.PixelFormat() == pf1bit) {
        converted = std::make_unique<TBitmap>();
        ExpandTo24Bit(Bitmap, *converted);
        image = converted.get();
    }

    const TTiffStripCoding coding = TiffStripCoding(Params.TiffCompression, bilevel);
    const uint32_t width = uint32_t(image->Width()), height = uint32_t(image->Height());
    const size_t pixelBytes = (bilevel ? (size_t(width) + 7) / 8 : size_t(width) * 3) * height;
    Stream.ExpectGrowth(int64_t(pixelBytes) + 1024);

    TTiffWriter w(Stream);
    if (Link < 0) {
        const uint8_t zeros[8] = {};
        w.Write(zeros, 8);
    }

    // A page of several says so before everything else: tags go in ascending order.
    if (Page.OfSeveral) w.AddLong(tagNewSubfileType, 2);
    w.AddLong(tagImageWidth, width);
    w.AddLong(tagImageLength, height);
    if (bilevel) {
        w.AddShort(tagBitsPerSample, 1);
    } else {
        const uint8_t eights[12] = {8, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0};
        w.AddData(tagBitsPerSample, ftLong, 3, eights, sizeof eights);
    }
    w.AddShort(tagCompression, TiffCompressionField(coding));
    w.AddShort(tagPhotometric, IsFaxCoding(coding) ? 0 : bilevel ? 1 : 2);
    w.AddText(tagDocumentName, Params.TiffDocumentName);
    w.AddText(tagImageDescription, Params.TiffImageDescription);
    const uint32_t stripOffset = w.Position();
    w.AddLong(tagStripOffsets, stripOffset);
    if (coding == TTiffStripCoding::None) WritePixels(Stream, *image, bilevel, Progress);
    else WriteTiffStrip(Stream, *image, bilevel, coding, Page.DpiY, Progress);
    w.AddShort(tagSamplesPerPixel, bilevel ? 1 : 3);
    w.AddLong(tagRowsPerStrip, height);
    w.AddLong(tagStripByteCounts, w.Position() - stripOffset);
    w.AddRational(tagXResolution, uint32_t(Page.DpiX), 1);
    w.AddRational(tagYResolution, uint32_t(Page.DpiY), 1);
    w.AddText(tagPageName, Params.TiffPageName);
    w.AddRational(tagXPosition, uint32_t(Params.TiffXPos * 10000), 10000);
    w.AddRational(tagYPosition, uint32_t(Params.TiffYPos * 10000), 10000);
    if (coding == TTiffStripCoding::Group3OneD || coding == TTiffStripCoding::Group3TwoD)
        w.AddLong(tagT4Options, coding == TTiffStripCoding::Group3TwoD ? 1 : 0);
    w.AddShort(tagResolutionUnit, 2);
    if (Page.OfSeveral || Params.TiffPageNumber != 0 || Params.TiffPageCount != 0) {
        uint8_t pages[4];
        PutLE16(pages, Page.OfSeveral ? Page.Number : uint32_t(Params.TiffPageNumber));
        PutLE16(pages + 2, Page.OfSeveral ? Page.Count : uint32_t(Params.TiffPageCount));
        w.AddData(tagPageNumber, ftShort, 2, pages, sizeof pages);
    }
    return w.WriteDirectory(Start, Link);
}

} // namespace

void WriteTiffStream(TStream& Stream, TBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    const TTiffPage page{Params.DpiX, Params.DpiY};
    WriteTiffImage(Stream, Bitmap, Params, Progress, page, Stream.Position(), -1);
}

void WriteTiffPages(TStream& Stream, TPageSource& Pages, TIOParamsVals& Params, TProgressRec& Progress) {
    const int32_t count = Pages.PageCount();
    // A TIFF holds at least one image, and PageNumber counts in 16 bits.
    if (count < 1 || count > 0xFFFF) throw EInvalidGraphic("a TIFF holds 1 to 65535 pages");
    const int64_t start = Stream.Position();
    int64_t link = -1;
    for (int32_t i = 0; i < count; ++i) {
        int dpiX = 0, dpiY = 0;
        const TBitmap& bitmap = Pages.Page(i, dpiX, dpiY);
        TTiffPage page{dpiX ? dpiX : Params.DpiX, dpiY ? dpiY : Params.DpiY};
        // One page is a file like any other image's; only a document of
        // several numbers its pages.
        if (count > 1) {
            page.OfSeveral = true;
            page.Number = uint16_t(i);
            page.Count = uint16_t(count);
        }
        TProgressRec pageProgress = PageProgress(Progress, i, count);
        link = WriteTiffImage(Stream, bitmap, Params, pageProgress, page, start, link);
    }
}
