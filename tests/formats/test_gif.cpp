// The GIF reader and writer, through the codec functions and through the IO
// component. Files we write are judged by giflib and ImageMagick; files made
// by giflib and ImageMagick (interlaced, several images, local tables,
// control extensions) are read and compared with the pixels those tools give.

#include "formats/GIFFilter.h"
#include "formats/GifLZW.h"
#include "formats/NeurQuant.h"
#include "image/BufferOps.h"
#include "io/ImageIO.h"
#include "io/LzwCoders.h"
#include "platform/Exceptions.h"
#include "platform/Screen.h"

#include "GiflibMemory.h"
#include "TestUtil.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using testutil::Fill1;
using testutil::Fill24;
using testutil::Pixel24;

// ---- giflib as the judge -------------------------------------------------

using testutil::MemoryInput;
using testutil::ReadMemory;
using testutil::WriteMemory;

// One image of a GIF as the tests describe it, used both as input to GiflibWrite and as output of
// GiflibRead. The indexes hold w*h bytes row by row in display order, even when interlaced. A
// transparentIndex of -1 means none, which is giflib's NO_TRANSPARENT_COLOR.
struct Frame {
    int left = 0, top = 0, w = 0, h = 0;
    bool interlaced = false;
    Bytes indexes;                 // display order
    std::vector<uint32_t> colours; // the local table (00RRGGBB), empty for none
    bool control = false;          // a Graphic Control Extension precedes it
    int delay = 0;
    int transparentIndex = -1;
};

// The whole file GiflibWrite is asked to produce: logical screen size, background index into the
// global table, and the frames in file order.
struct GifFile {
    int width = 0, height = 0, background = 0;
    std::vector<uint32_t> colours; // global table, empty for none
    std::vector<Frame> frames;
};

// Packs 00RRGGBB values into a giflib colour map. An empty list yields nullptr, which the writer
// takes as "no table". For 0x102030 the shifts and uint8_t truncation give red 0x10, green 0x20,
// blue 0x30. The tables built in this file always have a power-of-two number of entries.
ColorMapObject* MakeMap(const std::vector<uint32_t>& colours) {
    if (colours.empty()) return nullptr;
    std::vector<GifColorType> entries;
    for (const uint32_t c : colours) entries.push_back(GifColorType{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    return GifMakeMapObject(int(colours.size()), entries.data());
}

// Rows in the order an interlaced GIF stores them.
std::vector<int> StoredRows(int h, bool interlaced) {
    // Without interlacing the stored order is simply 0..h-1.
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < h; ++y) rows.push_back(y);
        return rows;
    }
    // Four passes: every 8th row from 0, every 8th from 4, every 4th from 2, then every odd row.
    // For h=11 that gives 0,8 | 4 | 2,6,10 | 1,3,5,7,9, so each row appears exactly once.
    for (int y = 0; y < h; y += 8) rows.push_back(y);
    for (int y = 4; y < h; y += 8) rows.push_back(y);
    for (int y = 2; y < h; y += 4) rows.push_back(y);
    for (int y = 1; y < h; y += 2) rows.push_back(y);
    return rows;
}

// A file written by giflib, block by block.
Bytes GiflibWrite(const GifFile& f) {
    // The bytes collect in `out` through the WriteMemory callback, so the result exists only after
    // EGifCloseFile has flushed the trailer.
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteMemory, &error);
    // Forces the GIF89a signature, which is needed because frames may carry Graphic Control
    // Extensions.
    EGifSetGifVersion(gif, true);
    ColorMapObject* globalMap = MakeMap(f.colours);
    // The colour resolution passed is always 8, whatever the table size.
    EXPECT_EQ(EGifPutScreenDesc(gif, f.width, f.height, 8, f.background, globalMap), GIF_OK);
    for (const Frame& fr : f.frames) {
        if (fr.control) {
            // Disposal is restore-to-background and user input is off; only the delay and
            // transparent index vary per frame.
            const GraphicsControlBlock gcb{DISPOSE_BACKGROUND, false, fr.delay, fr.transparentIndex};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
        }
        ColorMapObject* localMap = MakeMap(fr.colours);
        // giflib forgets, without freeing, the previous image's table when
        // the next image has none.
        if (!localMap && gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        // The descriptor must come after any extension, since a control extension applies to the
        // next image only.
        EXPECT_EQ(EGifPutImageDesc(gif, fr.left, fr.top, fr.w, fr.h, fr.interlaced, localMap), GIF_OK);
        // Lines are sent in stored order; each is taken from the display-ordered buffer at row y
        // times w, so giflib receives the interlaced sequence it expects.
        for (const int y : StoredRows(fr.h, fr.interlaced))
            EXPECT_EQ(EGifPutLine(gif, const_cast<GifPixelType*>(fr.indexes.data() + size_t(y) * fr.w), fr.w), GIF_OK);
        // The local map is freed after each frame and the global one only after close, once giflib
        // no longer needs it.
        GifFreeMapObject(localMap);
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(globalMap);
    return out;
}

// What giflib reads back from a file. It is valid only when ok is true, and controls runs parallel
// to frames with one block per image.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0, background = 0, globalBits = 0;
    bool hasGlobal = false;
    std::vector<Frame> frames; // colours: the table that applies to the frame
    std::vector<GraphicsControlBlock> controls;
};

// Decodes the whole file with DGifSlurp. If opening fails the default Decoded, with ok false, is
// returned; if slurping fails ok stays false but the handle is still closed.
Decoded GiflibRead(const Bytes& bytes) {
    Decoded d;
    MemoryInput in{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, ReadMemory, &error);
    if (!gif) return d;
    if (DGifSlurp(gif) == GIF_OK) {
        d.ok = true;
        d.width = gif->SWidth;
        d.height = gif->SHeight;
        d.background = gif->SBackGroundColor;
        d.hasGlobal = gif->SColorMap != nullptr;
        if (gif->SColorMap) d.globalBits = gif->SColorMap->BitsPerPixel;
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& s = gif->SavedImages[i];
            Frame fr;
            fr.left = s.ImageDesc.Left;
            fr.top = s.ImageDesc.Top;
            fr.w = s.ImageDesc.Width;
            fr.h = s.ImageDesc.Height;
            fr.interlaced = s.ImageDesc.Interlace;
            fr.indexes.assign(s.RasterBits, s.RasterBits + size_t(fr.w) * fr.h);
            // A local table overrides the global one, so colours is always the table a viewer
            // would apply to this frame.
            const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : gif->SColorMap;
            if (map)
                for (int k = 0; k < map->ColorCount; ++k)
                    fr.colours.push_back((uint32_t(map->Colors[k].Red) << 16) | (map->Colors[k].Green << 8) | map->Colors[k].Blue);
            d.frames.push_back(fr);
            // The block is zero-initialised first, and the result of the lookup is not checked, so
            // a frame without an extension gets whatever giflib leaves in it.
            GraphicsControlBlock gcb{};
            DGifSavedExtensionToGCB(gif, i, &gcb);
            d.controls.push_back(gcb);
        }
    }
    DGifCloseFile(gif, &error);
    return d;
}

// ---- ImageMagick as the judge ---------------------------------------------

// The pixels ImageMagick gives for an image of a file, as 00RRGGBB.
std::vector<uint32_t> MagickPixels(const std::string& file, int index, int& w, int& h) {
    std::string out;
    const std::string cmd = "convert " + testutil::Quote(file + "[" + std::to_string(index) + "]") + " +repage -depth 8 ppm:-";
    if (testutil::Run(cmd, &out) != 0) return {};
    size_t pos = 0;
    // Reads one whitespace-separated header token and leaves pos just past it.
    auto token = [&]() {
        while (pos < out.size() && isspace(uint8_t(out[pos]))) ++pos;
        const size_t start = pos;
        while (pos < out.size() && !isspace(uint8_t(out[pos]))) ++pos;
        return out.substr(start, pos - start);
    };
    if (token() != "P6") return {};
    w = std::stoi(token());
    h = std::stoi(token());
    // Skips the maxval field; -depth 8 makes every sample one byte.
    token();
    // Exactly one whitespace byte separates the header from the raster, so only one is skipped;
    // skipping more could eat a pixel byte that happens to be whitespace.
    ++pos;
    std::vector<uint32_t> px;
    // Stops at w*h pixels or at the end of the output, whichever comes first, so short output
    // yields a short vector that then fails the comparisons.
    for (; pos + 3 <= out.size() && px.size() < size_t(w) * size_t(h); pos += 3) {
        const auto* p = reinterpret_cast<const uint8_t*>(out.data() + pos);
        px.push_back((uint32_t(p[0]) << 16) | (p[1] << 8) | p[2]);
    }
    return px;
}

// ---- our side ---------------------------------------------------------------

struct Codec {
    // The codec options shared by writes and reads; the reader also stores what it finds in the
    // file here.
    TIOParamsVals params;
    TProgressRec progress;
    std::vector<int> reports;
    Codec() {
        // Fills in the LZW encoder and decoder hooks; the failure tests below clear GifLzwEncoder
        // or GifLzwDecoder to show what happens without them.
        InstallLzwCoders(params);
        // Every progress percentage is recorded so tests can check the exact sequence, such as 0,
        // 30, 70, 100.
        progress.fOnProgress = [this](TObject*, int32_t per) { reports.push_back(per); };
    }
    Bytes Write(const TBitmap& image) {
        TMemoryStream s;
        WriteGifStream(s, image, params, progress);
        return testutil::StreamBytes(s);
    }
    int32_t Read(const Bytes& bytes, TBitmap& image) {
        TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
        // Starts at -1 so a read that never sets the image count is visible; on success it holds
        // the number of images in the file.
        int32_t count = -1;
        ReadGifStream(s, image, count, params, progress);
        return count;
    }
};

// Returns the message of an EInvalidGraphic thrown by f, or "no failure" when f returns. Any other
// exception escapes to the test.
std::string GifError(const std::function<void()>& f) {
    try {
        f();
    } catch (const EInvalidGraphic& e) {
        return e.what();
    }
    return "no failure";
}

// What every pixel of a 24-bit image becomes: its palette entry, as the
// quantizer chooses it for this image and colour count.
std::vector<uint32_t> QuantizedPixels(const TBitmap& image, int colours) {
    std::vector<TColorTriple> palette(static_cast<size_t>(colours));
    std::unique_ptr<TQuantizer, void (*)(TQuantizer*)> q(CreateQuantizer(image, palette.data(), colours, -1), FreeQuantizer);
    std::vector<uint32_t> px;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const uint8_t* p = image.ScanLine(y) + x * 3;
            const TColorTriple c = palette[size_t(QuantizeColor(q.get(), TColorTriple{p[0], p[1], p[2]}))];
            px.push_back((uint32_t(c.rgbtRed) << 16) | (c.rgbtGreen << 8) | c.rgbtBlue);
        }
    return px;
}

// The palette colour (00RRGGBB) the quantizer gives one colour for an image of 256 colours.
uint32_t QuantizedColour(const TBitmap& image, const TColorTriple& colour) {
    std::vector<TColorTriple> palette(256);
    std::unique_ptr<TQuantizer, void (*)(TQuantizer*)> q(CreateQuantizer(image, palette.data(), 256, -1), FreeQuantizer);
    const TColorTriple c = palette[size_t(QuantizeColor(q.get(), colour))];
    return (uint32_t(c.rgbtRed) << 16) | (c.rgbtGreen << 8) | c.rgbtBlue;
}

std::vector<uint32_t> FramePixels(const Frame& f) {
    std::vector<uint32_t> px;
    // An index past the end of the table counts as black (0), which is what the reader is expected
    // to do as well.
    for (const uint8_t i : f.indexes) px.push_back(i < f.colours.size() ? f.colours[i] : 0);
    return px;
}

// Our buffer as 00RRGGBB (1-bit: 0 black, 1 white).
std::vector<uint32_t> BufferPixels(const TBitmap& b) {
    std::vector<uint32_t> px;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            // One-bit buffers report only whether a bit is set, so colours such as a table's two
            // entries are not visible here.
            if (b.PixelFormat() == pf1bit) {
                px.push_back(testutil::Bit(b, x, y) ? 0xFFFFFF : 0);
            } else {
                const uint32_t v = Pixel24(b, x, y); // 00RRGGBB from blue, green, red bytes
                px.push_back(v);
            }
        }
    return px;
}

// A smooth, many-coloured test pattern. At x=10, y=3: red (50+6)%256=56, green 21, blue 30/3=10,
// giving 0x38150A.
uint32_t PhotoLike(int x, int y) {
    const uint32_t r = uint32_t((x * 5 + y * 2) % 256), g = uint32_t((y * 7) % 256), b = uint32_t((x * y / 3) % 256);
    return (r << 16) | (g << 8) | b;
}

Bytes Indexes(int w, int h, int modulo, int seed) {
    Bytes v(size_t(w) * h);
    // Each value is (i*7 + row*3 + seed) mod modulo, so rows differ. For w=40 and i=41 (row 1,
    // seed 0): 287+3=290, and 290 mod 16 = 2.
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t((i * 7 + i / size_t(w) * 3 + size_t(seed)) % size_t(modulo));
    return v;
}

std::vector<uint32_t> Colours(int n, uint32_t seed) {
    std::vector<uint32_t> c;
    // The mask keeps each colour within 24 bits.
    for (int i = 0; i < n; ++i) c.push_back((uint32_t(i) * 0x3B2A19u + seed * 0x10101u) & 0xFFFFFF);
    return c;
}

// ---- writer -----------------------------------------------------------------

TEST(GifWriter, TrueColourImageGetsTheQuantizersPaletteAndEveryOracleAgrees) {
    TBitmap image;
    Fill24(image, 61, 37, PhotoLike);
    Codec codec;
    const Bytes file = codec.Write(image);
    // The minimum is a 13-byte header and screen descriptor, a 768-byte 256-entry table, an 8-byte
    // control extension and a 10-byte image descriptor, plus some image data.
    ASSERT_GT(file.size(), 13u + 768u + 8u + 10u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
    EXPECT_EQ(file[6] | (file[7] << 8), 61);
    EXPECT_EQ(file[8] | (file[9] << 8), 37);
    // 0xF7 in the screen's packed byte means a global table, 8-bit colour resolution and
    // 2^(7+1)=256 entries; the following byte, the aspect ratio, is 0.
    EXPECT_EQ(file[10], 0xF7);
    EXPECT_EQ(file[12], 0);
    const size_t gce = 13 + 768;
    // Extension introducer, control label and block size 4; packed 0x08 is disposal method 2
    // (restore to background) with no transparency flag.
    EXPECT_EQ(Bytes(file.begin() + gce, file.begin() + gce + 4), (Bytes{0x21, 0xF9, 0x04, 0x08}));
    // The 8-byte extension is followed directly by the image separator. The descriptor's packed
    // byte sits 9 bytes past the separator, at gce+17, and the LZW minimum code size follows it.
    EXPECT_EQ(file[gce + 8], 0x2C);
    EXPECT_EQ(file[gce + 17], 0x00) << "no local table, not interlaced";
    EXPECT_EQ(file[gce + 18], 8) << "minimum code size";
    EXPECT_EQ(file.back(), 0x3B);
    // The writer reports progress exactly at these four points.
    EXPECT_EQ(codec.reports, (std::vector<int>{0, 30, 70, 100}));

    // Three judges must agree on the same quantized pixels: giflib, ImageMagick and the library's
    // own reader.
    const std::vector<uint32_t> expected = QuantizedPixels(image, 256);
    const Decoded d = GiflibRead(file);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(FramePixels(d.frames[0]), expected);
    EXPECT_EQ(d.controls[0].TransparentColor, NO_TRANSPARENT_COLOR);

    testutil::TempDir dir;
    testutil::WriteFileBytes(dir.File("q.gif"), file);
    int w = 0, h = 0;
    EXPECT_EQ(MagickPixels(dir.File("q.gif"), 0, w, h), expected);
    EXPECT_EQ(w, 61);
    EXPECT_EQ(h, 37);

    TBitmap back;
    Codec reader;
    EXPECT_EQ(reader.Read(file, back), 1);
    EXPECT_EQ(BufferPixels(back), expected);
}

// One writer case: the requested BitsPerSample, the kind of image, and the expected packed screen
// byte and minimum code size. Smaller code sizes than 2 are not used, as the GIF format requires.
struct DepthCase {
    const char* name;
    int bitsPerSample;
    int coloursInImage; // 2, 3 or 0 for photo-like; -1 for a 1-bit buffer
    int packed;
    int minCodeSize;
};

class GifWriterDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(GifWriterDepth, ChoosesTableSizeAndColours) {
    const DepthCase& c = GetParam();
    TBitmap image;
    const int w = 45, h = 23;
    if (c.coloursInImage == -1)
        Fill1(image, w, h, [](int x, int y) { return (x * y + x) % 3 == 0; });
    else if (c.coloursInImage == 2)
        Fill24(image, w, h, [](int x, int y) { return (x + y) % 3 ? 0xF0E0D0u : 0x203040u; });
    else if (c.coloursInImage == 3)
        Fill24(image, w, h, [](int x, int y) { return (x + y) % 3 == 0 ? 0xFF0000u : (x + y) % 3 == 1 ? 0x00FF00u : 0x0000FFu; });
    else
        Fill24(image, w, h, PhotoLike);
    Codec codec;
    codec.params.BitsPerSample = c.bitsPerSample;
    const Bytes file = codec.Write(image);
    ASSERT_GT(file.size(), 13u);
    EXPECT_EQ(file[10], c.packed);
    // The low three bits of the packed byte give a table of 2^(n+1) entries. For 0xB3, bits=4, the
    // table takes 3<<4=48 bytes and the code size byte sits at 13+48+8+10=79.
    const int bits = (c.packed & 7) + 1;
    const size_t data = 13 + (3u << bits) + 8 + 10;
    EXPECT_EQ(file[data], c.minCodeSize);

    const Decoded d = GiflibRead(file);
    ASSERT_TRUE(d.ok);
    std::vector<uint32_t> expected;
    // A 2-entry table is written as black and white, with the lighter input colour, 0xF0E0D0,
    // becoming white.
    if (bits == 1) {
        // Black and white whatever the two colours were, the darker one black.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool light = c.coloursInImage == -1 ? testutil::Bit(image, x, y) : Pixel24(image, x, y) == 0xF0E0D0u;
                expected.push_back(light ? 0xFFFFFF : 0);
            }
        EXPECT_EQ(d.frames[0].colours, (std::vector<uint32_t>{0, 0xFFFFFF}));
    } else if (image.PixelFormat() == pf1bit) {
        TBitmap expanded;
        ExpandTo24Bit(image, expanded);
        expected = QuantizedPixels(expanded, 1 << bits);
    } else {
        expected = QuantizedPixels(image, 1 << bits);
    }
    EXPECT_EQ(FramePixels(d.frames[0]), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GifWriterDepth,
    testing::Values(DepthCase{"TwoColours1Bit", 1, 2, 0x80, 2}, DepthCase{"ThreeColours1BitBecome8", 1, 3, 0xF7, 8},
                    DepthCase{"OneBitBuffer1Bit", 1, -1, 0x80, 2}, DepthCase{"OneBitBuffer8BitsIsQuantized", 8, -1, 0xF7, 8},
                    DepthCase{"Photo4Bits", 4, 0, 0xB3, 4}, DepthCase{"Photo2Bits", 2, 0, 0x91, 2},
                    DepthCase{"Photo7Bits", 7, 0, 0xE6, 7}, DepthCase{"BitsAbove8Limited", 12, 0, 0xF7, 8},
                    DepthCase{"BitsBelow1Limited", 0, 2, 0x80, 2}, DepthCase{"NegativeBitsLimited", -5, 3, 0xF7, 8}),
    [](const testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

TEST(GifWriter, RecordFieldsGoToTheHeaderExtensionAndDescriptor) {
    TBitmap image;
    Fill24(image, 30, 21, [](int x, int) { return x < 10 ? 0x000000u : x < 20 ? 0xFFFFFFu : 0x0000FFu; });
    Codec codec;
    codec.params.GifVersion = "GIF87a";
    codec.params.GifTransparent = true;
    codec.params.GifTranspColor = TColorTriple{255, 0, 0}; // blue
    codec.params.GifBackground = TColorTriple{255, 255, 255};
    // Only the low 16 bits fit, so 0x12345 must appear in the file as 0x2345.
    codec.params.GifDelayTime = 0x12345; // only the low 16 bits fit
    codec.params.GifXPos = 7;
    codec.params.GifYPos = 300;
    codec.params.GifInterlaced = true;
    const Bytes file = codec.Write(image);
    // The signature follows GifVersion, yet the control extension is still written at the same
    // offset.
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF87a");
    const size_t gce = 13 + 768;
    // 0x09 is disposal 2 plus the transparency flag.
    EXPECT_EQ(file[gce + 3], 0x09);
    EXPECT_EQ(file[gce + 4] | (file[gce + 5] << 8), 0x2345);
    EXPECT_EQ(file[gce + 9] | (file[gce + 10] << 8), 7);
    EXPECT_EQ(file[gce + 11] | (file[gce + 12] << 8), 300);
    // 0x40 is the interlace flag, with no local table.
    EXPECT_EQ(file[gce + 17], 0x40);

    const Decoded d = GiflibRead(file);
    ASSERT_TRUE(d.ok);
    const Frame& f = d.frames[0];
    EXPECT_TRUE(f.interlaced);
    ASSERT_GE(d.controls[0].TransparentColor, 0);
    // The transparent index and the background index must name the palette entries the quantizer
    // gives those colours.
    EXPECT_EQ(f.colours[size_t(d.controls[0].TransparentColor)], QuantizedColour(image, TColorTriple{255, 0, 0}));
    EXPECT_EQ(f.colours[size_t(d.background)], QuantizedColour(image, TColorTriple{255, 255, 255}));
    EXPECT_EQ(FramePixels(f), QuantizedPixels(image, 256)) << "interlaced rows back in place";

    testutil::TempDir dir;
    testutil::WriteFileBytes(dir.File("i.gif"), file);
    int w = 0, h = 0;
    // ImageMagick only has to decode the interlaced file to full size; its pixels are not compared
    // here.
    EXPECT_EQ(MagickPixels(dir.File("i.gif"), 0, w, h).size(), 30u * 21u);
}

TEST(GifWriter, TwoLevelBackgroundAndTransparencyMapToTheNearerOfBlackAndWhite) {
    TBitmap image;
    Fill1(image, 9, 9, [](int x, int y) { return x > y; });
    Codec codec;
    // At one bit the table is just black and white, so the background and transparent colours must
    // each become the nearer of the two.
    codec.params.BitsPerSample = 1;
    codec.params.GifBackground = TColorTriple{200, 220, 240};
    codec.params.GifTranspColor = TColorTriple{10, 90, 20};
    codec.params.GifTransparent = true;
    const Bytes file = codec.Write(image);
    // The background index: the light colour maps to white, index 1.
    EXPECT_EQ(file[11], 1);
    // 13 header bytes plus the 6-byte two-entry table bring us to the extension, whose transparent
    // index is its seventh byte. The dark transparent colour maps to black, index 0.
    EXPECT_EQ(file[13 + 6 + 6], 0); // transparent index in the extension
}

TEST(GifWriter, WithoutEncoderFailsAfterTheHeaders) {
    TBitmap image;
    Fill24(image, 5, 5, PhotoLike);
    Codec codec;
    codec.params.GifLzwEncoder = nullptr;
    TMemoryStream s;
    EXPECT_EQ(GifError([&] { WriteGifStream(s, image, codec.params, codec.progress); }), "LZW compressor not found");
    // Everything up to and including the image descriptor is already written when the missing
    // encoder is found; not even the code size byte follows.
    EXPECT_EQ(s.Size(), 13 + 768 + 8 + 10);
}

TEST(GifWriter, FileSaveKeepsTheOldFileWhenWritingFails) {
    testutil::TempDir dir;
    const std::string name = dir.File("keep.gif");
    testutil::WriteFileBytes(name, {'o', 'l', 'd'});
    TBitmap image;
    Fill24(image, 5, 5, PhotoLike);
    Codec codec;
    codec.params.GifLzwEncoder = nullptr;
    EXPECT_EQ(GifError([&] { WriteGifFile(name, image, codec.params, codec.progress); }), "LZW compressor not found");
    // The failed save leaves the existing file's contents untouched.
    EXPECT_EQ(testutil::ReadFileBytes(name), (Bytes{'o', 'l', 'd'}));
    codec.params.GifLzwEncoder = GifLzwEncode;
    // The same call succeeds once an encoder is set, and giflib can read the result.
    WriteGifFile(name, image, codec.params, codec.progress);
    EXPECT_TRUE(GiflibRead(testutil::ReadFileBytes(name)).ok);
}

// ---- reader -----------------------------------------------------------------

// Three images: the first with the global table, the second with its own
// table, interlaced and a control extension, the third a different size.
GifFile ThreeImages() {
    // Frames a and c have no local table and use this 16-entry global one; background index 3
    // points into it.
    GifFile f;
    f.width = 40;
    f.height = 30;
    f.background = 3;
    f.colours = Colours(16, 1);
    Frame a;
    a.w = 40;
    a.h = 30;
    a.indexes = Indexes(40, 30, 16, 0);
    Frame b;
    b.left = 5;
    b.top = 6;
    b.w = 17;
    b.h = 11;
    b.interlaced = true;
    // 64 entries, so this frame is read with 6 bits per sample while the others use 4.
    b.colours = Colours(64, 2);
    b.indexes = Indexes(17, 11, 64, 1);
    b.control = true;
    b.delay = 250;
    // Index 9 is the transparent one, and the delay of 250 applies to this frame only.
    b.transparentIndex = 9;
    Frame c;
    c.w = 23;
    c.h = 3;
    c.indexes = Indexes(23, 3, 16, 2);
    f.frames = {a, b, c};
    return f;
}

TEST(GifReader, ChoosesTheImageByIndexWithItsOwnTableAndExtension) {
    const GifFile source = ThreeImages();
    const Bytes file = GiflibWrite(source);
    const Decoded oracle = GiflibRead(file);
    ASSERT_TRUE(oracle.ok);
    ASSERT_EQ(oracle.frames.size(), 3u);

    // Every index must report all three images, and each read uses a fresh Codec so no field
    // carries over from the previous index.
    for (int index = 0; index < 3; ++index) {
        Codec codec;
        codec.params.GifImageIndex = index;
        TBitmap image;
        EXPECT_EQ(codec.Read(file, image), 3) << index;
        const Frame& expected = oracle.frames[size_t(index)];
        EXPECT_EQ(image.PixelFormat(), pf24bit);
        EXPECT_EQ(BufferPixels(image), FramePixels(expected)) << index;
        EXPECT_EQ(codec.params.ImageWidth, expected.w);
        EXPECT_EQ(codec.params.ImageHeight, expected.h);
        EXPECT_EQ(codec.params.GifXPos, expected.left);
        EXPECT_EQ(codec.params.GifYPos, expected.top);
        EXPECT_EQ(codec.params.GifInterlaced, expected.interlaced);
        EXPECT_EQ(codec.params.PaletteCount(), int(expected.colours.size()));
        // Follows the table that applies to the frame: 64 entries give 6 bits, 16 give 4.
        EXPECT_EQ(codec.params.BitsPerSample, index == 1 ? 6 : 4);
        // The window size is the logical screen, not the frame.
        EXPECT_EQ(codec.params.GifWinWidth, 40);
        EXPECT_EQ(codec.params.GifWinHeight, 30);
        EXPECT_EQ(codec.params.SamplesPerPixel, 1);
        EXPECT_EQ(codec.params.DpiX, ScreenDpiX);
        EXPECT_EQ(codec.reports, (std::vector<int>{0, 30, 70, 100}));
        // The extension before the second image belongs to it alone.
        EXPECT_EQ(codec.params.GifDelayTime, index == 1 ? 250 : 0);
        EXPECT_EQ(codec.params.GifTransparent, index == 1);
        // Without a transparent index the reader reports entry 0 of the applicable table as the
        // transparent colour.
        const uint32_t transparent = index == 1 ? expected.colours[9] : expected.colours[0];
        EXPECT_EQ(TColorTriple(codec.params.GifTranspColor),
                  (TColorTriple{uint8_t(transparent), uint8_t(transparent >> 8), uint8_t(transparent >> 16)}));
        // The background always comes from the global table, even for the frame that has its own
        // table.
        const uint32_t bg = source.colours[3];
        EXPECT_EQ(codec.params.GifBackground, (TColorTriple{uint8_t(bg), uint8_t(bg >> 8), uint8_t(bg >> 16)}));
    }
}

// Asking for a missing image still counts the images but leaves the buffer, the palette and the
// other fields as they were.
TEST(GifReader, IndexBeyondTheLastImageChangesNothingButCountsTheImages) {
    const Bytes file = GiflibWrite(ThreeImages());
    Codec codec;
    TBitmap image;
    Fill24(image, 3, 2, [](int, int) { return 0x123456u; });
    const TColorTriple kept[2] = {{1, 2, 3}, {4, 5, 6}};
    codec.params.SetPalette(kept, 2);
    codec.params.ImageWidth = 77;
    codec.params.GifXPos = 66;
    codec.params.GifImageIndex = 5;
    EXPECT_EQ(codec.Read(file, image), 3);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(Pixel24(image, 2, 1), 0x123456u);
    ASSERT_EQ(codec.params.PaletteCount(), 2);
    EXPECT_EQ(codec.params.Palette()[1], kept[1]);
    EXPECT_EQ(codec.params.ImageWidth, 77);
    EXPECT_EQ(codec.params.GifXPos, 66);
    // Only the start and end of progress are reported when no image is decoded.
    EXPECT_EQ(codec.reports, (std::vector<int>{0, 100}));
}

struct TableCase {
    int entries;
    TPixelFormat format;
};

class GifReaderTable : public testing::TestWithParam<TableCase> {};

// The depth is the smallest power of two that holds the table: 8 entries give 3 bits, 2 entries
// give 1. Only a 2-entry table makes a 1-bit buffer.
TEST_P(GifReaderTable, SmallTablesGiveTheirDepth) {
    const TableCase& c = GetParam();
    GifFile f;
    f.width = 19;
    f.height = 7;
    f.colours = Colours(c.entries, 9);
    Frame fr;
    fr.w = 19;
    fr.h = 7;
    fr.indexes = Indexes(19, 7, c.entries, 4);
    f.frames = {fr};
    const Bytes file = GiflibWrite(f);
    Codec codec;
    TBitmap image;
    ASSERT_EQ(codec.Read(file, image), 1);
    int bits = 0;
    while ((1 << bits) < c.entries) ++bits;
    EXPECT_EQ(codec.params.BitsPerSample, bits);
    EXPECT_EQ(codec.params.PaletteCount(), c.entries);
    EXPECT_EQ(image.PixelFormat(), c.format);
    const Frame oracle = GiflibRead(file).frames.at(0);
    // The 1-bit buffer keeps indexes, not colours, so it is compared against the indexes.
    if (c.format == pf1bit) {
        // Index 0 is black and anything else white, whatever the table says.
        std::vector<uint32_t> expected;
        for (const uint8_t i : oracle.indexes) expected.push_back(i ? 0xFFFFFF : 0);
        EXPECT_EQ(BufferPixels(image), expected);
    } else {
        EXPECT_EQ(BufferPixels(image), FramePixels(oracle));
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, GifReaderTable,
                         testing::Values(TableCase{2, pf1bit}, TableCase{4, pf24bit}, TableCase{8, pf24bit},
                                         TableCase{256, pf24bit}),
                         [](const testing::TestParamInfo<TableCase>& info) {
                             return std::to_string(info.param.entries) + "Entries";
                         });

// A file made by hand: no colour tables at all, indexes 0..3 in 2-bit data.
Bytes TablelessGif(bool withGlobal) {
    // A 4x1 screen with no background colour or aspect ratio; its packed byte is 0x80 when the
    // global table is present and 0 otherwise.
    Bytes g{'G', 'I', 'F', '8', '9', 'a', 4, 0, 1, 0, uint8_t(withGlobal ? 0x80 : 0x00), 0, 0};
    if (withGlobal) g.insert(g.end(), {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}); // two entries
    // An image descriptor at 0,0 of size 4x1 whose size bits are set while the local table flag is
    // clear, so no table bytes follow it.
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, 4, 0, 1, 0, 0x01}); // local size bits say 4 entries, no local table
    TMemoryStream data;
    const uint8_t px[4] = {0, 1, 2, 3};
    // The four indexes 0..3 are encoded as 2-bit data, and the output follows the descriptor
    // directly.
    GifLzwEncode(data, 1, 4, false, px, 2);
    const Bytes d = testutil::StreamBytes(data);
    g.insert(g.end(), d.begin(), d.end());
    g.push_back(0x3B);
    return g;
}

TEST(GifReader, MissingTablesReadAsBlackAndIndexesBeyondTheTableAsBlack) {
    {
        Codec codec;
        TBitmap image;
        ASSERT_EQ(codec.Read(TablelessGif(false), image), 1);
        // The screen descriptor's size bits (0) give a 2-entry table of zeros.
        EXPECT_EQ(codec.params.PaletteCount(), 2);
        EXPECT_EQ(image.PixelFormat(), pf1bit);
        // The 1-bit buffer shows index 0 as black and every other index as white.
        EXPECT_EQ(BufferPixels(image), (std::vector<uint32_t>{0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}));
        EXPECT_EQ(codec.params.GifTranspColor, (TColorTriple{0, 0, 0}));
    }
    {
        // The same data under a 4-entry global table.
        Bytes g = TablelessGif(true);
        // Size bits 1 mean four entries; the 6 bytes inserted at 13+6=19 follow the two entries
        // already present, filling the table.
        g[10] = 0x81; // global table of 4 entries, 2 of them present
        g.insert(g.begin() + 19, {0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0});
        Codec codec;
        TBitmap image;
        ASSERT_EQ(codec.Read(g, image), 1);
        EXPECT_EQ(image.PixelFormat(), pf24bit);
        EXPECT_EQ(BufferPixels(image), (std::vector<uint32_t>{0x102030, 0x405060, 0x708090, 0xA0B0C0}));
    }
}

TEST(GifReader, IndexesBeyondThePaletteAreBlack) {
    // 4-entry global table, but 3-bit data holding indexes up to 7.
    Bytes g{'G', 'I', 'F', '8', '9', 'a', 8, 0, 1, 0, 0x81, 0, 0};
    g.insert(g.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, 8, 0, 1, 0, 0});
    TMemoryStream data;
    const uint8_t px[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    GifLzwEncode(data, 1, 8, false, px, 3);
    const Bytes d = testutil::StreamBytes(data);
    g.insert(g.end(), d.begin(), d.end());
    g.push_back(0x3B);
    Codec codec;
    TBitmap image;
    ASSERT_EQ(codec.Read(g, image), 1);
    // Indexes 4..7 have no table entry and come out black.
    EXPECT_EQ(BufferPixels(image), (std::vector<uint32_t>{0x010203, 0x040506, 0x070809, 0x0A0B0C, 0, 0, 0, 0}));
}

TEST(GifReader, FailuresAndTheirTexts) {
    TBitmap image;
    Fill24(image, 2, 2, [](int, int) { return 0xABCDEFu; });
    {
        Codec codec;
        // A bad signature fails, and the version field keeps its default.
        EXPECT_EQ(GifError([&] { codec.Read({'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, image); }),
                  "unrecognized GIF");
        EXPECT_EQ(codec.params.GifVersion, "GIF89a");
        // Empty input fails with the same text.
        EXPECT_EQ(GifError([&] { codec.Read({}, image); }), "unrecognized GIF");
    }
    {
        Codec codec;
        codec.params.GifLzwDecoder = nullptr;
        EXPECT_EQ(GifError([&] { codec.Read(GiflibWrite(ThreeImages()), image); }), "LZW decompressor not found");
        // The width is already stored from the file before the missing decoder is discovered, so a
        // failed read can still change params.
        EXPECT_EQ(codec.params.ImageWidth, 40);
    }
    {
        // Malformed data: minimum code size 12.
        Bytes g{'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 1, 1, 1};
        g.insert(g.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 12, 1, 0xFF, 0, 0x3B});
        Codec codec;
        EXPECT_EQ(GifError([&] { codec.Read(g, image); }), "unrecognized GIF");
    }
    {
        // An image that would need more than 1 GiB.
        Bytes g{'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0, 0};
        g.resize(g.size() + 768);
        g.insert(g.end(), {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 8, 2, 0, 1, 0, 0x3B});
        Codec codec;
        EXPECT_EQ(GifError([&] { codec.Read(g, image); }), "unrecognized GIF");
    }
    // None of the failures above changed the caller's buffer.
    EXPECT_EQ(Pixel24(image, 1, 1), 0xABCDEFu) << "the buffer is untouched by failures";
}

// Bytes left in the image data after the last pixel must not be taken for
// blocks: here they spell an image descriptor and an extension introducer.
TEST(GifReader, DataAfterTheLastPixelIsNotReadAsBlocks) {
    GifFile f;
    f.width = 6;
    f.height = 2;
    f.colours = Colours(4, 7);
    Frame fr;
    fr.w = 6;
    fr.h = 2;
    fr.indexes = Indexes(6, 2, 4, 0);
    f.frames = {fr};
    Bytes file = GiflibWrite(f);
    ASSERT_EQ(file.back(), 0x3B);
    // The image data ends with a zero-length block terminator just before the trailer.
    ASSERT_EQ(file[file.size() - 2], 0x00);
    // Inserted before that terminator, these bytes form one more 11-byte data sub-block whose
    // contents look like an image descriptor followed by an extension introducer.
    const Bytes junk{0x0B, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x21};
    file.insert(file.end() - 2, junk.begin(), junk.end());
    Codec codec;
    TBitmap image;
    // The reader must still find exactly one image and decode it as giflib does.
    EXPECT_EQ(codec.Read(file, image), 1);
    EXPECT_EQ(BufferPixels(image), FramePixels(GiflibRead(file).frames.at(0)));
}

// A file cut anywhere reads as far as it goes; only a data sub-block cut
// short is reported, as malformed data.
TEST(GifReader, TruncatedFilesEndCleanly) {
    const Bytes file = GiflibWrite(ThreeImages());
    int partial = 0, failed = 0;
    // Every cut from just past the signature to one byte short of the whole file is read at each
    // index.
    for (size_t cut = 6; cut < file.size(); ++cut) {
        const Bytes part(file.begin(), file.begin() + long(cut));
        for (int index = 0; index < 3; ++index) {
            Codec codec;
            codec.params.GifImageIndex = index;
            TBitmap image;
            try {
                const int32_t count = codec.Read(part, image);
                EXPECT_LE(count, 3);
                // Progress always ends at 100, even when the file ends early.
                EXPECT_EQ(codec.reports.back(), 100);
                // A cut that leaves the requested image complete but drops later ones still
                // decodes that image and reports fewer than three.
                if (count > index && count < 3) ++partial;
            } catch (const EInvalidGraphic& e) {
                EXPECT_STREQ(e.what(), "unrecognized GIF") << cut;
                ++failed;
            }
        }
    }
    // Both outcomes must occur at least once over all the cuts.
    EXPECT_GT(partial, 0);
    EXPECT_GT(failed, 0);
}

// Files made by ImageMagick: interlaced, and several images with their own tables.
TEST(GifReader, ReadsWhatImageMagickWrites) {
    testutil::TempDir dir;
    const std::string a = dir.File("a.gif"), b = dir.File("b.gif"), c = dir.File("c.gif"), m = dir.File("m.gif");
    // Builds an interlaced single image, a small 5-colour gradient and a 200-colour image, then
    // joins all three into one interlaced file, m.
    ASSERT_EQ(testutil::Run("convert -size 53x41 -seed 3 plasma:fractal -colors 60 -interlace GIF " + testutil::Quote(a)), 0);
    ASSERT_EQ(testutil::Run("convert -size 20x30 gradient:red-blue -colors 5 " + testutil::Quote(b)), 0);
    ASSERT_EQ(testutil::Run("convert -size 33x9 -seed 9 plasma: -colors 200 " + testutil::Quote(c)), 0);
    ASSERT_EQ(testutil::Run("convert " + testutil::Quote(a) + " " + testutil::Quote(b) + " " + testutil::Quote(c) +
                            " -interlace GIF " + testutil::Quote(m)),
              0);
    struct Case {
        std::string file;
        int index;
    };
    // Each single file is read at index 0 and the combined file at each of its three images.
    for (const Case& k : {Case{a, 0}, Case{b, 0}, Case{c, 0}, Case{m, 0}, Case{m, 1}, Case{m, 2}}) {
        int w = 0, h = 0;
        const std::vector<uint32_t> expected = MagickPixels(k.file, k.index, w, h);
        ASSERT_FALSE(expected.empty());
        // These reads go through the IO component rather than the bare codec, with the target
        // buffer attached to it.
        TImageIO io;
        InstallLzwCoders(io.IOParams());
        TBitmap image;
        io.SetAttachedBitmap(&image);
        io.IOParams().GifImageIndex = k.index;
        TMemoryStream s;
        s.LoadFromFile(k.file);
        const int32_t count = io.LoadGifStream(s);
        EXPECT_EQ(count, k.file == m ? 3 : 1);
        EXPECT_EQ(image.Width(), w);
        EXPECT_EQ(image.Height(), h);
        ASSERT_EQ(image.PixelFormat(), pf24bit);
        EXPECT_EQ(BufferPixels(image), expected) << k.file << " " << k.index;
    }
}

// ---- the IO component and imgtool --------------------------------------------

TEST(GifImageIO, LoadWrapsFailuresAndSetsTheBackground) {
    TImageIO io;
    InstallLzwCoders(io.IOParams());
    TBitmap image;
    io.SetAttachedBitmap(&image);
    Bytes bad{'P', 'N', 'G'};
    TReadOnlyMemoryStream badStream(bad.data(), int64_t(bad.size()));
    // The component wraps the codec's message with its own text.
    EXPECT_EQ(GifError([&] { io.LoadGifStream(badStream); }), "unrecognized GIF : unrecognized GIF stream");

    const GifFile source = ThreeImages();
    const Bytes file = GiflibWrite(source);
    // The file name is set only to show that loading clears it.
    io.IOParams().FileName = "x";
    io.IOParams().GifImageIndex = 1;
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    EXPECT_EQ(io.LoadGifStream(s), 3);
    EXPECT_EQ(io.IOParams().FileName, "");
    // For image 1 the background reported is its transparent colour, index 9 of its own table.
    // TColor stores red in the low byte, so the bytes are swapped.
    const uint32_t transparent = source.frames[1].colours[9]; // 00RRGGBB; TColor is 00BBGGRR
    EXPECT_EQ(io.Background(), TColor(((transparent & 0xFF) << 16) | (transparent & 0xFF00) | (transparent >> 16)));
    io.IOParams().GifImageIndex = 0;
    s.SetPosition(0);
    io.LoadGifStream(s);
    const uint32_t bg = source.colours[3];
    // Image 0 has no control extension, so the background is the global table's background entry.
    EXPECT_EQ(io.Background(), TColor(((bg & 0xFF) << 16) | (bg & 0xFF00) | (bg >> 16)));

    TImageIO detached;
    InstallLzwCoders(detached.IOParams());
    s.SetPosition(0);
    // Without an attached bitmap nothing is read: the result is 0 and the stream does not move.
    EXPECT_EQ(detached.LoadGifStream(s), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(GifImageIO, SavedStreamsReadBackThroughTheComponent) {
    TBitmap image;
    // Left half dark, top right light, bottom right dark again; at one bit only the top right
    // should be white.
    Fill24(image, 26, 14, [](int x, int y) { return x < 13 ? 0x101010u : (y < 7 ? 0xEEEEEEu : 0x101010u); });
    TImageIO io;
    InstallLzwCoders(io.IOParams());
    io.SetAttachedBitmap(&image);
    io.IOParams().BitsPerSample = 1;
    TMemoryStream s;
    io.SaveGifStream(s);
    // The first byte of the saved stream is the GIF signature itself.
    EXPECT_EQ(s.Memory()[0], 'G') << "no stream header in front of a GIF";
    TBitmap back;
    TImageIO reader;
    InstallLzwCoders(reader.IOParams());
    reader.SetAttachedBitmap(&back);
    s.SetPosition(0);
    EXPECT_EQ(reader.LoadGifStream(s), 1);
    // A 1-bit save reads back as a 1-bit buffer with the light pixels set.
    ASSERT_EQ(back.PixelFormat(), pf1bit);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 26; ++x) EXPECT_EQ(testutil::Bit(back, x, y), x >= 13 && y < 7) << x << "," << y;
}

TEST(GifImgtool, WritesAndReadsGif) {
    testutil::TempDir dir;
    TBitmap image;
    Fill24(image, 40, 30, PhotoLike);
    Bytes ppm;
    // A binary PPM of the same pattern as `image`, with each pixel written red, green, blue.
    const std::string header = "P6\n40 30\n255\n";
    ppm.assign(header.begin(), header.end());
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint32_t v = PhotoLike(x, y);
            ppm.insert(ppm.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        }
    testutil::WriteFileBytes(dir.File("in.ppm"), ppm);
    const std::string tool = testutil::Tool("imgtool");
    // Writes an interlaced GIF through the command-line tool; its stdout is discarded.
    ASSERT_EQ(testutil::Run(testutil::Quote(tool) + " write gif " + testutil::Quote(dir.File("in.ppm")) + " " +
                            testutil::Quote(dir.File("out.gif")) + " --set GifInterlaced=1 >/dev/null"),
              0);
    int w = 0, h = 0;
    // The tool must quantize exactly as the library does at 256 colours.
    const std::vector<uint32_t> expected = QuantizedPixels(image, 256);
    EXPECT_EQ(MagickPixels(dir.File("out.gif"), 0, w, h), expected);
    std::string json;
    ASSERT_EQ(testutil::Run(testutil::Quote(tool) + " read gif " + testutil::Quote(dir.File("out.gif")) + " --out " +
                                testutil::Quote(dir.File("back.ppm")),
                            &json),
              0);
    // Reading prints the options as JSON, which must report the interlacing and a single image.
    EXPECT_NE(json.find("\"GifInterlaced\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"ImageCount\":1"), std::string::npos) << json;
    int w2 = 0, h2 = 0;
    // The PPM the tool writes back must hold the same quantized pixels.
    EXPECT_EQ(MagickPixels(dir.File("back.ppm"), 0, w2, h2), expected);
}

} // namespace
