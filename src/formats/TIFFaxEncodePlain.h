#pragma once
// The plain fax encoder, one pixel at a time, as the coding is defined: the
// reference the encoder of TIFFaxEncode.h is checked against. Same rows and
// same bytes as FaxEncodeStrip.

#include "TIFFaxEncode.h"

std::vector<uint8_t> FaxEncodeStripPlain(const uint8_t* Rows, size_t Stride, int32_t Width, int32_t Height,
                                         TFaxCoding Coding, int32_t K = 2);
