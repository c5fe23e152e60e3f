// scan-to-jpeg, scan-to-tiff: `pagora --scan-to page.jpg` (and .tif) of a
// 600-dpi A4 colour page from the test scanner, unattended, as whole
// processes, against scanimage writing the same page in the same format
// followed by `sync` of that file: our save is durable, so the reference
// pays for durability too. Also prints the peak memory of each side.
// scan-to-pdf-feeder: the test scanner's feeder, ten such pages, into one
// PDF, against scanimage writing the ten pages as JPEG files and `sync`; its
// peak memory, against one page's bytes, shows the pages are not all held.

#include "Bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kPageBytes = 4960.0 * 7016.0 * 3.0;
const char* const kPage = "PAGORA_SCAN_AUTO=device=test;paper=A4;mode=Color;resolution=600;test-picture=Color pattern";

struct ScanTo {
    std::string Name, Extension, ScanimageFormat;
    bool Feeder = false;
    std::string Folder;
    long OursPeakKb = 0, RefPeakKb = 0;

    void Setup() { Folder = TestScannerFolder("pagora-bench-scanto"); }
    void Ours() {
        const std::string pagora = std::string(PAGORA_BIN_DIR) + "/pagora";
        const std::string page = Feeder ? std::string(kPage) + ";source=Automatic Document Feeder" : kPage;
        OursPeakKb = std::max(OursPeakKb, RunProcess({pagora, "--scan-to", Folder + "/ours." + Extension},
                                                     {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + Folder,
                                                      "XDG_RUNTIME_DIR=" + Folder, "XDG_CACHE_HOME=" + Folder, page}));
    }
    void Reference() {
        const std::string file = Folder + "/ref." + Extension;
        std::vector<std::string> scanimage = {"scanimage", "-d", "test:0", "--format=" + ScanimageFormat, "--mode",
                                              "Color", "--depth", "8", "--resolution", "600", "--test-picture",
                                              "Color pattern", "-l", "0", "-t", "0", "-x", "210", "-y", "297"};
        if (Feeder) {
            for (const char* arg : {"--source", "Automatic Document Feeder"}) scanimage.push_back(arg);
            scanimage.push_back("--batch=" + Folder + "/ref%d." + ScanimageFormat);
        } else {
            scanimage.push_back("-o");
            scanimage.push_back(file);
        }
        const long scan = RunProcess(scanimage, {"SANE_CONFIG_DIR=" + Folder});
        const long sync = Feeder ? RunProcess({"sync", "-f", Folder}, {}) : RunProcess({"sync", file}, {});
        RefPeakKb = std::max(RefPeakKb, std::max(scan, sync));
    }
    void Report() const {
        std::printf("%s peak_rss ours_mb=%.1f (%.2f x page) ref_mb=%.1f (%.2f x page) page_mb=%.1f\n", Name.c_str(),
                    OursPeakKb / 1024.0, OursPeakKb * 1024.0 / kPageBytes, RefPeakKb / 1024.0,
                    RefPeakKb * 1024.0 / kPageBytes, kPageBytes / 1048576.0);
        std::system(("rm -rf '" + Folder + "'").c_str());
    }
};

ScanTo gJpeg{"scan-to-jpeg", "jpg", "jpeg", false, "", 0, 0};
ScanTo gTiff{"scan-to-tiff", "tif", "tiff", false, "", 0, 0};
// The reference's pages are JPEG files; ours go into one PDF as JPEG.
ScanTo gFeeder{"scan-to-pdf-feeder", "pdf", "jpeg", true, "", 0, 0};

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
PAGORA_COMPARISON(
    "scan-to-pdf-feeder",
    [] {
        gFeeder.Setup();
        std::atexit([] { gFeeder.Report(); });
    },
    [] { gFeeder.Ours(); }, [] { gFeeder.Reference(); }, 3);
