#include "DibEncodings.h"

#include "Clipboard.h"
#include "platform/Bitmap.h"
#include "platform/DibHeader.h"
#include "platform/LittleEndian.h"
#include "platform/RgbSwap.h"

#include <QRgb>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

void Append32BE(QByteArray& out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// A 1-bit or 24-bit packed DIB as rows from the top, the only ones we write.
struct TDibRows {
    int Width = 0, Height = 0, Bits = 0;
    const uint8_t* Pixels = nullptr;
    size_t RowBytes = 0;
    bool BottomUp = true;
    QRgb Colors[2] = {qRgb(0, 0, 0), qRgb(255, 255, 255)};

    bool Read(const uint8_t* Dib, size_t Size) {
        size_t pixelOffset, pixelBytes;
        if (!Dib || !PackedDibLayout(Dib, Size, pixelOffset, pixelBytes)) return false;
        Bits = Dib[14] | Dib[15] << 8;
        if (Bits != 1 && Bits != 24) return false;
        const int32_t rawHeight = int32_t(GetLE32(Dib + 8));
        Width = int(GetLE32(Dib + 4));
        Height = rawHeight < 0 ? -rawHeight : rawHeight;
        BottomUp = rawHeight > 0;
        RowBytes = size_t(::RowBytes(Width, Bits));
        Pixels = Dib + pixelOffset;
        if (Bits == 1) {
            // The table ends where the pixels start; a shortened table keeps
            // the black and white it would default to.
            const uint8_t* table = Dib + GetLE32(Dib);
            const size_t entries = std::min<size_t>(2, (pixelOffset - GetLE32(Dib)) / 4);
            for (size_t i = 0; i < entries; ++i) Colors[i] = qRgb(table[4 * i + 2], table[4 * i + 1], table[4 * i]);
        }
        return true;
    }
    const uint8_t* Row(int y) const { return Pixels + size_t(BottomUp ? Height - 1 - y : y) * RowBytes; }
};

void AppendChunk(QByteArray& out, const char* Type, const uint8_t* Data, size_t Size) {
    Append32BE(out, uint32_t(Size));
    const qsizetype start = out.size();
    out.append(Type, 4);
    if (Size) out.append(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const auto* typed = reinterpret_cast<const Bytef*>(out.constData() + start);
    Append32BE(out, uint32_t(crc32_z(crc32(0, nullptr, 0), typed, 4 + Size)));
}

} // namespace

QByteArray BmpFileOfDib(const uint8_t* Dib, size_t Size) {
    size_t pixelOffset, pixelBytes;
    if (!Dib || !PackedDibLayout(Dib, Size, pixelOffset, pixelBytes)) return {};
    QByteArray file(qsizetype(kBmpFileHeaderSize + Size), Qt::Uninitialized);
    auto* out = reinterpret_cast<uint8_t*>(file.data());
    std::memset(out, 0, kBmpFileHeaderSize);
    out[0] = 'B';
    out[1] = 'M';
    PutLE32(out + 2, uint32_t(std::min<size_t>(kBmpFileHeaderSize + Size, UINT32_MAX)));
    PutLE32(out + 10, uint32_t(kBmpFileHeaderSize + pixelOffset));
    std::memcpy(out + kBmpFileHeaderSize, Dib, Size);
    return file;
}

namespace {

// The PNG's header chunks, and the length and type of its one IDAT chunk.
QByteArray PngStart(const TDibRows& dib, size_t IdatSize) {
    QByteArray png;
    png.append("\x89PNG\r\n\x1a\n", 8);
    uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = uint8_t(uint32_t(dib.Width) >> (24 - 8 * i));
        header[4 + i] = uint8_t(uint32_t(dib.Height) >> (24 - 8 * i));
    }
    header[8] = dib.Bits == 1 ? 1 : 8;
    header[9] = dib.Bits == 1 ? 3 : 2; // palette : RGB
    AppendChunk(png, "IHDR", header, sizeof header);
    if (dib.Bits == 1) {
        const uint8_t palette[6] = {uint8_t(qRed(dib.Colors[0])), uint8_t(qGreen(dib.Colors[0])), uint8_t(qBlue(dib.Colors[0])),
                                    uint8_t(qRed(dib.Colors[1])), uint8_t(qGreen(dib.Colors[1])), uint8_t(qBlue(dib.Colors[1]))};
        AppendChunk(png, "PLTE", palette, sizeof palette);
    }
    Append32BE(png, uint32_t(IdatSize));
    png.append("IDAT", 4);
    return png;
}

// Ends the IDAT chunk that starts IdatSize + 8 bytes before the end, and the PNG.
void PngEnd(QByteArray& png, size_t IdatSize) {
    const auto* typed = reinterpret_cast<const Bytef*>(png.constData() + png.size() - qsizetype(IdatSize) - 4);
    Append32BE(png, uint32_t(crc32_z(crc32(0, nullptr, 0), typed, 4 + IdatSize)));
    AppendChunk(png, "IEND", nullptr, 0);
}

size_t SampleBytes(const TDibRows& dib) { return dib.Bits == 1 ? size_t(dib.Width + 7) / 8 : size_t(dib.Width) * 3; }

// Row y as PNG samples (RGB from the DIB's BGR), after the filter byte.
void Samples(const TDibRows& dib, int y, uint8_t* out) {
    const uint8_t* src = dib.Row(y);
    if (dib.Bits == 1)
        std::memcpy(out, src, SampleBytes(dib));
    else
        SwapRedBlue(src, out, size_t(dib.Width));
}

} // namespace

QByteArray PngOfDib(const uint8_t* Dib, size_t Size, const std::atomic<bool>* Abandoned) {
    TDibRows dib;
    if (!dib.Read(Dib, Size)) return {};
    const size_t sampleBytes = SampleBytes(dib);
    z_stream z{};
    // zlib's fastest level: a scanned page compresses nearly as well and is
    // encoded several times faster.
    if (deflateInit(&z, 1) != Z_OK) return {};
    const size_t bound = deflateBound(&z, uLong(size_t(dib.Height) * (1 + sampleBytes)));
    if (bound > 0x7FFFFFFF) {
        deflateEnd(&z);
        return {};
    }
    QByteArray png = PngStart(dib, 0);
    const qsizetype idat = png.size();
    png.resize(idat + qsizetype(bound));
    z.next_out = reinterpret_cast<Bytef*>(png.data() + idat);
    z.avail_out = uInt(bound);
    // Colour rows are filtered by their left neighbours (PNG's Sub), which
    // suits scans and photos; two-colour rows go as they are.
    std::vector<uint8_t> row(1 + sampleBytes), filtered(1 + sampleBytes);
    bool ok = true;
    for (int y = 0; y < dib.Height && ok; ++y) {
        if (Abandoned && Abandoned->load(std::memory_order_relaxed)) ok = false;
        Samples(dib, y, row.data() + 1);
        uint8_t* in = row.data();
        if (dib.Bits == 24) {
            filtered[0] = 1;
            std::memcpy(filtered.data() + 1, row.data() + 1, 3);
            for (size_t i = 4; i <= sampleBytes; ++i) filtered[i] = uint8_t(row[i] - row[i - 3]);
            in = filtered.data();
        }
        z.next_in = in;
        z.avail_in = uInt(1 + sampleBytes);
        ok = ok && deflate(&z, y + 1 == dib.Height ? Z_FINISH : Z_NO_FLUSH) != Z_STREAM_ERROR && z.avail_in == 0;
    }
    const size_t idatSize = bound - z.avail_out;
    deflateEnd(&z);
    if (!ok) return {};
    png.resize(idat + qsizetype(idatSize));
    // The IDAT chunk's length, known now.
    for (int i = 0; i < 4; ++i) png[idat - 8 + i] = char(uint32_t(idatSize) >> (24 - 8 * i));
    PngEnd(png, idatSize);
    return png;
}

QByteArray StoredPngOfDib(const uint8_t* Dib, size_t Size, const std::atomic<bool>* Abandoned) {
    TDibRows dib;
    if (!dib.Read(Dib, Size)) return {};
    // Each row is a filter byte (none) and the row's samples; the zlib stream
    // holds them in stored blocks of at most 65535 bytes. Where a row fits in
    // a block, blocks hold whole rows, and each row is written in its place.
    const size_t rowBytes = 1 + SampleBytes(dib);
    const size_t raw = size_t(dib.Height) * rowBytes;
    constexpr size_t kMostInBlock = 65535;
    const size_t blockSize = rowBytes <= kMostInBlock ? kMostInBlock / rowBytes * rowBytes : kMostInBlock;
    const size_t blocks = std::max<size_t>(1, (raw + blockSize - 1) / blockSize);
    const size_t zlibSize = 2 + blocks * 5 + raw + 4;
    if (zlibSize > 0x7FFFFFFF) return {};

    QByteArray png = PngStart(dib, zlibSize);
    const qsizetype idat = png.size();
    png.resize(idat + qsizetype(zlibSize));
    auto* out = reinterpret_cast<uint8_t*>(png.data()) + idat;
    *out++ = 0x78; // deflate, 32K window
    *out++ = 0x01; // no dictionary, fastest; 0x7801 is a multiple of 31
    size_t left = raw, blockLeft = 0;
    uLong adler = adler32(0, nullptr, 0);
    auto startBlock = [&] {
        blockLeft = std::min(blockSize, left);
        *out++ = blockLeft == left ? 1 : 0; // final block?
        out[0] = uint8_t(blockLeft);
        out[1] = uint8_t(blockLeft >> 8);
        out[2] = uint8_t(~blockLeft);
        out[3] = uint8_t(~blockLeft >> 8);
        out += 4;
    };
    auto advance = [&](size_t n) {
        out += n;
        blockLeft -= n;
        left -= n;
    };
    if (!left) startBlock();
    std::vector<uint8_t> wide; // a row longer than a block, before it is split
    for (int y = 0; y < dib.Height; ++y) {
        if (Abandoned && Abandoned->load(std::memory_order_relaxed)) return {};
        if (!blockLeft) startBlock();
        if (rowBytes <= blockLeft) {
            out[0] = 0;
            Samples(dib, y, out + 1);
            adler = adler32_z(adler, out, rowBytes);
            advance(rowBytes);
            continue;
        }
        wide.resize(rowBytes);
        Samples(dib, y, wide.data() + 1);
        adler = adler32_z(adler, wide.data(), rowBytes);
        for (size_t done = 0; done < rowBytes;) {
            if (!blockLeft) startBlock();
            const size_t take = std::min(rowBytes - done, blockLeft);
            std::memcpy(out, wide.data() + done, take);
            done += take;
            advance(take);
        }
    }
    for (int i = 0; i < 4; ++i) *out++ = uint8_t(adler >> (24 - 8 * i));
    PngEnd(png, zlibSize);
    return png;
}

TDibEncodings::TDibEncodings(const uint8_t* Dib, size_t Size, std::chrono::milliseconds PngPatience)
    : FDib(Dib), FSize(Size), FPatience(PngPatience), FWorker([this] { Run(); }) {}

TDibEncodings::~TDibEncodings() {
    FAbandoned = true;
    FWorker.join();
    if (FStoredWorker.joinable()) FStoredWorker.join();
}

void TDibEncodings::Run() {
    QByteArray png = FAbandoned ? QByteArray() : PngOfDib(FDib, FSize, &FAbandoned);
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Whoever took the stored PNG still holds their copy.
        if (!png.isEmpty()) FStoredPng.clear();
        FPng = std::move(png);
        FPngDone = true;
    }
    FDone.notify_all();
}

void TDibEncodings::MakeStoredPng() {
    QByteArray stored = FAbandoned ? QByteArray() : StoredPngOfDib(FDib, FSize, &FAbandoned);
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Made too late to be of use, it is not kept.
        if (!FPngDone || FPng.isEmpty()) FStoredPng = std::move(stored);
        FStoredDone = true;
    }
    FDone.notify_all();
}

QByteArray TDibEncodings::Bmp() const { return BmpFileOfDib(FDib, FSize); }

QByteArray TDibEncodings::Png() {
    std::unique_lock<std::mutex> lock(FLock);
    if (FPngDone) return FPng;
    // The stored PNG is made while this request waits for the compressed one.
    if (!FStoredStarted) {
        FStoredStarted = true;
        FStoredWorker = std::thread([this] { MakeStoredPng(); });
    }
    if (FDone.wait_for(lock, FPatience, [this] { return FPngDone; }) && !FPng.isEmpty()) return FPng;
    FDone.wait(lock, [this] { return FStoredDone || (FPngDone && !FPng.isEmpty()); });
    return FPngDone && !FPng.isEmpty() ? FPng : FStoredPng;
}

bool TDibEncodings::PngCompressed() {
    std::lock_guard<std::mutex> lock(FLock);
    return FPngDone && !FPng.isEmpty();
}
