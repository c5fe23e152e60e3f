// BMP and PCX of the photo page from and to memory streams, each against a
// plain copy of the file's bytes; and the 8-bit BMP save as a whole process
// against ImageMagick's.

#include "Bench.h"

#include "Pnm.h"
#include "formats/BMPFilt.h"
#include "formats/PCXFilter.h"
#include "formats/IOParams.h"
#include "platform/Streams.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Encoded {
    std::vector<uint8_t> Bytes;
    std::vector<uint8_t> Scratch; // the reference copies the file into this
    TMemoryStream Out;            // emptied and reused, so writes measure encoding, not growth
};

Encoded gBmp, gPcx;
TBitmap gDest;

template <typename Write> void Encode(Encoded& e, Write write) {
    if (!e.Bytes.empty()) return;
    TMemoryStream stream;
    write(stream);
    e.Bytes.assign(stream.Memory(), stream.Memory() + stream.Size());
    e.Scratch.assign(e.Bytes.size(), 1);
}

void WriteBmp(TStream& stream) {
    TIOParamsVals params;
    TProgressRec progress;
    WriteBmpStream(stream, const_cast<TBitmap&>(PhotoPage()), params, progress);
}

void WritePcx(TStream& stream, TPcxCoder coder = PcxFastestCoder()) {
    TIOParamsVals params; // 24 bits with run-length encoding
    TProgressRec progress;
    WritePcxStream(stream, const_cast<TBitmap&>(PhotoPage()), params, progress, coder);
}

void ReadPcx(TPcxCoder coder = PcxFastestCoder()) {
    TReadOnlyMemoryStream in(gPcx.Bytes.data(), int64_t(gPcx.Bytes.size()));
    TIOParamsVals params;
    TProgressRec progress;
    ReadPcxStream(in, gDest, params, int32_t(gPcx.Bytes.size()), progress, coder);
    KeepAlive(gDest.RowBlock());
}

void CopyFile(Encoded& e) {
    std::memcpy(e.Scratch.data(), e.Bytes.data(), e.Bytes.size());
    KeepAlive(e.Scratch.data());
}

std::string BinDir() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string exe(path, size_t(n));
    return exe.substr(0, exe.rfind('/'));
}

std::string gFolder;

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

} // namespace

PAGORA_COMPARISON("bmp-write-24", [] { Encode(gBmp, WriteBmp); },
                  [] {
                      gBmp.Out.Clear();
                      WriteBmp(gBmp.Out);
                      KeepAlive(gBmp.Out.Memory());
                  },
                  [] { CopyFile(gBmp); });

PAGORA_COMPARISON("bmp-read-24", [] { Encode(gBmp, WriteBmp); },
                  [] {
                      TReadOnlyMemoryStream in(gBmp.Bytes.data(), int64_t(gBmp.Bytes.size()));
                      TIOParamsVals params;
                      TProgressRec progress;
                      ReadBmpStream(in, gDest, 0, progress, params);
                      KeepAlive(gDest.RowBlock());
                  },
                  [] { CopyFile(gBmp); });

PAGORA_COMPARISON("pcx-write-24", [] { Encode(gPcx, [](TStream& s) { WritePcx(s); }); },
                  [] {
                      gPcx.Out.Clear();
                      WritePcx(gPcx.Out);
                      KeepAlive(gPcx.Out.Memory());
                  },
                  [] { CopyFile(gPcx); });

PAGORA_COMPARISON("pcx-read-24", [] { Encode(gPcx, [](TStream& s) { WritePcx(s); }); },
                  [] { ReadPcx(); }, [] { CopyFile(gPcx); });

// Each width of run-length coder against the next narrower one (the
// narrowest against the plain coder), to show what each width earns. A
// width the processor lacks is named and its runs do nothing.
namespace {

bool Have(TPcxCoder coder) {
    if (PcxCoderAvailable(coder)) return true;
    static bool told[4];
    if (!told[int(coder)]) std::fprintf(stderr, "PCX coder %s: not on this processor\n", PcxCoderName(coder));
    told[int(coder)] = true;
    return false;
}

void WritePcxBy(TPcxCoder coder) {
    if (!Have(coder)) return;
    gPcx.Out.Clear();
    WritePcx(gPcx.Out, coder);
    KeepAlive(gPcx.Out.Memory());
}

void ReadPcxBy(TPcxCoder coder) {
    if (Have(coder)) ReadPcx(coder);
}

bool RegisterWidths() {
    const TPcxCoder widths[] = {TPcxCoder::Plain, TPcxCoder::Vector16, TPcxCoder::Vector32, TPcxCoder::Vector64};
    for (int k = 1; k < 4; ++k) {
        const TPcxCoder ours = widths[k], narrower = widths[k - 1];
        const std::string by = std::string("-by-") + PcxCoderName(ours) + "-vs-" + PcxCoderName(narrower);
        RegisterComparison({"pcx-write-24" + by, [] { Encode(gPcx, [](TStream& s) { WritePcx(s); }); },
                            [ours] { WritePcxBy(ours); }, [narrower] { WritePcxBy(narrower); }});
        RegisterComparison({"pcx-read-24" + by, [] { Encode(gPcx, [](TStream& s) { WritePcx(s); }); },
                            [ours] { ReadPcxBy(ours); }, [narrower] { ReadPcxBy(narrower); }});
    }
    return true;
}
const bool kWidthsRegistered = RegisterWidths();

} // namespace

// Both sides read the page as a PPM and write a 256-colour BMP.
PAGORA_COMPARISON(
    "imgtool-write-bmp-8",
    [] {
        if (!gFolder.empty()) return;
        char pattern[] = "/tmp/pagora-bench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        gFolder = pattern;
        WritePnmFile(gFolder + "/page.ppm", PhotoPage());
        std::atexit([] { Shell("rm -rf '" + gFolder + "'"); });
    },
    [] {
        Shell("'" + BinDir() + "/imgtool' write bmp '" + gFolder + "/page.ppm' '" + gFolder +
              "/ours.bmp' --set SamplesPerPixel=1 >/dev/null");
    },
    [] { Shell("/usr/bin/convert '" + gFolder + "/page.ppm' -colors 256 'BMP3:" + gFolder + "/theirs.bmp'"); }, 1);
