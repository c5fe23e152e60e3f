#include "PDFWrite.h"

#include "TIFFaxEncode.h"
#include "jpegfilt.h"
#include "platform/Exceptions.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Object numbers: the catalogue and the page tree first, then four for each
// page: the page, its image, its content and the image's length, which is
// known only once the image data is written.
constexpr int32_t kCatalog = 1, kPageTree = 2, kFirstPage = 3, kPerPage = 4;
int32_t PageObject(int32_t Index) { return kFirstPage + Index * kPerPage; }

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

} // namespace

void WritePdfStream(TStream& Stream, TPageSource& Pages, TIOParamsVals& Params, TProgressRec& Progress) {
    const int32_t count = Pages.PageCount();
    if (count < 1) throw EInvalidGraphic("a PDF document needs at least one page");
    TPdfWriter out(Stream, PageObject(count) - 1);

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

        out.Object(object, "<< /Type /Page /Parent " + Ref(kPageTree) + " /MediaBox [0 0 " + width + " " + height +
                               "] /Resources << /XObject << /Im0 " + Ref(image) + " >> /ProcSet [/PDF /ImageB /ImageC] >>" +
                               " /Contents " + Ref(content) + " >>");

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

        const std::string drawing = "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n";
        out.BeginObject(content);
        out.Put("<< /Length " + std::to_string(drawing.size()) + " >>\nstream\n" + drawing + "endstream\n");
        out.EndObject();
        out.Object(length, std::to_string(dataLength));
    }
    out.Finish();
}
