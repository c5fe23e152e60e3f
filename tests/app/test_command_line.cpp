// The program as scripts and desktops start it: --help, no display, and
// --scan-to through the real source manager's test scanner (unattended), the
// saved file judged by ImageMagick against scanimage's page.

#include "AppTestSupport.h"
#include "Pnm.h"
#include "ScanTestSupport.h"
#include "app/CommandLine.h"
#include "formats/IOParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using testutil::Quote;
using testutil::Run;

namespace {

std::string Pagora() { return testutil::Tool("pagora"); }

// Runs a command; gives the exit status, standard output and standard error.
int RunCaptured(const std::string& Command, std::string& Out, std::string& Err, const testutil::TempDir& Dir) {
    const std::string errFile = Dir.File("stderr.txt");
    const int status = testutil::Run(Command + " 2>" + Quote(errFile), &Out);
    std::ifstream in(errFile);
    Err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return status;
}

int Lines(const std::string& Text) { return int(std::count(Text.begin(), Text.end(), '\n')); }

// Lines the program itself wrote (the source manager may add its own).
int OwnLines(const std::string& Text) {
    int n = 0;
    for (size_t at = 0; (at = Text.find("pagora: ", at)) != std::string::npos; ++at)
        if (at == 0 || Text[at - 1] == '\n') ++n;
    return n;
}

// Mean difference of the samples of two images of one size.
double MeanDifference(const TBitmap& A, const TBitmap& B) {
    long diff = 0, samples = 0;
    for (int y = 0; y < A.Height(); ++y)
        for (int x = 0; x < A.Width(); ++x) {
            const uint32_t a = testutil::Pixel24(A, x, y), b = testutil::Pixel24(B, x, y);
            for (int s = 0; s < 24; s += 8, ++samples) diff += std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF));
        }
    return samples ? double(diff) / double(samples) : 0;
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // The source manager's own configuration and remembered source stay here.
        Env = "XDG_CONFIG_HOME=" + Quote(Dir.Path()) + " XDG_RUNTIME_DIR=" + Quote(Dir.Path()) +
              " QT_QPA_PLATFORM=offscreen ";
        std::ofstream(Dir.File("dll.conf")) << "test\n";
        std::ofstream(Dir.File("test.conf")) << "number_of_devices 1\ngeometry_max 297.0\n";
    }
    // scanimage's page with the same settings, as the oracle.
    void Oracle(const std::string& Options, TBitmap& Out) {
        const std::string file = Dir.File("oracle.pnm");
        const std::string command = "SANE_CONFIG_DIR=" + Quote(Dir.Path()) + " scanimage -d test:0 --format=pnm " +
                                    Options + " > " + Quote(file);
        ASSERT_EQ(testutil::Run(command), 0) << command;
        ReadPnmFile(file, Out);
    }

    testutil::TempDir Dir;
    std::string Env;
    std::string Out, Err;
};

const char* const Page = "device=test;paper=A4;mode=Color;resolution=25;test-picture=Color pattern";
const char* const OraclePage = "--mode Color --depth 8 --resolution 25 --test-picture 'Color pattern' -l 0 -t 0 -x 210 -y 297";

} // namespace

TEST(CommandLineParse, Arguments) {
    EXPECT_EQ(ParseCommandLine({}).Action, TCommandLine::caWindow);
    EXPECT_EQ(ParseCommandLine({"--help"}).Action, TCommandLine::caHelp);
    EXPECT_EQ(ParseCommandLine({"-h"}).Action, TCommandLine::caHelp);
    const TCommandLine scan = ParseCommandLine({"--scan-to", "a b.jpg"});
    EXPECT_EQ(scan.Action, TCommandLine::caScanTo);
    EXPECT_EQ(scan.File, "a b.jpg");
    EXPECT_EQ(ParseCommandLine({"--scan-to=x.tif"}).File, "x.tif");
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--scan-to"}, {"--scan-to="}, {"--scan-to", "a.gif", "--scan-to", "b.gif"}, {"--frobnicate"}, {"x.jpg"},
             {"--scan-to", "a.tif", "--set"}, {"--scan-to", "a.tif", "--set", "TiffCompression"},
             {"--scan-to", "a.tif", "--set", "NoSuchField=1"}, {"--scan-to", "a.tif", "--set=JpegQuality=lots"}})
        EXPECT_EQ(ParseCommandLine(bad).Action, TCommandLine::caError) << bad.back();
    const TCommandLine set = ParseCommandLine({"--set", "TiffCompression=4", "--scan-to", "a.tif", "--set=JpegQuality=90"});
    EXPECT_EQ(set.Action, TCommandLine::caScanTo);
    EXPECT_EQ(set.Sets, (std::vector<std::string>{"TiffCompression=4", "JpegQuality=90"}));
    TIOParamsVals params;
    ApplySets(set.Sets, params);
    EXPECT_EQ(params.TiffCompression, 4);
    EXPECT_EQ(params.JpegQuality, 90);
}

// --ocr takes a language or, without one, the desktop's (English here, as
// the tests run under the C locale); only for a PDF, only with data installed.
TEST(CommandLineParse, OcrTakesAnInstalledLanguageForAPdf) {
    struct Case {
        std::vector<std::string> Args;
        const char* Language; // null: refused
    } cases[] = {
        {{"--scan-to", "a.pdf", "--ocr"}, "eng"},
        {{"--scan-to", "a.PDF", "--ocr", "ita"}, "ita"},
        {{"--ocr=ita+eng", "--scan-to", "a.pdf"}, "ita+eng"},
        {{"--ocr", "--scan-to", "a.pdf"}, "eng"},
        {{"--scan-to", "a.pdf"}, ""},
        {{"--ocr", "eng"}, nullptr},
        {{"--scan-to", "a.tif", "--ocr", "eng"}, nullptr},
        {{"--scan-to", "a.pdf", "--ocr", "xyz"}, nullptr},
        {{"--scan-to", "a.pdf", "--ocr=eng+xyz"}, nullptr},
    };
    for (const Case& c : cases) {
        const TCommandLine line = ParseCommandLine(c.Args);
        SCOPED_TRACE(c.Args.back());
        if (!c.Language) {
            EXPECT_EQ(line.Action, TCommandLine::caError);
            continue;
        }
        EXPECT_EQ(line.Action, TCommandLine::caScanTo) << line.Error;
        EXPECT_EQ(line.TextLanguage, c.Language);
    }
    EXPECT_EQ(ParseCommandLine({"--scan-to", "a.pdf", "--ocr", "xyz"}).Error,
              "--ocr: no text-recognition data for the language xyz is installed (install the package tesseract-ocr-xyz)");
}

TEST_F(CommandLine, HelpNeedsNoDisplay) {
    EXPECT_EQ(RunCaptured("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + Pagora() + " --help", Out, Err, Dir), 0);
    EXPECT_NE(Out.find("--scan-to FILE"), std::string::npos) << Out;
    EXPECT_EQ(Err, "");
}

TEST_F(CommandLine, WithoutADisplayItSaysSoInOneLine) {
    // No display at all, and one that names a server that is not there.
    for (const std::string env : {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ",
                                  "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:987 "}) {
        EXPECT_EQ(RunCaptured(env + Pagora(), Out, Err, Dir), 1) << env;
        EXPECT_EQ(Lines(Err), 1) << env << Err;
        EXPECT_NE(Err.find("display"), std::string::npos) << Err;
    }
    EXPECT_EQ(RunCaptured(Pagora() + " --bogus", Out, Err, Dir), 1);
    EXPECT_EQ(Lines(Err), 1) << Err;
}

TEST_F(CommandLine, ScanToSavesThePageInTheFormatOfItsExtension) {
    TBitmap expected;
    ASSERT_NO_FATAL_FAILURE(Oracle(OraclePage, expected));
    for (const char* name : {"page.tif", "page.gif", "page.jpg", "page.bmp", "page.pcx"}) {
        const std::string file = Dir.File(name);
        ASSERT_EQ(RunCaptured(Env + "PAGORA_SCAN_AUTO=" + Quote(Page) + " " + Pagora() + " --scan-to " + Quote(file),
                              Out, Err, Dir),
                  0)
            << name << ": " << Err;
        TBitmap got;
        ASSERT_EQ(testutil::ImageMagickReads(file, got, Dir), "") << name;
        ASSERT_EQ(got.Width(), expected.Width()) << name;
        ASSERT_EQ(got.Height(), expected.Height()) << name;
        // Lossless formats keep every pixel; JPEG stays close; GIF and the
        // 8-bit formats are judged by the colours they may keep.
        const std::string n = name;
        if (n == "page.tif" || n == "page.bmp" || n == "page.pcx") {
            std::string why;
            EXPECT_TRUE(testutil::SamePixels(got, expected, &why)) << name << ": " << why;
        } else if (n == "page.jpg") {
            // As close as ImageMagick's own JPEG of the page at the record's quality.
            const std::string ref = Dir.File("ref.jpg");
            ASSERT_EQ(testutil::Run("convert " + Quote(Dir.File("oracle.pnm")) + " -quality 50 " + Quote(ref)), 0);
            TBitmap refImage;
            ASSERT_EQ(testutil::ImageMagickReads(ref, refImage, Dir), "");
            EXPECT_LE(MeanDifference(got, expected), MeanDifference(refImage, expected) * 1.25 + 0.5);
        } else {
            EXPECT_LT(MeanDifference(got, expected), 12.0) << name;
        }
    }
}

// A feeder's ten pages: a format of one image writes ten files, page.bmp,
// page-2.bmp, ..., each the page scanimage scans; the spooled pages leave
// nothing in the cache folder.
TEST_F(CommandLine, ScanToFromTheFeederSavesEveryPage) {
    const std::string pages = Dir.File("oracle");
    const std::string command = "SANE_CONFIG_DIR=" + Quote(Dir.Path()) +
                                " scanimage -d test:0 --format=pnm --source 'Automatic Document Feeder' --batch=" +
                                Quote(pages + "%d.pnm") + " " + OraclePage;
    ASSERT_EQ(testutil::Run(command + " 2>/dev/null"), 0) << command;
    const std::string cache = Dir.File("cache");
    const std::string file = Dir.File("page.bmp");
    ASSERT_EQ(RunCaptured(Env + "XDG_CACHE_HOME=" + Quote(cache) + " PAGORA_SCAN_AUTO=" +
                              Quote(std::string(Page) + ";source=Automatic Document Feeder") + " " + Pagora() +
                              " --scan-to " + Quote(file),
                          Out, Err, Dir),
              0)
        << Err;
    for (int page = 1; page <= 10; ++page) {
        const std::string name = page == 1 ? file : Dir.File("page-" + std::to_string(page) + ".bmp");
        TBitmap expected, got;
        ReadPnmFile(pages + std::to_string(page) + ".pnm", expected);
        ASSERT_EQ(testutil::ImageMagickReads(name, got, Dir), "") << name;
        std::string why;
        EXPECT_TRUE(testutil::SamePixels(got, expected, &why)) << name << ": " << why;
    }
    EXPECT_NE(access(Dir.File("page-11.bmp").c_str(), F_OK), 0);
    std::string left;
    testutil::Run("ls -A " + Quote(cache + "/pagora"), &left);
    EXPECT_EQ(left, "");
}

// The same feeder into one PDF and one TIFF, as paperwork is kept: line art
// at 300 dpi goes into the PDF as Group 4 pages the size of A4, every page
// as scanimage scans it; the TIFF holds a directory per page, each page
// exactly scanimage's; colour pages go into the PDF as JPEG, within the
// JPEG's loss of the page.
TEST_F(CommandLine, ScanToFromTheFeederWritesOnePdfAndOneTiffOfEveryPage) {
    const std::string feeder = ";source=Automatic Document Feeder";
    const std::string area = " -l 0 -t 0 -x 210 -y 297 --source 'Automatic Document Feeder'";
    const std::string sane = "SANE_CONFIG_DIR=" + Quote(Dir.Path()) + " scanimage -d test:0 --format=pnm ";
    ASSERT_EQ(testutil::Run(sane + "--mode Gray --depth 1 --resolution 300 --test-picture Grid" + area +
                            " --batch=" + Quote(Dir.File("line%d.pnm")) + " 2>/dev/null"),
              0);
    ASSERT_EQ(testutil::Run(sane + "--mode Color --depth 8 --resolution 25 --test-picture 'Color pattern'" + area +
                            " --batch=" + Quote(Dir.File("colour%d.pnm")) + " 2>/dev/null"),
              0);
    const auto scanTo = [&](const std::string& settings, const std::string& file) {
        return RunCaptured(Env + "XDG_CACHE_HOME=" + Quote(Dir.File("cache")) + " PAGORA_SCAN_AUTO=" +
                               Quote(settings + feeder) + " " + Pagora() + " --scan-to " + Quote(file),
                           Out, Err, Dir);
    };
    const std::string lineArt = "device=test;paper=A4;mode=Lineart;resolution=300;test-picture=Grid";
    const std::string pdf = Dir.File("doc.pdf"), tif = Dir.File("doc.tif");
    ASSERT_EQ(scanTo(lineArt, pdf), 0) << Err;
    ASSERT_EQ(scanTo(lineArt, tif), 0) << Err;
    ASSERT_EQ(scanTo(std::string(Page), Dir.File("colour.pdf")), 0) << Err;

    std::string text;
    ASSERT_EQ(testutil::Run("qpdf --check " + Quote(pdf), &text), 0) << text;
    ASSERT_EQ(testutil::Run("pdfinfo " + Quote(pdf), &text), 0);
    EXPECT_TRUE(std::regex_search(text, std::regex("Pages:\\s+10\\b"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("Page size:.*\\(A4\\)"))) << text;
    TBitmap page3;
    ReadPnmFile(Dir.File("line3.pnm"), page3);
    const auto countLines = [](const std::string& Text, const std::string& Pattern) {
        const std::regex pattern(Pattern);
        return std::distance(std::sregex_iterator(Text.begin(), Text.end(), pattern), std::sregex_iterator());
    };
    ASSERT_EQ(testutil::Run("pdfimages -list " + Quote(pdf), &text), 0);
    EXPECT_EQ(countLines(text, " image +" + std::to_string(page3.Width()) + " +" + std::to_string(page3.Height()) +
                                   " +gray +1 +1 +ccitt "),
              10)
        << text;
    // Page 3 as a viewer finds it in the file, against scanimage's third page.
    ASSERT_EQ(testutil::Run("pdfimages -f 3 -l 3 -png " + Quote(pdf) + " " + Quote(Dir.File("p3"))), 0);
    TBitmap got, expected;
    ASSERT_EQ(testutil::ImageMagickReads(Dir.File("p3-000.png"), got, Dir), "");
    ASSERT_EQ(testutil::ImageMagickReads(Dir.File("line3.pnm"), expected, Dir), "");
    std::string why;
    EXPECT_TRUE(testutil::SamePixels(got, expected, &why)) << "PDF page 3: " << why;

    ASSERT_EQ(testutil::Run("tiffinfo " + Quote(tif) + " 2>&1", &text), 0);
    EXPECT_EQ(countLines(text, "TIFF Directory at offset"), 10) << text;
    for (int page = 1; page <= 10; ++page) {
        ASSERT_EQ(testutil::ImageMagickReads(tif + "[" + std::to_string(page - 1) + "]", got, Dir), "") << page;
        ASSERT_EQ(testutil::ImageMagickReads(Dir.File("line" + std::to_string(page) + ".pnm"), expected, Dir), "");
        EXPECT_TRUE(testutil::SamePixels(got, expected, &why)) << "TIFF page " << page << ": " << why;
    }

    ASSERT_EQ(testutil::Run("pdfimages -list " + Quote(Dir.File("colour.pdf")), &text), 0);
    EXPECT_EQ(countLines(text, " image +206 +292 +rgb +3 +8 +jpeg "), 10) << text;
    ASSERT_EQ(testutil::Run("pdfimages -f 3 -l 3 -png " + Quote(Dir.File("colour.pdf")) + " " + Quote(Dir.File("c3"))), 0);
    ASSERT_EQ(testutil::ImageMagickReads(Dir.File("c3-000.png"), got, Dir), "");
    ReadPnmFile(Dir.File("colour3.pnm"), expected);
    // As close as ImageMagick's own JPEG of the page at the record's quality.
    const std::string ref = Dir.File("ref.jpg");
    ASSERT_EQ(testutil::Run("convert " + Quote(Dir.File("colour3.pnm")) + " -quality 50 " + Quote(ref)), 0);
    TBitmap refImage;
    ASSERT_EQ(testutil::ImageMagickReads(ref, refImage, Dir), "");
    ASSERT_EQ(got.Width(), expected.Width());
    EXPECT_LE(MeanDifference(got, expected), MeanDifference(refImage, expected) * 1.25 + 0.5);
}

// The feeder's pages into one searchable PDF: the test scanner's feeder
// gives ten pages (it has no setting for fewer), each a page of the PDF
// with no text on its pictures, and the document is valid; a language
// without data ends the run with one line saying what to install.
TEST_F(CommandLine, ScanToWithOcrWritesAValidSearchablePdfOfEveryPage) {
    const std::string pdf = Dir.File("doc.pdf");
    ASSERT_EQ(RunCaptured(Env + "XDG_CACHE_HOME=" + Quote(Dir.File("cache")) + " PAGORA_SCAN_AUTO=" +
                              Quote(std::string(Page) + ";source=Automatic Document Feeder") + " " + Pagora() +
                              " --scan-to " + Quote(pdf) + " --ocr eng",
                          Out, Err, Dir),
              0)
        << Err;
    std::string text;
    ASSERT_EQ(testutil::Run("qpdf --check " + Quote(pdf) + " 2>&1", &text), 0) << text;
    ASSERT_EQ(testutil::Run("pdfinfo " + Quote(pdf), &text), 0);
    EXPECT_TRUE(std::regex_search(text, std::regex("Pages:\\s+10\\b"))) << text;
    // The document carries the text layer's font, which only a searchable
    // save writes (no page uses it: the pictures hold no words).
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("/BaseFont /GlyphLessFont"), std::string::npos);
    ASSERT_EQ(testutil::Run("pdftotext -q " + Quote(pdf) + " - 2>&1", &text), 0) << text;

    const std::string none = Dir.File("none.pdf");
    EXPECT_EQ(RunCaptured(Env + Pagora() + " --scan-to " + Quote(none) + " --ocr xyz", Out, Err, Dir), ExitFailed);
    EXPECT_EQ(Err, "pagora: --ocr: no text-recognition data for the language xyz is installed (install the package "
                   "tesseract-ocr-xyz) (pagora --help tells more)\n");
    EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(CommandLine, ScanToReportsNoImageAndFailures) {
    // The scanner dialog closed without a scan: 3, nothing written.
    {
        scantest::Scripted s({"action close"});
        const std::string file = Dir.File("none.tif");
        EXPECT_EQ(RunCaptured(Env + Pagora() + " --scan-to " + Quote(file), Out, Err, Dir), 3) << Err;
        EXPECT_FALSE(std::ifstream(file).good());
    }
    // The source fails: 1, with the source's text.
    {
        scantest::Scripted s({"fail OPENDS", "action scan"});
        EXPECT_EQ(RunCaptured(Env + Pagora() + " --scan-to " + Quote(Dir.File("x.tif")), Out, Err, Dir), 1);
        EXPECT_NE(Err.find("TWAIN:"), std::string::npos) << Err;
        EXPECT_EQ(OwnLines(Err), 1) << Err;
    }
    // A name whose format cannot be told, and a folder that is not there.
    {
        scantest::Scripted s({"image 24 5 3", "action scan"});
        EXPECT_EQ(RunCaptured(Env + Pagora() + " --scan-to " + Quote(Dir.File("x.png")), Out, Err, Dir), 1);
        EXPECT_NE(Err.find("x.png"), std::string::npos) << Err;
        EXPECT_EQ(RunCaptured(Env + Pagora() + " --scan-to " + Quote(Dir.File("missing/x.tif")), Out, Err, Dir), 1);
        EXPECT_EQ(OwnLines(Err), 1) << Err;
        // The scripted scan itself comes through.
        EXPECT_EQ(RunCaptured(Env + Pagora() + " --scan-to " + Quote(Dir.File("ok.tif")), Out, Err, Dir), 0) << Err;
    }
}

// Whatever the device answers while it reads, an unattended scan ends at once
// and saves nothing: 3 when the page was cancelled (the scanner's own Stop
// button gives SANE_STATUS_CANCELLED), 1 with the device's words when the
// device failed, so that a script tells a jam from a cancel.
TEST_F(CommandLine, ScanToEndsAtOnceWhateverTheDeviceAnswers) {
    struct TCase {
        const char* Status;
        int Exit;
        const char* Said; // the device's words, when it failed
    } cases[] = {
        {"SANE_STATUS_CANCELLED", 3, nullptr},
        {"SANE_STATUS_UNSUPPORTED", 1, "Operation not supported"},
        {"SANE_STATUS_DEVICE_BUSY", 1, "Device busy"},
        {"SANE_STATUS_INVAL", 1, "Invalid argument"},
        {"SANE_STATUS_EOF", 1, "The scanner sent no image."},
        {"SANE_STATUS_JAMMED", 1, "Document feeder jammed"},
        {"SANE_STATUS_NO_DOCS", 1, "Document feeder out of documents"},
        {"SANE_STATUS_COVER_OPEN", 1, "Scanner cover is open"},
        {"SANE_STATUS_IO_ERROR", 1, "Error during device I/O"},
        {"SANE_STATUS_NO_MEM", 1, "Out of memory"},
        {"SANE_STATUS_ACCESS_DENIED", 1, "Access to resource has been denied"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Status);
        const std::string file = Dir.File("page.tif");
        const std::string settings =
            std::string("device=test;enable-test-options=yes;paper=A4;resolution=20;read-return-value=") + c.Status;
        const auto started = std::chrono::steady_clock::now();
        // The timeout only keeps a hanging run from holding the test up.
        EXPECT_EQ(RunCaptured(Env + "PAGORA_SCAN_AUTO=" + Quote(settings) + " timeout -s KILL 60 " + Pagora() +
                                  " --scan-to " + Quote(file),
                              Out, Err, Dir),
                  c.Exit)
            << Err;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The program's start and the device's opening take most of it.
        EXPECT_LT(seconds, 20.0);
        EXPECT_FALSE(std::filesystem::exists(file));
        if (c.Said) {
            EXPECT_NE(Err.find(c.Said), std::string::npos) << Err;
            EXPECT_EQ(OwnLines(Err), 1) << Err;
        } else {
            EXPECT_NE(Err.find("no page was scanned"), std::string::npos) << Err;
        }
    }
}

// Option values given to the scanner by name: the test device's string option
// holds 96 characters, its own buffer one more; its fixed-point range ends at
// 32767.9999, its plain integer takes any 32-bit value.
TEST_F(CommandLine, ScanToTakesTheValuesTheDeviceTakesAndRefusesOthersByName) {
    struct TCase {
        const char* Name;
        std::string Settings; // beyond the page's
        int Status;
        std::vector<std::string> Said; // in the standard error, when refused
    } cases[] = {
        {"longest string", "string=" + std::string(96, 's'), 0, {}},
        {"string one too long", "string=" + std::string(97, 's'), 1, {"string", "at most 96"}},
        {"string far too long", "string=" + std::string(200, 's'), 1, {"string", "at most 96"}},
        // Numbers: every value the device's range allows, up to the largest
        // word it can hold; those outside named with the range.
        {"fixed at its largest", "fixed-constraint-range=32767.5", 0, {}},
        {"fixed at its smallest", "fixed-constraint-range=-42.17", 0, {}},
        {"fixed past its largest", "fixed-constraint-range=32768.5", 1, {"fixed-constraint-range", "-42.1700 to 32767.9999"}},
        {"int at its largest", "int=2147483647", 0, {}},
        {"int at its smallest", "int=-2147483648", 0, {}},
        {"int past its largest", "int=2147483648", 1, {"int: ", "out of range"}},
        {"int past its range", "int-constraint-range=193", 1, {"int-constraint-range", "4 to 192"}},
        // A paper and an area of one's own: which would win cannot be told.
        {"paper and area", "br-x=50;br-y=50", 1, {"paper=A4", "br-x=50", "scan area"}},
        {"paper and origin", "tl-y=10", 1, {"paper=A4", "tl-y=10"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Dir.File("page.jpg");
        std::filesystem::remove(file);
        const std::string settings = "device=test;enable-test-options=yes;" + c.Settings + ";paper=A4;resolution=20";
        EXPECT_EQ(RunCaptured(Env + "PAGORA_SCAN_AUTO=" + Quote(settings) + " " + Pagora() + " --scan-to " + Quote(file),
                              Out, Err, Dir),
                  c.Status)
            << Err;
        EXPECT_EQ(std::filesystem::exists(file), c.Status == 0);
        for (const std::string& words : c.Said) EXPECT_NE(Err.find(words), std::string::npos) << words << ": " << Err;
    }
}

// From a root shell, cron or a script started outside a desktop session there
// is no runtime folder: the output still holds only Pagora's own lines.
TEST_F(CommandLine, ScanToOutsideADesktopSessionSaysOnlyItsOwnWords) {
    const std::string noRuntime = "XDG_CONFIG_HOME=" + Quote(Dir.Path()) + " QT_QPA_PLATFORM=offscreen env -u XDG_RUNTIME_DIR ";
    {
        scantest::Scripted s({"image 24 5 3", "action scan"});
        EXPECT_EQ(RunCaptured(noRuntime + Pagora() + " --scan-to " + Quote(Dir.File("ok.tif")), Out, Err, Dir), 0) << Err;
        EXPECT_EQ(Err, "");
        EXPECT_EQ(Out, "");
    }
    {
        scantest::Scripted s({"image 24 5 3", "action scan"});
        EXPECT_EQ(RunCaptured(noRuntime + Pagora() + " --scan-to " + Quote(Dir.File("missing/x.tif")), Out, Err, Dir), 1);
        EXPECT_EQ(OwnLines(Err), 1) << Err;
        EXPECT_EQ(Err.find("QStandardPaths"), std::string::npos) << Err;
    }
}

// The save settings confirmed in an earlier run hold from the start: a JPEG
// saved without the dialog has the remembered quality. A damaged file means
// the record's own quality, and no failure.
TEST_F(CommandLine, ScanToSavesWithTheSettingsRememberedFromEarlierRuns) {
    scantest::Scripted s({"image 24 64 48", "action scan"});
    const std::string settings = Dir.File("pagora/save-settings.json");
    struct TCase {
        const char* Name;
        const char* Content; // none: no file
        const char* Quality;
    } cases[] = {
        {"remembered", "{\"JpegQuality\": 85, \"JpegProgressive\": false}", "85"},
        {"damaged", "{\"JpegQuality\": 85", "50"},
        {"out of range", "{\"JpegQuality\": 185}", "50"},
        {"none", nullptr, "50"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Dir.File("pagora"));
        if (c.Content) {
            std::filesystem::create_directories(Dir.File("pagora"));
            std::ofstream(settings) << c.Content;
        }
        const std::string file = Dir.File(std::string(c.Name) + ".jpg");
        ASSERT_EQ(RunCaptured(Env + Pagora() + " --scan-to " + Quote(file), Out, Err, Dir), 0) << Err;
        // ImageMagick tells the quality from the quantization tables.
        std::string quality;
        ASSERT_EQ(testutil::Run("identify -format '%Q' " + Quote(file), &quality), 0);
        EXPECT_EQ(quality, c.Quality);
    }
}

TEST_F(CommandLine, TheInstalledProgramRunsFromItsPrefix) {
    const std::string build = std::string(PAGORA_BIN_DIR) + "/..";
    const std::string prefix = Dir.File("prefix");
    ASSERT_EQ(testutil::Run("cmake --install " + Quote(build) + " --prefix " + Quote(prefix) + " >/dev/null"), 0);
    for (const char* file : {"bin/pagora", "lib/libpagorawin.so", "lib/libpagorabase.so", "lib/TWAIN_32.DLL",
                             "share/applications/pagora.desktop", "share/icons/hicolor/scalable/apps/pagora.svg"})
        EXPECT_TRUE(std::ifstream(prefix + "/" + file).good()) << file;
    std::string desktop;
    {
        std::ifstream in(prefix + "/share/applications/pagora.desktop");
        desktop.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(desktop.find("Categories=Graphics;Scanning;"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("Exec=pagora"), std::string::npos) << desktop;
    if (testutil::Run("command -v desktop-file-validate >/dev/null") == 0) {
        EXPECT_EQ(testutil::Run("desktop-file-validate " + Quote(prefix + "/share/applications/pagora.desktop")), 0);
    }

    // Started from there, with nothing pointing back into the build: it finds
    // its libraries and its source manager and scans.
    const std::string file = Dir.File("installed.tif");
    ASSERT_EQ(RunCaptured("env -u PAGORA_SYSTEM_DIR -u LD_LIBRARY_PATH " + Env + "PAGORA_SCAN_AUTO=" + Quote(Page) + " " +
                              Quote(prefix + "/bin/pagora") + " --scan-to " + Quote(file),
                          Out, Err, Dir),
              0)
        << Err;
    std::string maps;
    EXPECT_EQ(testutil::Run("identify -format '%w %h' " + Quote(file), &maps), 0);
    EXPECT_EQ(maps, "206 292");
}

namespace {

// The names a folder holds, sorted, with the hidden ones.
std::vector<std::string> Names(const std::string& Folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool HasHiddenTemporary(const std::string& Folder) {
    for (const std::string& n : Names(Folder))
        if (n.rfind(".pg", 0) == 0) return true;
    return false;
}

} // namespace

// A large scan killed while it is being saved: the hidden file of the save
// and the scanner's private configuration folder go with the process, and
// whoever waits for it sees it killed by that signal.
TEST_F(CommandLine, AScanKilledWhileSavingLeavesNoTemporaryFiles) {
    struct Moment {
        const char* name;
        const char* page;
        bool whileSaving; // else while the page is read
    };
    const Moment moments[] = {
        {"saving", "device=test;paper=A4;mode=Color;resolution=600;test-picture=Color pattern", true},
        // A page handed over 16 bytes a read: reading takes seconds, while
        // the backend's reader waits on its pipe.
        {"reading", "device=test;paper=A4;mode=Color;resolution=300;read-limit=yes;read-limit-size=16", false}};
    for (const Moment& moment : moments)
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(std::string(moment.name) + ", " + ::strsignal(signal));
        const char* const BigPage = moment.page;
        testutil::TempDir out, runtime;
        const std::string file = out.File("page.gif");
        // A shell would start a background job with SIGINT ignored; the run
        // gets the signals' usual action whatever this test inherited.
        const std::string command = "exec env --default-signal=TERM,INT,HUP " + Env + "XDG_RUNTIME_DIR=" +
                                    Quote(runtime.Path()) + " PAGORA_SCAN_AUTO=" + Quote(BigPage) + " " + Pagora() +
                                    " --scan-to " + Quote(file);
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        bool ended = false;
        // Killed once the save has its temporary file, or a moment into the
        // reading of the page.
        std::optional<std::chrono::steady_clock::time_point> scanner;
        while (std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (moment.whileSaving && HasHiddenTemporary(out.Path())) break;
            if (!moment.whileSaving && !scanner && !Names(runtime.Path()).empty())
                scanner = std::chrono::steady_clock::now();
            if (scanner && std::chrono::steady_clock::now() - *scanner > std::chrono::milliseconds(500)) break;
            ::usleep(2000);
        }
        ASSERT_FALSE(ended) << "the run ended before it was killed: " << status;
        if (!moment.whileSaving) {
            EXPECT_FALSE(HasHiddenTemporary(out.Path())) << "the page was read already";
        }
        const std::vector<std::string> during = Names(runtime.Path());
        const double killedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ::kill(pid, signal);
        const auto killed = std::chrono::steady_clock::now();
        while (!ended && std::chrono::steady_clock::now() - killed < std::chrono::seconds(20)) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) ::usleep(2000);
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "the run did not end on the signal";
        const double endedIn = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
        std::cout << "  " << ::strsignal(signal) << ": killed " << killedAt << " s after the start, ended "
                  << endedIn << " s later; runtime folder then held " << during.size() << " entries\n";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(during.size(), 1u) << "the scanner's folder was there to be removed";
        EXPECT_EQ(Names(out.Path()), std::vector<std::string>{});
        EXPECT_EQ(Names(runtime.Path()), std::vector<std::string>{});
    }
}
