#pragma once
// TIFF LZW strip decoder (Compression 5): codes most significant bit first,
// Clear 256, End of Information 257, widths growing one code early.

#include <cstdint>

// One row per call, with the calling convention of TTiffLzwDecodeProc:
// - State null: makes the state for a strip of DataLength bytes at Data with
//   rows of Count bytes, then gives the first row;
// - State set, Data set: gives the next row (Data and Count are not used again);
// - State set, Data null: frees the state and gives null; the caller drops State.
// The row is the first Count bytes of the returned buffer, valid until the next
// call. Bytes a row lacks because the strip ended early, with End of
// Information or with a damaged code, are zeros; every later row is all zeros.
uint8_t* TiffLzwDecode(const uint8_t* Data, int32_t Count, void*& State, int32_t DataLength);
