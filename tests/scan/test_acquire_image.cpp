// Scanning into the IO component: the buffer, the record and the view after
// a scan of each depth; nothing touched when no image came; and imgtool's
// acquire and select commands.

#include "Pnm.h"
#include "RecordingView.h"
#include "ScanTestSupport.h"
#include "ScriptedImage.h"
#include "image/BufferOps.h"
#include "io/ImageIO.h"
#include "platform/Exceptions.h"
#include "scan/Twain.h"

using scantest::Scripted;
using testutil::Bit;
using testutil::Pixel24;

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("scan_tests"));

// A component with a view whose buffer and record hold something to lose.
struct Component {
    // Records how often the component updates the view, changes its picture and changes its DPI;
    // the tests below read these counts.
    testutil::TRecordingView view;
    TImageIO io;
    // Attaches the view, then fills the buffer and the record with values a scan would replace: a
    // 2x2 picture whose pixels all differ, for example (1,1) gives 0x102030 * 4 = 0x4080C0, and a
    // 4-entry palette. The tests then check that a scan overwrote these values, or left them
    // alone.
    Component() {
        io.SetAttachedImageView(&view);
        testutil::Fill24(*view.Bitmap(), 2, 2, [](int x, int y) { return uint32_t(0x102030 * (x + 2 * y + 1)); });
        TIOParamsVals& p = io.IOParams();
        const TColorTriple palette[4] = {};
        p.SetPalette(palette, 4);
        // 99 is a depth no scan reports, so a 99 still present afterwards proves the record field
        // was not written.
        p.BitsPerSample = 99;
        p.SamplesPerPixel = 99;
        p.DpiX = p.DpiY = 77;
        p.ImageWidth = p.ImageHeight = 2;
    }
};

// One scan depth, with the record values it must produce and whether the buffer's pixels are
// checked.
struct DepthCase {
    int bits;
    int bitsPerSample, samplesPerPixel; // 99: the record's value stays
    bool pixels;                        // the buffer holds the scanned picture
};

class Depths : public ::testing::TestWithParam<DepthCase> {};

TEST_P(Depths, FillBufferRecordAndView) {
    const DepthCase& c = GetParam();
    // The scripted source returns a 5x3 image of depth bits at a fractional resolution, and then
    // the user presses Scan.
    Scripted s({"image " + std::to_string(c.bits) + " 5 3", "resolution 300.5 150.25", "action scan"});
    Component t;
    // This is an ASSERT because every check below reads the buffer that a successful scan fills.
    ASSERT_TRUE(t.io.AcquireImage());

    const TBitmap& b = *t.view.Bitmap();
    // Only a 1-bit scan keeps its depth in the buffer; every other depth that is shown becomes
    // 24-bit.
    ASSERT_EQ(b.PixelFormat(), c.bits == 1 ? pf1bit : pf24bit);
    ASSERT_EQ(b.Width(), 5);
    ASSERT_EQ(b.Height(), 3);
    // With c.pixels false, only the format and the size are checked.
    for (int y = 0; y < 3 && c.pixels; ++y)
        for (int x = 0; x < 5; ++x) {
            if (c.bits == 1) {
                // A 1-bit pixel is set exactly where the scripted palette index is 1.
                EXPECT_EQ(Bit(b, x, y), scripted::Index(1, x, y) == 1) << x << "," << y;
                continue;
            }
            uint32_t expected = scripted::Rgb(x, y);
            // Depths up to 8 become grey: multiplying the level by 0x010101 copies it into all
            // three channels, for example 0x80 gives 0x808080.
            if (c.bits <= 8) expected = 0x010101u * scripted::Grey(c.bits, scripted::Index(c.bits, x, y));
            // A 16-bit scan keeps the top five bits of each channel: 0x123456 becomes 0x103050.
            if (c.bits == 16) expected &= 0xF8F8F8u;
            EXPECT_EQ(Pixel24(b, x, y), expected) << x << "," << y;
        }

    const TIOParamsVals& p = t.io.IOParams();
    EXPECT_EQ(p.BitsPerSample, c.bitsPerSample);
    EXPECT_EQ(p.SamplesPerPixel, c.samplesPerPixel);
    // The resolution is cut to whole dots: 300.5 gives 300 and 150.25 gives 150.
    EXPECT_EQ(p.DpiX, 300);
    EXPECT_EQ(p.DpiY, 150);
    EXPECT_EQ(p.ImageWidth, 5);
    EXPECT_EQ(p.ImageHeight, 3);
    // The 4-entry palette set by Component is gone after a scan.
    EXPECT_EQ(p.PaletteCount(), 0);
    EXPECT_EQ(p.Palette(), nullptr);
    EXPECT_EQ(t.view.DpiX(), 300);
    EXPECT_EQ(t.view.DpiY(), 150);
    // Updates may be counted more than once, but the picture changes exactly once.
    EXPECT_GE(t.view.Updates, 1);
    EXPECT_EQ(t.view.Changes, 1);
    // After acquiring, the connection is back in state 1.
    EXPECT_EQ(TwainState(), 1);
}

// Each case is named by its depth, for example "24bit". The 16- to 32-bit scans record 8 bits in 3
// samples. A 15-bit scan records 5 in 3. A 2-bit scan leaves the 99 values in place.
INSTANTIATE_TEST_SUITE_P(AcquireImage, Depths,
                         ::testing::Values(DepthCase{1, 1, 1, true}, DepthCase{4, 4, 1, true},
                                           DepthCase{8, 8, 1, true}, DepthCase{16, 8, 3, true},
                                           DepthCase{24, 8, 3, true}, DepthCase{32, 8, 3, true},
                                           // Depths the buffer cannot show still go into the record
                                           // as the table has them, or not at all.
                                           DepthCase{15, 5, 3, false}, DepthCase{2, 99, 99, false}),
                         [](const auto& info) { return std::to_string(info.param.bits) + "bit"; });

struct NoImageCase {
    const char* name;
    std::vector<std::string> script;
};

class NoImage : public ::testing::TestWithParam<NoImageCase> {};

// The buffer is copied before the attempt so that every pixel can be compared afterwards, not just
// the size.
TEST_P(NoImage, LeavesBufferRecordAndViewAlone) {
    Scripted s(GetParam().script);
    Component t;
    TBitmap before;
    CopyBuffer(*t.view.Bitmap(), before);
    EXPECT_FALSE(t.io.AcquireImage());
    EXPECT_TRUE(testutil::SamePixels(*t.view.Bitmap(), before));
    const TIOParamsVals& p = t.io.IOParams();
    EXPECT_EQ(p.BitsPerSample, 99);
    EXPECT_EQ(p.SamplesPerPixel, 99);
    EXPECT_EQ(p.DpiX, 77);
    EXPECT_EQ(p.PaletteCount(), 4);
    // Neither the view's DPI, its updates nor its picture may be touched when no image arrives.
    EXPECT_EQ(t.view.DpiChanges, 0);
    EXPECT_EQ(t.view.Updates, 0);
    EXPECT_EQ(t.view.Changes, 0);
    EXPECT_EQ(TwainState(), 1);
}

// The first case cancels the transfer and then closes the dialog. The second case returns a DIB of
// width 0.
INSTANTIATE_TEST_SUITE_P(
    AcquireImage, NoImage,
    ::testing::Values(NoImageCase{"Cancelled", {"xfer cancel", "action scan", "action close"}},
                      // A DIB whose header cannot be read is no image either.
                      NoImageCase{"UnreadableDib", {"image 24 0 3", "action scan"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The text of the scanner's exception reaches the caller unchanged, and the buffer width and
// palette size from Component are still there.
TEST(AcquireImage, PassesTheScannerFailureUnchanged) {
    Scripted s({"fail OPENDS", "action scan"});
    Component t;
    try {
        t.io.AcquireImage();
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "TWAIN:Unable to open default Data Source.");
    }
    EXPECT_EQ(t.view.Bitmap()->Width(), 2);
    EXPECT_EQ(t.io.IOParams().PaletteCount(), 4);
}

// This TImageIO has no attached view, so both calls return false and the scripted manager logs no
// call at all.
TEST(AcquireImage, WithoutBufferNeitherScansNorSelects) {
    Scripted s({"action scan", "select success"});
    TImageIO io;
    EXPECT_FALSE(io.AcquireImage());
    EXPECT_FALSE(io.SelectSource());
    EXPECT_EQ(scantest::Joined(s.Calls()), "");
}

TEST(SelectSource, AnswersTheUsersChoice) {
    // Each pass makes its own script and component. The call sequence is the same for both
    // choices; only the returned value differs.
    for (const auto& [line, chosen] : {std::pair{"select success", true}, std::pair{"select cancel", false}}) {
        Scripted s({line});
        Component t;
        EXPECT_EQ(t.io.SelectSource(), chosen) << line;
        EXPECT_EQ(scantest::Joined(s.Calls()), "OPENDSM USERSELECT CLOSEDSM");
    }
}

// ----------------------------------------------------------------- imgtool

struct ToolCase {
    const char* name;
    const char* command;
    std::vector<std::string> script;
    // The exit status imgtool is expected to return.
    int status;
    // Matched with find, so an empty text accepts any output.
    const char* output; // a part of what it prints
};

class Imgtool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(Imgtool, PrintsTheOutcome) {
    const ToolCase& c = GetParam();
    Scripted s(c.script);
    std::string output;
    // Runs the tool through the shell with stderr merged into output, so failure texts can be
    // matched too.
    const int status = testutil::Run(testutil::Quote(testutil::Tool("imgtool")) + " " + c.command + " 2>&1", &output);
    EXPECT_EQ(status, c.status) << output;
    EXPECT_NE(output.find(c.output), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Scan, Imgtool,
    ::testing::Values(
        ToolCase{"AcquireGrey", "acquire", {"image 8 5 3", "resolution 300.5 300", "action scan"}, 0,
                 R"("BitsPerSample":8,"SamplesPerPixel":1,"DpiX":300,"DpiY":300)"},
        ToolCase{"AcquireNothing", "acquire", {"action close"}, 3, ""},
        ToolCase{"AcquireFails", "acquire", {"fail ENABLEDS", "action scan"}, 1, "TWAIN:Failed to enable Data Source."},
        ToolCase{"SelectChosen", "select", {"select success"}, 0, "true"},
        ToolCase{"SelectCancelled", "select", {"select cancel"}, 0, "false"},
        ToolCase{"SelectFails", "select", {"fail OPENDSM"}, 1, "TWAIN: Unable to open Source Manager (TWAIN_32.DLL)"}),
    [](const auto& info) { return std::string(info.param.name); });

// With --out, the scan is written as a PNM file, while the printed JSON reports its size. Reading
// the file back must give the scripted picture.
TEST(Imgtool, AcquireWritesTheScanAsPnm) {
    Scripted s({"image 24 5 3", "action scan"});
    const std::string out = s.File("scan.pnm");
    std::string json;
    ASSERT_EQ(testutil::Run(testutil::Quote(testutil::Tool("imgtool")) + " acquire --out " + testutil::Quote(out), &json), 0);
    EXPECT_NE(json.find(R"("Width":5,"Height":3)"), std::string::npos) << json;
    TBitmap b;
    ReadPnmFile(out, b);
    ASSERT_EQ(b.Width(), 5);
    ASSERT_EQ(b.Height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(Pixel24(b, x, y), scripted::Rgb(x, y)) << x << "," << y;
}

} // namespace

// ------------------------------------------------------ a feeder's pages

namespace {

// The cache folder the pages are spooled in, private to the test.
class CacheHome {
public:
    // Points XDG_CACHE_HOME at a fresh temporary folder and removes the variable on destruction;
    // the destructor body runs before FDir is destroyed. Copying is deleted so that only one
    // object unsets the variable.
    CacheHome() { setenv("XDG_CACHE_HOME", FDir.Path().c_str(), 1); }
    ~CacheHome() { unsetenv("XDG_CACHE_HOME"); }
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;

private:
    testutil::TempDir FDir;
};

// True only for a 5x3 bitmap whose every pixel equals the scripted RGB picture.
bool IsScriptedPicture(const TBitmap& b) {
    if (b.Width() != 5 || b.Height() != 3) return false;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            if (Pixel24(b, x, y) != scripted::Rgb(x, y)) return false;
    return true;
}

} // namespace

// The script lives in an inner scope, so pages shown later are read without a scripted scanner.
TEST(AcquirePages, AFeedersPagesBecomeADocumentWhoseEditsAreKept) {
    CacheHome cache;
    Component t;
    {
        Scripted s({"pending 3", "resolution 200 100", "action scan"});
        ASSERT_TRUE(t.io.AcquirePages());
    }
    EXPECT_EQ(t.io.PageCount(), 3);
    EXPECT_EQ(t.io.CurrentPage(), 0);
    EXPECT_TRUE(IsScriptedPicture(*t.view.Bitmap()));
    EXPECT_EQ(t.io.IOParams().DpiX, 200);
    EXPECT_EQ(t.io.IOParams().BitsPerSample, 8);
    EXPECT_EQ(t.io.IOParams().SamplesPerPixel, 3);

    // An edit of the first page survives a visit to the third.
    const uint8_t red[3] = {0, 0, 255};
    // Bytes {0, 0, 255} read back as 0xFF0000 in the check further down, so the bytes are stored
    // blue first.
    t.view.Bitmap()->WritePixels24(0, 0, 1, red);
    t.io.IOParams().DpiX = 123; // as if set for this page
    // Leaving page 0 keeps its edited pixels and its record, including DpiX 123.
    t.io.ShowPage(2);
    EXPECT_EQ(t.io.CurrentPage(), 2);
    EXPECT_TRUE(IsScriptedPicture(*t.view.Bitmap()));
    // Page 2 brings its own resolution back into both the record and the view.
    EXPECT_EQ(t.io.IOParams().DpiX, 200);
    EXPECT_EQ(t.io.IOParams().DpiY, 100);
    EXPECT_EQ(t.view.DpiX(), 200);
    t.io.ShowPage(0);
    EXPECT_EQ(Pixel24(*t.view.Bitmap(), 0, 0), 0xFF0000u);
    EXPECT_EQ(t.io.IOParams().DpiX, 123);

    // Pages out of range change nothing.
    t.io.ShowPage(3);
    t.io.ShowPage(-1);
    EXPECT_EQ(t.io.CurrentPage(), 0);

    // A writer sees every page, the shown one as it is now.
    const std::unique_ptr<TPageSource> pages = t.io.Pages();
    ASSERT_EQ(pages->PageCount(), 3);
    for (int i = 0; i < 3; ++i) {
        int dpiX = 0, dpiY = 0;
        const TBitmap& page = pages->Page(i, dpiX, dpiY);
        EXPECT_EQ(IsScriptedPicture(page), i != 0) << i;
        EXPECT_EQ(dpiX, i == 0 ? 123 : 200) << i;
        EXPECT_EQ(dpiY, 100) << i;
    }
}

// Consecutive acquisitions on one component: a flatbed scan gives 1 page and a feeder replaces it
// with 2.
TEST(AcquirePages, AFlatbedPageAScanWithoutPagesAndASingleScanKeepTheirOwnShape) {
    CacheHome cache;
    Component t;
    {
        Scripted s({"action scan"});
        ASSERT_TRUE(t.io.AcquirePages());
        EXPECT_EQ(t.io.PageCount(), 1);
        EXPECT_TRUE(IsScriptedPicture(*t.view.Bitmap()));
    }
    {
        Scripted s({"pending 2", "action scan"});
        ASSERT_TRUE(t.io.AcquirePages());
        EXPECT_EQ(t.io.PageCount(), 2);
    }
    t.io.ShowPage(1);
    {
        // Closed without a scan: the document stays as it was.
        Scripted s({"action close"});
        // With no scan, the call returns false and both the page count and the current page 1 stay
        // as they were.
        EXPECT_FALSE(t.io.AcquirePages());
        EXPECT_EQ(t.io.PageCount(), 2);
        EXPECT_EQ(t.io.CurrentPage(), 1);
    }
    {
        // One image replaces the document.
        Scripted s({"action scan"});
        // AcquireImage replaces the two-page document with a single page and shows it.
        ASSERT_TRUE(t.io.AcquireImage());
        EXPECT_EQ(t.io.PageCount(), 1);
        EXPECT_EQ(t.io.CurrentPage(), 0);
    }
}
