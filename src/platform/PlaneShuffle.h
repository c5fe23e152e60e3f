#pragma once
// Joining three planes of a row (red, green and blue lines, as PCX and planar
// TIFF store them) into blue-green-red pixels, and splitting pixels into such
// planes. Whole pages pass through here, so the working versions take sixteen
// pixels a step where the processor can shuffle bytes; the plain ones are
// their reference.

#include <cstdint>

// Joins Width pixels from the red, green and blue lines into Dest. Stream:
// the row belongs to a large image that is not read again soon; where Dest is
// 16-byte aligned it is written past the caches, and the writer calls
// FinishStreamingStores (RgbSwap.h) once the image is done.
void InterleavePlanes(const uint8_t* Red, const uint8_t* Green, const uint8_t* Blue, uint8_t* Dest, int Width,
                      bool Stream = false);
void InterleavePlanesPlain(const uint8_t* Red, const uint8_t* Green, const uint8_t* Blue, uint8_t* Dest, int Width);

// Splits Width blue-green-red pixels into red, green and blue lines. Ahead:
// the row that comes next, fetched meanwhile (the rows of a bitmap are given
// from the highest address down, which the processor does not foresee), or null.
void SplitPlanes(const uint8_t* Source, uint8_t* Red, uint8_t* Green, uint8_t* Blue, int Width,
                 const uint8_t* Ahead = nullptr);
void SplitPlanesPlain(const uint8_t* Source, uint8_t* Red, uint8_t* Green, uint8_t* Blue, int Width);
