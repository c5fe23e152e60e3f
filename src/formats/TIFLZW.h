#pragma once
// TIFF LZW strip decoder (Compression 5): codes most significant bit first,
// Clear 256, End of Information 257, widths growing one code early.

#include <cstdint>

// One row per call, decoded into Row (Count bytes), with the calling
// convention of TTiffLzwDecodeProc:
// - State null: makes the state for a strip of DataLength bytes at Data with
//   rows of Count bytes, then decodes the first row;
// - State set, Data and Row set: decodes the next row (Data, Count and
//   DataLength are not used again);
// - State set, Data or Row null: frees the state and gives false; the caller
//   drops State.
// Gives true with a row decoded; false too when the state cannot be made.
// Bytes a row lacks because the strip ended early, with End of Information
// or with a damaged code, are zeros; every later row is all zeros. Nothing is
// written to Row past its Count bytes, and the decoder holds no row of its own.
bool TiffLzwDecode(const uint8_t* Data, int32_t Count, void*& State, int32_t DataLength, uint8_t* Row);
