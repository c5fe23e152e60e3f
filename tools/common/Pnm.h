#pragma once
// Binary PNM files for the developer tools and tests: P6 (24-bit), P5 (gray,
// read as equal channels into 24 bits) and P4 (1-bit; in PBM 1 is black).

#include "platform/Bitmap.h"

#include <string>

// Raises Exception on a file that is not binary PNM with maxval 255.
void ReadPnmFile(const std::string& FileName, TBitmap& Buffer);
// P4 for a 1-bit buffer, P6 for a 24-bit one.
void WritePnmFile(const std::string& FileName, const TBitmap& Buffer);
