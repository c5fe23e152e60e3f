// A one-page PDF of an A4 300-dpi colour scan through the IO component,
// against libjpeg-turbo called directly with the same settings and its JPEG
// wrapped in the few objects a one-page PDF needs, in memory: the
// difference is what our writer costs beyond the JPEG every PDF of the page
// must hold.
#include "Bench.h"
#include "LibjpegEncode.h"

#include "io/ImageIO.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>


namespace {

constexpr int kQuality = 75;
constexpr int kDpi = 300;
constexpr int kWidth = 2480, kHeight = 3508; // A4 at 300 dpi

TBitmap gPage;

// The page as a one-page PDF through the IO component, with the settings
// both sides use.
void SavePdf(TMemoryStream& s) {
    TImageIO io;
    io.SetAttachedBitmap(&gPage);
    io.IOParams().JpegQuality = kQuality;
    io.IOParams().DpiX = io.IOParams().DpiY = kDpi;
    io.SavePdfStream(s);
}

void Prepare() {
    if (!gPage.Empty()) return;
    gPage.Allocate(pf24bit, kWidth, kHeight);
    gPage.StretchDraw(TRect{0, 0, kWidth, kHeight}, PhotoPage());
    TMemoryStream s;
    SavePdf(s);
    std::printf("# pdf-write-a4: %dx%d page at %d dpi, quality %d, %lld bytes\n", kWidth, kHeight, kDpi, kQuality,
                static_cast<long long>(s.Size()));
}

void Ours() {
    TMemoryStream s;
    SavePdf(s);
    KeepAlive(s.Memory());
}

void Reference() {
    unsigned long jpegSize = 0;
    unsigned char* jpeg = LibjpegEncode(gPage, kDpi, kQuality, jpegSize);

    // The wrap: five objects and their table, the JPEG copied in once.
    std::vector<unsigned char> pdf;
    std::vector<size_t> offsets;
    auto put = [&](const std::string& s) { pdf.insert(pdf.end(), s.begin(), s.end()); };
    put("%PDF-1.4\n");
    offsets.push_back(pdf.size());
    put("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    offsets.push_back(pdf.size());
    put("2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
    offsets.push_back(pdf.size());
    put("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2 841.92] /Resources << /XObject << /Im0 4 0 R >> >> "
        "/Contents 5 0 R >>\nendobj\n");
    offsets.push_back(pdf.size());
    put("4 0 obj\n<< /Type /XObject /Subtype /Image /Width 2480 /Height 3508 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Filter /DCTDecode /Length " + std::to_string(jpegSize) + " >>\nstream\n");
    pdf.insert(pdf.end(), jpeg, jpeg + jpegSize);
    put("\nendstream\nendobj\n");
    offsets.push_back(pdf.size());
    const std::string content = "q 595.2 0 0 841.92 0 0 cm /Im0 Do Q\n";
    put("5 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n");
    const size_t xref = pdf.size();
    put("xref\n0 6\n0000000000 65535 f \n");
    char entry[32];
    for (size_t o : offsets) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o);
        put(entry);
    }
    put("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    std::free(jpeg);
    KeepAlive(pdf.data());
}

} // namespace

PAGORA_COMPARISON("pdf-write-a4", Prepare, Ours, Reference, 9);
