// TIFF on the 600-dpi pages: decoding LZW and fax strips against libtiff's
// TIFFReadEncodedStrip on the same files, reading and writing an
// uncompressed page against a plain copy of the file's bytes, and writing
// LZW and Group 4 files against libtiff writing the same page into a file
// of one strip with the same coding. libtiff is
// loaded at run time: it is a yardstick here, never part of the product.
#include "Bench.h"

#include "formats/TIFFilt.h"
#include "io/LzwCoders.h"
#include "platform/Streams.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

// Holds the libtiff entry points the comparisons call, each looked up by name in the library
// loaded at run time; tiffio.h is used here for the types and tag constants.
struct TLibtiff {
    void* Handle = nullptr;
    TIFF* (*Open)(const char*, const char*) = nullptr;
    void (*Close)(TIFF*) = nullptr;
    int (*SetField)(TIFF*, uint32_t, ...) = nullptr;
    int (*WriteScanline)(TIFF*, void*, uint32_t, uint16_t) = nullptr;
    tmsize_t (*ReadEncodedStrip)(TIFF*, uint32_t, void*, tmsize_t) = nullptr;
    uint32_t (*NumberOfStrips)(TIFF*) = nullptr;
    tmsize_t (*StripSize)(TIFF*) = nullptr;
    uint32_t (*DefaultStripSize)(TIFF*, uint32_t) = nullptr;

    // RTLD_NOW binds every symbol at load; a missing library or entry point ends the whole
    // benchmark with exit code 1 rather than leaving a null pointer to call later.
    TLibtiff() {
        Handle = dlopen("libtiff.so.6", RTLD_NOW);
        if (!Handle) {
            std::fprintf(stderr, "libtiff not found: the TIFF comparisons cannot run\n");
            std::exit(1);
        }
        Load(Open, "TIFFOpen");
        Load(Close, "TIFFClose");
        Load(SetField, "TIFFSetField");
        Load(WriteScanline, "TIFFWriteScanline");
        Load(ReadEncodedStrip, "TIFFReadEncodedStrip");
        Load(NumberOfStrips, "TIFFNumberOfStrips");
        Load(StripSize, "TIFFStripSize");
        Load(DefaultStripSize, "TIFFDefaultStripSize");
    }
    // F is the member's function-pointer type, so the dlsym result is cast to exactly what the
    // member stores.
    template <typename F> void Load(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(Handle, name));
        if (!f) {
            std::fprintf(stderr, "libtiff lacks %s\n", name);
            std::exit(1);
        }
    }
};

// The library is loaded on the first call, by the first comparison that needs it; tiff-read-24 and
// tiff-write-24 never call this.
TLibtiff& Libtiff() {
    static TLibtiff lib;
    return lib;
}

// The folder is made on the first call, which also registers its removal with atexit, so every
// file written below lands in one place and goes at exit.
std::string TempFolder() {
    static std::string folder;
    if (folder.empty()) {
        char pattern[] = "/tmp/pagora-bench-tiff-XXXXXX";
        folder = mkdtemp(pattern);
        std::atexit([] { std::system(("rm -rf '" + folder + "'").c_str()); });
    }
    return folder;
}

// Path is the file libtiff opens; Bytes are the same file in memory for our reader, and empty
// Bytes mean the file is not made yet.
struct TBenchFile {
    std::string Path;
    std::vector<uint8_t> Bytes;
};

void LoadBytes(TBenchFile& f) {
    TMemoryStream s;
    s.LoadFromFile(f.Path);
    f.Bytes.assign(s.Memory(), s.Memory() + s.Size());
}

// The tags of a page of contiguous rows, RGB or bilevel (white is zero).
void SetPageTags(TLibtiff& lib, TIFF* t, int w, int h, bool bilevel, uint16_t compression) {
    lib.SetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    lib.SetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    lib.SetField(t, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    lib.SetField(t, TIFFTAG_SAMPLESPERPIXEL, bilevel ? 1 : 3);
    // MINISWHITE makes a set bit black, which is why bilevel rows are inverted before they are
    // written.
    lib.SetField(t, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
    lib.SetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    lib.SetField(t, TIFFTAG_COMPRESSION, compression);
}

// A page written by libtiff with the given compression, strips of its default size.
void WriteWithLibtiff(TBenchFile& f, const TBitmap& page, uint16_t compression, uint32_t group3) {
    // Setup may run more than once; a file already loaded is kept, so each comparison writes its
    // file once.
    if (!f.Bytes.empty()) return;
    TLibtiff& lib = Libtiff();
    // The name carries the coding and its options: COMPRESSION_CCITTFAX3 (3) with
    // GROUP3OPT_2DENCODING (1) gives page-3-1.tif, so the three decode files never collide.
    f.Path = TempFolder() + "/page-" + std::to_string(compression) + "-" + std::to_string(group3) + ".tif";
    TIFF* t = lib.Open(f.Path.c_str(), "w");
    const bool bilevel = page.PixelFormat() == pf1bit;
    const int w = page.Width(), h = page.Height();
    SetPageTags(lib, t, w, h, bilevel, compression);
    if (compression == COMPRESSION_CCITTFAX3) lib.SetField(t, TIFFTAG_GROUP3OPTIONS, group3);
    // With 0 libtiff picks the rows per strip, so these files have many strips, unlike the single
    // strip WriteLibtiff makes.
    lib.SetField(t, TIFFTAG_ROWSPERSTRIP, lib.DefaultStripSize(t, 0));
    // Sized for an RGB row, which also covers a bilevel row of (w + 7) / 8 bytes.
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = page.ScanLine(y);
        if (bilevel) {
            // Inverting each byte turns our bitmap's bits into the file's white-is-zero form; a
            // width of 4961 gives 621 bytes, the last holding one pixel.
            for (int i = 0; i < (w + 7) / 8; ++i) row[size_t(i)] = uint8_t(~in[i]);
        } else {
            // Bytes 2, 1, 0 of each of our pixels become red, green, blue in the file, so our
            // pixels hold blue first.
            for (int x = 0; x < w; ++x) {
                row[size_t(x) * 3] = in[x * 3 + 2];
                row[size_t(x) * 3 + 1] = in[x * 3 + 1];
                row[size_t(x) * 3 + 2] = in[x * 3];
            }
        }
        lib.WriteScanline(t, row.data(), uint32_t(y), 0);
    }
    lib.Close(t);
    // Reading the finished file back lets our reader decode exactly the bytes libtiff decodes from
    // Path.
    LoadBytes(f);
}

// These persist across runs so their allocation is paid once: gDecoded is refilled by each read
// and gScratch only grows.
TBitmap gDecoded;
std::vector<uint8_t> gScratch;
TBenchFile gLzw, gG4, gG3, gPlain;
TMemoryStream gWritten;

void ReadOurs(const TBenchFile& f) {
    TReadOnlyMemoryStream s(f.Bytes.data(), int64_t(f.Bytes.size()));
    TIOParamsVals params;
    // The params get the LZW coders before ReadTiffStream; the fax and plain files go through the
    // same call.
    InstallLzwCoders(params);
    TProgressRec progress;
    ReadTiffStream(gDecoded, s, params, progress);
    KeepAlive(gDecoded.RowBlock());
}

void ReadLibtiff(const TBenchFile& f) {
    TLibtiff& lib = Libtiff();
    // Opening the file inside the run times libtiff's open and directory parsing along with the
    // decoding.
    TIFF* t = lib.Open(f.Path.c_str(), "r");
    // StripSize is the size of a full strip; every strip decodes into the same scratch, each
    // overwriting the last.
    const tmsize_t size = lib.StripSize(t);
    if (gScratch.size() < size_t(size)) gScratch.resize(size_t(size));
    const uint32_t strips = lib.NumberOfStrips(t);
    for (uint32_t i = 0; i < strips; ++i) lib.ReadEncodedStrip(t, i, gScratch.data(), size);
    KeepAlive(gScratch.data());
    lib.Close(t);
}

// The yardstick for uncompressed data: one memcpy of the whole file into the reused scratch.
void CopyFileBytes(const TBenchFile& f) {
    if (gScratch.size() < f.Bytes.size()) gScratch.resize(f.Bytes.size());
    std::memcpy(gScratch.data(), f.Bytes.data(), f.Bytes.size());
    KeepAlive(gScratch.data());
}

// Written once with default params; its bytes feed both the read and the write comparisons, and no
// file on disk is needed since neither side uses libtiff.
void PreparePlain() {
    if (!gPlain.Bytes.empty()) return;
    TMemoryStream s;
    TIOParamsVals params;
    TProgressRec progress;
    // WriteTiffStream takes a non-const bitmap, hence the cast.
    TBitmap& page = const_cast<TBitmap&>(PhotoPage());
    WriteTiffStream(s, page, params, progress);
    gPlain.Bytes.assign(s.Memory(), s.Memory() + s.Size());
}

// The page's rows as libtiff takes them, prepared before the runs: red,
// green, blue, or white is zero for the fax codings.
struct TLibtiffPage {
    // Page stays null until the rows are prepared, so PrepareLibtiffRows converts once.
    const TBitmap* Page = nullptr;
    std::vector<uint8_t> Rows;
    size_t RowBytes = 0;
};
TLibtiffPage gLzwPage, gG4Page;

void PrepareLibtiffRows(TLibtiffPage& p, const TBitmap& page) {
    if (p.Page) return;
    p.Page = &page;
    const bool bilevel = page.PixelFormat() == pf1bit;
    const int w = page.Width(), h = page.Height();
    // One row's bytes, e.g. a width of 4960 gives 620 bilevel bytes or 14880 RGB bytes; Rows holds
    // h of them back to back.
    p.RowBytes = bilevel ? size_t(w + 7) / 8 : size_t(w) * 3;
    p.Rows.resize(p.RowBytes * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = page.ScanLine(y);
        uint8_t* row = &p.Rows[p.RowBytes * size_t(y)];
        if (bilevel) {
            for (size_t i = 0; i < p.RowBytes; ++i) row[i] = uint8_t(~in[i]);
        } else {
            for (int x = 0; x < w; ++x) {
                row[size_t(x) * 3] = in[x * 3 + 2];
                row[size_t(x) * 3 + 1] = in[x * 3 + 1];
                row[size_t(x) * 3 + 2] = in[x * 3];
            }
        }
    }
}

// The same path is overwritten each run; ROWSPERSTRIP equal to h makes a file of one strip.
void WriteLibtiff(const TLibtiffPage& p, uint16_t compression) {
    TLibtiff& lib = Libtiff();
    const std::string path = TempFolder() + "/written-libtiff.tif";
    TIFF* t = lib.Open(path.c_str(), "w");
    const bool bilevel = p.Page->PixelFormat() == pf1bit;
    const int w = p.Page->Width(), h = p.Page->Height();
    SetPageTags(lib, t, w, h, bilevel, compression);
    lib.SetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
    for (int y = 0; y < h; ++y)
        lib.WriteScanline(t, const_cast<uint8_t*>(&p.Rows[p.RowBytes * size_t(y)]), uint32_t(y), 0);
    lib.Close(t);
}

// Ours writes a real file too, as libtiff does, so both sides pay for the file system; bits and
// samples follow the page, 1 and 1 for bilevel, 8 and 3 otherwise.
void WriteOurs(const TBitmap& page, uint8_t compression) {
    TFileStream s(TempFolder() + "/written-ours.tif", fmCreate);
    TIOParamsVals params;
    params.BitsPerSample = page.PixelFormat() == pf1bit ? 1 : 8;
    params.SamplesPerPixel = page.PixelFormat() == pf1bit ? 1 : 3;
    params.DpiX = params.DpiY = 600;
    params.TiffCompression = compression;
    TProgressRec progress;
    WriteTiffStream(s, const_cast<TBitmap&>(page), params, progress);
}

} // namespace

// The setup converts the rows beforehand, so the libtiff side times only encoding and writing.
PAGORA_COMPARISON("tiff-g4-encode", [] { PrepareLibtiffRows(gG4Page, BilevelPage()); },
                  [] { WriteOurs(BilevelPage(), tcG4Fax); }, [] { WriteLibtiff(gG4Page, COMPRESSION_CCITTFAX4); });

PAGORA_COMPARISON("tiff-lzw-encode", [] { PrepareLibtiffRows(gLzwPage, PhotoPage()); },
                  [] { WriteOurs(PhotoPage(), tcLZW); }, [] { WriteLibtiff(gLzwPage, COMPRESSION_LZW); });

// Both sides decode the file libtiff wrote in its default strips.
PAGORA_COMPARISON("tiff-lzw-decode", [] { WriteWithLibtiff(gLzw, PhotoPage(), COMPRESSION_LZW, 0); },
                  [] { ReadOurs(gLzw); }, [] { ReadLibtiff(gLzw); });

PAGORA_COMPARISON("tiff-g4-decode", [] { WriteWithLibtiff(gG4, BilevelPage(), COMPRESSION_CCITTFAX4, 0); },
                  [] { ReadOurs(gG4); }, [] { ReadLibtiff(gG4); });

PAGORA_COMPARISON("tiff-g3-decode",
                  [] { WriteWithLibtiff(gG3, BilevelPage(), COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING); },
                  [] { ReadOurs(gG3); }, [] { ReadLibtiff(gG3); });

// Ours decodes a whole uncompressed page; the reference only copies the same bytes, so the ratio
// is our cost over moving the data.
PAGORA_COMPARISON("tiff-read-24", [] { PreparePlain(); }, [] { ReadOurs(gPlain); }, [] { CopyFileBytes(gPlain); });

// The stream keeps its memory from run to run, as the copy's target does.
PAGORA_COMPARISON("tiff-write-24", [] { PreparePlain(); },
                  [] {
                      gWritten.Clear();
                      TIOParamsVals params;
                      TProgressRec progress;
                      WriteTiffStream(gWritten, const_cast<TBitmap&>(PhotoPage()), params, progress);
                      KeepAlive(gWritten.Memory());
                  },
                  [] { CopyFileBytes(gPlain); });
