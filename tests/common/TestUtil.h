#pragma once
// Helpers shared by the tests: images made in code, temporary folders,
// running the developer tools and the oracle programs.

#include "platform/Bitmap.h"
#include "platform/Streams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// A 24-bit image whose pixel (x, y) is Color(x, y) as 00RRGGBB.
template <typename F> void Fill24(TBitmap& b, int w, int h, F color) {
    b.Allocate(pf24bit, w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uint32_t c = color(x, y);
            row[x * 3] = uint8_t(c);
            row[x * 3 + 1] = uint8_t(c >> 8);
            row[x * 3 + 2] = uint8_t(c >> 16);
        }
    }
}
// A 1-bit image whose pixel (x, y) is white when White(x, y); padding zero.
template <typename F> void Fill1(TBitmap& b, int w, int h, F white) {
    b.Allocate(pf1bit, w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int i = 0; i < b.Stride(); ++i) row[i] = 0;
        for (int x = 0; x < w; ++x)
            if (white(x, y)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}

// A smooth 24-bit picture with some grain.
void Picture(TBitmap& b, int w, int h);
// What the oracle comparisons write at Bits bits per sample: a one-bit
// pattern of dots for 1, the picture for any other depth.
void OracleImage(TBitmap& b, int Bits, int w, int h);

uint32_t Pixel24(const TBitmap& b, int x, int y);
bool Bit(const TBitmap& b, int x, int y);
// Same format, size and pixels (bits after the last pixel and padding ignored).
bool SamePixels(const TBitmap& a, const TBitmap& b, std::string* why = nullptr);

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

// Points XDG_CONFIG_HOME at a fresh folder for as long as it lives, so that
// what the program remembers goes there and not into the user's settings.
class ScopedConfigHome {
public:
    ScopedConfigHome();
    ~ScopedConfigHome();
    const TempDir& Dir() const { return FDir; }

private:
    TempDir FDir;
    bool FHad = false;
    std::string FOld;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> StreamBytes(TMemoryStream& s);

// Runs a shell command; gives its exit status and its standard output.
int Run(const std::string& command, std::string* output = nullptr);
// Whether the shell finds the program.
bool HaveProgram(const std::string& name);
std::string Quote(const std::string& s);
// Has ImageMagick's convert read FILE into OUT (through a PPM in DIR); gives
// "" or what went wrong.
std::string ImageMagickReads(const std::string& file, TBitmap& out, const TempDir& dir);
// Has ImageMagick's convert write INPUT with OPTIONS as FILE in FORMAT (a
// prefix such as "BMP3:", or "" for the file's extension), then read FILE
// back into OUT as ImageMagickReads does; gives "" or what went wrong.
std::string ImageMagickWrites(const std::string& input, const std::string& options, const std::string& format,
                              const std::string& file, TBitmap& out, const TempDir& dir);
// build/bin/NAME
std::string Tool(const std::string& name);

} // namespace testutil
