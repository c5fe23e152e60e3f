// The TIFF codec on files made in code: the writer's layout and entries, the
// reader's tag rules in both byte orders, its guards against damaged files,
// and the IO component's TIFF loads and saves with their stream header.
#include "formats/TIFFilt.h"
#include "io/ImageIO.h"
#include "io/LzwCoders.h"
#include "platform/Exceptions.h"
#include "platform/Screen.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using testutil::Bit;
using testutil::Fill1;
using testutil::Fill24;
using testutil::Pixel24;

namespace {

// ----------------------------------------------------------------- helpers

// A TIFF made entry by entry: data that fits in 4 bytes goes into the value
// field, the rest after the header. Offsets count from the start of the file.
class TTiffBuilder {
public:
    // Writes the byte-order mark, then 42 and a zero first-IFD offset in that order. Finish later
    // overwrites the zero at byte 4 with Set32. Data blocks are appended to FBytes as they are
    // added, and IFDs come only at Finish, so every data offset lies before the first directory.
    explicit TTiffBuilder(bool bigEndian = false) : FBig(bigEndian) {
        FBytes = {uint8_t(bigEndian ? 'M' : 'I'), uint8_t(bigEndian ? 'M' : 'I')};
        Put16(FBytes, 42);
        Put32(FBytes, 0); // first IFD, filled in by Finish
    }
    // Raw data somewhere in the file; gives its offset.
    uint32_t Data(const std::vector<uint8_t>& bytes) {
        // The offset is the current end of the file, so blocks sit one after another from byte 8
        // on. AddBytes also calls this for values longer than 4 bytes, so those values mix with
        // strip data in the order the calls are made.
        const uint32_t at = uint32_t(FBytes.size());
        FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
        return at;
    }
    void Shorts(uint16_t tag, std::vector<uint32_t> values) { Add(tag, 3, values); }
    void Longs(uint16_t tag, std::vector<uint32_t> values) { Add(tag, 4, values); }
    void Short(uint16_t tag, uint32_t value) { Add(tag, 3, {value}); }
    void Long(uint16_t tag, uint32_t value) { Add(tag, 4, {value}); }
    // Numerator and denominator go in as two LONGs. Add halves the count for type 5, so one
    // rational is count 1 with 8 bytes, which always goes out of the field.
    void Rational(uint16_t tag, uint32_t num, uint32_t den) { Add(tag, 5, {num, den}); }
    // The terminating zero is counted. "abc" makes 4 bytes and fits in the field, while a longer
    // text goes to Data.
    void Ascii(uint16_t tag, const std::string& text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        AddBytes(tag, 2, uint32_t(bytes.size()), bytes);
    }
    // Closes the current IFD; the next one, if any, follows it in the chain.
    void NextImage() {
        // Takes a snapshot of the entries and clears them, so the next tags start a new directory.
        // Calling this twice in a row leaves an empty IFD in the chain.
        FIfds.push_back(FEntries);
        FEntries.clear();
    }
    // Lays out the IFDs; NextOffset of the last one is given (0 normally).
    std::vector<uint8_t> Finish(uint32_t lastNext = 0) {
        // Entries still open become the last IFD. With no entries and no IFDs, the header's offset
        // stays 0.
        if (!FEntries.empty()) NextImage();
        std::vector<uint8_t> out = FBytes;
        uint32_t first = 0;
        std::vector<size_t> nextFields;
        for (auto& entries : FIfds) {
            // Pads to an even offset, so every IFD starts on a word boundary.
            if (out.size() & 1) out.push_back(0);
            const uint32_t at = uint32_t(out.size());
            // The first IFD's offset goes into the header. Each later one is patched into the
            // previous IFD's next field.
            if (nextFields.empty()) first = at;
            else Set32(out, nextFields.back(), at);
            // The std::map iterates in ascending tag order, so entries come out sorted whatever
            // order they were added in.
            Put16(out, uint16_t(entries.size()));
            for (auto& [tag, e] : entries) {
                Put16(out, tag);
                Put16(out, e.Type);
                Put32(out, e.Count);
                out.insert(out.end(), e.Field, e.Field + 4);
            }
            // Remembers where this IFD's next-offset field is, and writes 0 there until the
            // following IFD or lastNext fills it.
            nextFields.push_back(out.size());
            Put32(out, 0);
        }
        Set32(out, 4, first);
        // Example: for SimpleTiff(false, 3, 4, {8, 8, 8}, ...), the 36 pixel bytes lie at 8..43
        // and the six-byte BitsPerSample at 44..49. The IFD is at 50 with 9 entries, so its next
        // field is at 160 and the file is 164 bytes long.
        if (!nextFields.empty()) Set32(out, nextFields.back(), lastNext);
        return out;
    }
    // Uses the builder's byte order for both file structure and value bytes, so the value fields
    // match the file's byte order.
    void Put16(std::vector<uint8_t>& v, uint32_t x) const {
        if (FBig) v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)});
        else v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
    }
    void Put32(std::vector<uint8_t>& v, uint32_t x) const {
        if (FBig) v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
        else v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
    }

private:
    // Field holds either the value bytes, left-aligned and zero-padded, or the 4-byte offset of
    // the data, in the file's byte order.
    struct TEntry {
        uint16_t Type;
        uint32_t Count;
        uint8_t Field[4];
    };
    // Encodes through Put32 to get the file's byte order, then overwrites 4 bytes that must
    // already exist at at.
    void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) const {
        std::vector<uint8_t> b;
        Put32(b, x);
        std::memcpy(&v[at], b.data(), 4);
    }
    // SHORT values take 2 bytes each. LONG values and both halves of a rational take 4.
    void Add(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values) {
        std::vector<uint8_t> bytes;
        for (uint32_t x : values) {
            if (type == 3) Put16(bytes, x);
            else Put32(bytes, x);
        }
        AddBytes(tag, type, uint32_t(type == 5 ? values.size() / 2 : values.size()), bytes);
    }
    void AddBytes(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& bytes) {
        TEntry e{type, count, {}};
        // Up to 4 bytes stay in the field and the rest stay zero from the {} initialiser. For
        // example, one SHORT fills 2 bytes, and two SHORTs such as page number and count fill all
        // 4.
        if (bytes.size() <= 4) {
            std::memcpy(e.Field, bytes.data(), bytes.size());
        } else {
            std::vector<uint8_t> field;
            Put32(field, Data(bytes));
            std::memcpy(e.Field, field.data(), 4);
        }
        // A second entry with the same tag replaces the first. This is how SimpleTiff's callback
        // overrides its defaults. A replaced entry's out-of-field data stays in the file,
        // unreferenced.
        FEntries[tag] = e;
    }
    bool FBig;
    std::vector<uint8_t> FBytes;
    std::map<uint16_t, TEntry> FEntries; // tags ascending, as files have them
    std::vector<std::map<uint16_t, TEntry>> FIfds;
};

// An uncompressed single-strip image; Pixels are the strip's bytes.
std::vector<uint8_t> SimpleTiff(bool big, uint32_t w, uint32_t h, std::vector<uint32_t> bits, uint32_t spp,
                                uint32_t photometric, const std::vector<uint8_t>& pixels,
                                const std::function<void(TTiffBuilder&)>& more = nullptr) {
    // The strip goes in first, so its offset is known before the StripOffsets entry is added.
    TTiffBuilder b(big);
    const uint32_t strip = b.Data(pixels);
    b.Long(256, w);
    b.Long(257, h);
    b.Shorts(258, bits);
    b.Short(259, 1);
    b.Short(262, photometric);
    b.Long(273, strip);
    b.Short(277, spp);
    // RowsPerStrip equal to the height makes the whole image a single strip.
    b.Long(278, h);
    b.Long(279, uint32_t(pixels.size()));
    // Runs after the defaults so its entries can replace them, for example compression 5 over 1.
    if (more) more(b);
    return b.Finish();
}

// Count starts at -1, so a read that threw leaves it visibly unset. Progress collects every
// percentage reported.
struct TRead {
    TBitmap Bitmap;
    TIOParamsVals Params;
    int32_t Count = -1;
    std::vector<int32_t> Progress;
};

// Bitmap and Params are passed in as they stand. A TRead reused across calls therefore carries its
// previous image and settings, including TiffImageIndex, into the next read.
void Read(const std::vector<uint8_t>& file, TRead& r) {
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    TProgressRec progress;
    progress.fOnProgress = [&r](TObject*, int32_t per) { r.Progress.push_back(per); };
    r.Count = ReadTiffStream(r.Bitmap, s, r.Params, progress);
}

// Returns the reader's message only for EInvalidGraphic. It gives an empty string when nothing is
// thrown, and any other exception propagates.
std::string ReadFailure(const std::vector<uint8_t>& file) {
    TRead r;
    try {
        Read(file, r);
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    }
    return "";
}

// Progress goes to reports only when it is given. The result is the whole memory stream's bytes.
std::vector<uint8_t> Write(TBitmap& bitmap, TIOParamsVals& params, std::vector<int32_t>* reports = nullptr) {
    TMemoryStream s;
    TProgressRec progress;
    if (reports) progress.fOnProgress = [reports](TObject*, int32_t per) { reports->push_back(per); };
    WriteTiffStream(s, bitmap, params, progress);
    return testutil::StreamBytes(s);
}

// The entries of a little-endian file's first IFD, by tag.
struct TFileEntry {
    // Value is the field read as a little-endian 32-bit number. A SHORT therefore sits in the low
    // 16 bits, which is why tests mask with 0xFFFF.
    uint16_t Type;
    uint32_t Count;
    uint32_t Value;
    // Points into the vector passed to Entries, so it is valid only while that vector lives
    // unchanged.
    const uint8_t* Field;
};
uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
    // The last byte is widened before shifting by 24, so the top bit does not overflow a signed
    // int.
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }
// Reads only the first IFD of a little-endian file. A repeated tag keeps its last entry in the
// map, while order records every occurrence.
std::map<uint16_t, TFileEntry> Entries(const std::vector<uint8_t>& f, std::vector<uint16_t>* order = nullptr) {
    std::map<uint16_t, TFileEntry> entries;
    const uint32_t ifd = Le32(f, 4);
    const uint16_t n = Le16(f, ifd);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t at = ifd + 2 + 12u * i;
        entries[Le16(f, at)] = {Le16(f, at + 2), Le32(f, at + 4), Le32(f, at + 8), &f[at + 8]};
        if (order) order->push_back(Le16(f, at));
    }
    return entries;
}

// Packs coordinate-based red, green and blue as 0xRRGGBB, so the pixels of small test images
// differ from each other.
uint32_t Colour(int x, int y) { return uint32_t((x * 40 + 7) << 16 | (y * 50 + 3) << 8 | (x * y * 9 + 1)); }

// ----------------------------------------------------------------- writer

TEST(TiffWrite, ThreeByThreeRoundTripAndHeader) {
    TBitmap image;
    Fill24(image, 3, 3, Colour);
    TIOParamsVals params;
    params.DpiX = 300;
    params.DpiY = 200;
    const std::vector<uint8_t> file = Write(image, params);
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file[0], 'I');
    EXPECT_EQ(file[1], 'I');
    EXPECT_EQ(Le16(file, 2), 42);
    const uint32_t ifd = Le32(file, 4);
    // IFD offsets are expected to be even.
    EXPECT_EQ(ifd % 2, 0u);
    // The IFD is the last thing in the file: count, entries, next offset 0.
    EXPECT_EQ(file.size(), ifd + 2 + 12u * Le16(file, ifd) + 4);
    // The last 4 bytes are the next-IFD offset, and 0 there ends the chain after one image.
    EXPECT_EQ(Le32(file, file.size() - 4), 0u);

    TRead r;
    Read(file, r);
    EXPECT_EQ(r.Count, 1);
    std::string why;
    EXPECT_TRUE(testutil::SamePixels(image, r.Bitmap, &why)) << why;
    EXPECT_EQ(r.Params.DpiX, 300);
    EXPECT_EQ(r.Params.DpiY, 200);
    EXPECT_EQ(r.Params.BitsPerSample, 8);
    EXPECT_EQ(r.Params.SamplesPerPixel, 3);
}

TEST(TiffWrite, EntriesInTagOrderWithTheirLayout) {
    TBitmap image;
    Fill24(image, 5, 4, Colour);
    TIOParamsVals params;
    params.DpiX = 150;
    params.TiffDocumentName = "A long document name";
    params.TiffImageDescription = "abc"; // with its zero, exactly 4 bytes
    params.TiffPageName = "P";
    params.TiffXPos = 2;
    params.TiffYPos = 3;
    params.TiffPageNumber = 4;
    params.TiffPageCount = 9;
    const std::vector<uint8_t> file = Write(image, params);
    std::vector<uint16_t> order;
    const auto e = Entries(file, &order);
    EXPECT_EQ(order, (std::vector<uint16_t>{256, 257, 258, 259, 262, 269, 270, 273, 277, 278, 279, 282, 283, 285, 286,
                                            287, 296, 297}));
    // BitsPerSample 8, 8, 8 as LONGs right after the header.
    EXPECT_EQ(e.at(258).Type, 4);
    EXPECT_EQ(e.at(258).Count, 3u);
    EXPECT_EQ(e.at(258).Value, 8u);
    // Three LONGs are 12 bytes, so they go out of the field to offset 8, just past the header.
    // Both the offset and the first value there are 8.
    EXPECT_EQ(Le32(file, 8), 8u);
    // A text longer than 4 bytes lies at its offset, a shorter one in the field.
    EXPECT_EQ(e.at(269).Count, 21u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[e.at(269).Value])), "A long document name");
    EXPECT_EQ(e.at(270).Count, 4u);
    EXPECT_EQ(std::memcmp(e.at(270).Field, "abc\0", 4), 0);
    EXPECT_EQ(std::memcmp(e.at(285).Field, "P\0", 2), 0);
    // Page number and count, two SHORTs, in the field.
    EXPECT_EQ(e.at(297).Type, 3);
    EXPECT_EQ(e.at(297).Count, 2u);
    // Little-endian field: the page number 4 is in the low half and the count 9 in the high half.
    EXPECT_EQ(e.at(297).Value, 4u | 9u << 16);
    // One strip of the rows, red first.
    EXPECT_EQ(e.at(279).Value, 5u * 3 * 4);
    EXPECT_EQ(e.at(278).Value, 4u);
    const uint32_t strip = e.at(273).Value;
    // The first byte is red and the third is blue.
    EXPECT_EQ(file[strip], uint8_t(Colour(0, 0) >> 16));
    EXPECT_EQ(file[strip + 2], uint8_t(Colour(0, 0)));
    // XResolution 150 is written as 150/1.
    EXPECT_EQ(Le32(file, e.at(282).Value), 150u);
    EXPECT_EQ(Le32(file, e.at(282).Value + 4), 1u);
    // XPosition 2 is written as 20000/10000, and ResolutionUnit 2 means inches.
    EXPECT_EQ(Le32(file, e.at(286).Value), 20000u);
    EXPECT_EQ(Le32(file, e.at(286).Value + 4), 10000u);
    EXPECT_EQ(e.at(296).Value & 0xFFFF, 2u);

    TRead r;
    Read(file, r);
    EXPECT_EQ(r.Params.TiffDocumentName, "A long document name");
    EXPECT_EQ(r.Params.TiffImageDescription, "abc");
    EXPECT_EQ(r.Params.TiffPageName, "P");
    EXPECT_EQ(r.Params.TiffPageNumber, 4);
    EXPECT_EQ(r.Params.TiffPageCount, 9);
    EXPECT_EQ(r.Params.TiffXPos, 2);
    EXPECT_EQ(r.Params.TiffYPos, 3);
}

TEST(TiffWrite, NoTextOrPageEntriesWhenEmpty) {
    TBitmap image;
    Fill24(image, 2, 2, Colour);
    TIOParamsVals params;
    const auto e = Entries(Write(image, params));
    // No text was set and page number and count are left at their defaults, so none of these
    // entries is written.
    for (uint16_t tag : {269, 270, 285, 297}) EXPECT_EQ(e.count(tag), 0u) << tag;
    params.TiffPageCount = 1; // either value alone makes the entry
    EXPECT_EQ(Entries(Write(image, params)).count(297), 1u);
}

struct TDepthCase {
    const char* Name;
    int Kind; // 0 two-colour 24-bit, 1 photo 24-bit, 2 one colour 24-bit, 3 1-bit buffer
    int32_t BitsPerSample, SamplesPerPixel;
    bool Bilevel; // what the file holds
};
// Gives gtest a readable name for the case in failure messages.
void PrintTo(const TDepthCase& c, std::ostream* os) { *os << c.Name; }

class TiffWriteDepth : public ::testing::TestWithParam<TDepthCase> {};

// Every case asks for 1 x 1 or 8 x 3 bits. Per the cases, the written depth also depends on the
// pixels: only two-colour or 1-bit images become bilevel when 1 bit is asked.
TEST_P(TiffWriteDepth, WritesTheDepthTheImageAllows) {
    const TDepthCase c = GetParam();
    TBitmap image;
    // Black text on yellow paper, a photo, a blank yellow page, a 1-bit page.
    auto text = [](int x, int y) { return (x % 7 < 2 && y % 5 < 3) || y == 6; };
    if (c.Kind == 0) Fill24(image, 13, 9, [&](int x, int y) { return text(x, y) ? 0x101010u : 0xFFFF40u; });
    if (c.Kind == 1) Fill24(image, 13, 9, Colour);
    if (c.Kind == 2) Fill24(image, 13, 9, [](int, int) { return 0xFFFF40u; });
    if (c.Kind == 3) Fill1(image, 13, 9, [&](int x, int y) { return !text(x, y); });
    TIOParamsVals params;
    params.BitsPerSample = c.BitsPerSample;
    params.SamplesPerPixel = c.SamplesPerPixel;
    const std::vector<uint8_t> file = Write(image, params);
    const auto e = Entries(file);
    EXPECT_EQ(e.at(258).Value, c.Bilevel ? 1u : 8u);
    // Photometric 1 for bilevel and 2 for RGB.
    EXPECT_EQ(e.at(262).Value & 0xFFFF, c.Bilevel ? 1u : 2u);
    EXPECT_EQ(e.at(277).Value & 0xFFFF, c.Bilevel ? 1u : 3u);
    // Rows of 13 pixels: 2 bytes bilevel, 39 bytes RGB.
    EXPECT_EQ(e.at(279).Value, c.Bilevel ? 2u * 9 : 39u * 9);

    TRead r;
    Read(file, r);
    ASSERT_EQ(r.Bitmap.PixelFormat(), c.Bilevel ? pf1bit : pf24bit);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) {
            // Bilevel from two colours: the dark text colour is read back as bit 0, the yellow
            // paper as bit 1.
            if (c.Kind == 0 && c.Bilevel) {
                ASSERT_EQ(Bit(r.Bitmap, x, y), !text(x, y)) << x << "," << y;
            } else if (c.Kind == 0) {
                ASSERT_EQ(Pixel24(r.Bitmap, x, y), text(x, y) ? 0x101010u : 0xFFFF40u);
            } else if (c.Kind == 1 || c.Kind == 2) {
                ASSERT_EQ(Pixel24(r.Bitmap, x, y), Pixel24(image, x, y));
            } else if (c.Bilevel) {
                ASSERT_EQ(Bit(r.Bitmap, x, y), Bit(image, x, y));
            } else {
                // A 1-bit buffer expanded to RGB: a 0 bit becomes black and a 1 bit white.
                ASSERT_EQ(Pixel24(r.Bitmap, x, y), text(x, y) ? 0u : 0xFFFFFFu);
            }
        }
}

// The test name comes from each case's Name field.
INSTANTIATE_TEST_SUITE_P(Tiff, TiffWriteDepth,
                         ::testing::Values(TDepthCase{"two_colours_as_bilevel", 0, 1, 1, true},
                                           TDepthCase{"photo_stays_rgb", 1, 1, 1, false},
                                           TDepthCase{"one_colour_stays_rgb", 2, 1, 1, false},
                                           TDepthCase{"bilevel_buffer_as_bilevel", 3, 1, 1, true},
                                           TDepthCase{"bilevel_buffer_expanded_for_rgb", 3, 8, 3, false},
                                           TDepthCase{"two_colours_as_rgb", 0, 8, 3, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Bilevel rows round up to whole bytes. For 3 rows: width 10 gives 2 x 3 = 6 bytes, 13 gives 6,
// and 8 and 1 give 3.
TEST(TiffWrite, BilevelRowBytes) {
    for (int width : {10, 13, 8, 1}) {
        TBitmap image;
        Fill1(image, width, 3, [](int x, int) { return x % 2 == 0; });
        TIOParamsVals params;
        params.BitsPerSample = 1;
        params.SamplesPerPixel = 1;
        const std::vector<uint8_t> file = Write(image, params);
        const auto e = Entries(file);
        EXPECT_EQ(e.at(279).Value, uint32_t((width + 7) / 8 * 3)) << width;
        // Bits after the last pixel are written as 0.
        if (width % 8) {
            // The last byte of the first row.
            const uint8_t last = file[e.at(273).Value + (width + 7) / 8 - 1];
            // Width 10: 10 % 8 = 2 pixels in the last byte, and 0xFF >> 2 = 0x3F masks the six
            // padding bits that must be 0.
            EXPECT_EQ(last & (0xFF >> (width % 8)), 0) << width;
        }
    }
}

TEST(TiffWrite, ProgressBeforeEachRow) {
    TBitmap image;
    Fill24(image, 2, 4, Colour);
    TIOParamsVals params;
    std::vector<int32_t> reports;
    const std::vector<uint8_t> file = Write(image, params, &reports);
    // The writer reports before each of the 4 rows, so it starts at 0.
    EXPECT_EQ(reports, (std::vector<int32_t>{0, 25, 50, 75}));
    TRead r;
    Read(file, r);
    // The reader reports after each row, so it ends at 100.
    EXPECT_EQ(r.Progress, (std::vector<int32_t>{25, 50, 75, 100}));
}

// ----------------------------------------------------------------- reader

std::vector<uint8_t> RgbPixels(int w, int h) {
    // Chunky R, G, B bytes row by row, the layout SimpleTiff's uncompressed RGB strip needs.
    std::vector<uint8_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = Colour(x, y);
            p.insert(p.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    return p;
}

TEST(TiffRead, BigEndianRgbWithShortBitsPerSampleReadsLikeLittleEndian) {
    for (bool big : {false, true}) {
        TRead r;
        Read(SimpleTiff(big, 4, 3, {8, 8, 8}, 3, 2, RgbPixels(4, 3)), r);
        ASSERT_EQ(r.Bitmap.PixelFormat(), pf24bit);
        ASSERT_EQ(r.Bitmap.Width(), 4);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) ASSERT_EQ(Pixel24(r.Bitmap, x, y), Colour(x, y)) << big;
        EXPECT_EQ(r.Params.BitsPerSample, 8);
        EXPECT_EQ(r.Params.SamplesPerPixel, 3);
    }
}

TEST(TiffRead, FailuresWithTheReadersTexts) {
    // Unequal bits per sample are rejected as an invalid stream.
    EXPECT_EQ(ReadFailure(SimpleTiff(false, 2, 2, {8, 8, 16}, 3, 2, RgbPixels(2, 2))), "Invalid TIFF stream");
    std::vector<uint8_t> notTiff = SimpleTiff(false, 2, 2, {8, 8, 8}, 3, 2, RgbPixels(2, 2));
    // A broken byte-order mark makes the file unrecognized.
    notTiff[0] = 'X';
    EXPECT_EQ(ReadFailure(notTiff), "unrecognized TIFF");
    // Three bytes cannot hold the 8-byte header.
    EXPECT_EQ(ReadFailure({'I', 'I', 42}), "unrecognized TIFF");
    // 40000 x 40000 RGB is far more than a reader may allocate.
    EXPECT_EQ(ReadFailure(SimpleTiff(false, 40000, 40000, {8, 8, 8}, 3, 2, {})), "Invalid TIFF stream");
}

TEST(TiffRead, LzwWithoutDecoderFailsLeavingTheBufferAsItWas) {
    TRead r;
    // An existing 2 x 3 image that must survive the failed read.
    Fill24(r.Bitmap, 2, 3, Colour);
    const auto file = SimpleTiff(false, 5, 6, {8}, 1, 1, std::vector<uint8_t>(30, 0x80),
                                 [](TTiffBuilder& b) { b.Short(259, 5); });
    try {
        Read(file, r);
        FAIL() << "no failure";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "LZW Decompressor not found");
    }
    EXPECT_EQ(r.Bitmap.Width(), 2);
    EXPECT_EQ(r.Bitmap.Height(), 3);
    EXPECT_EQ(Pixel24(r.Bitmap, 1, 2), Colour(1, 2));
    // Compression was already recorded in the parameters before decoding failed.
    EXPECT_EQ(r.Params.TiffCompression, tcLZW);
}

// Two 2 x 2 RGB images chained by NextImage.
TEST(TiffRead, ImageIndexBeyondTheLastLeavesEverythingAlone) {
    TTiffBuilder b;
    for (int i = 0; i < 2; ++i) {
        const uint32_t strip = b.Data(RgbPixels(2, 2));
        b.Long(256, 2), b.Long(257, 2), b.Shorts(258, {8, 8, 8}), b.Short(262, 2), b.Long(273, strip);
        b.Short(277, 3), b.Long(279, 12);
        b.NextImage();
    }
    const std::vector<uint8_t> file = b.Finish();
    TRead r;
    Fill24(r.Bitmap, 7, 5, Colour);
    // Index 1 reads the second image, so 2 is past the last one.
    r.Params.TiffImageIndex = 2;
    r.Params.BitsPerSample = 5;
    Read(file, r);
    // The number of images is still returned, while the bitmap and the parameters keep what they
    // held.
    EXPECT_EQ(r.Count, 2);
    EXPECT_EQ(r.Bitmap.Width(), 7);
    EXPECT_EQ(Pixel24(r.Bitmap, 6, 4), Colour(6, 4));
    EXPECT_EQ(r.Params.BitsPerSample, 5);
    r.Params.TiffImageIndex = 1;
    Read(file, r);
    EXPECT_EQ(r.Count, 2);
    EXPECT_EQ(r.Bitmap.Width(), 2);
}

TEST(TiffRead, ResolutionAndPosition) {
    struct {
        uint32_t Unit;
        uint32_t Num, Den;
        int32_t Dpi;
        uint32_t PosNum, PosDen;
        int32_t Pos;
    } cases[] = {
        {3, 11811, 100, 299, 254, 10, 10},   // 118.11 per cm; 25.4 cm
        {2, 300, 1, 300, 35, 10, 3},         // per inch; 3.5 inches
        {1, 72, 1, 72, 0, 0, 0},             // no unit counts as inches; zero denominator as 1
        {2, 0, 1, ScreenDpiX, 0, 1, 0},      // 0 gives the screen's resolution
    };
    // The cm case traced: 11811/100 = 118.11 per cm, and x 2.54 = 299.99, which gives 299, so the
    // result is truncated, not rounded. The position 254/10 = 25.4 cm is 10 inches.
    for (const auto& c : cases) {
        TRead r;
        Read(SimpleTiff(false, 1, 1, {8}, 1, 1, {0}, [&](TTiffBuilder& b) {
                 b.Short(296, c.Unit);
                 b.Rational(282, c.Num, c.Den);
                 b.Rational(286, c.PosNum, c.PosDen);
             }),
             r);
        EXPECT_EQ(r.Params.DpiX, c.Dpi) << c.Num;
        // No YResolution entry is written, so the screen's value is used.
        EXPECT_EQ(r.Params.DpiY, ScreenDpiY) << c.Num; // absent
        EXPECT_EQ(r.Params.TiffXPos, c.Pos) << c.Num;
    }
}

// Tags 322 to 325 give 16 x 16 tiles with their offsets and byte counts, and there are no strips.
// The second file is JPEG-compressed YCbCr.
TEST(TiffRead, TiledAndJpegImagesGetTheirSizeOnly) {
    TTiffBuilder tiled;
    tiled.Long(256, 40), tiled.Long(257, 30), tiled.Shorts(258, {8, 8, 8}), tiled.Short(262, 2);
    tiled.Short(277, 3), tiled.Long(322, 16), tiled.Long(323, 16);
    tiled.Longs(324, {8, 8, 8, 8, 8, 8}), tiled.Longs(325, {1, 1, 1, 1, 1, 1});
    const auto jpeg = SimpleTiff(false, 9, 8, {8, 8, 8}, 3, 6, std::vector<uint8_t>(50, 0x11),
                                 [](TTiffBuilder& b) { b.Short(259, 7); });
    const std::vector<std::vector<uint8_t>> files = {tiled.Finish(), jpeg};
    for (size_t i = 0; i < files.size(); ++i) {
        TRead r;
        Read(files[i], r);
        EXPECT_EQ(r.Count, 1);
        ASSERT_EQ(r.Bitmap.PixelFormat(), pf24bit);
        // For both files the reader allocates the declared size filled with white and decodes no
        // pixels.
        EXPECT_EQ(r.Bitmap.Width(), i ? 9 : 40);
        EXPECT_EQ(r.Bitmap.Height(), i ? 8 : 30);
        for (int y = 0; y < r.Bitmap.Height(); ++y)
            for (int x = 0; x < r.Bitmap.Width(); ++x) ASSERT_EQ(Pixel24(r.Bitmap, x, y), 0xFFFFFFu);
    }
    TRead r;
    Read(jpeg, r);
    EXPECT_EQ(r.Params.TiffCompression, tcJpeg);
    EXPECT_EQ(r.Params.TiffPhotometric, tpYCbCr);
}

// Sets the value field of a tag in a little-endian file's first IFD.
void SetField(std::vector<uint8_t>& f, uint16_t tag, uint32_t value) {
    const uint32_t ifd = Le32(f, 4);
    for (uint16_t i = 0; i < Le16(f, ifd); ++i) {
        const size_t at = ifd + 2 + 12u * i;
        if (Le16(f, at) == tag) std::memcpy(&f[at + 8], &value, 4);
    }
}

TEST(TiffRead, DamagedChainsAndStrips) {
    const auto pixels = RgbPixels(3, 4);
    // An IFD whose next offset leads back to itself, or far outside the stream.
    for (uint32_t next : {0u, 1u, 0xFFFFFF00u}) {
        auto file = SimpleTiff(false, 3, 4, {8, 8, 8}, 3, 2, pixels);
        const uint32_t ifd = Le32(file, 4);
        const size_t nextField = ifd + 2 + 12u * Le16(file, ifd);
        // 1 is replaced by the IFD's own offset, making a loop.
        const uint32_t value = next == 1 ? ifd : next;
        std::memcpy(&file[nextField], &value, 4);
        TRead r;
        Read(file, r);
        // Each case yields exactly one image with its pixels intact.
        EXPECT_EQ(r.Count, 1) << next;
        EXPECT_EQ(Pixel24(r.Bitmap, 2, 3), Colour(2, 3));
    }
    {
        // The strip is the last thing in the stream and holds 2 rows of the 4 it should.
        auto file = SimpleTiff(false, 3, 4, {8, 8, 8}, 3, 2, {}, [](TTiffBuilder& b) { b.Long(279, 9 * 4); });
        // The strip offset becomes the end of the file, then 22 bytes follow: two full rows of 9
        // and 4 bytes of the third.
        SetField(file, 273, uint32_t(file.size()));
        file.insert(file.end(), pixels.begin(), pixels.begin() + 9 * 2 + 4);
        TRead r;
        Read(file, r);
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(Pixel24(r.Bitmap, x, 0), Colour(x, 0));
            EXPECT_EQ(Pixel24(r.Bitmap, x, 1), Colour(x, 1));
            // The partial third row is not copied, so it stays white like the fourth.
            EXPECT_EQ(Pixel24(r.Bitmap, x, 2), 0xFFFFFFu);
            EXPECT_EQ(Pixel24(r.Bitmap, x, 3), 0xFFFFFFu);
        }
        // Progress is reported only for the two rows that were read.
        EXPECT_EQ(r.Progress, (std::vector<int32_t>{25, 50}));
    }
    {
        // Strip offset outside the stream, and an entry table that runs off its end.
        auto file = SimpleTiff(false, 3, 4, {8, 8, 8}, 3, 2, pixels, [](TTiffBuilder& b) { b.Long(273, 0x7FFFFFF0); });
        TRead r;
        Read(file, r);
        // Nothing is read from the strip, but the image is still allocated in white.
        EXPECT_EQ(Pixel24(r.Bitmap, 0, 0), 0xFFFFFFu);
        // Keeps the count and only 3 entries (width, height, bits), cutting the table mid-way.
        file.resize(Le32(file, 4) + 2 + 12 * 3);
        TRead part;
        Read(file, part);
        EXPECT_EQ(part.Count, 1);
        EXPECT_EQ(part.Bitmap.Width(), 3);
        // Size is taken from the entries that remain.
        EXPECT_EQ(part.Bitmap.Height(), 4);
    }
    {
        // Width 0 with rows: nothing to store in them (a fuzzing find).
        TRead r;
        Read(SimpleTiff(false, 0, 4, {8, 8, 8}, 3, 2, pixels), r);
        EXPECT_EQ(r.Bitmap.Width(), 0);
        EXPECT_EQ(r.Count, 1);
    }
    {
        // Height 0: nothing to decode, no step to compute.
        TRead r;
        Read(SimpleTiff(false, 3, 0, {8, 8, 8}, 3, 2, pixels), r);
        EXPECT_EQ(r.Bitmap.Height(), 0);
        // No rows means no progress reports.
        EXPECT_TRUE(r.Progress.empty());
    }
}

// Grey, palette and 16-bit layouts, with what each row becomes.
TEST(TiffRead, GreyPaletteAndSixteenBitRows) {
    {
        // 4-bit grey, white is zero: values 0, 1, 15 become 255, 255 - 16, 255 - 240.
        TRead r;
        Read(SimpleTiff(false, 3, 1, {4}, 1, 0, {0x01, 0xF0}), r);
        EXPECT_EQ(Pixel24(r.Bitmap, 0, 0), 0xFFFFFFu);
        EXPECT_EQ(Pixel24(r.Bitmap, 1, 0), 0xEFEFEFu);
        EXPECT_EQ(Pixel24(r.Bitmap, 2, 0), 0x0F0F0Fu);
    }
    for (bool big : {false, true}) {
        // 16-bit grey, black is zero: the most significant byte of each sample.
        TRead r;
        // The same two samples, 0x1234 and 0xABCD, written in each byte order.
        const std::vector<uint8_t> samples = big ? std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD}
                                                 : std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB};
        Read(SimpleTiff(big, 2, 1, {16}, 1, 1, samples), r);
        EXPECT_EQ(Pixel24(r.Bitmap, 0, 0), 0x121212u) << big;
        EXPECT_EQ(Pixel24(r.Bitmap, 1, 0), 0xABABABu) << big;
    }
    {
        // 4-bit palette: 16 entries, each channel's upper byte.
        std::vector<uint32_t> map(48, 0);
        map[5] = 0x1200, map[16 + 5] = 0x3400, map[32 + 5] = 0x56FF;
        TRead r;
        // The byte 0x50 holds indices 5 and 0.
        Read(SimpleTiff(false, 2, 1, {4}, 1, 3, {0x50}, [&](TTiffBuilder& b) { b.Shorts(320, map); }), r);
        EXPECT_EQ(Pixel24(r.Bitmap, 0, 0), 0x123456u);
        EXPECT_EQ(Pixel24(r.Bitmap, 1, 0), 0x000000u);
        ASSERT_EQ(r.Params.PaletteCount(), 16);
        // The triple lists the blue byte, 0x56, first.
        EXPECT_EQ(r.Params.Palette()[5], (TColorTriple{0x56, 0x34, 0x12}));
    }
    {
        // 8-bit grey with horizontal differencing.
        TRead r;
        // Predictor 2: each sample adds the previous decoded one modulo 256, giving 10, 15, 9, 10.
        Read(SimpleTiff(false, 4, 1, {8}, 1, 1, {10, 5, 250, 1}, [](TTiffBuilder& b) { b.Short(317, 2); }), r);
        EXPECT_EQ(Pixel24(r.Bitmap, 3, 0), 0x0A0A0Au); // 10 + 5 + 250 + 1 = 266 -> 10
        EXPECT_EQ(Pixel24(r.Bitmap, 1, 0), 0x0F0F0Fu);
    }
    {
        // Bilevel uncompressed, white is zero: samples inverted into the buffer.
        TRead r;
        // Bit 0 of 0x80 is set and, inverted, reads false. Bit 1 is clear and reads true. Bit 9 is
        // the second bit of 0x40, which is set, so it reads false.
        Read(SimpleTiff(false, 10, 1, {1}, 1, 0, {0x80, 0x40}), r);
        ASSERT_EQ(r.Bitmap.PixelFormat(), pf1bit);
        EXPECT_FALSE(Bit(r.Bitmap, 0, 0));
        EXPECT_TRUE(Bit(r.Bitmap, 1, 0));
        EXPECT_FALSE(Bit(r.Bitmap, 9, 0));
    }
}

TEST(TiffRead, PackBitsRuns) {
    // Literal 3, run of 4 x 0x22, a no-op -128, literal 1: 8 grey bytes over two rows of 4.
    TRead r;
    Read(SimpleTiff(false, 4, 2, {8}, 1, 1, {2, 1, 2, 3, 0xFD, 0x22, 0x80, 0, 9},
                    [](TTiffBuilder& b) { b.Short(259, 32773); }),
         r);
    const uint32_t expected[2][4] = {{1, 2, 3, 0x22}, {0x22, 0x22, 0x22, 9}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel24(r.Bitmap, x, y), expected[y][x] * 0x010101u) << x << "," << y;
    // Decoded bytes run across rows: the fourth byte ends row 0 and row 1 takes the rest of the
    // run.
    EXPECT_EQ(r.Params.TiffCompression, tcPackBits);
}

// ----------------------------------------------------------------- IO component

struct TIo {
    // The IO component loads into and saves from this bitmap, and gets the LZW coders in its
    // parameters.
    TBitmap Bitmap;
    TImageIO Io;
    TIo() {
        Io.SetAttachedBitmap(&Bitmap);
        InstallLzwCoders(Io.IOParams());
    }
};

// Returns the load's EInvalidGraphic message, or an empty string when it does not throw.
std::string LoadFailure(TImageIO& io, TStream& s) {
    try {
        io.LoadTiffStream(s);
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    }
    return "";
}

TEST(TiffImageIO, FramedStreamsOneAfterAnother) {
    TIo out;
    Fill24(out.Bitmap, 6, 5, Colour);
    TMemoryStream s;
    out.Io.SaveTiffStream(s);
    // Position after the first frame, where the second one starts.
    const int64_t first = s.Position();
    Fill24(out.Bitmap, 3, 2, [](int, int) { return 0x123456u; });
    out.Io.SaveTiffStream(s);
    const std::vector<uint8_t> bytes = testutil::StreamBytes(s);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "TIFF");
    EXPECT_EQ(bytes[4], 0);
    // A 12-byte frame header: "TIFF", zero bytes, then at byte 8 the length of the TIFF data that
    // follows.
    EXPECT_EQ(int64_t(Le32(bytes, 8)), first - 12);
    EXPECT_EQ(std::string(bytes.begin() + first, bytes.begin() + first + 4), "TIFF");

    TIo in;
    s.Seek(0, soBeginning);
    EXPECT_EQ(in.Io.LoadTiffStream(s), 1);
    // A load consumes exactly one frame, so frames are read one after another.
    EXPECT_EQ(s.Position(), first);
    EXPECT_EQ(Pixel24(in.Bitmap, 5, 4), Colour(5, 4));
    EXPECT_EQ(in.Io.LoadTiffStream(s), 1);
    EXPECT_EQ(s.Position(), s.Size());
    EXPECT_EQ(in.Bitmap.Width(), 3);
    EXPECT_EQ(Pixel24(in.Bitmap, 2, 1), 0x123456u);
}

TEST(TiffImageIO, FailureTexts) {
    TIo io;
    {
        TMemoryStream s;
        s.WriteBuffer("TIFX\0\0\0\0\0\0\0\0", 12);
        s.Seek(0, soBeginning);
        // The reader's text comes first, then the component's, joined by " : ".
        EXPECT_EQ(LoadFailure(io.Io, s), "unrecognized TIFF stream : unrecognized TIFF stream");
    }
    {
        TMemoryStream s;
        // A valid frame header of length 8 around a bad byte-order mark.
        s.WriteBuffer("TIFF\0\0\0\0\x08\0\0\0XX*\0\0\0\0\0", 20);
        s.Seek(0, soBeginning);
        EXPECT_EQ(LoadFailure(io.Io, s), "unrecognized TIFF : unrecognized TIFF stream");
    }
    {
        // Without frame headers the plain TIFF goes straight to the reader.
        io.Io.StreamHeaders = false;
        const auto file = SimpleTiff(false, 2, 2, {8, 8, 16}, 3, 2, RgbPixels(2, 2));
        TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
        EXPECT_EQ(LoadFailure(io.Io, s), "Invalid TIFF stream : unrecognized TIFF stream");
    }
}

TEST(TiffImageIO, UnframedStreamAndFile) {
    TIo io;
    io.Io.StreamHeaders = false;
    Fill24(io.Bitmap, 4, 4, Colour);
    TMemoryStream s;
    io.Io.SaveTiffStream(s);
    const std::vector<uint8_t> bytes = testutil::StreamBytes(s);
    // Without a frame header the stream starts with the byte-order mark.
    EXPECT_EQ(bytes[0], 'I');

    testutil::TempDir dir;
    const std::string name = dir.File("page.tif");
    // An existing file that the save must replace entirely.
    testutil::WriteFileBytes(name, {1, 2, 3});
    io.Io.SaveTiffFile(name);
    // The file holds exactly the unframed stream bytes.
    EXPECT_EQ(testutil::ReadFileBytes(name), bytes);

    TIo in;
    in.Io.StreamHeaders = false;
    TFileStream f(name, fmOpenRead);
    EXPECT_EQ(in.Io.LoadTiffStream(f), 1);
    std::string why;
    EXPECT_TRUE(testutil::SamePixels(io.Bitmap, in.Bitmap, &why)) << why;
}

TEST(TiffImageIO, NothingWithoutABuffer) {
    TImageIO io;
    const auto file = SimpleTiff(false, 2, 2, {8, 8, 8}, 3, 2, RgbPixels(2, 2));
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    // With no attached bitmap a load returns 0 and reads nothing.
    EXPECT_EQ(io.LoadTiffStream(s), 0);
    EXPECT_EQ(s.Position(), 0);
    TMemoryStream out;
    io.SaveTiffStream(out);
    // and a save writes nothing.
    EXPECT_EQ(out.Size(), 0);
}

} // namespace
