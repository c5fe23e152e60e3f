#pragma once
// Exchanging the first and third byte of each 3-byte pixel: SANE's and PNM's
// RGB rows against the DIB's and the bitmap's BGR. Whole pages pass through
// here, so the working version takes sixteen pixels a step where the
// processor can shuffle bytes; the plain one is its reference.

#include <cstddef>
#include <cstdint>

// Source and Dest are the same row or do not overlap at all.
void SwapRedBlue(const uint8_t* Source, uint8_t* Dest, size_t Pixels);
void SwapRedBluePlain(const uint8_t* Source, uint8_t* Dest, size_t Pixels);

// The same for a row of an image. Stream: the image is large and not read
// again soon; where Dest is 16-byte aligned it is written past the caches,
// and the writer calls FinishStreamingStores once the image is done. Ahead:
// the source row that comes next, fetched while this one is turned (bottom-up
// bitmaps give their rows from the highest address down, which the processor
// does not foresee on its own), or null.
void SwapRedBlueRow(const uint8_t* Source, uint8_t* Dest, size_t Pixels, bool Stream, const uint8_t* Ahead);

// Orders the stores written past the caches before anything that follows.
void FinishStreamingStores();
