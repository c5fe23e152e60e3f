#pragma once
// Printing the image buffer: unscaled (one image pixel per printer pixel) and
// centred on the page's printable area.

#include "platform/Bitmap.h"

class QPrinter;

// Title every print job of the program carries.
inline constexpr const char* PrintJobTitle = "PrintJob from PAGORA";

// Prints Copies copies of Image as one document on a printer whose dialog has
// already run. A printer that makes copies itself is given the count once and
// gets one page; otherwise the document holds Copies pages. Raises Exception
// when the printer cannot start or finish the document.
void PrintBitmap(const TBitmap& Image, QPrinter& Printer, int Copies);

// Where the image's top-left corner falls on a page of PageW x PageH printer
// pixels: centred, halves dropped toward zero, so an image larger than the
// page is cut equally on both sides (the odd pixel on the right or bottom).
inline int CentredOffset(int Page, int Image) { return (Page - Image) / 2; }
