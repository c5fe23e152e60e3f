// The TIFF codec judged by others: files written by libtiff's tools and by
// ImageMagick read with the pixels libtiff gives, and every file we write
// passes tiffinfo and reads back in libtiff with our pixels and fields.
#include "image/BufferOps.h"
#include "io/ImageIO.h"
#include "io/LzwCoders.h"
#include "platform/Exceptions.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

using testutil::Bit;
using testutil::Pixel24;
using testutil::Quote;


namespace {

enum TKind { kdRgb, kdBilevel, kdGrey, kdPalette };

uint32_t Photo(int x, int y) {
    // Smooth ramps with a little grain: long strings for LZW, short runs for PackBits.
    const uint32_t r = uint32_t(x * 255 / 96), g = uint32_t(y * 255 / 60), b = uint32_t((x * y + x * 7) % 256);
    return r << 16 | g << 8 | b;
}
bool Ink(int x, int y) { return ((x / 9 + y / 7) % 4 == 0 && y % 7 < 5) || (x + 2 * y) % 53 == 0 || y % 31 == 2; }

// A base image written with libtiff itself, uncompressed, one strip per 8 rows.
void WriteBase(const std::string& path, TKind kind, int w, int h) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    // Eight rows per strip, so each 61-row base has eight strips and the last holds only 5 rows
    // (61 = 7 × 8 + 5). Both the reader and tiffcp have to handle a short final strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8u);
    // The X and Y resolutions are set to different values (200 and 100 dpi) so that a reader which
    // swapped them would fail the DpiX and DpiY checks.
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The row is sized for the widest layout, three bytes a pixel, plus slack. The bilevel, grey
    // and palette kinds use only its front part.
    std::vector<uint8_t> row(size_t(w) * 3 + 8);
    switch (kind) {
    case kdRgb:
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        break;
    case kdBilevel:
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        // With MINISWHITE a set bit is black, so the bits set from Ink below are the ink.
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        break;
    case kdGrey:
    case kdPalette:
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, kind == kdGrey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE);
        break;
    }
    // The colour map holds three planes of 256 16-bit entries. Each 8-bit value is multiplied by
    // 257 to spread it over the full 16-bit range: 255 becomes 65535 and 0 stays 0.
    std::vector<uint16_t> map(768);
    if (kind == kdPalette) {
        for (int i = 0; i < 256; ++i) {
            map[size_t(i)] = uint16_t(((i * 37) & 0xFF) * 257);
            map[size_t(256 + i)] = uint16_t(((i * 11 + 5) & 0xFF) * 257);
            map[size_t(512 + i)] = uint16_t((255 - i) * 257);
        }
        // TIFFTAG_COLORMAP takes the red, green and blue planes as three separate pointers, here
        // the three thirds of the same vector.
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    for (int y = 0; y < h; ++y) {
        // Each row is cleared because bilevel bits are only ever OR'd in. Clearing also leaves the
        // pad bits after the last pixel at zero.
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x) {
            const uint32_t c = Photo(x, y);
            if (kind == kdRgb) {
                row[size_t(x) * 3] = uint8_t(c >> 16);
                row[size_t(x) * 3 + 1] = uint8_t(c >> 8);
                row[size_t(x) * 3 + 2] = uint8_t(c);
            } else if (kind == kdBilevel) {
                if (Ink(x, y)) row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
            } else {
                // Grey and palette rows hold the green byte XOR the blue byte. The shift keeps
                // green above blue, and the cast drops the rest. For example, (10,5) has G=21 and
                // B=120, which gives 21 ^ 120 = 109.
                row[size_t(x)] = uint8_t(c >> 8 ^ c);
            }
        }
        // TIFFWriteScanline returns 1 on success.
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1);
    }
    // TIFFClose writes out the pending strip and the directory. Until it returns, the file is not
    // complete.
    TIFFClose(t);
}

// What libtiff makes of a file's image Index, as 00RRGGBB top row first.
std::vector<uint32_t> LibtiffPixels(const std::string& path, int index, int& w, int& h) {
    std::vector<uint32_t> pixels;
    // A failed open is an EXPECT rather than an ASSERT, because this function must return a value.
    // The empty vector it returns then fails the caller's size checks, since w and h are left
    // untouched.
    TIFF* t = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(t, nullptr);
    if (!t) return pixels;
    // TIFFSetDirectory selects the page, starting at 0. This must happen before the width and
    // height are read, because those come from the selected directory.
    EXPECT_EQ(TIFFSetDirectory(t, tdir_t(index)), 1);
    uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> rgba(size_t(width) * height);
    // ORIENTATION_TOPLEFT makes libtiff return the top row first, matching our bitmaps. The final
    // 0 asks it not to stop at the first error.
    EXPECT_EQ(TIFFReadRGBAImageOriented(t, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);
    TIFFClose(t);
    // This drops alpha and repacks libtiff's ABGR words as 00RRGGBB. Grey, palette and bilevel
    // pages all end up in the same form.
    for (uint32_t p : rgba) pixels.push_back(TIFFGetR(p) << 16 | TIFFGetG(p) << 8 | TIFFGetB(p));
    w = int(width);
    h = int(height);
    return pixels;
}

void ExpectLibtiffPixels(const std::string& path, int index, const TBitmap& ours) {
    int w = 0, h = 0;
    const std::vector<uint32_t> expected = LibtiffPixels(path, index, w, h);
    // An ASSERT inside this void helper returns from the helper only. The calling test still goes
    // on with its remaining checks.
    ASSERT_EQ(ours.Width(), w);
    ASSERT_EQ(ours.Height(), h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t want = expected[size_t(y) * size_t(w) + size_t(x)];
            // For a 1-bit bitmap, libtiff must give only pure black or pure white. A set bit in
            // our bitmap stands for white, 0xFFFFFF.
            if (ours.PixelFormat() == pf1bit) {
                ASSERT_TRUE(want == 0 || want == 0xFFFFFF) << std::hex << want;
                ASSERT_EQ(Bit(ours, x, y), want == 0xFFFFFF) << x << "," << y;
            } else {
                ASSERT_EQ(Pixel24(ours, x, y), want) << x << "," << y;
            }
        }
}

// Holds the bitmap alongside the TImageIO that is attached to it, so both live as long as the
// test. Count keeps what LoadTiffStream returned, which the tests compare with the number of pages
// in the file.
struct TLoaded {
    TBitmap Bitmap;
    TImageIO Io;
    int32_t Count = 0;
};

// The bitmap is attached, the LZW coders are installed and the page index is set before
// LoadTiffStream runs. The load reads the page that TiffImageIndex names at that moment.
void Load(const std::string& path, TLoaded& l, int index = 0) {
    l.Io.SetAttachedBitmap(&l.Bitmap);
    l.Io.StreamHeaders = false;
    InstallLzwCoders(l.Io.IOParams());
    l.Io.IOParams().TiffImageIndex = index;
    TFileStream f(path, fmOpenRead);
    l.Count = l.Io.LoadTiffStream(f);
}

// Describes one tiffcp conversion: the options it runs with, the kind of base image it starts
// from, and the TiffCompression our reader has to report for the result.
struct TToolCase {
    const char* Name;
    TKind Kind;
    const char* Options; // tiffcp options
    uint8_t Compression; // TiffCompression the reader reports
};
void PrintTo(const TToolCase& c, std::ostream* os) { *os << c.Name; }

class LibtiffToolFiles : public ::testing::TestWithParam<TToolCase> {};

TEST_P(LibtiffToolFiles, ReadWithLibtiffsPixels) {
    const TToolCase c = GetParam();
    testutil::TempDir dir;
    const std::string base = dir.File("base.tif"), file = dir.File("file.tif");
    // Bilevel bases are 203 wide, so each row ends three bits into its 26th byte. The other kinds
    // are 97 wide. All are 61 tall, which gives several strips.
    WriteBase(base, c.Kind, c.Kind == kdBilevel ? 203 : 97, 61);
    // The " 2>&1" sends tiffcp's messages into the captured output. Only the exit status, which
    // must be 0, is checked here.
    ASSERT_EQ(testutil::Run("tiffcp " + std::string(c.Options) + " " + Quote(base) + " " + Quote(file) + " 2>&1"), 0);
    TLoaded l;
    Load(file, l);
    EXPECT_EQ(l.Count, 1);
    EXPECT_EQ(l.Io.IOParams().TiffCompression, c.Compression);
    // The 200 by 100 dpi set in WriteBase has to survive tiffcp and reach our reader unchanged.
    EXPECT_EQ(l.Io.IOParams().DpiX, 200);
    EXPECT_EQ(l.Io.IOParams().DpiY, 100);
    ExpectLibtiffPixels(file, 0, l.Bitmap);
}

// The tiffcp options cover several things. lzw:2 adds the horizontal predictor, -B writes
// big-endian and -p separate writes one plane per sample. -r sets rows per strip, -s writes strips
// and -f lsb2msb gives fill order 2. The :fill variants pad each fax EOL to a byte boundary.
INSTANTIATE_TEST_SUITE_P(
    Tiff, LibtiffToolFiles,
    ::testing::Values(TToolCase{"rgb_none", kdRgb, "-c none", tcUncompressed},
                      TToolCase{"rgb_lzw", kdRgb, "-c lzw", tcLZW},
                      TToolCase{"rgb_lzw_predictor", kdRgb, "-c lzw:2", tcLZW},
                      TToolCase{"rgb_packbits", kdRgb, "-c packbits", tcPackBits},
                      TToolCase{"rgb_big_endian", kdRgb, "-B -c lzw", tcLZW},
                      TToolCase{"rgb_planar", kdRgb, "-p separate", tcUncompressed},
                      TToolCase{"rgb_planar_lzw_predictor", kdRgb, "-p separate -c lzw:2 -r 5", tcLZW},
                      TToolCase{"rgb_one_row_strips", kdRgb, "-r 1 -c packbits", tcPackBits},
                      TToolCase{"grey_lzw_predictor", kdGrey, "-c lzw:2", tcLZW},
                      TToolCase{"grey_big_endian_packbits", kdGrey, "-B -c packbits", tcPackBits},
                      TToolCase{"palette_lzw", kdPalette, "-c lzw", tcLZW},
                      TToolCase{"palette_big_endian", kdPalette, "-B", tcUncompressed},
                      TToolCase{"bilevel_none", kdBilevel, "-c none", tcUncompressed},
                      TToolCase{"bilevel_lzw", kdBilevel, "-c lzw", tcLZW},
                      TToolCase{"bilevel_packbits", kdBilevel, "-c packbits", tcPackBits},
                      TToolCase{"bilevel_g3", kdBilevel, "-c g3", tcG3Fax1D},
                      TToolCase{"bilevel_g3_2d", kdBilevel, "-c g3:2d", tcG3Fax2D},
                      TToolCase{"bilevel_g3_2d_fill", kdBilevel, "-c g3:2d:fill", tcG3Fax2D},
                      TToolCase{"bilevel_g3_1d_fill", kdBilevel, "-c g3:1d:fill", tcG3Fax1D},
                      TToolCase{"bilevel_g4", kdBilevel, "-c g4", tcG4Fax},
                      TToolCase{"bilevel_g4_one_strip", kdBilevel, "-c g4 -s -r 1000", tcG4Fax},
                      TToolCase{"bilevel_g3_lsb_first", kdBilevel, "-f lsb2msb -c g3", tcG3Fax1D},
                      TToolCase{"bilevel_g4_lsb_first_big_endian", kdBilevel, "-B -f lsb2msb -c g4", tcG4Fax}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TiffOracle, ModifiedHuffmanFromLibtiff) {
    // tiffcp has no option for Compression 2; libtiff writes it on request.
    testutil::TempDir dir;
    const std::string base = dir.File("base.tif"), file = dir.File("mh.tif");
    WriteBase(base, kdBilevel, 203, 61);
    // Every scanline of the base is copied through libtiff into a file with COMPRESSION_CCITTRLE.
    // The reader reports that coding as tcCCITT1D.
    TIFF* in = TIFFOpen(base.c_str(), "r");
    TIFF* out = TIFFOpen(file.c_str(), "w");
    ASSERT_TRUE(in && out);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 203u);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 61u);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
    // Sixteen rows per strip splits the 61 rows into four strips, the last of 13 rows.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 16u);
    // TIFFScanlineSize gives the bytes of one 203-pixel 1-bit row, which is 26.
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(in)));
    // Scanlines are read and written in order from row 0. That order is what the compressed output
    // file needs.
    for (uint32_t y = 0; y < 61; ++y) {
        TIFFReadScanline(in, row.data(), y, 0);
        TIFFWriteScanline(out, row.data(), y, 0);
    }
    TIFFClose(in);
    // The output is closed, which writes it out, before Load opens the same path.
    TIFFClose(out);
    TLoaded l;
    Load(file, l);
    EXPECT_EQ(l.Io.IOParams().TiffCompression, tcCCITT1D);
    ExpectLibtiffPixels(file, 0, l.Bitmap);
}

TEST(TiffOracle, FaxPageWithFillOrderTwoHasBlackTextOnWhite) {
    testutil::TempDir dir;
    const std::string base = dir.File("base.tif"), file = dir.File("fax.tif");
    WriteBase(base, kdBilevel, 203, 61);
    // With -f lsb2msb, each coded byte has its bits in reverse order, so the reader must flip them
    // back before decoding.
    ASSERT_EQ(testutil::Run("tiffcp -f lsb2msb -c g3 " + Quote(base) + " " + Quote(file)), 0);
    TLoaded l;
    Load(file, l);
    EXPECT_EQ(l.Io.IOParams().TiffCompression, tcG3Fax1D);
    // The reader should report WhiteIsZero, carried over from WriteBase's MINISWHITE.
    EXPECT_EQ(l.Io.IOParams().TiffPhotometric, tpWhiteIsZero);
    ASSERT_EQ(l.Bitmap.PixelFormat(), pf1bit);
    // The comparison is made against Ink directly rather than through libtiff. A loaded bit must
    // be set exactly where there is no ink, so the page reads as black text on white.
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 203; ++x) ASSERT_EQ(Bit(l.Bitmap, x, y), !Ink(x, y)) << x << "," << y;
}

TEST(TiffOracle, MultiPageFileGivesEachPage) {
    testutil::TempDir dir;
    const std::string a = dir.File("a.tif"), b = dir.File("b.tif"), c = dir.File("c.tif"), file = dir.File("pages.tif");
    WriteBase(a, kdRgb, 97, 61);
    WriteBase(b, kdBilevel, 203, 61);
    WriteBase(c, kdPalette, 97, 61);
    // Given several inputs, tiffcp writes a single file with one directory per input, in the order
    // given, all LZW-coded here.
    ASSERT_EQ(testutil::Run("tiffcp -c lzw " + Quote(a) + " " + Quote(b) + " " + Quote(c) + " " + Quote(file)), 0);
    for (int index = 0; index < 3; ++index) {
        TLoaded l;
        // Each page is loaded into a fresh TLoaded. Count is 3 for every index because it counts
        // the whole chain of directories, not just the page read.
        Load(file, l, index);
        EXPECT_EQ(l.Count, 3);
        ExpectLibtiffPixels(file, index, l.Bitmap);
    }
}

// A PPM of the photo for ImageMagick to convert.
void WritePpm(const std::string& path, int w, int h) {
    // The binary PPM header is P6, then the width and height, then a maximum of 255. After it come
    // three bytes a pixel, red first, with the top row first.
    std::string bytes = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Ink pixels are painted black over the photo. This gives both ramps and flat runs,
            // and it leaves something to threshold for the -monochrome cases.
            const uint32_t c = Ink(x, y) ? 0 : Photo(x, y);
            bytes += char(c >> 16), bytes += char(c >> 8), bytes += char(c);
        }
    testutil::WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The parameter holds the convert options that go between the input and output names.
class ImageMagickFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(ImageMagickFiles, ReadWithLibtiffsPixels) {
    testutil::TempDir dir;
    const std::string ppm = dir.File("in.ppm"), file = dir.File("im.tif");
    WritePpm(ppm, 97, 61);
    ASSERT_EQ(testutil::Run("convert " + Quote(ppm) + " " + GetParam() + " " + Quote(file) + " 2>&1"), 0);
    TLoaded l;
    Load(file, l);
    ExpectLibtiffPixels(file, 0, l.Bitmap);
}

// The cases cover several kinds of output. Endianness and colour space are set through ImageMagick
// options. Palette and bilevel types come from -type and -monochrome. Fax and Group 4 coding apply
// only to monochrome output, and -interlace Plane writes separate planes.
INSTANTIATE_TEST_SUITE_P(Tiff, ImageMagickFiles,
                         ::testing::Values("-compress None", "-compress LZW", "-compress RLE",
                                           "-define tiff:endian=msb -compress LZW", "-colorspace Gray -compress LZW",
                                           "-type Palette -compress LZW", "-monochrome -compress Group4",
                                           "-monochrome -compress Fax", "-monochrome -compress None",
                                           "-depth 8 -interlace Plane -compress LZW"));

// ---------------------------------------------------------------- our files in libtiff

struct TWriteCase {
    const char* Name;
    // Bilevel says whether the source buffer is 1-bit. BitsPerSample and SamplesPerPixel give the
    // layout the writer is asked for, which may differ from the buffer's.
    bool Bilevel; // the buffer
    int32_t BitsPerSample, SamplesPerPixel;
    // An empty Document string means the writer is expected to leave the DocumentName tag out
    // entirely.
    const char* Document;
    const char* Description;
    // Two zeros here mean no PageNumber tag is expected. If either value is nonzero, the tag must
    // be present.
    int32_t PageNumber, PageCount;
};
void PrintTo(const TWriteCase& c, std::ostream* os) { *os << c.Name; }

class OurFilesInLibtiff : public ::testing::TestWithParam<TWriteCase> {};

// libtiff's tiffinfo reads the whole file, its strips decoded, without an
// error or a warning.
void ExpectTiffinfoClean(const std::string& file) {
    std::string report;
    // The -D option makes tiffinfo read and decode every strip, so coding faults show up in its
    // messages. Its output is then searched for "Error" and "Warning" as plain substrings.
    EXPECT_EQ(testutil::Run("tiffinfo -D " + Quote(file) + " 2>&1", &report), 0) << report;
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
}

TEST_P(OurFilesInLibtiff, PassTiffinfoAndReadBack) {
    const TWriteCase c = GetParam();
    TBitmap image;
    // Bilevel cases write a 203 by 61 page with a bit set wherever there is no ink. The other
    // cases write the 97 by 61 photo.
    if (c.Bilevel) testutil::Fill1(image, 203, 61, [](int x, int y) { return !Ink(x, y); });
    else testutil::Fill24(image, 97, 61, Photo);
    TImageIO io;
    io.SetAttachedBitmap(&image);
    auto& p = io.IOParams();
    p.BitsPerSample = c.BitsPerSample;
    p.SamplesPerPixel = c.SamplesPerPixel;
    // Unequal resolutions again, so that swapped X and Y fields would be caught.
    p.DpiX = 600;
    p.DpiY = 300;
    p.TiffDocumentName = c.Document;
    p.TiffImageDescription = c.Description;
    p.TiffPageNumber = c.PageNumber;
    p.TiffPageCount = c.PageCount;
    testutil::TempDir dir;
    const std::string file = dir.File("ours.tif");
    io.SaveTiffFile(file);

    ExpectTiffinfoClean(file);

    TIFF* t = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(t, nullptr);
    float xres = 0, yres = 0;
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
    // Both 600 and 300 are exact in float, so a plain equality test is sound.
    EXPECT_EQ(xres, 600.0f);
    EXPECT_EQ(yres, 300.0f);
    const char* text = nullptr;
    // For an absent tag, TIFFGetField returns 0. The empty-Document case therefore expects 0, and
    // any other case expects the tag with the same text.
    if (*c.Document) {
        ASSERT_EQ(TIFFGetField(t, TIFFTAG_DOCUMENTNAME, &text), 1);
        EXPECT_STREQ(text, c.Document);
    } else {
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_DOCUMENTNAME, &text), 0);
    }
    if (*c.Description) {
        ASSERT_EQ(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &text), 1);
        EXPECT_STREQ(text, c.Description);
    }
    uint16_t number = 0, count = 0;
    // PAGENUMBER is read as two uint16 values. The rgb_short_texts case, with 0 and 1, checks that
    // a zero page number is still written when the count is set.
    const int pages = TIFFGetField(t, TIFFTAG_PAGENUMBER, &number, &count);
    EXPECT_EQ(pages, c.PageNumber || c.PageCount ? 1 : 0);
    if (pages) {
        EXPECT_EQ(number, c.PageNumber);
        EXPECT_EQ(count, c.PageCount);
    }
    TIFFClose(t);
    // The file holds the image we wrote: bilevel only when asked for and possible.
    TBitmap expected;
    // The bilevel_buffer_as_rgb case writes a 1-bit buffer as 8-bit RGB. Its expected pixels are
    // therefore the buffer widened to 24 bits.
    if (c.Bilevel && c.BitsPerSample != 1) ExpandTo24Bit(image, expected);
    ExpectLibtiffPixels(file, 0, c.Bilevel && c.BitsPerSample != 1 ? expected : image);
}

INSTANTIATE_TEST_SUITE_P(
    Tiff, OurFilesInLibtiff,
    ::testing::Values(TWriteCase{"rgb_plain", false, 8, 3, "", "", 0, 0},
                      TWriteCase{"rgb_with_texts_and_pages", false, 8, 3, "Scanned letter", "ab", 3, 12},
                      TWriteCase{"rgb_short_texts", false, 8, 3, "abc", "x", 0, 1},
                      TWriteCase{"bilevel", true, 1, 1, "", "", 0, 0},
                      TWriteCase{"bilevel_with_page", true, 1, 1, "doc", "A description of the page", 1, 0},
                      TWriteCase{"bilevel_buffer_as_rgb", true, 8, 3, "", "", 0, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- compressed files

// tiffcp's codings read at widths around a byte and a word and at the fax width.
using TWidthCase = std::tuple<TToolCase, int>;
// The widths are chosen around byte and word edges and at the fax width. Widths 7, 8 and 9
// straddle one byte, 65 passes 64 bits, and 1728 is the fax width. With 19 rows, WriteBase gives
// two full strips and one 3-row strip.
class LibtiffToolWidths : public ::testing::TestWithParam<TWidthCase> {};

TEST_P(LibtiffToolWidths, ReadWithLibtiffsPixels) {
    const TToolCase c = std::get<0>(GetParam());
    const int width = std::get<1>(GetParam());
    testutil::TempDir dir;
    const std::string base = dir.File("base.tif"), file = dir.File("file.tif");
    // Every base here is written at the parameter width with 19 rows, whatever its kind.
    WriteBase(base, c.Kind, width, 19);
    ASSERT_EQ(testutil::Run("tiffcp " + std::string(c.Options) + " " + Quote(base) + " " + Quote(file) + " 2>&1"), 0);
    TLoaded l;
    Load(file, l);
    EXPECT_EQ(l.Io.IOParams().TiffCompression, c.Compression);
    ExpectLibtiffPixels(file, 0, l.Bitmap);
}

INSTANTIATE_TEST_SUITE_P(
    Tiff, LibtiffToolWidths,
    ::testing::Combine(::testing::Values(TToolCase{"bilevel_lzw", kdBilevel, "-c lzw", tcLZW},
                                         TToolCase{"bilevel_packbits", kdBilevel, "-c packbits", tcPackBits},
                                         TToolCase{"bilevel_g3", kdBilevel, "-c g3", tcG3Fax1D},
                                         TToolCase{"bilevel_g3_2d", kdBilevel, "-c g3:2d", tcG3Fax2D},
                                         TToolCase{"bilevel_g4", kdBilevel, "-c g4", tcG4Fax},
                                         TToolCase{"rgb_lzw", kdRgb, "-c lzw", tcLZW},
                                         TToolCase{"rgb_packbits", kdRgb, "-c packbits", tcPackBits}),
                       ::testing::Values(1, 7, 8, 9, 65, 1728)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).Name) + "_" + std::to_string(std::get<1>(info.param));
    });

enum TBuffer { bfBilevel, bfPalette8, bfRgb };

struct TCompressionCase {
    const char* Name;
    uint8_t TiffCompression;
    // Field is only expected when the file is actually compressed. A fax coding asked of a
    // non-bilevel buffer must come out as COMPRESSION_NONE instead.
    uint16_t Field;      // the Compression libtiff finds for a bilevel image
    uint32_t T4Options;  // and GROUP3OPTIONS for Compression 3
};
void PrintTo(const TCompressionCase& c, std::ostream* os) { *os << c.Name; }

const TCompressionCase kCompressions[] = {{"lzw", tcLZW, COMPRESSION_LZW, 0},
                                          {"packbits", tcPackBits, COMPRESSION_PACKBITS, 0},
                                          {"g3_1d", tcG3Fax1D, COMPRESSION_CCITTFAX3, 0},
                                          {"g3_2d", tcG3Fax2D, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
                                          {"g4", tcG4Fax, COMPRESSION_CCITTFAX4, 0}};

struct TSize {
    int Width, Height;
};

using TCompressedCase = std::tuple<TCompressionCase, TBuffer, TSize, int32_t>;
class CompressedFilesInLibtiff : public ::testing::TestWithParam<TCompressedCase> {};

// Written with each compression the record asks for, read by libtiff and by
// us with the image's pixels; the fax codings only for bilevel images, the
// others uncompressed.
TEST_P(CompressedFilesInLibtiff, ReadBackPixelForPixel) {
    const TCompressionCase c = std::get<0>(GetParam());
    const TBuffer buffer = std::get<1>(GetParam());
    const TSize size = std::get<2>(GetParam());
    const int32_t dpi = std::get<3>(GetParam());
    // make is run for the buffer that is written and, except in the palette case, a second time to
    // build the expected image.
    auto make = [&](TBitmap& b) {
        switch (buffer) {
        case bfBilevel:
            testutil::Fill1(b, size.Width, size.Height, [](int x, int y) { return !Ink(x, y); });
            break;
        case bfPalette8:
            b.Allocate(pf8bit, size.Width, size.Height);
            b.Palette().resize(256);
            // Palette entries are i × 0x010307 masked to 24 bits. For example, entry 2 becomes
            // 0x02060E.
            for (int i = 0; i < 256; ++i) b.Palette()[size_t(i)] = uint32_t(i * 0x010307) & 0xFFFFFF;
            for (int y = 0; y < size.Height; ++y)
                for (int x = 0; x < size.Width; ++x) b.ScanLine(y)[x] = uint8_t(Photo(x, y) >> 4);
            break;
        case bfRgb:
            testutil::Fill24(b, size.Width, size.Height, Photo);
            break;
        }
    };
    TBitmap image, expected;
    make(image);
    if (buffer == bfPalette8) {
        // The writer writes what the buffer's colours are.
        testutil::Fill24(expected, size.Width, size.Height, [&](int x, int y) {
            uint8_t bgr[3];
            // ReadPixels24 gives the bytes in blue, green, red order. They are repacked here as
            // 00RRGGBB.
            image.ReadPixels24(y, x, 1, bgr);
            return uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | bgr[0];
        });
    } else {
        make(expected);
    }
    TImageIO io;
    io.SetAttachedBitmap(&image);
    auto& p = io.IOParams();
    // Bilevel buffers ask for 1 bit and 1 sample. Every other buffer, the palette one included,
    // asks for 8-bit RGB, so the palette is written as its colours.
    p.BitsPerSample = buffer == bfBilevel ? 1 : 8;
    p.SamplesPerPixel = buffer == bfBilevel ? 1 : 3;
    p.DpiX = dpi;
    p.DpiY = dpi;
    p.TiffCompression = c.TiffCompression;
    testutil::TempDir dir;
    const std::string file = dir.File("ours.tif");
    io.SaveTiffFile(file);

    const bool fax = c.Field == COMPRESSION_CCITTFAX3 || c.Field == COMPRESSION_CCITTFAX4;
    // compressed is false only for a fax coding on a non-bilevel buffer, which the writer is
    // expected to write uncompressed.
    const bool compressed = !fax || buffer == bfBilevel;
    ExpectTiffinfoClean(file);
    TIFF* t = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t compression = 0, photometric = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(compression, compressed ? c.Field : COMPRESSION_NONE);
    // The expected Photometric depends on the case. Fax-coded bilevel files are WhiteIsZero.
    // Bilevel files in the other codings are BlackIsZero. Everything else is RGB.
    EXPECT_EQ(photometric, buffer != bfBilevel ? PHOTOMETRIC_RGB
                           : fax               ? PHOTOMETRIC_MINISWHITE
                                               : PHOTOMETRIC_MINISBLACK);
    if (compressed && c.Field == COMPRESSION_CCITTFAX3) {
        // 0xFFFF matches neither expected value, so the check passes only if TIFFGetField stores a
        // value here.
        uint32_t options = 0xFFFF;
        TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &options);
        EXPECT_EQ(options, c.T4Options);
    }
    TIFFClose(t);
    // The file is checked twice, first against libtiff's reading and then against our own
    // reader's.
    ExpectLibtiffPixels(file, 0, expected);

    TLoaded l;
    Load(file, l);
    // The compression our reader reports must follow the same rule: what was asked for, or
    // tcUncompressed where the writer fell back.
    EXPECT_EQ(l.Io.IOParams().TiffCompression, compressed ? c.TiffCompression : uint8_t(tcUncompressed));
    std::string why;
    EXPECT_TRUE(testutil::SamePixels(l.Bitmap, expected, &why)) << why;
}

// Builds each case name from the parameters, for example "g3_2d_bilevel_203x61_300dpi". The array
// order must match TBuffer's.
std::string CompressedCaseName(const ::testing::TestParamInfo<TCompressedCase>& info) {
    const char* const buffers[] = {"bilevel", "palette8", "rgb"};
    const TSize size = std::get<2>(info.param);
    return std::string(std::get<0>(info.param).Name) + "_" + buffers[std::get<1>(info.param)] + "_" +
           std::to_string(size.Width) + "x" + std::to_string(size.Height) + "_" +
           std::to_string(std::get<3>(info.param)) + "dpi";
}

// This gives five compressions × three buffers × six sizes × two resolutions, 180 cases in all.
// The sizes include 1 by 1, widths around a byte, and the fax width.
INSTANTIATE_TEST_SUITE_P(
    Tiff, CompressedFilesInLibtiff,
    ::testing::Combine(::testing::ValuesIn(kCompressions), ::testing::Values(bfBilevel, bfPalette8, bfRgb),
                       ::testing::Values(TSize{1, 1}, TSize{7, 3}, TSize{8, 9}, TSize{9, 2}, TSize{1728, 23},
                                         TSize{203, 61}),
                       // Two-dimensional Group 3 codes rows in cycles of 2 up to 150 dpi, of 4 above.
                       ::testing::Values(100, 300)),
    CompressedCaseName);

// imgtool takes the compression as the parameters dialog stores it.
TEST(TiffImgtool, SetTiffCompressionWritesGroup4) {
    testutil::TempDir dir;
    TBitmap page;
    testutil::Fill1(page, 203, 61, [](int x, int y) { return !Ink(x, y); });
    const std::string pbm = dir.File("in.pbm"), file = dir.File("out.tif");
    // Binary PBM: 1 is black.
    std::string bytes = "P4\n203 61\n";
    for (int y = 0; y < 61; ++y)
        for (int i = 0; i < (203 + 7) / 8; ++i) bytes += char(~page.ScanLine(y)[i]);
    testutil::WriteFileBytes(pbm, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    std::string out;
    // The settings are passed as --set pairs, with TiffCompression given as the number of tcG4Fax,
    // in the same form the parameters dialog stores them.
    ASSERT_EQ(testutil::Run(Quote(testutil::Tool("imgtool")) + " write tiff " + Quote(pbm) + " " + Quote(file) +
                                " --set BitsPerSample=1 --set SamplesPerPixel=1 --set TiffCompression=" +
                                std::to_string(int(tcG4Fax)) + " 2>&1",
                            &out),
              0)
        << out;
    std::string report;
    EXPECT_EQ(testutil::Run("tiffinfo " + Quote(file) + " 2>&1", &report), 0) << report;
    // tiffinfo names the coding in its report, so the search confirms that Group 4 was actually
    // written.
    EXPECT_NE(report.find("CCITT Group 4"), std::string::npos) << report;
    ExpectLibtiffPixels(file, 0, page);
}

} // namespace
