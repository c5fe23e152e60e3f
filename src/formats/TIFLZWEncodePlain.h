#pragma once
// The plain TIFF LZW encoder, a map of strings and one bit at a time: the
// reference TTiffLzwEncoder (TIFLZWEncode.h) is checked against; same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> TiffLzwEncodePlain(const uint8_t* Data, size_t Count);
