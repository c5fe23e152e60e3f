#include "app/Printing.h"

#include "app/BitmapImage.h"
#include "platform/Exceptions.h"

#include <QPainter>
#include <QPrinter>

#include <algorithm>

namespace {

// Rows handed to the printer at a time: a 600 dpi page would otherwise need a
// second copy of the whole scan.
constexpr int BandRows = 256;

void DrawPage(QPainter& Painter, const TBitmap& Image, int X, int Y, int PageW, int PageH) {
    // Only what lands on the page is converted; the printer would cut the rest.
    const int left = std::max(0, -X), top = std::max(0, -Y);
    const int right = std::min(Image.Width(), PageW - X), bottom = std::min(Image.Height(), PageH - Y);
    for (int y = top; y < bottom; y += BandRows) {
        const QImage band = BitmapToImage(Image, left, y, right - left, std::min(BandRows, bottom - y));
        if (band.isNull()) throw EOutOfResources("Not enough memory to print the image");
        Painter.drawImage(QPoint(X + left, Y + y), band);
    }
}

} // namespace

void PrintBitmap(const TBitmap& Image, QPrinter& Printer, int Copies) {
    Copies = std::max(Copies, 1);
    const bool printerCopies = Printer.supportsMultipleCopies();
    Printer.setCopyCount(printerCopies ? Copies : 1);
    const int pages = printerCopies ? 1 : Copies;

    QPainter painter;
    if (!painter.begin(&Printer)) throw Exception("The printer could not start the print job");
    // Painter coordinates are printer pixels from the printable area's corner.
    const int pageW = Printer.width(), pageH = Printer.height();
    const int x = CentredOffset(pageW, Image.Width()), y = CentredOffset(pageH, Image.Height());
    try {
        for (int page = 0; page < pages; ++page) {
            if (page > 0 && !Printer.newPage()) throw Exception("The printer could not start a new page");
            DrawPage(painter, Image, x, y, pageW, pageH);
        }
    } catch (...) {
        Printer.abort();
        painter.end();
        throw;
    }
    if (!painter.end()) throw Exception("The print job could not be finished");
}
