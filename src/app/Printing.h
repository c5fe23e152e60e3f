#pragma once
// Printing the image buffer: at the size it was scanned at (its resolution
// against the printer's), shrunk to the printable area when larger, centred.

#include "formats/PageSource.h"
#include "platform/Bitmap.h"

#include <QSize>

class QPrinter;

// Title every print job of the program carries.
inline constexpr const char* PrintJobTitle = "PrintJob from PAGORA";

// The size in printer pixels an image of Width x Height pixels, scanned at
// DpiX x DpiY dots per inch, takes on a printer of PrinterDpiX x PrinterDpiY
// whose printable area is PageW x PageH. A resolution of 0 (not known) maps
// one image pixel to one printer pixel. An image larger than the area is
// shrunk to fit it, its proportions kept.
QSize PrintedSize(int Width, int Height, int DpiX, int DpiY, int PrinterDpiX, int PrinterDpiY, int PageW, int PageH);

// Prints Copies copies of Image, scanned at DpiX x DpiY (0: unknown), as one
// document on a printer whose dialog has already run. A printer that makes
// copies itself is given the count once and gets one page; otherwise the
// document holds Copies pages. Raises Exception when the printer cannot start
// or finish the document.
void PrintBitmap(const TBitmap& Image, QPrinter& Printer, int Copies, int DpiX = 0, int DpiY = 0);
// The same for every page of a document, each at the size it was scanned
// at: a copy is all the pages in order, and a printer that makes copies
// itself gets the pages once.
void PrintPages(TPageSource& Pages, QPrinter& Printer, int Copies);

// Where the image's top-left corner falls along a page of Page printer pixels
// for an image of Image pixels: centred, halves dropped toward zero (the odd
// pixel goes to the right or bottom).
inline int CentredOffset(int Page, int Image) { return (Page - Image) / 2; }
