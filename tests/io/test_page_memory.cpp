// What a large page costs in memory beyond the page itself, measured as the
// resident peak of a process of its own (tools/peakmem): the parameters
// preview dialog showing it and rendering it twice, and the clipboard holding
// it with its encodings made. A 300-dpi A4 page keeps the test quick; each
// copy of it is 26 MB, well above what the process's other memory varies by.

#include "Pnm.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 2480, kHeight = 3508;
constexpr double kPageKb = double(((kWidth * 24 + 31) / 32 * 4) * int64_t(kHeight)) / 1024;

// The resident peak of the program Args[0] run with the rest of Args, in KiB;
// -1 when it failed. InChild prepares the child before it runs the program
// (its environment, its output) and says whether it could.
template <typename F> long ChildPeakKb(std::vector<std::string> Args, F InChild) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!InChild()) _exit(126);
        std::vector<char*> argv;
        for (std::string& a : Args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// The resident peak of `peakmem ARGS --size W H`, in KiB; -1 when it failed.
long PeakKb(std::vector<std::string> Args) {
    Args.insert(Args.begin(), testutil::Tool("peakmem"));
    for (const std::string& a : {std::string("--size"), std::to_string(kWidth), std::to_string(kHeight)}) Args.push_back(a);
    testutil::TempDir config;
    return ChildPeakKb(std::move(Args), [&config] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        return true;
    });
}

TEST(PageMemory, TheDialogAndTheClipboardHoldFewCopiesOfThePage) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's red zones and its quarantine of freed blocks are
    // resident memory too: these figures mean something only without it.
    GTEST_SKIP() << "resident memory is not the program's own under AddressSanitizer";
#endif
    const long alone = PeakKb({"page"});
    ASSERT_GT(alone, kPageKb);
    struct TCase {
        std::vector<std::string> Args;
        // Copies of the page the operation may add at its peak, besides a
        // few megabytes of its own (widgets, codec state, a compressed file).
        int Copies;
    } cases[] = {
        // Opened: the result read back.
        {{"dialog", "jpeg"}, 1},
        // Opened: the result read back and the BMP in memory, as large as the page.
        {{"dialog", "bmp"}, 2},
        // Rendered again: the result shown besides.
        {{"dialog", "bmp", "--renders", "2"}, 3},
        // The DIB (and the compressed PNG, a few megabytes).
        {{"clipboard"}, 1},
        // And a BMP for a program that pastes it.
        {{"clipboard", "--paste"}, 2},
        // And the stored PNG for a program that asks before the compressed one is made.
        {{"clipboard", "--early"}, 2},
    };
    constexpr double kOwnKb = 16 * 1024;
    for (const TCase& c : cases) {
        std::string name;
        for (const std::string& a : c.Args) name += a + " ";
        const long peak = PeakKb(c.Args);
        ASSERT_GT(peak, 0) << name;
        std::printf("%s: %.2f copies of the page beyond it\n", name.c_str(), (peak - alone) / kPageKb);
        EXPECT_LE(peak - alone, c.Copies * kPageKb + kOwnKb) << name;
    }
}

// A TIFF of one row of Width pixels, 8-bit samples, that has only a few bytes
// of strip data, compressed as Compression says: the reader must make the
// row however little the file holds.
std::vector<uint8_t> OneRowTiff(uint32_t Width, uint16_t Samples, uint16_t Compression) {
    std::vector<uint8_t> data;
    if (Compression == 5) {
        // LZW: Clear, six literals, End of Information, nine bits each.
        uint64_t bits = 0;
        int held = 0;
        for (int code : {256, 1, 2, 3, 4, 5, 6, 257}) {
            bits = bits << 9 | uint64_t(code);
            held += 9;
            while (held >= 8) {
                data.push_back(uint8_t(bits >> (held - 8)));
                held -= 8;
            }
        }
        if (held) data.push_back(uint8_t(bits << (8 - held)));
    } else if (Compression == 32773) {
        data = {uint8_t(0x81), 7}; // PackBits: one byte, repeated 128 times
    } else {
        data = {1, 2, 3, 4, 5, 6};
    }
    struct Entry {
        uint16_t Tag, Type;
        uint32_t Value;
    };
    const uint32_t entries = 9, dataAt = 8 + 2 + entries * 12 + 4;
    const Entry e[] = {{256, 4, Width}, {257, 4, 1}, {258, 3, 8}, {259, 3, Compression},
                       {262, 3, Samples == 3 ? 2u : 1u}, {273, 4, dataAt}, {277, 3, Samples}, {278, 4, 1},
                       {279, 4, uint32_t(data.size())}};
    std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0, uint8_t(entries), 0};
    const auto le = [&file](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) file.push_back(uint8_t(v >> (8 * i)));
    };
    for (const Entry& x : e) {
        le(x.Tag, 2);
        le(x.Type, 2);
        le(1, 4);
        le(x.Value, x.Type == 3 ? 2 : 4);
        if (x.Type == 3) le(0, 2);
    }
    le(0, 4);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// The resident peak of `imgtool read tiff FILE`, in KiB; -1 when it failed.
long ReadPeakKb(const std::string& File) {
    const std::string tool = testutil::Tool("imgtool");
    std::fflush(nullptr); // the child's stdout is closed, not flushed twice
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execl(tool.c_str(), tool.c_str(), "read", "tiff", File.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// A wide row declared over a few bytes of strip data is read into the image
// alone: no second row-sized buffer beside it, whatever the compression.
TEST(PageMemory, AOneRowTiffIsHeldOnceWhileItIsRead) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident memory is not the program's own under AddressSanitizer";
#endif
    testutil::TempDir dir;
    const std::string small = dir.File("small.tif");
    testutil::WriteFileBytes(small, OneRowTiff(16, 3, 5));
    const long alone = ReadPeakKb(small);
    ASSERT_GT(alone, 0);
    // 96 MiB of pixels: well above what the process's other memory varies by.
    constexpr uint32_t kPixels = 32 * 1024 * 1024;
    struct TCase {
        const char* Name;
        uint16_t Samples, Compression;
    } cases[] = {
        {"RGB, LZW", 3, 5},
        {"RGB, PackBits", 3, 32773},
        {"RGB, uncompressed", 3, 1},
        {"grey, LZW", 1, 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File("wide.tif");
        testutil::WriteFileBytes(file, OneRowTiff(kPixels, c.Samples, c.Compression));
        const double imageKb = double(kPixels) * 3 / 1024; // grey is read into 24-bit too
        const long peak = ReadPeakKb(file);
        ASSERT_GT(peak, 0);
        std::printf("%s: %.2f images beyond the process's own\n", c.Name, (peak - alone) / imageKb);
        EXPECT_LE(peak - alone, imageKb * 1.1);
    }
}

// The resident peak of `imgtool ARGS`, its output dropped, in KiB; -1 when it failed.
long ImgtoolPeakKb(std::vector<std::string> Args) {
    Args.insert(Args.begin(), testutil::Tool("imgtool"));
    return ChildPeakKb(std::move(Args), [] { return freopen("/dev/null", "w", stdout) != nullptr; });
}

// A document of many A4 pages is written holding one page at a time: six
// pages cost what one does, give or take what varies between runs.
TEST(PageMemory, ADocumentIsWrittenOnePageAtATime) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident memory is not the program's own under AddressSanitizer";
#endif
    testutil::TempDir dir;
    TBitmap page;
    testutil::Fill24(page, kWidth, kHeight, [](int x, int y) { return uint32_t(x * 7 + y * 3) & 0xFFFFFF; });
    const std::string pnm = dir.File("page.ppm");
    WritePnmFile(pnm, page);
    for (const char* out : {"doc.pdf", "doc.tif"}) {
        SCOPED_TRACE(out);
        std::vector<std::string> one = {"pages", dir.File(out), pnm, "--dpi", "300"};
        std::vector<std::string> six = one;
        six.insert(six.end(), 5, pnm);
        const long onePeak = ImgtoolPeakKb(one), sixPeak = ImgtoolPeakKb(six);
        ASSERT_GT(onePeak, kPageKb);
        ASSERT_GT(sixPeak, 0);
        std::printf("%s: one page %ld KiB, six pages %ld KiB\n", out, onePeak, sixPeak);
        EXPECT_LE(sixPeak - onePeak, kPageKb / 2);
    }
}

} // namespace
