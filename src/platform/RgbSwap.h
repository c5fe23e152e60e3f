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
