#include "PDFWrite.h"

#include "TIFFaxEncode.h"
#include "jpegfilt.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

// Object numbers: the catalogue and the page tree first, then four for each
// page: the page, its image, its content and the image's length, which is
// known only once the image data is written.
constexpr int32_t kCatalog = 1, kPageTree = 2, kFirstPage = 3, kPerPage = 4;
int32_t PageObject(int32_t Index) { return kFirstPage + Index * kPerPage; }
// A document with a text layer has four more after the pages: the font, its
// descendant, the descendant's descriptor and the ToUnicode map.
constexpr int32_t kFontObjects = 4;

// Fixed-point decimals, never the locale's: a Qt application runs under the
// user's, where the decimal point may be a comma.
std::string Number(double Value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, Value, std::chars_format::fixed, 4);
    std::string s(text, result.ptr);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

class TPdfWriter {
public:
    TPdfWriter(TStream& Stream, int32_t Objects) : FStream(Stream), FStart(Stream.Position()), FOffsets(size_t(Objects) + 1, -1) {}

    void Put(const std::string& Text) { FStream.WriteBuffer(Text.data(), int64_t(Text.size())); }
    void Put(const void* Data, size_t Size) { FStream.WriteBuffer(Data, int64_t(Size)); }
    int64_t Offset() { return FStream.Position() - FStart; }

    void BeginObject(int32_t Number) {
        FOffsets[size_t(Number)] = Offset();
        Put(std::to_string(Number) + " 0 obj\n");
    }
    void EndObject() { Put("endobj\n"); }
    // A whole object of one dictionary or value.
    void Object(int32_t Number, const std::string& Body) {
        BeginObject(Number);
        Put(Body + "\n");
        EndObject();
    }

    void Finish() {
        const int64_t xref = Offset();
        std::string table = "xref\n0 " + std::to_string(FOffsets.size()) + "\n0000000000 65535 f \n";
        char entry[32];
        for (size_t i = 1; i < FOffsets.size(); ++i) {
            std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(FOffsets[i]));
            table += entry;
        }
        table += "trailer\n<< /Size " + std::to_string(FOffsets.size()) + " /Root " + std::to_string(kCatalog) +
                 " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        Put(table);
    }

private:
    TStream& FStream;
    int64_t FStart;
    std::vector<int64_t> FOffsets;
};

std::string Ref(int32_t Number) { return std::to_string(Number) + " 0 R"; }

// The record's resolution stands for the page's while its JPEG is made, so
// that the JPEG says the page's; the record gets its own back on every way out.
class TDpiOverride {
public:
    TDpiOverride(TIOParamsVals& Params, int32_t DpiX, int32_t DpiY) : FParams(Params), FDpiX(Params.DpiX), FDpiY(Params.DpiY) {
        Params.DpiX = DpiX;
        Params.DpiY = DpiY;
    }
    ~TDpiOverride() {
        FParams.DpiX = FDpiX;
        FParams.DpiY = FDpiY;
    }
    TDpiOverride(const TDpiOverride&) = delete;
    TDpiOverride& operator=(const TDpiOverride&) = delete;

private:
    TIOParamsVals& FParams;
    int32_t FDpiX, FDpiY;
};

// The Group 4 data of a 1-bit page, written as the encoder gives it.
void WriteFaxData(TPdfWriter& Out, const TBitmap& Page, TProgressRec& Progress) {
    constexpr size_t kFlushBytes = size_t(1) << 16;
    const int height = Page.Height();
    Progress.per = 100.0 / double(height);
    TFaxEncoder encoder(Page.Width(), TFaxCoding::Group4);
    for (int y = 0; y < height; ++y) {
        Progress.Report(y);
        encoder.EncodeRow(Page.ScanLine(y));
        if (encoder.Size() >= kFlushBytes) {
            Out.Put(encoder.Bytes(), encoder.Size());
            encoder.TakeBytes();
        }
    }
    encoder.Finish();
    Out.Put(encoder.Bytes(), encoder.Size());
    encoder.TakeBytes();
}

// The code points of UTF-8 text; a byte that starts no valid sequence is skipped.
std::vector<char32_t> CodePoints(const std::string& Text) {
    std::vector<char32_t> points;
    const auto* s = reinterpret_cast<const unsigned char*>(Text.data());
    const size_t n = Text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        const int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (more < 0) {
            ++i;
            continue;
        }
        char32_t point = more == 0 ? c : char32_t(c & (0x3F >> more));
        bool valid = true;
        for (int k = 1; k <= more; ++k) {
            if (i + size_t(k) >= n || (s[i + size_t(k)] & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            point = (point << 6) | (s[i + size_t(k)] & 0x3F);
        }
        if (!valid || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            ++i;
            continue;
        }
        if (point >= 0x20) points.push_back(point);
        i += size_t(more) + 1;
    }
    return points;
}

std::string Hex4(uint32_t Value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", unsigned(Value & 0xFFFF));
    return text;
}

// The text layer's font: the codes its pages used, each standing for one
// character, numbered from 1 as characters first appear.
class TTextFont {
public:
    // Width of every glyph, in thousandths of the text size.
    static constexpr int kGlyphWidth = 500;

    uint32_t Code(char32_t Point) {
        const auto [at, added] = FCodes.try_emplace(Point, uint32_t(FCodes.size() + 1));
        return at->second;
    }
    bool Full() const { return FCodes.size() >= 0xFFFE; }

    void Write(TPdfWriter& Out, int32_t Font) const {
        const int32_t descendant = Font + 1, descriptor = Font + 2, toUnicode = Font + 3;
        Out.Object(Font, "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H /DescendantFonts [" +
                             Ref(descendant) + "] /ToUnicode " + Ref(toUnicode) + " >>");
        Out.Object(descendant, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont /CIDSystemInfo << /Registry "
                               "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
                                   Ref(descriptor) + " /DW " + std::to_string(kGlyphWidth) + " /CIDToGIDMap /Identity >>");
        // Ascent 1000 and a descent of almost nothing (readers take 0 for
        // "not given" and put their own default in): a word's text covers
        // its box from the baseline to the top of its line's letters.
        Out.Object(descriptor, "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 4 /FontBBox [0 0 " +
                                   std::to_string(kGlyphWidth) + " 1000] /ItalicAngle 0 /Ascent 1000 /Descent -1 "
                                   "/CapHeight 1000 /StemV 80 >>");
        std::string map = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry "
                          "(Adobe) /Ordering (UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 "
                          "def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        // In code order, at most 100 to a block as the format asks.
        std::vector<std::pair<uint32_t, char32_t>> byCode;
        for (const auto& [point, code] : FCodes) byCode.emplace_back(code, point);
        std::sort(byCode.begin(), byCode.end());
        for (size_t first = 0; first < byCode.size(); first += 100) {
            const size_t last = std::min(byCode.size(), first + 100);
            map += std::to_string(last - first) + " beginbfchar\n";
            for (size_t k = first; k < last; ++k) {
                const char32_t point = byCode[k].second;
                std::string utf16 = point < 0x10000 ? Hex4(point)
                                                    : Hex4(0xD800 + ((point - 0x10000) >> 10)) + Hex4(0xDC00 + ((point - 0x10000) & 0x3FF));
                map += "<" + Hex4(byCode[k].first) + "> <" + utf16 + ">\n";
            }
            map += "endbfchar\n";
        }
        map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        Out.BeginObject(toUnicode);
        Out.Put("<< /Length " + std::to_string(map.size()) + " >>\nstream\n" + map + "endstream\n");
        Out.EndObject();
    }

private:
    std::map<char32_t, uint32_t> FCodes;
};

// The drawing of a page's words in invisible text, each word stretched over
// its box and standing on its baseline; empty without words.
std::string TextLayer(const std::vector<TPageWord>& Words, TTextFont& Font, int PageHeight, int DpiX, int DpiY) {
    std::string text;
    const double sx = 72.0 / DpiX, sy = 72.0 / DpiY;
    for (const TPageWord& word : Words) {
        std::string codes;
        size_t glyphs = 0;
        for (const char32_t point : CodePoints(word.Text)) {
            if (Font.Full()) break;
            codes += Hex4(Font.Code(point));
            ++glyphs;
        }
        const int width = word.Right - word.Left;
        if (glyphs == 0 || width <= 0) continue;
        const int sizePixels = word.Size > 0 ? word.Size : std::max(1, word.Bottom - word.Top);
        const double size = sizePixels * sy;
        const double natural = double(glyphs) * TTextFont::kGlyphWidth / 1000.0 * size;
        const double stretch = 100.0 * width * sx / natural;
        text += "/F0 " + Number(size) + " Tf " + Number(stretch) + " Tz 1 0 0 1 " + Number(word.Left * sx) + " " +
                Number((PageHeight - word.Baseline) * sy) + " Tm <" + codes + "> Tj\n";
    }
    return text.empty() ? text : "BT 3 Tr\n" + text + "ET\n";
}

} // namespace

void WritePdfStream(TStream& Stream, TPageSource& Pages, TIOParamsVals& Params, TProgressRec& Progress, TPageText* Text) {
    const int32_t count = Pages.PageCount();
    if (count < 1) throw EInvalidGraphic("a PDF document needs at least one page");
    const int32_t font = PageObject(count);
    TPdfWriter out(Stream, PageObject(count) - 1 + (Text ? kFontObjects : 0));
    TTextFont textFont;

    // The comment's bytes above 127 tell transfer programs the file is binary.
    out.Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    out.Object(kCatalog, "<< /Type /Catalog /Pages " + Ref(kPageTree) + " >>");
    std::string kids;
    for (int32_t i = 0; i < count; ++i) {
        if (i) kids += ' ';
        kids += Ref(PageObject(i));
    }
    out.Object(kPageTree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");

    for (int32_t i = 0; i < count; ++i) {
        int dpiX = 0, dpiY = 0;
        const TBitmap& page = Pages.Page(i, dpiX, dpiY);
        if (page.Empty()) throw EInvalidGraphic("page " + std::to_string(i + 1) + " has no pixels");
        if (dpiX <= 0) dpiX = Params.DpiX > 0 ? Params.DpiX : 72;
        if (dpiY <= 0) dpiY = Params.DpiY > 0 ? Params.DpiY : 72;
        const std::string width = Number(page.Width() * 72.0 / dpiX), height = Number(page.Height() * 72.0 / dpiY);
        const int32_t object = PageObject(i), image = object + 1, content = object + 2, length = object + 3;
        const std::string textLayer =
            Text ? TextLayer(Text->Words(i, count, page, dpiX, dpiY), textFont, page.Height(), dpiX, dpiY) : std::string();

        const std::string fonts = textLayer.empty() ? "" : " /Font << /F0 " + Ref(font) + " >>";
        const std::string procSet = textLayer.empty() ? "/PDF /ImageB /ImageC" : "/PDF /Text /ImageB /ImageC";
        out.Object(object, "<< /Type /Page /Parent " + Ref(kPageTree) + " /MediaBox [0 0 " + width + " " + height +
                               "] /Resources << /XObject << /Im0 " + Ref(image) + " >>" + fonts + " /ProcSet [" + procSet +
                               "] >> /Contents " + Ref(content) + " >>");

        const bool bilevel = page.PixelFormat() == pf1bit;
        std::string dictionary = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.Width()) +
                                 " /Height " + std::to_string(page.Height());
        if (bilevel)
            dictionary += " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " +
                          std::to_string(page.Width()) + " /Rows " + std::to_string(page.Height()) + " >>";
        else
            dictionary += std::string(" /ColorSpace ") + (Params.JpegColorSpace == 1 ? "/DeviceGray" : "/DeviceRGB") +
                          " /BitsPerComponent 8 /Filter /DCTDecode";
        out.BeginObject(image);
        out.Put(dictionary + " /Length " + Ref(length) + " >>\nstream\n");
        const int64_t dataStart = out.Offset();
        TProgressRec pageProgress = PageProgress(Progress, i, count);
        if (bilevel) {
            WriteFaxData(out, page, pageProgress);
        } else {
            TDpiOverride dpi(Params, dpiX, dpiY);
            WriteJpegStream(Stream, page, Params, pageProgress);
        }
        const int64_t dataLength = out.Offset() - dataStart;
        out.Put("\nendstream\n");
        out.EndObject();

        const std::string drawing = "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n" + textLayer;
        out.BeginObject(content);
        out.Put("<< /Length " + std::to_string(drawing.size()) + " >>\nstream\n" + drawing + "endstream\n");
        out.EndObject();
        out.Object(length, std::to_string(dataLength));
    }
    if (Text) textFont.Write(out, font);
    out.Finish();
}
