/*
 * Tests for the image IO parameter record and the code around it: default values, reset and deep
 * copy, truncated progress percentages, the 12-byte frame placed before each image in a shared
 * stream, the IO component's rules for what buffer it works on, and the text and JSON form of the
 * record's fields. A few tests also run the imgtool command-line program and check its exit
 * status. TRecordingView comes from the test support code and counts the updates and changes it
 * receives.
 */
#include "RecordingView.h"
#include "TestUtil.h"

#include "RecordJson.h"
#include "formats/IOParams.h"
#include "formats/IOParamsFields.h"
#include "io/ImageIO.h"
#include "io/LzwCoders.h"
#include "platform/Exceptions.h"
#include "platform/PictureControl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace testutil;

namespace {

// Empty coders. Their distinct addresses let a copied record be checked for carrying the same
// function pointers.
void FakeGifDecode(TStream&, int32_t, int32_t, bool, uint8_t*) {}
void FakeGifEncode(TStream&, int32_t, int32_t, bool, const uint8_t*, int32_t) {}
bool FakeTiffDecode(const uint8_t*, int32_t, void*&, int32_t, uint8_t*) { return false; }

// A stand-in view: enough of one for the IO component to attach to.
} // namespace

// A default-constructed record has no palette and no LZW coders, so a coder must be installed
// before GIF or TIFF LZW data can be handled.
TEST(IOParams, FreshRecordHoldsTheDefaults) {
    TIOParamsVals p;
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.GifVersion, "GIF89a");
    EXPECT_EQ(p.JpegQuality, 50);
    EXPECT_EQ(p.PcxVersion, 5);
    EXPECT_EQ(p.PcxCompression, 1);
    EXPECT_EQ(p.BmpVersion, 1);
    EXPECT_EQ(p.BmpCompression, 0);
    EXPECT_EQ(p.TiffPhotometric, 2);
    EXPECT_EQ(p.TiffPlanarConfig, 1);
    EXPECT_EQ(p.DpiX, 0);
    EXPECT_EQ(p.ImageWidth, 0);
    EXPECT_EQ(p.Palette(), nullptr);
    EXPECT_EQ(p.PaletteCount(), 0);
    EXPECT_EQ(p.GifLzwDecoder, nullptr);
    EXPECT_EQ(p.GifLzwEncoder, nullptr);
    EXPECT_EQ(p.TiffLzwDecoder, nullptr);
    EXPECT_FALSE(p.GifTransparent);
    EXPECT_EQ(p.GifBackground, (TColorTriple{0, 0, 0}));
}

// ResetParams restores the same defaults a fresh record has. It also empties the strings, drops
// the coders and frees the palette, so the record is not left half-configured.
TEST(IOParams, ResetClearsEverythingAndTheCoders) {
    TIOParamsVals p;
    p.BitsPerSample = 1;
    p.JpegQuality = 90;
    p.FileName = "x";
    p.TiffDocumentName = "doc";
    p.GifLzwEncoder = FakeGifEncode;
    p.AllocPalette(16);
    p.ResetParams();
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.JpegQuality, 50);
    EXPECT_TRUE(p.FileName.empty());
    EXPECT_TRUE(p.TiffDocumentName.empty());
    EXPECT_EQ(p.GifLzwEncoder, nullptr);
    EXPECT_EQ(p.PaletteCount(), 0);
}

TEST(IOParams, CopyIsDeep) {
    TIOParamsVals source, target;
    source.BitsPerSample = 4;
    source.TiffPageName = "page";
    source.GifTranspColor = TColorTriple{1, 2, 3};
    source.GifLzwDecoder = FakeGifDecode;
    source.GifLzwEncoder = FakeGifEncode;
    source.TiffLzwDecoder = FakeTiffDecode;
    TColorTriple* pal = source.AllocPalette(2);
    pal[1] = TColorTriple{9, 8, 7};

    // Assign copies every field and gives the target its own palette, so later writes to the
    // source's palette do not reach the target.
    target.Assign(source);
    EXPECT_EQ(target.BitsPerSample, 4);
    EXPECT_EQ(target.TiffPageName, "page");
    EXPECT_EQ(target.GifTranspColor, (TColorTriple{1, 2, 3}));
    EXPECT_EQ(target.GifLzwDecoder, &FakeGifDecode) << "the coders travel with the copy";
    EXPECT_EQ(target.GifLzwEncoder, &FakeGifEncode);
    EXPECT_EQ(target.TiffLzwDecoder, &FakeTiffDecode);
    ASSERT_EQ(target.PaletteCount(), 2);
    EXPECT_NE(target.Palette(), source.Palette()) << "the palette is a copy, not shared";
    EXPECT_EQ(target.Palette()[1], (TColorTriple{9, 8, 7}));
    source.Palette()[1] = TColorTriple{0, 0, 0};
    EXPECT_EQ(target.Palette()[1], (TColorTriple{9, 8, 7}));

    TIOParamsVals empty;
    // Assigning a record with no palette frees the target's palette, so both the count and the
    // pointer go back to empty.
    target.Assign(empty);
    EXPECT_EQ(target.PaletteCount(), 0);
    EXPECT_EQ(target.Palette(), nullptr);
}

// Report(n) sends n times per, truncated: with per = 100/3 the steps 0..3 give 0, 33, 66 (from
// 66.67) and 100, and ReportPercent(70) passes 70 through unchanged.
TEST(IOParams, ProgressReportsTruncatedPercentagesOnlyWithAHandler) {
    std::vector<int> seen;
    TObject sender;
    TProgressRec progress;
    progress.per = 100.0 / 3;
    // Nothing is recorded for this call because the handler is set afterwards.
    progress.Report(1); // no handler: nothing happens
    progress.fOnProgress = [&](TObject* s, int per) {
        EXPECT_EQ(s, &sender);
        seen.push_back(per);
    };
    progress.Sender = &sender;
    for (int n = 0; n <= 3; ++n) progress.Report(n);
    progress.ReportPercent(70);
    EXPECT_EQ(seen, std::vector<int>({0, 33, 66, 100, 70}));
}

TEST(IOParams, InstalledCodersAreTheRealOnes) {
    TIOParamsVals p;
    InstallLzwCoders(p);
    ASSERT_NE(p.GifLzwEncoder, nullptr);
    ASSERT_NE(p.GifLzwDecoder, nullptr);
    ASSERT_NE(p.TiffLzwDecoder, nullptr);
    // A 2 x 2 two-colour image through the GIF coders comes back as it went.
    const uint8_t pixels[4] = {0, 1, 1, 0};
    TMemoryStream m;
    // A round trip through the installed encoder and decoder must return the same four pixel
    // indices.
    p.GifLzwEncoder(m, 2, 2, false, pixels, 1);
    m.SetPosition(0);
    // Filled with 9, a value not in the image, so a decoder that writes nothing fails the
    // comparison.
    uint8_t back[4] = {9, 9, 9, 9};
    p.GifLzwDecoder(m, 2, 2, false, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(pixels, pixels + 4));
}

// BeginStreamHeader returns where the frame starts. EndStreamHeader goes back to fill in the tag
// and the payload length, then returns to the end. Two frames therefore take 12 + 11 + 12 + 3 = 38
// bytes.
TEST(StreamHeader, TwoFramedImagesInOneStream) {
    TMemoryStream m;
    const int64_t first = BeginStreamHeader(m);
    m.WriteBuffer("first image", 11);
    EndStreamHeader(m, first, "PCX2");
    const int64_t second = BeginStreamHeader(m);
    m.WriteBuffer("2nd", 3);
    EndStreamHeader(m, second, "TIFF");
    EXPECT_EQ(m.Position(), m.Size());
    ASSERT_EQ(m.Size(), 12 + 11 + 12 + 3);
    const std::vector<uint8_t> header(m.Memory(), m.Memory() + 12);
    // The frame is the four tag bytes, four zero bytes, and then the payload length (11) as a
    // little-endian 32-bit value.
    EXPECT_EQ(header, std::vector<uint8_t>({'P', 'C', 'X', '2', 0, 0, 0, 0, 11, 0, 0, 0}));

    m.SetPosition(0);
    TStreamHeader h;
    ASSERT_TRUE(ReadStreamHeader(m, h));
    EXPECT_EQ(h.Tag, "PCX2");
    EXPECT_EQ(h.Length, 11);
    // ReadStreamHeader leaves the position just after the frame, so seeking by Length lands on the
    // next frame.
    m.Seek(h.Length, soCurrent);
    ASSERT_TRUE(ReadStreamHeader(m, h));
    EXPECT_EQ(h.Tag, "TIFF");
    EXPECT_EQ(h.Length, 3);
    m.Seek(h.Length, soCurrent);
    // With no bytes left for a frame, the read reports failure instead of returning a header.
    EXPECT_FALSE(ReadStreamHeader(m, h)) << "nothing left";
}

// The tag stops at its first zero byte, so the 'X' after it is dropped. Bytes 5 to 7 are not part
// of the length, which comes from bytes 8 to 11 and is 5.
TEST(StreamHeader, TagIsReadUpToTheFirstZero) {
    const uint8_t bytes[12] = {'P', 'C', 0, 'X', 0, 1, 2, 3, 5, 0, 0, 0};
    TReadOnlyMemoryStream s(bytes, 12);
    TStreamHeader h;
    ASSERT_TRUE(ReadStreamHeader(s, h));
    EXPECT_EQ(h.Tag, "PC");
    EXPECT_EQ(h.Length, 5);
}

TEST(ImageIO, StartsWithNothingAttached) {
    TImageIO io;
    EXPECT_TRUE(io.StreamHeaders);
    EXPECT_EQ(io.MsgLanguage, msEnglish);
    EXPECT_EQ(io.PreviewsParams, 0u);
    EXPECT_EQ(io.Bitmap(), nullptr);
}

// Without a buffer every load and save of every format does nothing: the
// stream is neither read nor written, no file appears (not even an empty
// one), and the record keeps its values.
TEST(ImageIO, NothingAttachedNothingHappens) {
    // The lambdas below capture nothing, so they convert to these plain function pointers.
    struct Case {
        const char* Name;
        int32_t (*Load)(TImageIO&, TStream&); // gives the image count where the load has one, else 0
        void (*SaveStream)(TImageIO&, TStream&);
        void (*SaveFile)(TImageIO&, const std::string&);
    };
    // Loads that give no image count use the comma operator to return 0, so every format can be
    // checked the same way.
    const Case cases[] = {
        {"bmp", [](TImageIO& io, TStream& s) { return io.LoadBmpStream(s), 0; },
         [](TImageIO& io, TStream& s) { io.SaveBmpStream(s); }, [](TImageIO& io, const std::string& f) { io.SaveBmpFile(f); }},
        {"pcx", [](TImageIO& io, TStream& s) { return io.LoadPcxStream(s), 0; },
         [](TImageIO& io, TStream& s) { io.SavePcxStream(s); }, [](TImageIO& io, const std::string& f) { io.SavePcxFile(f); }},
        {"gif", [](TImageIO& io, TStream& s) { return io.LoadGifStream(s); },
         [](TImageIO& io, TStream& s) { io.SaveGifStream(s); }, [](TImageIO& io, const std::string& f) { io.SaveGifFile(f); }},
        {"tiff", [](TImageIO& io, TStream& s) { return io.LoadTiffStream(s); },
         [](TImageIO& io, TStream& s) { io.SaveTiffStream(s); },
         [](TImageIO& io, const std::string& f) { io.SaveTiffFile(f); }},
        {"jpeg", [](TImageIO& io, TStream& s) { return io.LoadJpegStream(s), 0; },
         [](TImageIO& io, TStream& s) { io.SaveJpegStream(s); },
         [](TImageIO& io, const std::string& f) { io.SaveJpegFile(f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TImageIO io;
        // An unusual value, so any load that wrote into the record would show up at the check at
        // the end of the loop.
        io.IOParams().BitsPerSample = 5;
        TMemoryStream in;
        in.WriteBuffer("not an image at all", 19);
        in.SetPosition(0);
        // Starting at -1 shows that the load really returned 0 and did not simply leave count
        // alone.
        int32_t count = -1;
        EXPECT_NO_THROW(count = c.Load(io, in));
        EXPECT_EQ(count, 0);
        EXPECT_EQ(in.Position(), 0) << "nothing was read";

        TMemoryStream out;
        c.SaveStream(io, out);
        EXPECT_EQ(out.Size(), 0) << "nothing was written";

        TempDir dir;
        const std::string file = dir.File(std::string("none.") + c.Name);
        c.SaveFile(io, file);
        EXPECT_FALSE(std::filesystem::exists(file));
        // Checking the whole directory also catches a file written under another name and left
        // behind.
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "no temporary file is left either";
        EXPECT_EQ(io.IOParams().BitsPerSample, 5);
    }
}

TEST(ImageIO, AttachmentRules) {
    TImageIO io;
    TBitmap bare;
    io.SetAttachedBitmap(&bare);
    EXPECT_EQ(io.Bitmap(), &bare);

    auto* view = new testutil::TRecordingView;
    io.SetAttachedImageView(view);
    EXPECT_EQ(io.Bitmap(), &view->Buffer);
    // While a view is attached, its buffer takes priority over any bitmap set directly.
    io.SetAttachedBitmap(nullptr); // ignored while a view is attached
    EXPECT_EQ(io.Bitmap(), &view->Buffer);

    TImage picture;
    // Attaching a picture detaches the view, and the buffer becomes the picture's bitmap.
    io.SetAttachedTImage(&picture);
    EXPECT_EQ(io.AttachedImageView(), nullptr) << "view and picture exclude each other";
    EXPECT_EQ(io.Bitmap(), picture.PictureBitmap());

    io.SetAttachedImageView(view);
    EXPECT_EQ(io.AttachedTImage(), nullptr);
    io.SetAttachedImageView(nullptr);
    EXPECT_EQ(io.Bitmap(), nullptr) << "clearing the view forgets its buffer, which may go away untold";

    io.SetAttachedImageView(view);
    // Deleting an attached view clears both the view and its buffer from the component.
    delete view; // removal notice: the view and its buffer are forgotten
    EXPECT_EQ(io.AttachedImageView(), nullptr);
    EXPECT_EQ(io.Bitmap(), nullptr);

    // With no view attached, setting the bitmap to null does take effect.
    io.SetAttachedBitmap(&bare);
    io.SetAttachedBitmap(nullptr);
    EXPECT_EQ(io.Bitmap(), nullptr);
}

// Without a view the component keeps its own background. Once a view is attached, the background
// is read from and written to the view.
TEST(ImageIO, BackgroundAndUpdateGoToTheView) {
    TImageIO io;
    io.SetBackground(0x123456);
    EXPECT_EQ(io.Background(), 0x123456);
    testutil::TRecordingView view;
    view.Back = clWhite;
    io.SetAttachedImageView(&view);
    EXPECT_EQ(io.Background(), clWhite);
    io.SetBackground(clBlack);
    EXPECT_EQ(view.Back, clBlack);
    // On a view, UpdateAttached counts as one update and one change. On a bare bitmap it fires the
    // bitmap's OnChange.
    io.UpdateAttached();
    EXPECT_EQ(view.Updates, 1);
    EXPECT_EQ(view.Changes, 1);

    TImageIO bareIo;
    TBitmap bare;
    int changes = 0;
    bare.OnChange = [&] { ++changes; };
    bareIo.SetAttachedBitmap(&bare);
    bareIo.UpdateAttached();
    EXPECT_EQ(changes, 1);
}

TEST(ImageIO, AssignParamsTakesRecordsOnly) {
    TImageIO a, b;
    a.IOParams().JpegQuality = 77;
    // Passing a null palette with a count of 3 still sets the count to 3, which the copy must
    // carry over.
    a.IOParams().SetPalette(nullptr, 3);
    b.AssignParams(&a);
    EXPECT_EQ(b.IOParams().JpegQuality, 77);
    EXPECT_EQ(b.IOParams().PaletteCount(), 3);

    TIOParamsVals record;
    record.PcxVersion = 3;
    // A bare record replaces the whole parameter set, so JpegQuality goes back from 77 to the
    // record's default of 50.
    b.AssignParams(&record);
    EXPECT_EQ(b.IOParams().PcxVersion, 3);
    EXPECT_EQ(b.IOParams().JpegQuality, 50);

    TObject other;
    // Objects that are neither an IO component nor a record, and null, are ignored and leave the
    // parameters as they were.
    b.AssignParams(&other);
    b.AssignParams(nullptr);
    EXPECT_EQ(b.IOParams().PcxVersion, 3);
}

TEST(RecordJson, SetAndPrintFields) {
    TIOParamsVals p;
    // Each setting is "Name=value". Colours are six hex digits, and the triple holds the byte
    // pairs in reverse order, so FF8000 gives {0x00, 0x80, 0xFF}.
    SetIOParamsField(p, "BitsPerSample=4");
    SetIOParamsField(p, "GifTransparent=1");
    SetIOParamsField(p, "GifTranspColor=FF8000");
    SetIOParamsField(p, "TiffDocumentName=a \"quoted\" name");
    SetIOParamsField(p, "Palette=000000,FFFFFF");
    EXPECT_EQ(p.BitsPerSample, 4);
    EXPECT_TRUE(p.GifTransparent);
    EXPECT_EQ(p.GifTranspColor, (TColorTriple{0x00, 0x80, 0xFF}));
    EXPECT_EQ(p.PaletteCount(), 2);
    // An unknown name, a non-numeric integer, a value the field rejects (300 for BmpVersion) and a
    // boolean other than 0 or 1 all throw.
    EXPECT_THROW(SetIOParamsField(p, "NoSuchField=1"), Exception);
    EXPECT_THROW(SetIOParamsField(p, "JpegQuality=abc"), Exception);
    EXPECT_THROW(SetIOParamsField(p, "BmpVersion=300"), Exception);
    EXPECT_THROW(SetIOParamsField(p, "GifTransparent=2"), Exception);

    // The extra entries are added to the JSON as given. The loop below only looks for substrings,
    // so the order of the fields does not matter.
    const std::string json = RecordToJson(p, {"\"ImageCount\":2"});
    for (const char* part : {"\"BitsPerSample\":4", "\"GifTransparent\":true", "\"GifTranspColor\":\"FF8000\"",
                             "\"TiffDocumentName\":\"a \\\"quoted\\\" name\"", "\"Palette\":[\"000000\",\"FFFFFF\"]",
                             "\"PaletteCount\":2", "\"ImageCount\":2", "\"GifVersion\":\"GIF89a\""})
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
    EXPECT_EQ(json.find("Lzw"), std::string::npos) << "the coders are not printed";
}

TEST(Imgtool, CommandLineErrors) {
    std::string out;
    // No arguments and an unsupported format both exit with 2. A missing input file or an unknown
    // --set field exits with 1 and names the offending item in the output.
    EXPECT_EQ(testutil::Run(Quote(Tool("imgtool")) + " 2>/dev/null"), 2);
    EXPECT_EQ(testutil::Run(Quote(Tool("imgtool")) + " read png x.png 2>/dev/null"), 2);
    EXPECT_EQ(testutil::Run(Quote(Tool("imgtool")) + " read bmp /no/such/file.bmp 2>&1", &out), 1);
    EXPECT_NE(out.find("/no/such/file.bmp"), std::string::npos) << out;
    EXPECT_EQ(testutil::Run(Quote(Tool("imgtool")) + " read bmp x --set Nonsense=1 2>&1", &out), 1);
    EXPECT_NE(out.find("Nonsense"), std::string::npos) << out;
}

// Every field reads back as the text that set it, on a record where it was
// the only one set: a field whose reading and writing name different members
// of the record fails here.
TEST(IOParamsFields, EachFieldReadsAsTheTextThatSetIt) {
    // One sample text for each field kind. Each must differ from every field's default, or setting
    // it would prove nothing.
    const std::map<TIOParamsField::TKind, std::string> sample = {
        {TIOParamsField::fkInteger, "7"},      {TIOParamsField::fkBoolean, "1"},
        {TIOParamsField::fkText, "a, \"b\""},  {TIOParamsField::fkColor, "12AB3F"},
        {TIOParamsField::fkPalette, "010203,A0B0C0,FFFFFF"},
    };
    const TIOParamsVals defaults;
    for (const TIOParamsField& f : IOParamsFields()) {
        // PaletteCount can only be read; it is checked separately at the end.
        if (std::string(f.Name) == "PaletteCount") continue; // reads only
        TIOParamsVals p;
        ASSERT_NE(f.Get(defaults), sample.at(f.Kind)) << f.Name << ": the sample must differ from the default";
        SetIOParamsField(p, std::string(f.Name) + "=" + sample.at(f.Kind));
        EXPECT_EQ(f.Get(p), sample.at(f.Kind)) << f.Name;
        for (const TIOParamsField& other : IOParamsFields()) {
            // Setting Palette also changes PaletteCount, so that one pair is allowed to differ
            // from the defaults.
            if (&other == &f || (std::string(other.Name) == "PaletteCount" && std::string(f.Name) == "Palette")) continue;
            EXPECT_EQ(other.Get(p), other.Get(defaults)) << f.Name << " set " << other.Name;
        }
    }
    TIOParamsVals p;
    SetIOParamsField(p, "Palette=010203,A0B0C0,FFFFFF");
    EXPECT_EQ(FindIOParamsField("PaletteCount")->Get(p), "3");
    // A read-only field and a setting without '=' both throw. The coders are not fields, so there
    // is nothing named Lzw to find.
    EXPECT_THROW(SetIOParamsField(p, "PaletteCount=2"), Exception);
    EXPECT_THROW(SetIOParamsField(p, "JpegQuality"), Exception);
    EXPECT_EQ(FindIOParamsField("Lzw"), nullptr);
}
