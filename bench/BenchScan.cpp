// scan-a4-600: a 600-dpi A4 colour page from SANE's test device, taken by
// `imgtool acquire` through the source manager into a bitmap, against
// scanimage streaming the same page as PNM; both whole processes writing to
// /dev/null. Also prints the peak memory of each and the steps of ours.

#include "Bench.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr double kPageBytes = 4960.0 * 7016.0 * 3.0;

std::string gFolder;
long gOursPeakKb = 0, gRefPeakKb = 0;
std::string gSteps;

void Setup() {
    gFolder = TestScannerFolder("pagora-bench-scan");
    std::atexit([] { std::system(("rm -rf '" + gFolder + "'").c_str()); });
    std::atexit([] {
        std::printf("scan-a4-600 peak_rss ours_mb=%.1f (%.2f x page) ref_mb=%.1f page_mb=%.1f\n", gOursPeakKb / 1024.0,
                    gOursPeakKb * 1024.0 / kPageBytes, gRefPeakKb / 1024.0, kPageBytes / 1048576.0);
        std::printf("scan-a4-600 steps (last run): %s\n", gSteps.c_str());
    });
}

void Ours() {
    const std::string imgtool = std::string(PAGORA_BIN_DIR) + "/imgtool";
    const std::string err = gFolder + "/ours.err";
    gOursPeakKb = RunProcess({imgtool, "acquire", "--timing", "--out", "/dev/null"},
                             {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + gFolder,
                              "PAGORA_SCAN_AUTO=device=test;paper=A4;mode=Color;resolution=600;test-picture=Color pattern"},
                             err);
    std::ifstream in(err);
    std::string line;
    gSteps.clear();
    while (std::getline(in, line))
        if (line.find("_ms") != std::string::npos) gSteps += (gSteps.empty() ? "" : "; ") + line;
}

void Reference() {
    gRefPeakKb = RunProcess({"scanimage", "-d", "test:0", "--format=pnm", "--mode", "Color", "--depth", "8",
                             "--resolution", "600", "--test-picture", "Color pattern", "-l", "0", "-t", "0", "-x",
                             "210", "-y", "297"},
                            {"SANE_CONFIG_DIR=" + gFolder}, gFolder + "/ref.err");
}

} // namespace

PAGORA_COMPARISON("scan-a4-600", Setup, Ours, Reference, 5);
