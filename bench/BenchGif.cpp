// GIF: our LZW coder against giflib on the same index block (the photo page
// mapped to its 256-colour palette), and the whole `imgtool write gif` of the
// page against ImageMagick's convert writing the same PPM as GIF. convert
// takes minutes on the page, so that pair is timed once after its warm-up.
//
// giflib is loaded at run time: it is only the yardstick, never part of the
// product, so the benchmark program does not link it.
#include "Bench.h"

#include "GiflibMemory.h"

#include "Pnm.h"
#include "formats/GifLZW.h"
#include "formats/NeurQuant.h"

#include <gif_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each pointer takes its exact type from the giflib header through decltype, so calls through it
// are checked against the declared signatures.
struct Giflib {
    decltype(&DGifOpen) DOpen = nullptr;
    decltype(&DGifGetRecordType) DGetRecordType = nullptr;
    decltype(&DGifGetImageDesc) DGetImageDesc = nullptr;
    decltype(&DGifGetLine) DGetLine = nullptr;
    decltype(&DGifCloseFile) DClose = nullptr;
    decltype(&EGifOpen) EOpen = nullptr;
    decltype(&EGifPutScreenDesc) EPutScreenDesc = nullptr;
    decltype(&EGifPutImageDesc) EPutImageDesc = nullptr;
    decltype(&EGifPutLine) EPutLine = nullptr;
    decltype(&EGifCloseFile) EClose = nullptr;
    decltype(&GifMakeMapObject) MakeMap = nullptr;
    decltype(&GifFreeMapObject) FreeMap = nullptr;
};

// Exits the process when a symbol is missing, so a Giflib returned by Gif() never holds a null
// pointer.
template <typename T> void Bind(void* lib, T& fn, const char* name) {
    fn = reinterpret_cast<T>(dlsym(lib, name));
    if (!fn) {
        std::fprintf(stderr, "giflib lacks %s\n", name);
        std::exit(1);
    }
}

const Giflib& Gif() {
    // Initialised once, on the first call, by the lambda; later calls return the same table.
    static const Giflib gif = [] {
        // RTLD_NOW resolves every symbol at load time. The handle is never closed, so the bound
        // pointers remain valid.
        void* lib = dlopen("libgif.so.7", RTLD_NOW);
        if (!lib) {
            std::fprintf(stderr, "cannot load giflib: %s\n", dlerror());
            std::exit(1);
        }
        Giflib g;
        Bind(lib, g.DOpen, "DGifOpen");
        Bind(lib, g.DGetRecordType, "DGifGetRecordType");
        Bind(lib, g.DGetImageDesc, "DGifGetImageDesc");
        Bind(lib, g.DGetLine, "DGifGetLine");
        Bind(lib, g.DClose, "DGifCloseFile");
        Bind(lib, g.EOpen, "EGifOpen");
        Bind(lib, g.EPutScreenDesc, "EGifPutScreenDesc");
        Bind(lib, g.EPutImageDesc, "EGifPutImageDesc");
        Bind(lib, g.EPutLine, "EGifPutLine");
        Bind(lib, g.EClose, "EGifCloseFile");
        Bind(lib, g.MakeMap, "GifMakeMapObject");
        Bind(lib, g.FreeMap, "GifFreeMapObject");
        return g;
    }();
    return gif;
}

std::vector<uint8_t> gIndexes;  // the page as palette indexes, top row first
std::vector<uint8_t> gLzw;      // our LZW data of it
std::vector<uint8_t> gGifFile;  // the same data in a one-image GIF, for giflib
std::vector<uint8_t> gDecoded;
std::vector<uint8_t> gReferenceOut;
TMemoryStream gEncoded;

// Runs its work only once, guarded by gIndexes. It maps the page to 256 palette indexes,
// LZW-encodes them with our coder, and wraps those same bytes in a one-image GIF, so both decoders
// read identical compressed data. It also sizes and reserves the output buffers before any timed
// run.
void PrepareIndexes() {
    if (!gIndexes.empty()) return;
    const TBitmap& page = PhotoPage();
    const int w = page.Width(), h = page.Height();
    TColorTriple palette[256];
    TQuantizer* q = CreateQuantizer(page, palette, 256, -1);
    gIndexes.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = page.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3)
            gIndexes[size_t(y) * w + x] = uint8_t(QuantizeColor(q, TColorTriple{p[0], p[1], p[2]}));
    }
    FreeQuantizer(q);

    TMemoryStream s;
    GifLzwEncode(s, h, w, false, gIndexes.data(), 8);
    gLzw.assign(s.Memory(), s.Memory() + s.Size());

    // Little-endian 16-bit value: a width of 4960 (0x1360) is written as 0x60 and then 0x13.
    auto put16 = [](std::vector<uint8_t>& v, int n) {
        v.push_back(uint8_t(n));
        v.push_back(uint8_t(n >> 8));
    };
    gGifFile = {'G', 'I', 'F', '8', '9', 'a'};
    put16(gGifFile, w);
    put16(gGifFile, h);
    gGifFile.insert(gGifFile.end(), {0xF7, 0, 0});
    gGifFile.resize(gGifFile.size() + 768);
    // The image block starts at position 0,0, has the page's full size, and is followed by our LZW
    // data unchanged and a closing byte.
    gGifFile.push_back(0x2C);
    put16(gGifFile, 0);
    put16(gGifFile, 0);
    put16(gGifFile, w);
    put16(gGifFile, h);
    gGifFile.push_back(0);
    gGifFile.insert(gGifFile.end(), gLzw.begin(), gLzw.end());
    gGifFile.push_back(0x3B);
    // Allocating and reserving here keeps buffer growth out of the timed runs.
    gDecoded.assign(gIndexes.size(), 0);
    gReferenceOut.reserve(gLzw.size() + 4096);
    gEncoded.Reserve(int64_t(gLzw.size()) + 4096);
}

using testutil::MemoryInput;
using testutil::ReadMemory;
using testutil::WriteMemory;

// Reads from gGifFile through a memory cursor that starts at offset 0. The first record must be
// the image descriptor, and the whole page is decoded with a single line call of the full index
// count. Any failure exits the process.
void GiflibDecode() {
    const Giflib& g = Gif();
    MemoryInput in{&gGifFile, 0};
    int error = 0;
    GifFileType* gif = g.DOpen(&in, ReadMemory, &error);
    GifRecordType type;
    if (!gif || g.DGetRecordType(gif, &type) != GIF_OK || type != IMAGE_DESC_RECORD_TYPE || g.DGetImageDesc(gif) != GIF_OK ||
        g.DGetLine(gif, gDecoded.data(), int(gDecoded.size())) != GIF_OK) {
        std::fprintf(stderr, "giflib could not decode the page\n");
        std::exit(1);
    }
    g.DClose(gif, &error);
    KeepAlive(gDecoded.data());
}

// clear() keeps the capacity reserved in PrepareIndexes. The page's indexes are written in one
// line call under an 8-bit screen description and a 256-entry map, and any failure exits.
void GiflibEncode() {
    const Giflib& g = Gif();
    const TBitmap& page = PhotoPage();
    gReferenceOut.clear();
    int error = 0;
    GifFileType* gif = g.EOpen(&gReferenceOut, WriteMemory, &error);
    ColorMapObject* map = g.MakeMap(256, nullptr);
    if (!gif || g.EPutScreenDesc(gif, page.Width(), page.Height(), 8, 0, map) != GIF_OK ||
        g.EPutImageDesc(gif, 0, 0, page.Width(), page.Height(), false, nullptr) != GIF_OK ||
        g.EPutLine(gif, gIndexes.data(), int(gIndexes.size())) != GIF_OK) {
        std::fprintf(stderr, "giflib could not encode the page\n");
        std::exit(1);
    }
    g.EClose(gif, &error);
    // The map is freed only after the file is closed.
    g.FreeMap(map);
    KeepAlive(gReferenceOut.data());
}

std::string gFolder, gPpm, gImgtool;

// Runs its work once, guarded by gPpm. The folder goes under TMPDIR, or under /tmp when that
// variable is unset or empty, and is removed at exit.
void PreparePpm() {
    if (!gPpm.empty()) return;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pagora-bench-gif-XXXXXX";
    if (!mkdtemp(pattern.data())) std::exit(1);
    gFolder = pattern;
    gPpm = gFolder + "/page.ppm";
    WritePnmFile(gPpm, PhotoPage());
    // imgtool sits beside this program.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::exit(1);
    // readlink does not terminate its result, which is why the call leaves one byte free for this.
    self[n] = 0;
    std::string dir(self);
    gImgtool = dir.substr(0, dir.rfind('/')) + "/imgtool";
    std::atexit([] { std::system(("rm -rf '" + gFolder + "'").c_str()); });
}

// Any non-zero status, including a failure to start the shell, ends the benchmark.
void RunOrDie(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

} // namespace

// Both sides decode into gDecoded: ours from the raw LZW bytes, giflib from the same bytes wrapped
// in a GIF.
PAGORA_COMPARISON("gif-lzw-decode", PrepareIndexes,
                  [] {
                      TReadOnlyMemoryStream s(gLzw.data(), int64_t(gLzw.size()));
                      GifLzwDecode(s, PhotoPage().Height(), PhotoPage().Width(), false, gDecoded.data());
                      KeepAlive(gDecoded.data());
                  },
                  GiflibDecode);

PAGORA_COMPARISON("gif-lzw-encode", PrepareIndexes,
                  [] {
                      // Emptied before each run so every encode starts writing at the beginning of
                      // the stream.
                      gEncoded.SetSize(0);
                      GifLzwEncode(gEncoded, PhotoPage().Height(), PhotoPage().Width(), false, gIndexes.data(), 8);
                      KeepAlive(gEncoded.Memory());
                  },
                  GiflibEncode);

// One timed run only, after the warm-up, because the reference takes minutes on this page.
PAGORA_COMPARISON("gif-write-imgtool", PreparePpm,
                  [] { RunOrDie("'" + gImgtool + "' write gif '" + gPpm + "' '" + gFolder + "/ours.gif' >/dev/null"); },
                  [] { RunOrDie("/usr/bin/convert '" + gPpm + "' '" + gFolder + "/reference.gif'"); }, 1);
