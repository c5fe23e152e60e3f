/*
 * Reads binary PNM files (P4, P5, P6) into a TBitmap and writes 1-bit or 24-bit TBitmaps back as
 * P4 or P6. ReadPnmFile loads the whole file, parses the header with ReadNumber, checks that the
 * pixel data is long enough, then converts each row into the buffer. WritePnmFile converts rows in
 * batches and writes each batch as soon as it is filled. On both paths, P4 bits are inverted and
 * the padding bits past the width are cleared, and 24-bit rows are stored with the channel order
 * reversed.
 */
#include "Pnm.h"

#include "platform/Exceptions.h"
#include "platform/RgbSwap.h"
#include "platform/Streams.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Bytes of rows handed to one write: few calls, and still within the caches.
constexpr size_t kWriteBytes = size_t(256) << 10;

// Skips whitespace and '#' comments up to the end of their line, then reads one decimal number and
// leaves pos just past its digits; anything else at pos is rejected.
int ReadNumber(const std::vector<uint8_t>& data, size_t& pos) {
    for (;;) {
        while (pos < data.size() && std::isspace(data[pos])) ++pos;
        if (pos < data.size() && data[pos] == '#') {
            while (pos < data.size() && data[pos] != '\n') ++pos;
            continue;
        }
        break;
    }
    if (pos >= data.size() || !std::isdigit(data[pos])) throw Exception("not a binary PNM file");
    long value = 0;
    while (pos < data.size() && std::isdigit(data[pos])) {
        value = value * 10 + (data[pos++] - '0');
        // Checked on every digit, so value stays far from overflow and later int and size_t
        // arithmetic on widths and heights stays in range.
        if (value > 1000000) throw Exception("PNM size out of range");
    }
    return int(value);
}

} // namespace

void ReadPnmFile(const std::string& FileName, TBitmap& Buffer) {
    TMemoryStream stream;
    stream.LoadFromFile(FileName);
    std::vector<uint8_t> data(stream.Memory(), stream.Memory() + stream.Size());
    if (data.size() < 3 || data[0] != 'P' || (data[1] != '4' && data[1] != '5' && data[1] != '6'))
        throw Exception("not a binary PNM file (P4, P5 or P6): " + FileName);
    const char kind = char(data[1]);
    size_t pos = 2;
    const int w = ReadNumber(data, pos), h = ReadNumber(data, pos);
    // P4 has no maxval; 1 lets it pass the range check below.
    const int maxval = kind == '4' ? 1 : ReadNumber(data, pos);
    if (maxval > 255 || maxval < 1) throw Exception("only PNM files with maxval up to 255 are supported");
    // Exactly one byte is skipped, because the first pixel byte may itself look like whitespace.
    ++pos; // the single whitespace after the header
    // For w = 10: P4 (10+7)/8 = 2 bytes, P5 10, P6 30.
    const size_t rowBytes = kind == '4' ? size_t(w + 7) / 8 : kind == '5' ? size_t(w) : size_t(w) * 3;
    // Dividing instead of computing rowBytes*h cannot overflow; rowBytes is 0 only when w is 0,
    // hence the divisor of 1.
    if (pos > data.size() || (data.size() - pos) / (rowBytes ? rowBytes : 1) < size_t(h))
        throw Exception("PNM file is truncated: " + FileName);
    Buffer.Allocate(kind == '4' ? pf1bit : pf24bit, w, h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = data.data() + pos + size_t(y) * rowBytes;
        uint8_t* dst = Buffer.ScanLine(y);
        if (kind == '4') {
            for (size_t i = 0; i < rowBytes; ++i) dst[i] = uint8_t(~src[i]);
            // For w = 10: 0xFF00 >> 2 keeps 0xC0 in the byte, so the six padding bits that the
            // inversion set are cleared again.
            if (w % 8) dst[rowBytes - 1] &= uint8_t(0xFF00 >> (w % 8));
        } else {
            for (int x = 0; x < w; ++x, dst += 3) {
                const uint8_t* p = kind == '5' ? src + x : src + x * 3;
                // Rounds to the nearest value: maxval 15, v 7 gives (1785+7)/15 = 119.
                auto scale = [maxval](uint8_t v) { return uint8_t(maxval == 255 ? v : (v * 255 + maxval / 2) / maxval); };
                if (kind == '5') {
                    dst[0] = dst[1] = dst[2] = scale(p[0]);
                } else {
                    dst[0] = scale(p[2]);
                    dst[1] = scale(p[1]);
                    dst[2] = scale(p[0]);
                }
            }
        }
    }
    Buffer.Modified();
}

void WritePnmFile(const std::string& FileName, const TBitmap& Buffer) {
    const bool mono = Buffer.PixelFormat() == pf1bit;
    if (!mono && Buffer.PixelFormat() != pf24bit) throw Exception("only 1-bit and 24-bit buffers can be written as PNM");
    const int w = Buffer.Width(), h = Buffer.Height();
    // Rows go out as they are converted, a few of them to a write: a scan of
    // a hundred megabytes is never held a second time in memory.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(FileName.c_str(), "wb"), std::fclose);
    if (!out) throw Exception("cannot create " + FileName);
    const std::string header = std::string(mono ? "P4\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n" +
                               (mono ? "" : "255\n");
    bool ok = std::fwrite(header.data(), 1, header.size(), out.get()) == header.size();
    const size_t rowBytes = mono ? size_t(w + 7) / 8 : size_t(w) * 3;
    // At least one row even when a single row exceeds kWriteBytes; for w = 1000 at 24 bits,
    // 262144/3000 = 87 rows.
    const size_t rowsPerWrite = std::max<size_t>(1, kWriteBytes / std::max<size_t>(rowBytes, 1));
    std::vector<uint8_t> rows(rowsPerWrite * rowBytes);
    // Stops after the first short write.
    for (int y = 0; y < h && ok;) {
        const size_t count = std::min(rowsPerWrite, size_t(h - y));
        for (size_t k = 0; k < count; ++k, ++y) {
            const uint8_t* src = Buffer.ScanLine(y);
            uint8_t* row = rows.data() + k * rowBytes;
            if (mono) {
                for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(~src[i]);
                if (w % 8) row[rowBytes - 1] &= uint8_t(0xFF00 >> (w % 8));
            } else {
                SwapRedBlue(src, row, size_t(w));
            }
        }
        ok = std::fwrite(rows.data(), 1, count * rowBytes, out.get()) == count * rowBytes;
    }
    // release() hands the stream to fclose so the unique_ptr does not close it twice; fclose's
    // result counts because buffered data is flushed there.
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok) throw Exception("cannot write " + FileName);
}
