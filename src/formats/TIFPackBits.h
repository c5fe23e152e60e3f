#pragma once
// PackBits coding of one row (TIFF Compression 32773; rows are coded each on
// its own). A run of two or more equal bytes becomes a repeat record when no
// literal record is open, a run of three or more always; everything else
// goes into literal records of at most 128 bytes.

#include <cstddef>
#include <cstdint>

// Room the records of Count bytes may need.
inline size_t PackBitsBound(size_t Count) { return Count + (Count + 127) / 128; }

// Codes Count bytes into Out (PackBitsBound(Count) bytes of room); gives the end of the records.
uint8_t* PackBitsEncodeRow(const uint8_t* Row, size_t Count, uint8_t* Out);
