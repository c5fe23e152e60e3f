// Documents of several pages in one TIFF, judged by libtiff and tiffinfo:
// one directory per page in order, each numbered, each page's pixels the
// source's, in every compression; our reader counts the pages and shows any
// of them; a document of one page is the single-image file, byte for byte.
#include "formats/TIFFilt.h"
#include "io/ImageIO.h"
#include "io/LzwCoders.h"
#include "platform/Exceptions.h"
#include "MadePages.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

using namespace testutil;

namespace {

// Recipe for one page: Line picks a one-bit page drawn by Ink, otherwise a 24-bit page drawn by
// Photo. A Dpi of 0 gives a page with no resolution of its own, which the first test expects to
// take the record's 72.
struct TPageRecipe {
    bool Line;
    int Width, Height, Dpi;
};

// Packs red, green and blue as 0xRRGGBB. Red depends on x and the seed, green on y, and blue on
// x*y+7x+seed. For x=0, y=0, seed=1: red (0+50)%256=50, green 0, blue 1, giving 0x320001.
uint32_t Photo(int x, int y, int seed) {
    return uint32_t((x * 255 / 97 + seed * 50) % 256) << 16 | uint32_t(y * 255 / 61) << 8 | uint32_t((x * y + x * 7 + seed) % 256);
}
// False in blocks where (x/9+y/7+seed)%4 is 0 and y%7 is below 5, and on the diagonals where
// (x+2y)%53 is 0; true elsewhere. For x=0, y=0, seed=0 the first test holds, so the result is
// false.
bool Ink(int x, int y, int seed) { return !(((x / 9 + y / 7 + seed) % 4 == 0 && y % 7 < 5) || (x + 2 * y) % 53 == 0); }

// Deterministic: the same recipe and seed always give the same pixels. The tests rely on this to
// rebuild each page, with its index as seed, and compare it with what was read back.
void MakePage(const TPageRecipe& recipe, int seed, TBitmap& page) {
    if (recipe.Line) Fill1(page, recipe.Width, recipe.Height, [&](int x, int y) { return Ink(x, y, seed); });
    else Fill24(page, recipe.Width, recipe.Height, [&](int x, int y) { return Photo(x, y, seed); });
}

using TMadePages = MadePages<TPageRecipe, MakePage>;

// Mixes colour and line pages, a width of 1001 that is not a multiple of 8, a one-row page, and a
// page with Dpi 0.
const std::vector<TPageRecipe> kDocument = {{false, 97, 61, 200}, {true, 1001, 73, 300}, {false, 33, 17, 0}, {true, 8, 1, 150}};

struct TCompressionCase {
    const char* Name;
    uint8_t TiffCompression;
    // The Compression tag value libtiff must report on colour pages and on line pages
    // respectively.
    uint16_t ColourField, LineField; // the Compression libtiff reads for each kind of page
};
std::ostream& operator<<(std::ostream& os, const TCompressionCase& c) { return os << c.Name; }

class TiffPages : public ::testing::TestWithParam<TCompressionCase> {};

TEST_P(TiffPages, LibtiffReadsEveryPageNumbered) {
    const TCompressionCase& c = GetParam();
    // The settings ask for one bit and one sample, yet the pixel check below still expects colour
    // pages in 24 bits. These settings therefore do not reduce the colour pages.
    TIOParamsVals params;
    params.TiffCompression = c.TiffCompression;
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    // The record's resolution, which a page with Dpi 0 must take.
    params.DpiX = params.DpiY = 72;
    TMadePages pages(kDocument);
    TMemoryStream m;
    TProgressRec progress;
    WriteTiffPages(m, pages, params, progress);
    // The writer must ask for each page exactly once, in order.
    EXPECT_EQ(pages.Asked, (std::vector<int32_t>{0, 1, 2, 3}));
    TempDir dir;
    const std::string file = dir.File("doc.tif");
    // libtiff opens by name, so the memory stream's bytes go to a temporary file.
    WriteFileBytes(file, StreamBytes(m));

    // Kept as uint16_t to match the PageNumber tag's two values.
    const uint16_t n = uint16_t(kDocument.size());
    TIFF* t = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(t), n);
    for (uint16_t i = 0; i < n; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const TPageRecipe& s = kDocument[i];
        ASSERT_TRUE(TIFFSetDirectory(t, i));
        uint32_t w = 0, h = 0, subfile = 0;
        uint16_t number = 0, count = 0, compression = 0;
        float xres = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        ASSERT_EQ(int(w), s.Width);
        ASSERT_EQ(int(h), s.Height);
        // PageNumber holds the zero-based page number followed by the total page count.
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_PAGENUMBER, &number, &count));
        EXPECT_EQ(number, i);
        EXPECT_EQ(count, n);
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SUBFILETYPE, &subfile));
        EXPECT_EQ(subfile, uint32_t(FILETYPE_PAGE));
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ(compression, s.Line ? c.LineField : c.ColourField);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
        // The float resolution is truncated to int before comparing.
        EXPECT_EQ(int(xres), s.Dpi ? s.Dpi : 72) << "a page without resolution takes the record's";

        std::vector<uint32_t> raster(size_t(w) * h);
        // libtiff converts any bit depth or compression to RGBA. TOPLEFT orientation puts row y at
        // index y*w.
        ASSERT_TRUE(TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0));
        TBitmap source;
        MakePage(s, i, source);
        int wrong = 0;
        for (int y = 0; y < s.Height; ++y)
            for (int x = 0; x < s.Width; ++x) {
                const uint32_t p = raster[size_t(y) * w + size_t(x)];
                // Drops alpha and rebuilds 0xRRGGBB the way Photo packs it.
                const uint32_t rgb = TIFFGetR(p) << 16 | TIFFGetG(p) << 8 | TIFFGetB(p);
                // On line pages a set bit must read as white and a clear bit as black.
                const uint32_t want = s.Line ? (Bit(source, x, y) ? 0xFFFFFFu : 0u) : Pixel24(source, x, y);
                if (rgb != want) ++wrong;
            }
        // Mismatches are counted rather than asserted one by one, so a bad page gives one failure,
        // not thousands.
        EXPECT_EQ(wrong, 0);
    }
    TIFFClose(t);

    // The tiffinfo check runs only where that program is installed.
    if (HaveProgram("tiffinfo")) {
        std::string out;
        EXPECT_EQ(testutil::Run("tiffinfo " + Quote(file) + " 2>&1", &out), 0) << out;
        size_t directories = 0;
        // Advancing past each match keeps it from being counted twice; one "TIFF Directory at
        // offset" line is expected per page.
        for (size_t at = 0; (at = out.find("TIFF Directory at offset", at)) != std::string::npos; ++at) ++directories;
        EXPECT_EQ(directories, kDocument.size()) << out;
    }
}

// Our reader counts the document's pages and shows the one asked for.
TEST_P(TiffPages, OurReaderCountsThePagesAndShowsEach) {
    const TCompressionCase& c = GetParam();
    TImageIO io;
    // The coders are installed in the params before any save or load, since the LZW case needs
    // them for both.
    InstallLzwCoders(io.IOParams());
    io.IOParams().TiffCompression = c.TiffCompression;
    io.IOParams().BitsPerSample = 1;
    io.IOParams().SamplesPerPixel = 1;
    TMadePages pages(kDocument);
    TempDir dir;
    const std::string file = dir.File("doc.tif");
    io.SaveTiffFile(file, &pages);
    for (int i = 0; i < int(kDocument.size()); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        TBitmap shown, source;
        io.SetAttachedBitmap(&shown);
        io.StreamHeaders = false;
        // Zero-based index of the page to load.
        io.IOParams().TiffImageIndex = i;
        TFileStream in(file, fmOpenRead);
        // Loading returns the document's page count, whichever page was shown.
        EXPECT_EQ(io.LoadTiffStream(in), int32_t(kDocument.size()));
        EXPECT_EQ(io.IOParams().TiffPageNumber, i);
        EXPECT_EQ(io.IOParams().TiffPageCount, int32_t(kDocument.size()));
        MakePage(kDocument[size_t(i)], i, source);
        std::string why;
        EXPECT_TRUE(SamePixels(shown, source, &why)) << why;
    }
}

// Each case runs both tests. PackBits is tag value 32773. The fax cases expect 4 or 3 only on line
// pages.
INSTANTIATE_TEST_SUITE_P(Compressions, TiffPages,
                         ::testing::Values(TCompressionCase{"Uncompressed", tcUncompressed, 1, 1},
                                           TCompressionCase{"Lzw", tcLZW, 5, 5},
                                           TCompressionCase{"PackBits", tcPackBits, 32773, 32773},
                                           // Colour pages cannot have a fax coding: they go uncompressed.
                                           TCompressionCase{"Group4", tcG4Fax, 1, 4},
                                           TCompressionCase{"Group3TwoD", tcG3Fax2D, 1, 3}),
                         [](const ::testing::TestParamInfo<TCompressionCase>& info) { return std::string(info.param.Name); });

// A document of one page is the file the single-image writer makes, whatever
// the settings: the save of a buffer did not change.
TEST(TiffPages, OnePageIsTheSingleImageFile) {
    struct TOne {
        TPageRecipe Page;
        uint8_t Compression;
        int Bits;
        int32_t PageNumber;
    };
    // The cases cover colour and line pages, a nonzero page number (3) and a one-dimensional fax
    // coding. The document writer must keep all of these exactly as the single writer does.
    const TOne cases[] = {{{false, 97, 61, 300}, tcUncompressed, 8, 0}, {{true, 1001, 73, 300}, tcG4Fax, 1, 0},
                          {{true, 64, 20, 200}, tcLZW, 1, 3},            {{false, 40, 30, 150}, tcPackBits, 8, 0},
                          {{true, 50, 50, 100}, tcG3Fax1D, 1, 0}};
    for (const TOne& one : cases) {
        SCOPED_TRACE(std::to_string(one.Page.Width) + "x" + std::to_string(one.Page.Height) + " compression " +
                     std::to_string(one.Compression));
        TIOParamsVals params;
        params.TiffCompression = one.Compression;
        params.BitsPerSample = one.Bits;
        // One-bit pages use one sample; 8-bit pages use three samples, giving 24-bit colour.
        params.SamplesPerPixel = one.Bits == 1 ? 1 : 3;
        params.DpiX = params.DpiY = one.Page.Dpi;
        params.TiffPageNumber = one.PageNumber;
        // A document name is set so that the comparison also covers it.
        params.TiffDocumentName = "scan";
        TBitmap page;
        MakePage(one.Page, 0, page);
        TMemoryStream single, document;
        TProgressRec progress;
        WriteTiffStream(single, page, params, progress);
        // Wraps the single bitmap, with its resolution, as a one-page source for the document
        // writer.
        TBitmapPage source(page, params.DpiX, params.DpiY);
        WriteTiffPages(document, source, params, progress);
        // The two outputs are compared byte for byte, not by decoding.
        EXPECT_TRUE(StreamBytes(single) == StreamBytes(document));
    }
}

TEST(TiffPages, ADocumentWithoutPagesIsRefused) {
    TIOParamsVals params;
    // No recipes means zero pages; the writer must throw EInvalidGraphic rather than produce a
    // file.
    TMadePages none({});
    TMemoryStream m;
    TProgressRec progress;
    EXPECT_THROW(WriteTiffPages(m, none, params, progress), EInvalidGraphic);
}

// imgtool pages: a TIFF of the PNM files in order, with the record's settings.
TEST(TiffPages, ImgtoolWritesTheDocumentOfPnmPages) {
    TempDir dir;
    // The returned text follows the output file on the command line, listing the written PNM pages
    // in order.
    const std::string args = TMadePages::WritePnms(kDocument, dir);
    const std::string file = dir.File("doc.tif");
    std::string out;
    // --dpi 240 applies to every page, including the one whose recipe has Dpi 0. Compression 5 is
    // LZW, as checked at the tag below.
    ASSERT_EQ(testutil::Run(Quote(Tool("imgtool")) + " pages " + Quote(file) + args + " --dpi 240 --set TiffCompression=5 2>&1", &out), 0)
        << out;
    TIFF* t = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(t), kDocument.size());
    for (uint16_t i = 0; i < kDocument.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        ASSERT_TRUE(TIFFSetDirectory(t, i));
        uint16_t compression = 0;
        float xres = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
        EXPECT_EQ(compression, COMPRESSION_LZW);
        EXPECT_EQ(int(xres), 240);
        const TPageRecipe& s = kDocument[i];
        // The raster is sized from the recipe, not from the tags, since the page size must be
        // unchanged.
        std::vector<uint32_t> raster(size_t(s.Width) * size_t(s.Height));
        ASSERT_TRUE(TIFFReadRGBAImageOriented(t, uint32_t(s.Width), uint32_t(s.Height), raster.data(), ORIENTATION_TOPLEFT, 0));
        TBitmap source;
        MakePage(s, i, source);
        int wrong = 0;
        for (int y = 0; y < s.Height; ++y)
            for (int x = 0; x < s.Width; ++x) {
                const uint32_t p = raster[size_t(y) * size_t(s.Width) + size_t(x)];
                const uint32_t rgb = TIFFGetR(p) << 16 | TIFFGetG(p) << 8 | TIFFGetB(p);
                // PNM pages come in as 1 bit (PBM) or 24 bits (PPM), as they were written.
                if (rgb != (s.Line ? (Bit(source, x, y) ? 0xFFFFFFu : 0u) : Pixel24(source, x, y))) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
    TIFFClose(t);
}

} // namespace
