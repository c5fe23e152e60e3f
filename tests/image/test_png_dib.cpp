// PNGs read straight into a DIB against the general way (Qt's reader, then
// the conversion to DIB rows): for every kind of PNG and every damage, both
// give the same DIB byte for byte, or both give none.

#include "platform/qt/ImageDib.h"
#include "platform/qt/PngDib.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct TKind {
    const char* Name;
    int Width, Height;
    int ColorType, Depth;
    bool Interlaced;
    bool Transparent; // a tRNS chunk (a transparent colour or palette alphas)
    bool Taken;       // read straight into the DIB, not left to the general way
    // Colour value x at alpha y, every pair once (a 256 x 256 RGBA image).
    bool EveryAlpha = false;
};

// A sample value that varies with position and channel, alpha through every value.
uint16_t Sample(int x, int y, int c, int depth) {
    // The position and channel are mixed into 32 bits by a multiply that wraps modulo 2^32. Only
    // the top `depth` bits are returned, so the value always fits the sample depth: 0 or 1 at
    // depth 1, up to 65535 at depth 16.
    const uint32_t v = uint32_t(x * 37 + y * 101 + c * 59) * 2654435761u;
    return uint16_t(v >> (32 - depth));
}

// libpng's write callback. The io pointer is the QByteArray that WritePng registers, so the
// encoded bytes build up in memory.
void WriteBytes(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<QByteArray*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), qsizetype(n));
}
// Nothing is held outside the QByteArray, so a flush has nothing to do.
void Flush(png_structp) {}

// A PNG written by libpng; a text chunk after the pixels, which a damaged
// checksum may then spoil.
QByteArray WritePng(const TKind& k) {
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::vector<uint8_t>> rows(size_t(k.Height));
    // libpng jumps back here on any write error. The struct is released and an empty array is
    // returned, which both ways then see as data they cannot decode.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write " << k.Name;
        return {};
    }
    png_set_write_fn(png, &out, WriteBytes, Flush);
    png_set_IHDR(png, info, png_uint_32(k.Width), png_uint_32(k.Height), k.Depth, k.ColorType,
                 k.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // All 256 entries are filled, so any palette depth can take its first 1 << depth of them.
    png_color palette[256];
    png_byte alphas[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = {png_byte(i * 7), png_byte(255 - i), png_byte(i * 3)};
        alphas[i] = png_byte(i * 29);
    }
    // A palette of 1 << depth entries: 16 for the 4-bit kind, 256 for 8-bit. Other colour types
    // write no PLTE, and entries stays 0.
    const int entries = k.ColorType == PNG_COLOR_TYPE_PALETTE ? 1 << k.Depth : 0;
    if (entries) png_set_PLTE(png, info, palette, entries);
    png_color_16 key{};
    key.red = Sample(0, 0, 0, k.Depth);
    key.green = Sample(0, 0, 1, k.Depth);
    key.blue = Sample(0, 0, 2, k.Depth);
    key.gray = Sample(0, 0, 0, k.Depth);
    // Palette images get alphas for only the first half of their entries (128 of 256), so later
    // indices stay opaque. Other types get the key colour, which equals the samples written in
    // columns 0, 5, 10 and so on.
    if (k.Transparent) png_set_tRNS(png, info, alphas, entries ? entries / 2 : 0, entries ? nullptr : &key);
    png_write_info(png, info);
    // Read after png_write_info, so they follow the header just set. Grey and palette have one
    // channel, and packed depths round rowBytes up to whole bytes: 19 one-bit pixels take 3 bytes.
    const int channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> pointers;
    for (int y = 0; y < k.Height; ++y) {
        std::vector<uint8_t>& row = rows[size_t(y)];
        // Zeroed first, because sub-byte depths OR their bits into place.
        row.assign(rowBytes, 0);
        for (int x = 0; x < k.Width; ++x)
            for (int c = 0; c < channels; ++c) {
                // The key colour appears, so that tRNS has pixels to act on.
                const int sx = x % 5 == 0 ? 0 : x, sy = x % 5 == 0 ? 0 : y;
                // With EveryAlpha the three colour channels carry x and alpha carries y. On the
                // 256 x 256 RGBA kind each colour value meets each alpha once, and the column
                // remap does not apply.
                const uint16_t v = k.EveryAlpha ? uint16_t(c < 3 ? x : y) : Sample(sx, sy, c, k.Depth);
                // Counts samples along the row, not pixels.
                const int i = x * channels + c;
                if (k.Depth == 16) {
                    row[size_t(i) * 2] = uint8_t(v >> 8);
                    row[size_t(i) * 2 + 1] = uint8_t(v);
                } else if (k.Depth == 8) {
                    row[size_t(i)] = uint8_t(v);
                } else {
                    // Packed samples fill each byte from its high bits. At depth 1, sample 3 has
                    // bit offset 3 and a shift of 8 - 1 - 3 = 4.
                    const int bit = i * k.Depth;
                    row[size_t(bit / 8)] |= uint8_t(v << (8 - k.Depth - bit % 8));
                }
            }
        pointers.push_back(row.data());
    }
    png_write_image(png, pointers.data());
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("written after the pixels");
    // The text is set only after the image, so png_write_end puts this tEXt between the last IDAT
    // and IEND. The damage cases find checksums by that order.
    png_set_text(png, info, &text, 1);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The DIB's bytes (empty for none), and the block freed.
std::vector<uint8_t> Take(HGLOBAL dib) {
    // A null handle gives an empty vector, so one missing DIB compares equal to another.
    if (!dib) return {};
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(dib));
    std::vector<uint8_t> copy(bytes, bytes + GlobalSize(dib));
    GlobalUnlock(dib);
    // The block is freed here, so a handle passed in must not be used afterwards.
    GlobalFree(dib);
    return copy;
}

// Both ways on the data; gives whether the DIB was read straight and whether
// there was one.
void ExpectAsTheGeneralWay(const QByteArray& data, bool& taken, bool& decoded) {
    HGLOBAL fast = nullptr;
    // DibOfPng returns whether it took the data itself. When it declines, it must leave the handle
    // null, so the general way alone decides.
    taken = DibOfPng(data, fast);
    if (!taken) {
        EXPECT_EQ(fast, nullptr);
    }
    // The general way decodes the data through DibOfEncodedImage with the "png" format, and its
    // DIB is the reference.
    const std::vector<uint8_t> general = Take(DibOfEncodedImage(data, "png"));
    const std::vector<uint8_t> straight = Take(fast);
    // Whether a DIB exists is judged from the general way only, since the straight way may have
    // declined.
    decoded = !general.empty();
    if (!taken) return;
    // A taken PNG that the general way refuses must give no DIB either, so both sizes are then 0.
    // A failed ASSERT leaves only this helper.
    ASSERT_EQ(straight.size(), general.size());
    if (!general.empty()) {
        EXPECT_TRUE(straight == general) << "pixels differ";
    }
}

// Fields in order: name, width, height, colour type, depth, interlaced, transparent, taken. A
// 37-pixel RGB row is 111 bytes, so each DIB row needs padding to a multiple of 4.
const TKind kRgb{"RGB", 37, 23, PNG_COLOR_TYPE_RGB, 8, false, false, true};
const TKind kRgba{"RGBA", 29, 17, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, true};

// Only 8-bit RGB and RGBA without tRNS are expected to be taken, interlaced RGB included.
// Interlaced RGBA, 16-bit, grey, palette and transparent kinds must be declined and still decode
// the general way.
TEST(PngDibTest, EveryKindGivesTheGeneralWaysDib) {
    const TKind kinds[] = {
        kRgb,
        kRgba,
        {"RGB, one pixel", 1, 1, PNG_COLOR_TYPE_RGB, 8, false, false, true},
        {"RGB, rows needing padding", 2, 5, PNG_COLOR_TYPE_RGB, 8, false, false, true},
        {"RGB, several IDAT chunks", 301, 97, PNG_COLOR_TYPE_RGB, 8, false, false, true},
        {"RGB, interlaced", 37, 23, PNG_COLOR_TYPE_RGB, 8, true, false, true},
        {"RGBA, every colour value at every alpha", 256, 256, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, true, true},
        {"RGBA, one column", 1, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, true},
        {"RGBA, interlaced", 29, 17, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, false},
        {"RGB with a transparent colour", 37, 23, PNG_COLOR_TYPE_RGB, 8, false, true, false},
        {"RGB, 16 bits", 13, 7, PNG_COLOR_TYPE_RGB, 16, false, false, false},
        {"RGBA, 16 bits", 13, 7, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, false},
        {"grey", 19, 6, PNG_COLOR_TYPE_GRAY, 8, false, false, false},
        {"grey and alpha", 19, 6, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, false},
        {"two-level grey", 19, 6, PNG_COLOR_TYPE_GRAY, 1, false, false, false},
        {"palette with alphas", 19, 6, PNG_COLOR_TYPE_PALETTE, 8, false, true, false},
        {"4-bit palette", 19, 6, PNG_COLOR_TYPE_PALETTE, 4, false, false, false},
    };
    for (const TKind& k : kinds) {
        SCOPED_TRACE(k.Name);
        bool taken = false, decoded = false;
        ExpectAsTheGeneralWay(WritePng(k), taken, decoded);
        EXPECT_EQ(taken, k.Taken);
        EXPECT_TRUE(decoded);
    }
}

// The offset of the first chunk of a type (its length field), or -1.
qsizetype ChunkAt(const QByteArray& png, const char* type, qsizetype from = 8) {
    // The search starts 4 bytes past `from`, and the default 8 skips the signature. The result
    // steps back over the length field, so IHDR's type at 12 gives 8.
    const qsizetype at = png.indexOf(type, from + 4);
    return at < 0 ? -1 : at - 4;
}

void PutBig32(QByteArray& png, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = char(v >> (24 - 8 * i));
}

// Gives the chunk at an offset a correct checksum again.
void FixChecksum(QByteArray& png, qsizetype at) {
    const auto* bytes = reinterpret_cast<const Bytef*>(png.constData());
    const uint32_t length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    // The CRC covers the type and the data (4 + length bytes after the length field) and sits
    // right after the data. For IHDR, with length 13, it starts at 8 + 8 + 13 = 29, the byte the
    // header-checksum case flips.
    PutBig32(png, at + 8 + qsizetype(length), uint32_t(crc32(0, bytes + at + 4, 4 + length)));
}

// Sets IHDR's width and height, with a correct checksum.
void ClaimSize(QByteArray& png, uint32_t w, uint32_t h) {
    // IHDR's data starts at 16 (8 signature bytes, 4 length, 4 type), so the width is at 16 and
    // the height at 20. The checksum is recomputed, so only the claimed size is wrong.
    PutBig32(png, 16, w);
    PutBig32(png, 20, h);
    FixChecksum(png, 8);
}

TEST(PngDibTest, DamagedDataIsRefusedOrReadAsTheGeneralWayDoes) {
    struct Case {
        const char* Name;
        std::function<void(QByteArray&)> Damage;
        // Whether the general way must give a DIB. The straight way must match it in either case.
        bool Decodes;
    };
    // IEND is 12 bytes with no data, so chopping 12 removes it whole, chopping 4 removes its
    // checksum, and chopping 7 also takes three bytes of its type. The byte before tEXt is the
    // last byte of the final IDAT's checksum. The byte before IEND ends tEXt's checksum, a chunk
    // after the pixels whose damage must still decode.
    const Case cases[] = {
        {"intact", [](QByteArray&) {}, true},
        {"cut in the pixels", [](QByteArray& p) { p.truncate(ChunkAt(p, "IDAT") + 40); }, false},
        {"cut before the end chunk", [](QByteArray& p) { p.truncate(p.size() - 12); }, false},
        {"without the last checksum", [](QByteArray& p) { p.chop(4); }, true},
        {"without half the last checksum", [](QByteArray& p) { p.chop(2); }, true},
        {"without the end chunk's type", [](QByteArray& p) { p.chop(7); }, false},
        {"bytes after the end", [](QByteArray& p) { p.append("trailing bytes"); }, true},
        {"pixel data checksum wrong", [](QByteArray& p) { p[ChunkAt(p, "tEXt") - 1] ^= 1; }, false},
        {"header checksum wrong", [](QByteArray& p) { p[29] = char(p[29] ^ 0x10); }, false},
        {"compressed data damaged", [](QByteArray& p) {
             // Counted from the IDAT length field, +10 is the third data byte. The 20 overwritten
             // bytes therefore lie inside the zlib stream, past its two-byte header.
             const qsizetype idat = ChunkAt(p, "IDAT");
             for (qsizetype i = idat + 10; i < idat + 30; ++i) p[i] = char(0xFF);
             // The chunk checksum is made valid again, so only the compressed stream itself is
             // damaged.
             FixChecksum(p, idat);
         }, false},
        {"text after the pixels with a wrong checksum", [](QByteArray& p) { p[ChunkAt(p, "IEND") - 1] ^= 1; }, true},
        {"60000 x 60000 claimed", [](QByteArray& p) { ClaimSize(p, 60000, 60000); }, false},
        {"20000 x 15000 claimed, over the limit as 32-bit", [](QByteArray& p) { ClaimSize(p, 20000, 15000); }, false},
        {"signature only", [](QByteArray& p) { p.truncate(8); }, false},
    };
    // Only the two kinds that are read straight, so every damage reaches the straight decoder.
    for (const TKind& k : {kRgb, kRgba}) {
        const QByteArray png = WritePng(k);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(k.Name) + ": " + c.Name);
            // Each case damages its own copy of the intact PNG.
            QByteArray damaged = png;
            c.Damage(damaged);
            bool taken = false, decoded = false;
            ExpectAsTheGeneralWay(damaged, taken, decoded);
            EXPECT_EQ(decoded, c.Decodes);
        }
    }
}

TEST(PngDibTest, DataThatIsNoPngIsLeftToTheGeneralWay) {
    // Three inputs that are not complete PNGs: empty data, only the first four signature bytes,
    // and 300 bytes of 0xFF.
    for (const QByteArray& data : {QByteArray(), QByteArray("\x89PNG", 4), QByteArray(300, '\xff')}) {
        // A non-null starting handle shows that DibOfPng clears it on refusal rather than leaving
        // it as it was.
        HGLOBAL dib = reinterpret_cast<HGLOBAL>(1);
        EXPECT_FALSE(DibOfPng(data, dib));
        EXPECT_EQ(dib, nullptr);
    }
}

} // namespace
