// imgtool: reaches the codecs exactly the way the application does, through
// the IO component, for conformance checks and benchmarks.
//
//   imgtool read FORMAT IN [--set Field=Value]... [--out OUT.pnm]
//   imgtool write FORMAT IN.pnm OUT [--set Field=Value]...
//   imgtool pages OUT.pdf|OUT.tif PAGE.pnm... [--dpi N] [--ocr LANG] [--set Field=Value]...
//   imgtool acquire [--out OUT.pnm] [--timing] [--repeat N]
//   imgtool select
//   imgtool copy IN.pnm [--wait SECONDS]
//   imgtool paste --out OUT.pnm
//   imgtool cycles N FOLDER

#include "RecordJson.h"
#include "Pnm.h"
#include "formats/IOParamsFields.h"
#include "io/ImageIO.h"
#include "io/LzwCoders.h"
#include "ocr/TextRecognizer.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

#ifdef PAGORA_IMGTOOL_ACQUIRE
#include "image/ImageProc.h"
#include "platform/PictureControl.h"

#include <QApplication>
#include <QClipboard>
#include <QTimer>

#include <dirent.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// When the process started, for acquire --timing.
const auto gStart = std::chrono::steady_clock::now();

const char* const kFormats[] = {"bmp", "pcx", "gif", "tiff", "jpeg"};

int Usage() {
    std::cerr << "usage:\n"
                 "  imgtool read FORMAT IN [--set Field=Value]... [--out OUT.pnm]\n"
                 "  imgtool write FORMAT IN.pnm OUT [--set Field=Value]...\n"
                 "  imgtool pages OUT.pdf|OUT.tif PAGE.pnm... [--dpi N] [--ocr LANG] [--set Field=Value]...\n"
                 "  imgtool acquire [--out OUT.pnm] [--timing] [--repeat N]\n"
                 "  imgtool select\n"
                 "  imgtool copy IN.pnm [--wait SECONDS]\n"
                 "  imgtool paste --out OUT.pnm\n"
                 "  imgtool cycles N FOLDER\n"
                 "FORMAT: bmp, pcx, gif, tiff, jpeg; pdf for write\n";
    return 2;
}

bool KnownFormat(const std::string& f) {
    for (const char* k : kFormats)
        if (f == k) return true;
    return false;
}

// Gives the image count for the formats whose reader returns one, else -1.
int32_t Load(TImageIO& io, const std::string& format, TStream& in) {
    if (format == "bmp") io.LoadBmpStream(in);
    else if (format == "pcx") io.LoadPcxStream(in);
    else if (format == "gif") return io.LoadGifStream(in);
    else if (format == "tiff") return io.LoadTiffStream(in);
    else io.LoadJpegStream(in);
    return -1;
}

void Save(TImageIO& io, const std::string& format, const std::string& out) {
    if (format == "pdf") io.SavePdfFile(out);
    else if (format == "bmp") io.SaveBmpFile(out);
    else if (format == "pcx") io.SavePcxFile(out);
    else if (format == "gif") io.SaveGifFile(out);
    else if (format == "tiff") io.SaveTiffFile(out);
    else io.SaveJpegFile(out);
}

std::vector<std::string> BufferFacts(const TBitmap& buffer, int32_t imageCount) {
    std::vector<std::string> extra;
    if (imageCount >= 0) extra.push_back("\"ImageCount\":" + std::to_string(imageCount));
    extra.push_back("\"PixelFormat\":" + std::to_string(buffer.PixelFormat() == pf1bit ? 1 : 24));
    extra.push_back("\"Width\":" + std::to_string(buffer.Width()));
    extra.push_back("\"Height\":" + std::to_string(buffer.Height()));
    return extra;
}

#ifdef PAGORA_IMGTOOL_ACQUIRE
// The source shows its dialog in this process, so the commands that scan
// need a Qt application; without a display it lives offscreen. Made once and
// left to the process's end, never destroyed: Qt's offscreen platform reads
// fontconfig's whole configuration while it is torn down, only to free it
// again, which cost an unattended scan an eighth of its work.
void StartScanningApplication() {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int qtArgc = 1;
    static char qtName[] = "imgtool";
    static char* qtArgv[] = {qtName, nullptr};
    static QApplication* const app = new QApplication(qtArgc, qtArgv);
    (void)app;
}
#endif

// acquire: scans into a fresh buffer with AcquireImage and prints the record
// (exit 3 when no image was transferred); select: SelectSource's answer.
int ScanCommand(const std::vector<std::string>& args) {
    const std::string command = args[0];
    std::string outPnm;
    bool timing = false;
    // Scans one after another in this process, each a whole session from
    // loading the manager to closing it: for stress and long-use runs.
    int repeat = 1;
    for (size_t i = 1; i < args.size(); ++i) {
        if (command == "acquire" && args[i] == "--out" && i + 1 < args.size()) outPnm = args[++i];
        else if (command == "acquire" && args[i] == "--timing") timing = true;
        else if (command == "acquire" && args[i] == "--repeat" && i + 1 < args.size() && std::atoi(args[i + 1].c_str()) > 0)
            repeat = std::atoi(args[++i].c_str());
        else return Usage();
    }
#ifdef PAGORA_IMGTOOL_ACQUIRE
    StartScanningApplication();
    try {
        TBitmap buffer;
        TImageIO io;
        io.SetAttachedBitmap(&buffer);
        InstallLzwCoders(io.IOParams());
        if (command == "select") {
            std::cout << (io.SelectSource() ? "true" : "false") << "\n";
            return 0;
        }
        for (int i = 1; i < repeat; ++i)
            if (!io.AcquireImage()) {
                std::cerr << "no image was transferred in scan " << i << "\n";
                return 3;
            }
        const auto started = std::chrono::steady_clock::now();
        if (!io.AcquireImage()) {
            std::cerr << "no image was transferred\n";
            return 3;
        }
        const auto acquired = std::chrono::steady_clock::now();
        if (!outPnm.empty()) WritePnmFile(outPnm, buffer);
        if (timing) {
            using ms = std::chrono::duration<double, std::milli>;
            const auto written = std::chrono::steady_clock::now();
            std::fprintf(stderr, "start_ms=%.1f acquire_ms=%.1f write_ms=%.1f\n", ms(started - gStart).count(),
                         ms(acquired - started).count(), ms(written - acquired).count());
        }
        std::cout << RecordToJson(io.IOParams(), BufferFacts(buffer, -1)) << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
#else
    std::cerr << "imgtool was built without Qt: " << command << " is not available\n";
    return 2;
#endif
}

// copy: puts the image on the clipboard through CopyImageToClipboard and
// serves it until another program takes the clipboard over or the wait ends;
// paste: PasteImageFromClipboard onto a fresh image, written as PNM (exit 3
// when the clipboard holds no usable image). Both need a display.
int ClipboardCommand(const std::vector<std::string>& args) {
    const std::string command = args[0];
    std::string inPnm, outPnm;
    double waitSeconds = 30;
    for (size_t i = 1; i < args.size(); ++i) {
        if (command == "copy" && args[i] == "--wait" && i + 1 < args.size()) {
            char* end = nullptr;
            waitSeconds = std::strtod(args[++i].c_str(), &end);
            if (*end || waitSeconds < 0) return Usage();
        } else if (command == "paste" && args[i] == "--out" && i + 1 < args.size()) {
            outPnm = args[++i];
        } else if (command == "copy" && inPnm.empty() && args[i].rfind("--", 0) != 0) {
            inPnm = args[i];
        } else {
            return Usage();
        }
    }
    if ((command == "copy" && inPnm.empty()) || (command == "paste" && outPnm.empty())) return Usage();
#ifdef PAGORA_IMGTOOL_ACQUIRE
    static int qtArgc = 1;
    static char qtName[] = "imgtool";
    static char* qtArgv[] = {qtName, nullptr};
    QApplication app(qtArgc, qtArgv);
    try {
        TImage picture;
        TImageProc proc;
        proc.SetAttachedTImage(&picture);
        TBitmap& buffer = *picture.PictureBitmap();
        if (command == "paste") {
            proc.PasteImageFromClipboard();
            if (buffer.Empty()) {
                std::cerr << "the clipboard holds no usable image\n";
                return 3;
            }
            WritePnmFile(outPnm, buffer);
            return 0;
        }
        ReadPnmFile(inPnm, buffer);
        proc.CopyImageToClipboard();
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->ownsClipboard()) {
            std::cerr << "the clipboard could not be taken\n";
            return 1;
        }
        QObject::connect(clipboard, &QClipboard::changed, &app, [&](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) app.quit();
        });
        QTimer::singleShot(int(waitSeconds * 1000), &app, &QCoreApplication::quit);
        std::cout << "serving\n" << std::flush;
        app.exec();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
#else
    std::cerr << "imgtool was built without Qt: " << command << " is not available\n";
    return 2;
#endif
}

#ifdef PAGORA_IMGTOOL_ACQUIRE
// What the process holds now: resident memory (KiB), open descriptors, threads.
struct TUsage {
    long RssKb = 0;
    int Fds = 0;
    int Threads = 0;
};

TUsage CurrentUsage() {
    TUsage u;
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            std::sscanf(line, "VmRSS: %ld", &u.RssKb);
            std::sscanf(line, "Threads: %d", &u.Threads);
        }
        std::fclose(status);
    }
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(fds))
            if (e->d_name[0] != '.') ++u.Fds;
        closedir(fds);
        --u.Fds; // the listing's own
    }
    return u;
}
#endif

// cycles: N rounds of what a day of use does, in one process: a scan, its
// save (GIF, BMP, JPEG, PCX and TIFF in turn, into FOLDER), a copy to the
// clipboard and a paste from it. Prints "cycle=K rss_kb=R fds=F threads=T"
// after cycles 1 and 10, every hundredth and the last.
int CyclesCommand(const std::vector<std::string>& args) {
    if (args.size() != 3 || std::atoi(args[1].c_str()) <= 0) return Usage();
    const int cycles = std::atoi(args[1].c_str());
    const std::string folder = args[2];
#ifdef PAGORA_IMGTOOL_ACQUIRE
    StartScanningApplication();
    const char* const formats[] = {"gif", "bmp", "jpeg", "pcx", "tiff"};
    const char* const extensions[] = {"gif", "bmp", "jpg", "pcx", "tif"};
    try {
        TImage scanned, pasted;
        TImageIO io;
        io.SetAttachedTImage(&scanned);
        InstallLzwCoders(io.IOParams());
        TImageProc copier, paster;
        copier.SetAttachedTImage(&scanned);
        paster.SetAttachedTImage(&pasted);
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            if (!io.AcquireImage()) {
                std::cerr << "no image was transferred in cycle " << cycle << "\n";
                return 3;
            }
            const int f = (cycle - 1) % 5;
            Save(io, formats[f], folder + "/page." + extensions[f]);
            copier.CopyImageToClipboard();
            paster.PasteImageFromClipboard();
            const TBitmap& a = *scanned.PictureBitmap();
            const TBitmap& b = *pasted.PictureBitmap();
            if (a.Width() != b.Width() || a.Height() != b.Height()) {
                std::cerr << "the paste of cycle " << cycle << " is not the scan\n";
                return 1;
            }
            QCoreApplication::processEvents();
            if (cycle == 1 || cycle == 10 || cycle % 100 == 0 || cycle == cycles) {
                const TUsage u = CurrentUsage();
                std::cout << "cycle=" << cycle << " rss_kb=" << u.RssKb << " fds=" << u.Fds
                          << " threads=" << u.Threads << std::endl;
            }
        }
        // What was copied goes before the application's end, as at a normal exit.
        QGuiApplication::clipboard()->clear();
        QCoreApplication::processEvents();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
#else
    (void)cycles;
    (void)folder;
    std::cerr << "imgtool was built without Qt: cycles is not available\n";
    return 2;
#endif
}

// The pages of a document as PNM files, each read only when the writer asks
// for it, into the one bitmap: so a document is never in memory whole, as
// with the scanned pages of the application.
class TPnmPages : public TPageSource {
public:
    TPnmPages(std::vector<std::string> Files, int Dpi) : FFiles(std::move(Files)), FDpi(Dpi) {}
    int32_t PageCount() override { return int32_t(FFiles.size()); }
    const TBitmap& Page(int32_t Index, int& DpiX, int& DpiY) override {
        ReadPnmFile(FFiles.at(size_t(Index)), FPage);
        DpiX = DpiY = FDpi;
        return FPage;
    }

private:
    std::vector<std::string> FFiles;
    int FDpi;
    TBitmap FPage;
};

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// pages: a PDF or a multi-page TIFF (by OUT's extension) of the PNM pages in
// order, at --dpi (without it, at the record's resolution); prints the record
// and the page count. --ocr LANG makes a PDF searchable, its text recognised
// in LANG on this thread.
int PagesCommand(const std::vector<std::string>& args) {
    std::vector<std::string> sets, positional;
    std::string ocr;
    int dpi = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--set" && i + 1 < args.size()) sets.push_back(args[++i]);
        else if (args[i] == "--ocr" && i + 1 < args.size()) ocr = args[++i];
        else if (args[i] == "--dpi" && i + 1 < args.size() && std::atoi(args[i + 1].c_str()) > 0) dpi = std::atoi(args[++i].c_str());
        else if (args[i].rfind("--", 0) == 0) return Usage();
        else positional.push_back(args[i]);
    }
    if (positional.size() < 2) return Usage();
    const std::string out = positional[0];
    const bool pdf = EndsWith(out, ".pdf");
    if (!pdf && !EndsWith(out, ".tif") && !EndsWith(out, ".tiff")) return Usage();
    if (!ocr.empty() && !pdf) return Usage();
    try {
        TImageIO io;
        InstallLzwCoders(io.IOParams());
        for (const std::string& s : sets) SetIOParamsField(io.IOParams(), s);
        TPnmPages pages(std::vector<std::string>(positional.begin() + 1, positional.end()), dpi);
        std::unique_ptr<TTextRecognizer> recognizer;
        std::unique_ptr<TRecognizedText> text;
        if (!ocr.empty()) {
            recognizer = std::make_unique<TTextRecognizer>(ocr);
            text = std::make_unique<TRecognizedText>(*recognizer);
        }
        if (pdf) io.SavePdfFile(out, &pages, text.get());
        else io.SaveTiffFile(out, &pages);
        std::cout << RecordToJson(io.IOParams(), {"\"PageCount\":" + std::to_string(pages.PageCount())}) << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "cycles") return CyclesCommand(args);
    if (!args.empty() && args[0] == "pages") return PagesCommand(args);
    if (!args.empty() && (args[0] == "acquire" || args[0] == "select")) return ScanCommand(args);
    if (!args.empty() && (args[0] == "copy" || args[0] == "paste")) return ClipboardCommand(args);
    if (args.size() < 3) return Usage();
    const std::string command = args[0], format = args[1];
    if ((command != "read" && command != "write") || !(KnownFormat(format) || (command == "write" && format == "pdf")))
        return Usage();

    std::vector<std::string> sets;
    std::vector<std::string> positional;
    std::string outPnm;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--set" && i + 1 < args.size()) sets.push_back(args[++i]);
        else if (args[i] == "--out" && i + 1 < args.size() && command == "read") outPnm = args[++i];
        else if (args[i].rfind("--", 0) == 0) return Usage();
        else positional.push_back(args[i]);
    }
    if (positional.size() != (command == "read" ? 1u : 2u)) return Usage();

    try {
        TBitmap buffer;
        TImageIO io;
        io.SetAttachedBitmap(&buffer);
        InstallLzwCoders(io.IOParams());
        for (const std::string& s : sets) SetIOParamsField(io.IOParams(), s);

        if (command == "read") {
            io.StreamHeaders = false;
            TFileStream in(positional[0], fmOpenRead);
            const int32_t count = Load(io, format, in);
            if (!outPnm.empty()) WritePnmFile(outPnm, buffer);
            std::cout << RecordToJson(io.IOParams(), BufferFacts(buffer, count)) << "\n";
        } else {
            ReadPnmFile(positional[0], buffer);
            Save(io, format, positional[1]);
            std::cout << RecordToJson(io.IOParams(), BufferFacts(buffer, -1)) << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
