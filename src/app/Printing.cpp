#include "app/Printing.h"

#include "app/BitmapImage.h"
#include "platform/Exceptions.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cmath>

namespace {

// A failure's text in the desktop's language, for the message box that shows it.
std::string Say(const char* Text) { return QCoreApplication::translate("Printing", Text).toStdString(); }

// Rows handed to the printer at a time: a 600 dpi page would otherwise need a
// second copy of the whole scan.
constexpr int BandRows = 256;

// Draws Image scaled onto the rectangle Target (printer pixels), band by band.
// Every band is placed in the image's own pixel grid under one scaling, so
// neighbouring bands meet exactly and no seam is left between them.
void DrawPage(QPainter& Painter, const TBitmap& Image, const QRectF& Target) {
    Painter.save();
    Painter.translate(Target.topLeft());
    Painter.scale(Target.width() / Image.Width(), Target.height() / Image.Height());
    for (int y = 0; y < Image.Height(); y += BandRows) {
        const QImage band = BitmapToImage(Image, 0, y, Image.Width(), std::min(BandRows, Image.Height() - y));
        if (band.isNull()) {
            Painter.restore();
            throw EOutOfResources(Say(QT_TRANSLATE_NOOP("Printing", "Not enough memory to print the image")));
        }
        Painter.drawImage(QPoint(0, y), band);
    }
    Painter.restore();
}

} // namespace

QSize PrintedSize(int Width, int Height, int DpiX, int DpiY, int PrinterDpiX, int PrinterDpiY, int PageW, int PageH) {
    double w = Width, h = Height;
    if (DpiX > 0 && DpiY > 0 && PrinterDpiX > 0 && PrinterDpiY > 0) {
        w = double(Width) * PrinterDpiX / DpiX;
        h = double(Height) * PrinterDpiY / DpiY;
    }
    if (w > PageW || h > PageH) {
        const double shrink = std::min(PageW / w, PageH / h);
        w *= shrink;
        h *= shrink;
    }
    return QSize(std::max(1, int(std::lround(w))), std::max(1, int(std::lround(h))));
}

void PrintBitmap(const TBitmap& Image, QPrinter& Printer, int Copies, int DpiX, int DpiY) {
    TBitmapPage page(Image, DpiX, DpiY);
    PrintPages(page, Printer, Copies);
}

void PrintPages(TPageSource& Pages, QPrinter& Printer, int Copies) {
    Copies = std::max(Copies, 1);
    const bool printerCopies = Printer.supportsMultipleCopies();
    Printer.setCopyCount(printerCopies ? Copies : 1);
    const int copies = printerCopies ? 1 : Copies;
    const int32_t count = Pages.PageCount();

    QPainter painter;
    if (!painter.begin(&Printer)) throw Exception(Say(QT_TRANSLATE_NOOP("Printing", "The printer could not start the print job")));
    // Painter coordinates are printer pixels from the printable area's corner.
    const int pageW = Printer.width(), pageH = Printer.height();
    try {
        bool first = true;
        // Each copy is the whole document, its pages in order.
        for (int copy = 0; copy < copies; ++copy)
            for (int32_t index = 0; index < count; ++index) {
                if (!first && !Printer.newPage()) throw Exception(Say(QT_TRANSLATE_NOOP("Printing", "The printer could not start a new page")));
                first = false;
                int dpiX = 0, dpiY = 0;
                const TBitmap& image = Pages.Page(index, dpiX, dpiY);
                if (image.Width() <= 0 || image.Height() <= 0) continue;
                const QSize size = PrintedSize(image.Width(), image.Height(), dpiX, dpiY, Printer.logicalDpiX(),
                                               Printer.logicalDpiY(), pageW, pageH);
                const QRectF target(CentredOffset(pageW, size.width()), CentredOffset(pageH, size.height()),
                                    size.width(), size.height());
                DrawPage(painter, image, target);
            }
    } catch (...) {
        Printer.abort();
        painter.end();
        throw;
    }
    if (!painter.end()) throw Exception(Say(QT_TRANSLATE_NOOP("Printing", "The print job could not be finished")));
}
