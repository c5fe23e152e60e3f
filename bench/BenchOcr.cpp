// ocr-a4-300: a 300-dpi A4 page of text made searchable, as whole processes:
// imgtool pages --ocr eng (our recognition through the library, our text
// layer and PDF writer) against the tesseract command making a PDF of the
// same page (`tesseract page.png out -l eng pdf`). The engine is the same,
// with its default segmentation and engine mode on both sides and one
// thread each (OMP_THREAD_LIMIT=1), so the ratio is the cost of our glue and
// writer. Also prints the peak memory of each and their ratio.

#include "Bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Paragraphs of plain text, 11-point serif at 300 dpi over an A4 page's
// width, as a letter or a report page is.
const char* const kText =
    "Searching a scanned archive saves hours of work every week, and a page that can be found is a page that\n"
    "can be used. The office scanned 1,482 invoices and 37 contracts in 2023; each page was checked twice\n"
    "before filing, and every file was named by its date and its sender. The quick brown fox jumps over the\n"
    "lazy dog while the printer warms up and the scanner feeder takes the next ten pages of the report.\n";

struct Ocr {
    std::string Folder;
    long OursPeakKb = 0, RefPeakKb = 0;

    void Setup() {
        char folder[] = "/tmp/pagora-bench-ocr-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        Folder = folder;
        // The text goes on the command line: ImageMagick's policy refuses @file.
        std::string text;
        for (int i = 0; i < 14; ++i) text += std::string(kText) + "\n";
        const std::string page = Folder + "/page";
        const std::string draw = "convert -size 2480x3508 xc:white -font DejaVu-Serif -pointsize 46 -fill black -annotate +236+300 '" +
                                 text + "' -colorspace Gray -depth 8 -units PixelsPerInch -density 300 ";
        if (std::system((draw + "'" + page + ".png' && convert '" + page + ".png' '" + page + ".pgm'").c_str()) != 0) {
            std::fprintf(stderr, "ocr-a4-300: ImageMagick could not make the page\n");
            std::abort();
        }
    }
    void Ours() {
        const std::string imgtool = std::string(PAGORA_BIN_DIR) + "/imgtool";
        OursPeakKb = std::max(OursPeakKb, RunProcess({imgtool, "pages", Folder + "/ours.pdf", Folder + "/page.pgm",
                                                      "--dpi", "300", "--ocr", "eng"},
                                                     {"OMP_THREAD_LIMIT=1"}));
    }
    void Reference() {
        RefPeakKb = std::max(RefPeakKb, RunProcess({"tesseract", Folder + "/page.png", Folder + "/ref", "-l", "eng", "pdf"},
                                                   {"OMP_THREAD_LIMIT=1"}));
    }
    void Report() const {
        std::string words;
        const std::string count = "pdftotext -q '" + Folder + "/ours.pdf' - | wc -w; pdftotext -q '" + Folder +
                                  "/ref.pdf' - | wc -w";
        if (FILE* p = popen(count.c_str(), "r")) {
            char line[64];
            while (std::fgets(line, sizeof line, p)) words += std::string(" ") + std::to_string(std::atoi(line));
            pclose(p);
        }
        std::printf("ocr-a4-300 peak_rss ours_mb=%.1f ref_mb=%.1f ratio=%.2f words(ours, ref):%s\n", OursPeakKb / 1024.0,
                    RefPeakKb / 1024.0, RefPeakKb > 0 ? double(OursPeakKb) / double(RefPeakKb) : 0.0, words.c_str());
        std::system(("rm -rf '" + Folder + "'").c_str());
    }
};

Ocr gOcr;

} // namespace

PAGORA_COMPARISON(
    "ocr-a4-300",
    [] {
        gOcr.Setup();
        std::atexit([] { gOcr.Report(); });
    },
    [] { gOcr.Ours(); }, [] { gOcr.Reference(); }, 3);
