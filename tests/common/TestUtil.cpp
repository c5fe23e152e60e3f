/*
 * Implements the shared test helpers: pixel readers and a comparison for 24-bit and 1-bit bitmaps,
 * a temporary folder and a scoped XDG_CONFIG_HOME built on it, byte copies of files and streams,
 * shell commands run through popen, the generated test pictures, and ImageMagick's convert as an
 * oracle that hands images back through a PPM file. Run and Quote carry the folder removal, the
 * program check and the oracle calls.
 */
#include "TestUtil.h"

#include "Pnm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

// Bytes are stored blue, green, red, so the result is 00RRGGBB as Fill24 writes it; a pixel stored
// 10 20 30 reads as 0x302010.
uint32_t Pixel24(const TBitmap& b, int x, int y) {
    const uint8_t* p = b.ScanLine(y) + x * 3;
    return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16);
}

// Pixel 0 is bit 7 of byte 0; pixel 10 is mask 0x20 of byte 1.
bool Bit(const TBitmap& b, int x, int y) { return (b.ScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0; }

bool SamePixels(const TBitmap& a, const TBitmap& b, std::string* why) {
    auto fail = [why](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    if (a.PixelFormat() != b.PixelFormat()) return fail("pixel formats differ");
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return fail("sizes differ: " + std::to_string(a.Width()) + "x" + std::to_string(a.Height()) + " vs " +
                    std::to_string(b.Width()) + "x" + std::to_string(b.Height()));
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            // Only pixel positions are visited, so padding after the last pixel never counts; a
            // 1-bit image is compared bit by bit, any other format as 24-bit pixels.
            const bool same = a.PixelFormat() == pf1bit ? Bit(a, x, y) == Bit(b, x, y) : Pixel24(a, x, y) == Pixel24(b, x, y);
            if (!same) {
                char text[96];
                // For 1-bit images the message shows 0 or 1 in place of a colour.
                std::snprintf(text, sizeof text, "pixel (%d,%d) differs: %06X vs %06X", x, y,
                              a.PixelFormat() == pf1bit ? unsigned(Bit(a, x, y)) : Pixel24(a, x, y),
                              a.PixelFormat() == pf1bit ? unsigned(Bit(b, x, y)) : Pixel24(b, x, y));
                return fail(text);
            }
        }
    return true;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pagora-test-XXXXXX";
    // mkdtemp replaces the six Xs in place; when no folder can be made the whole test program
    // stops.
    if (!mkdtemp(pattern.data())) std::abort();
    FPath = pattern;
}

// The path is quoted, so a TMPDIR with spaces survives the shell.
TempDir::~TempDir() { Run("rm -rf " + Quote(FPath)); }

ScopedConfigHome::ScopedConfigHome() {
    // Remembers whether the variable was set, so the destructor restores it or removes it; a set
    // but empty value counts as set.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) FHad = true, FOld = old;
    setenv("XDG_CONFIG_HOME", FDir.Path().c_str(), 1);
}

ScopedConfigHome::~ScopedConfigHome() {
    if (FHad)
        setenv("XDG_CONFIG_HOME", FOld.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> StreamBytes(TMemoryStream& s) { return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()); }

int Run(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    const int status = pclose(pipe);
    if (output) *output = text;
    // A command ended by a signal gives -1, the same as when popen fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& name) { return Run("command -v " + name + " >/dev/null 2>&1") == 0; }

std::string Quote(const std::string& s) {
    std::string out = "'";
    // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void Picture(TBitmap& b, int w, int h) {
    Fill24(b, w, h, [w, h](int x, int y) {
        // max(1, w - 1) keeps a one-pixel-wide image from dividing by zero; at w = 256 red runs
        // from 0 to 255.
        const uint32_t r = uint32_t(255 * x / std::max(1, w - 1));
        const uint32_t g = uint32_t(255 * y / std::max(1, h - 1));
        const uint32_t bl = uint32_t((x * 7 + y * 13) % 256);
        return (r << 16) | (g << 8) | bl;
    });
}

void OracleImage(TBitmap& b, int Bits, int w, int h) {
    if (Bits == 1)
        Fill1(b, w, h, [](int x, int y) { return (x * x + y) % 3 == 0; });
    else
        Picture(b, w, h);
}

std::string Tool(const std::string& name) { return std::string(PAGORA_BIN_DIR) + "/" + name; }

std::string ImageMagickReads(const std::string& file, TBitmap& out, const TempDir& dir) {
    const std::string ppm = dir.File("oracle.ppm");
    if (Run("convert " + Quote(file) + " -depth 8 " + Quote("ppm:" + ppm) + " 2>&1") != 0) return "convert failed";
    ReadPnmFile(ppm, out);
    return "";
}

std::string ImageMagickWrites(const std::string& input, const std::string& options, const std::string& format,
                              const std::string& file, TBitmap& out, const TempDir& dir) {
    std::string said;
    // Options go to the shell unquoted, so one string can hold several of them.
    if (Run("convert " + Quote(input) + " " + options + " " + Quote(format + file) + " 2>&1", &said) != 0)
        return "convert could not write " + format + file + ": " + said;
    return ImageMagickReads(file, out, dir);
}

} // namespace testutil
