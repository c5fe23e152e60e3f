// scan-to-jpeg, scan-to-tiff: `pagora --scan-to page.jpg` (and .tif) of a
// 600-dpi A4 colour page from the test scanner, unattended, as whole
// processes, against scanimage writing the same page in the same format
// followed by `sync` of that file: our save is durable, so the reference
// pays for durability too. Also prints the peak memory of each side.

#include "Bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr double kPageBytes = 4960.0 * 7016.0 * 3.0;
const char* const kPage = "PAGORA_SCAN_AUTO=device=test;paper=A4;mode=Color;resolution=600;test-picture=Color pattern";

struct ScanTo {
    std::string Name, Extension, ScanimageFormat;
    std::string Folder;
    long OursPeakKb = 0, RefPeakKb = 0;

    void Setup() { Folder = TestScannerFolder("pagora-bench-scanto"); }
    void Ours() {
        const std::string pagora = std::string(PAGORA_BIN_DIR) + "/pagora";
        OursPeakKb = std::max(OursPeakKb, RunProcess({pagora, "--scan-to", Folder + "/ours." + Extension},
                                                     {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + Folder,
                                                      "XDG_RUNTIME_DIR=" + Folder, kPage}));
    }
    void Reference() {
        const std::string file = Folder + "/ref." + Extension;
        const long scan = RunProcess({"scanimage", "-d", "test:0", "--format=" + ScanimageFormat, "--mode", "Color",
                                      "--depth", "8", "--resolution", "600", "--test-picture", "Color pattern", "-l",
                                      "0", "-t", "0", "-x", "210", "-y", "297", "-o", file},
                                     {"SANE_CONFIG_DIR=" + Folder});
        const long sync = RunProcess({"sync", file}, {});
        RefPeakKb = std::max(RefPeakKb, std::max(scan, sync));
    }
    void Report() const {
        std::printf("%s peak_rss ours_mb=%.1f (%.2f x page) ref_mb=%.1f (%.2f x page) page_mb=%.1f\n", Name.c_str(),
                    OursPeakKb / 1024.0, OursPeakKb * 1024.0 / kPageBytes, RefPeakKb / 1024.0,
                    RefPeakKb * 1024.0 / kPageBytes, kPageBytes / 1048576.0);
        std::system(("rm -rf '" + Folder + "'").c_str());
    }
};

ScanTo gJpeg{"scan-to-jpeg", "jpg", "jpeg", "", 0, 0};
ScanTo gTiff{"scan-to-tiff", "tif", "tiff", "", 0, 0};

} // namespace

PAGORA_COMPARISON(
    "scan-to-jpeg",
    [] {
        gJpeg.Setup();
        std::atexit([] { gJpeg.Report(); });
    },
    [] { gJpeg.Ours(); }, [] { gJpeg.Reference(); }, 5);
PAGORA_COMPARISON(
    "scan-to-tiff",
    [] {
        gTiff.Setup();
        std::atexit([] { gTiff.Report(); });
    },
    [] { gTiff.Ours(); }, [] { gTiff.Reference(); }, 5);
