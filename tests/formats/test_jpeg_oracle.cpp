// The JPEG codec judged by independent programs: files made by cjpeg and
// ImageMagick must decode to exactly djpeg's pixels (same DCT method), and
// files we write must decode in djpeg to the pixels our reader gives and
// match, scan for scan, what cjpeg writes with the same settings.
#include "TestUtil.h"

#include "Pnm.h"
#include "formats/jpegfilt.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <jerror.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace testutil;

namespace {

// Indexed by the DCT method number (0 int, 1 fast, 2 float), which is also what the tests store in
// JpegDCTMethod, so one index drives both our codec and the -dct option of cjpeg and djpeg.
const char* const kDctNames[] = {"int", "fast", "float"};

// Gradients, hard edges and grain: something for every part of the coder.
// Odd sizes leave partial blocks on the right and at the bottom.
void MakeTestImage(TBitmap& b, int w = 61, int h = 47) {
    // Width 61 is 3 MCUs of 16 plus 13 columns, and height 47 is 2 of 16 plus 15 rows, so
    // subsampled and 1x1 files both end in partial blocks.
    Fill24(b, w, h, [](int x, int y) {
        // The arithmetic is all uint32_t and wraps modulo 2^32, and the shift by 27 keeps the top
        // 5 bits, so grain is always 0 to 31.
        const uint32_t grain = (uint32_t(x) * 7919u + uint32_t(y) * 104729u) * 2654435761u >> 27;
        // Red ramps by 4 per column plus grain and is masked to 8 bits, so it wraps near the right
        // edge: x = 60 gives 240 plus up to 31.
        const uint32_t r = (x * 4 + grain) & 0xFF;
        // Green jumps between columns 30 and 31, from 30 + 3y to 220 - 2y, which gives a hard
        // vertical edge whose sides move apart down the image.
        const uint32_t g = x > 30 ? 220 - y * 2 : 30 + y * 3;
        // A flat blue block in the lower left against the low byte of x*y elsewhere, which is busy
        // texture.
        const uint32_t blue = (y > 20 && x < 20) ? 250 : (x * y) & 0xFF;
        return (r << 16) | (g << 8) | blue;
    });
}

// The gray values our writer feeds the library, as a PGM for cjpeg.
void WriteGrayPgm(const std::string& name, const TBitmap& b) {
    std::vector<uint8_t> bytes;
    // Binary PGM header (P5, width, height, maxval 255), followed by one byte per pixel.
    const std::string head = "P5\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n255\n";
    bytes.assign(head.begin(), head.end());
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint32_t p = Pixel24(b, x, y);
            // Integer weights 30/59/11 over 100, truncated: pure red (255,0,0) gives 7650/100 =
            // 76, and white gives 255.
            bytes.push_back(uint8_t((((p >> 16) & 0xFF) * 30 + ((p >> 8) & 0xFF) * 59 + (p & 0xFF) * 11) / 100));
        }
    WriteFileBytes(name, bytes);
}

// params carries settings in (the DCT method) and results out (colour space, progressive flag,
// size), which the callers check after the call.
void ReadWithOurCodec(const std::string& file, TBitmap& out, TIOParamsVals& params) {
    const auto bytes = ReadFileBytes(file);
    TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TProgressRec progress;
    ReadJpegStream(s, out, params, progress);
}

// djpeg's pixels; its exit status is 2 when it only warned (a cut file).
void ReadWithDjpeg(const std::string& file, int dct, TBitmap& out, const TempDir& dir) {
    const std::string pnm = dir.File("djpeg.pnm");
    // Removing the output first means that if djpeg writes nothing, a file left by an earlier call
    // in the same directory is never read as this call's pixels.
    std::remove(pnm.c_str());
    // stderr is dropped, so the warnings djpeg prints for a cut file stay out of the test log.
    const int status = testutil::Run(std::string("djpeg -dct ") + kDctNames[dct] + " -pnm -outfile " + Quote(pnm) + " " + Quote(file) + " 2>/dev/null");
    ASSERT_TRUE(status == 0 || status == 2) << "djpeg failed on " << file;
    ReadPnmFile(pnm, out);
}

// Cuts a file in the middle of the entropy-coded data of the last scan that
// starts before Fraction of its length, as an interrupted transfer would.
void CutInsideScan(std::vector<uint8_t>& f, double Fraction) {
    // For example, a 10000-byte file with Fraction 0.6 gives limit 6000.
    const size_t limit = size_t(double(f.size()) * Fraction);
    // p starts at 2 to step over the SOI marker.
    size_t start = 0, p = 2;
    while (p + 4 <= f.size()) {
        if (f[p] != 0xFF) {
            ++p;
            continue;
        }
        const int marker = f[p + 1];
        // FF00 is a stuffed byte inside entropy data, FFFF is fill, and FFD0 to FFD7 are restart
        // markers without a length field, so the walk moves on one byte at a time.
        if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7)) {
            ++p;
            continue;
        }
        // EOI ends the file, so no later scan can be found.
        if (marker == 0xD9) break;
        // Big-endian segment length. It counts its own two bytes but not the marker, so the next
        // segment starts at p + 2 + length.
        const size_t length = size_t(f[p + 2]) << 8 | f[p + 3];
        if (marker == 0xDA) {
            // Only scans whose header ends inside the limit count, so start is left at the first
            // entropy byte of the last such scan.
            if (p + 2 + length > limit) break;
            start = p + 2 + length;
        }
        p += 2 + length;
    }
    // No SOS found before the limit would leave start at 0, and then there would be no scan data
    // to cut.
    ASSERT_GT(start, 0u);
    size_t end = start;
    while (end + 1 < f.size() && !(f[end] == 0xFF && f[end + 1] != 0 && (f[end + 1] < 0xD0 || f[end + 1] > 0xD7))) ++end;
    // Keeps half of the scan's entropy data: data from 1000 up to the next marker at 1400 is cut
    // to 1200 bytes.
    f.resize((start + end) / 2);
}

} // namespace

struct TDecodeCase {
    const char* name;
    // Each command must contain both placeholders, because find and replace assume they are there.
    const char* command; // %in, %out replaced; input is a PPM
    int dct;
    bool gray;
    bool progressive;
    // Fraction passed to CutInsideScan. A value of 1.0 leaves the file whole.
    double keep = 1.0; // below 1: cut inside the scan running at this fraction of the file
};

class JpegDecodeOracle : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(JpegDecodeOracle, PixelsEqualDjpeg) {
    const TDecodeCase& c = GetParam();
    TempDir dir;
    TBitmap src;
    MakeTestImage(src);
    const std::string ppm = dir.File("in.ppm"), jpg = dir.File("in.jpg");
    WritePnmFile(ppm, src);
    std::string command = c.command;
    command.replace(command.find("%in"), 3, Quote(ppm));
    command.replace(command.find("%out"), 4, Quote(jpg));
    ASSERT_EQ(testutil::Run(command), 0) << command;
    if (command.find("-restart") != std::string::npos) {
        // The restart cases must really have restart markers.
        const auto bytes = ReadFileBytes(jpg);
        bool dri = false;
        // FFDD is the DRI marker, which sets the restart interval.
        for (size_t i = 0; i + 1 < bytes.size(); ++i) dri = dri || (bytes[i] == 0xFF && bytes[i + 1] == 0xDD);
        EXPECT_TRUE(dri);
    }
    if (c.keep < 1.0) {
        auto bytes = ReadFileBytes(jpg);
        CutInsideScan(bytes, c.keep);
        WriteFileBytes(jpg, bytes);
    }

    TIOParamsVals params;
    params.JpegDCTMethod = uint8_t(c.dct);
    // Both flags are preset to the opposite of the expected result, so the checks after the read
    // prove that the reader writes them rather than leaving them as they were.
    params.JpegColorSpace = c.gray ? 0 : 1;
    params.JpegProgressive = !c.progressive;
    TBitmap ours, theirs;
    ReadWithOurCodec(jpg, ours, params);
    ReadWithDjpeg(jpg, c.dct, theirs, dir);
    std::string why;
    // Exact equality needs the same DCT method on both sides, and that is why c.dct is given to
    // our reader and to djpeg alike.
    EXPECT_TRUE(SamePixels(ours, theirs, &why)) << why;
    EXPECT_EQ(params.JpegColorSpace, c.gray ? 1 : 0);
    EXPECT_EQ(params.JpegProgressive, c.progressive);
    // The size of MakeTestImage's default image, unchanged by a cut file.
    EXPECT_EQ(params.ImageWidth, 61);
    EXPECT_EQ(params.ImageHeight, 47);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegDecodeOracle,
    ::testing::Values(
        TDecodeCase{"cjpeg_420", "cjpeg -quality 80 -outfile %out %in", 0, false, false},
        TDecodeCase{"cjpeg_444", "cjpeg -sample 1x1 -outfile %out %in", 0, false, false},
        TDecodeCase{"cjpeg_422", "cjpeg -sample 2x1 -outfile %out %in", 0, false, false},
        TDecodeCase{"cjpeg_progressive", "cjpeg -progressive -outfile %out %in", 0, false, true},
        TDecodeCase{"cjpeg_gray", "cjpeg -grayscale -outfile %out %in", 0, true, false},
        TDecodeCase{"cjpeg_gray_progressive", "cjpeg -grayscale -progressive -outfile %out %in", 0, true, true},
        TDecodeCase{"cjpeg_restart_rows", "cjpeg -restart 1 -outfile %out %in", 0, false, false},
        TDecodeCase{"cjpeg_restart_blocks_444", "cjpeg -restart 3B -sample 1x1 -outfile %out %in", 0, false, false},
        TDecodeCase{"cjpeg_fast", "cjpeg -quality 30 -baseline -optimize -outfile %out %in", 1, false, false},
        TDecodeCase{"cjpeg_float", "cjpeg -quality 95 -dct float -outfile %out %in", 2, false, false},
        TDecodeCase{"cjpeg_arithmetic", "cjpeg -arithmetic -outfile %out %in", 0, false, false},
        TDecodeCase{"cjpeg_cut", "cjpeg -quality 90 -outfile %out %in", 0, false, false, 0.6},
        TDecodeCase{"cjpeg_progressive_cut", "cjpeg -progressive -outfile %out %in", 0, false, true, 0.5},
        TDecodeCase{"magick_420", "convert %in -quality 85 -sampling-factor 2x2 jpeg:%out", 0, false, false},
        TDecodeCase{"magick_444", "convert %in -quality 92 -sampling-factor 1x1 jpeg:%out", 0, false, false},
        TDecodeCase{"magick_progressive", "convert %in -interlace Plane jpeg:%out", 0, false, true},
        TDecodeCase{"magick_gray", "convert %in -colorspace Gray jpeg:%out", 0, true, false},
        TDecodeCase{"magick_fast", "convert %in -define jpeg:dct-method=fast jpeg:%out", 1, false, false}),
    [](const ::testing::TestParamInfo<TDecodeCase>& info) { return std::string(info.param.name); });

struct TEncodeCase {
    const char* name;
    int quality;
    int dct;
    bool optimize;
    int smoothing;
    bool progressive;
    bool gray;
    bool bilevel;
};

class JpegEncodeOracle : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(JpegEncodeOracle, DjpegAgreesAndCjpegWritesTheSameScans) {
    const TEncodeCase& c = GetParam();
    TempDir dir;
    TBitmap src;
    if (c.bilevel)
        Fill1(src, 53, 29, [](int x, int y) { return ((x / 5) + (y / 3)) % 2 == 0; });
    else
        MakeTestImage(src);

    TIOParamsVals params;
    params.JpegQuality = c.quality;
    params.JpegDCTMethod = uint8_t(c.dct);
    params.JpegOptimalHuffman = c.optimize;
    params.JpegSmoothing = c.smoothing;
    params.JpegProgressive = c.progressive;
    params.JpegColorSpace = c.gray ? 1 : 0;
    TMemoryStream s;
    TProgressRec progress;
    WriteJpegStream(s, src, params, progress);
    const auto ours = StreamBytes(s);
    const std::string jpg = dir.File("ours.jpg");
    WriteFileBytes(jpg, ours);

    // djpeg decodes our file to what our reader makes of it.
    TIOParamsVals read;
    read.JpegDCTMethod = uint8_t(c.dct);
    TBitmap mine, theirs;
    ReadWithOurCodec(jpg, mine, read);
    ReadWithDjpeg(jpg, c.dct, theirs, dir);
    std::string why;
    EXPECT_TRUE(SamePixels(mine, theirs, &why)) << why;
    EXPECT_EQ(read.JpegColorSpace, c.gray ? 1 : 0);
    EXPECT_EQ(read.JpegProgressive, c.progressive);

    // cjpeg with the same settings on the same samples writes the same file
    // after the JFIF segment (which holds our resolution, not its default).
    TBitmap expanded;
    // Points to the 24-bit pixels that cjpeg sees. For bilevel sources these are the expanded
    // black and white pixels.
    const TBitmap* pixels = &src;
    if (c.bilevel) {
        // Each set bit becomes white and each clear bit black, so cjpeg gets the same samples our
        // writer codes from the 1-bit image.
        Fill24(expanded, src.Width(), src.Height(), [&](int x, int y) { return Bit(src, x, y) ? 0xFFFFFFu : 0u; });
        pixels = &expanded;
    }
    const std::string input = dir.File(c.gray ? "in.pgm" : "in.ppm");
    if (c.gray)
        WriteGrayPgm(input, *pixels);
    else
        WritePnmFile(input, *pixels);
    // Quality, DCT method, optimisation, smoothing and progression follow the case. -baseline
    // keeps the quantisation tables within 8 bits, which matters at quality 5.
    std::string command = "cjpeg -baseline -quality " + std::to_string(c.quality) + " -dct " + kDctNames[c.dct];
    if (c.optimize) command += " -optimize";
    if (c.smoothing) command += " -smooth " + std::to_string(c.smoothing);
    if (c.progressive) command += " -progressive";
    const std::string reference = dir.File("cjpeg.jpg");
    ASSERT_EQ(testutil::Run(command + " -outfile " + Quote(reference) + " " + Quote(input)), 0) << command;
    const auto theirsBytes = ReadFileBytes(reference);
    // 2 bytes of SOI plus the 2-byte APP0 marker and its 16-byte segment. The comparison starts
    // after them because our JFIF resolution differs from cjpeg's default.
    constexpr size_t kJfifEnd = 20; // SOI and the 16-byte JFIF segment
    ASSERT_GT(ours.size(), kJfifEnd);
    ASSERT_GT(theirsBytes.size(), kJfifEnd);
    // The four-iterator std::equal also fails when the lengths differ, so an extra or missing byte
    // anywhere counts as a mismatch.
    EXPECT_TRUE(std::equal(ours.begin() + kJfifEnd, ours.end(), theirsBytes.begin() + kJfifEnd, theirsBytes.end()))
        << "ours " << ours.size() << " bytes, cjpeg " << theirsBytes.size() << " bytes (" << command << ")";
}

INSTANTIATE_TEST_SUITE_P(Settings, JpegEncodeOracle,
                         ::testing::Values(TEncodeCase{"defaults", 50, 0, false, 0, false, false, false},
                                           TEncodeCase{"high_quality", 97, 0, false, 0, false, false, false},
                                           TEncodeCase{"low_quality_baseline", 5, 0, false, 0, false, false, false},
                                           TEncodeCase{"fast_optimised", 75, 1, true, 0, false, false, false},
                                           TEncodeCase{"float_smoothed", 75, 2, false, 40, false, false, false},
                                           TEncodeCase{"progressive", 80, 0, false, 0, true, false, false},
                                           TEncodeCase{"gray", 60, 0, false, 0, false, true, false},
                                           TEncodeCase{"gray_progressive", 60, 0, true, 10, true, true, false},
                                           TEncodeCase{"bilevel", 70, 0, false, 0, false, false, true},
                                           TEncodeCase{"bilevel_gray", 70, 0, false, 0, false, true, true}),
                         [](const ::testing::TestParamInfo<TEncodeCase>& info) { return std::string(info.param.name); });

// imgtool reaches the codec the way the application does.
TEST(JpegImgtool, WriteThenReadAgreesWithDjpeg) {
    TempDir dir;
    TBitmap src;
    MakeTestImage(src, 40, 33);
    const std::string ppm = dir.File("in.ppm"), jpg = dir.File("out.jpg"), back = dir.File("back.ppm");
    WritePnmFile(ppm, src);
    const std::string tool = Quote(Tool("imgtool"));
    ASSERT_EQ(testutil::Run(tool + " write jpeg " + Quote(ppm) + " " + Quote(jpg) +
                  " --set JpegQuality=80 --set JpegProgressive=1 --set DpiX=300 --set DpiY=300"),
              0);
    std::string json;
    ASSERT_EQ(testutil::Run(tool + " read jpeg " + Quote(jpg) + " --out " + Quote(back), &json), 0);
    // imgtool read reports its parameters as JSON, and the checks look for exact key and value
    // substrings.
    EXPECT_NE(json.find("\"JpegProgressive\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"DpiX\":300"), std::string::npos) << json;
    EXPECT_NE(json.find("\"ImageWidth\":40"), std::string::npos) << json;
    TBitmap ours, theirs;
    ReadPnmFile(back, ours);
    ReadWithDjpeg(jpg, 0, theirs, dir);
    std::string why;
    EXPECT_TRUE(SamePixels(ours, theirs, &why)) << why;

    std::string units;
    // %x %U prints the horizontal resolution and its units, so this checks that DpiX reached the
    // JFIF density fields as pixels per inch.
    testutil::Run("identify -format '%x %U' " + Quote(jpg), &units);
    EXPECT_EQ(units, "300 PixelsPerInch");
}

// The library decodes a scan that repeats an earlier one with a warning, so
// a few bytes per scan can make it pass over the whole image again and
// again. Up to a thousand scans are decoded; past that the file is refused
// instead of keeping the caller waiting.
TEST(JpegScans, RepeatedScansAreDecodedUpToTheLimit) {
    TempDir dir;
    TBitmap src;
    MakeTestImage(src, 16, 16);
    const std::string ppm = dir.File("in.ppm"), progressive = dir.File("p.jpg");
    WritePnmFile(ppm, src);
    ASSERT_EQ(testutil::Run("cjpeg -progressive -outfile " + Quote(progressive) + " " + Quote(ppm)), 0);
    const auto base = ReadFileBytes(progressive);
    // Counts SOS markers (FF DA). Each one starts a scan.
    auto countScans = [](const std::vector<uint8_t>& f) {
        int n = 0;
        for (size_t i = 0; i + 1 < f.size(); ++i) n += f[i] == 0xFF && f[i + 1] == 0xDA;
        return n;
    };
    // The last scan runs from its marker to the end-of-image marker.
    size_t last = 0;
    for (size_t i = 0; i + 1 < base.size(); ++i)
        if (base[i] == 0xFF && base[i + 1] == 0xDA) last = i;
    ASSERT_GT(last, 0u);
    // The file must end in EOI, so dropping its last two bytes removes exactly that marker.
    ASSERT_EQ(base[base.size() - 2], 0xFF);
    ASSERT_EQ(base[base.size() - 1], 0xD9);
    // The last scan's header and entropy data, from its SOS marker up to EOI, are copied so they
    // can be appended again.
    const std::vector<uint8_t> scan(base.begin() + long(last), base.end() - 2);
    const int baseScans = countScans(base);

    // One file at the limit and one just past it.
    for (const int total : {1000, 1001}) {
        SCOPED_TRACE(total);
        std::vector<uint8_t> bytes(base.begin(), base.end() - 2);
        // Adds copies until the count reaches total: with 10 scans in the base file, 990 copies
        // give 1000.
        for (int i = baseScans; i < total; ++i) bytes.insert(bytes.end(), scan.begin(), scan.end());
        bytes.push_back(0xFF);
        bytes.push_back(0xD9);
        ASSERT_EQ(countScans(bytes), total);
        const std::string jpg = dir.File("many.jpg");
        WriteFileBytes(jpg, bytes);

        TIOParamsVals params;
        TBitmap ours;
        if (total <= 1000) {
            ReadWithOurCodec(jpg, ours, params);
            TBitmap theirs;
            ReadWithDjpeg(jpg, 0, theirs, dir);
            std::string why;
            EXPECT_TRUE(SamePixels(ours, theirs, &why)) << why;
        } else {
            try {
                ReadWithOurCodec(jpg, ours, params);
                ADD_FAILURE() << "no failure";
            } catch (const EInvalidGraphic& e) {
                // The refusal must come through as EInvalidGraphic carrying the library's
                // bad-scan-script error number.
                EXPECT_EQ(e.Message(), "Unrecognized JPeg - JPEG error #" + std::to_string(JERR_BAD_SCAN_SCRIPT));
            }
        }
    }
}
