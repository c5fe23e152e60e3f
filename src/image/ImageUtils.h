#pragma once
// Small helpers shared by the codecs and the buffer conversions, and THash1,
// the set of 32-bit values used to count the colours of an image.

#include "platform/Bitmap.h"

#include <cstdint>
#include <vector>

// Bytes of a row of Width pixels at Bits per pixel, padded to a multiple of 4.
int RowBytes(int Width, int Bits);
// Bits per pixel of a pixel format (0 for the device-dependent and custom formats).
int BitsPerPixel(TPixelFormat Format);
// Number of consecutive 1 bits from the lowest set bit (among bits 0..30) upwards.
int MaskWidth(uint32_t Mask);
// The 32 bits in reverse order (bit 0 becomes bit 31).
uint32_t ReverseBits32(uint32_t Value);

// A set of 32-bit values that tells whether an added value is new and counts
// the distinct values.
class THash1 {
public:
    explicit THash1(int Bits);
    THash1(const THash1&) = delete;
    THash1& operator=(const THash1&) = delete;

    // True when Value was not in the set yet.
    bool AddValue(uint32_t Value);
    int Count() const { return FCount; }
    int Size() const { return FSize; }
    int Bits() const { return FBits; }

private:
    struct Node {
        uint32_t Value;
        int32_t Next; // index into FNodes, -1 at the end of a chain
    };
    std::vector<uint32_t> FBuckets; // state 1: the value; state 2: the first node
    std::vector<uint8_t> FStates;   // 0 empty, 1 one value, 2 a chain
    std::vector<Node> FNodes;
    int FBits;
    int FSize;
    int FCount = 0;
};
