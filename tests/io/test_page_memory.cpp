// What a large page costs in memory beyond the page itself, measured as the
// resident peak of a process of its own (tools/peakmem): the parameters
// preview dialog showing it and rendering it twice, and the clipboard holding
// it with its encodings made. A 300-dpi A4 page keeps the test quick; each
// copy of it is 26 MB, well above what the process's other memory varies by.

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 2480, kHeight = 3508;
constexpr double kPageKb = double(((kWidth * 24 + 31) / 32 * 4) * int64_t(kHeight)) / 1024;

// The resident peak of `peakmem ARGS --size W H`, in KiB; -1 when it failed.
long PeakKb(std::vector<std::string> Args) {
    Args.insert(Args.begin(), testutil::Tool("peakmem"));
    for (const std::string& a : {std::string("--size"), std::to_string(kWidth), std::to_string(kHeight)}) Args.push_back(a);
    testutil::TempDir config;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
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

} // namespace
