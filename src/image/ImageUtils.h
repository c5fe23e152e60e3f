#pragma once
// Small helpers shared by the codecs and the buffer conversions, and THash1,
// the set of 32-bit values used to count the colours of an image.

#include "platform/Bitmap.h"
#include "platform/Colors.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Bits per pixel of a pixel format (0 for the device-dependent and custom formats).
int BitsPerPixel(TPixelFormat Format);
// Number of consecutive 1 bits from the lowest set bit (among bits 0..30) upwards.
int MaskWidth(uint32_t Mask);
// The 32 bits in reverse order (bit 0 becomes bit 31).
uint32_t ReverseBits32(uint32_t Value);

// The bits of a 1-bit row's last byte that hold pixels (all of them when the
// width is a multiple of 8).
inline uint8_t LastByteMask(int Width) { return uint8_t(0xFF00 >> (((Width - 1) & 7) + 1)); }
// The (Width + 7) / 8 bytes of a 1-bit row, the bits after the last pixel
// cleared: a writer that copies rows as they lie so always gives one file
// for one image.
void CopyBilevelRow(const uint8_t* Source, int Width, uint8_t* Dest);
// Count bytes complemented; Source and Dest are the same or do not overlap.
void InvertBytes(const uint8_t* Source, uint8_t* Dest, size_t Count);

// Palette indices, one a byte and below 16, two to a byte (the first in the
// high nibble); an odd width leaves the last low nibble 0.
void PackNibbles(const uint8_t* Indices, int Width, uint8_t* Dest);
// Width palette indices into blue-green-red pixels: a byte each, or two to a
// byte (the first in the high nibble). The palette covers every index.
void ExpandIndices8(const uint8_t* Indices, int Width, const TColorTriple* Palette, uint8_t* Dest);
void ExpandIndices4(const uint8_t* Packed, int Width, const TColorTriple* Palette, uint8_t* Dest);
// Width 32-bit pixels (blue, green, red, unused) into blue-green-red pixels.
void Expand32To24(const uint8_t* Source, int Width, uint8_t* Dest);
// Width 16-bit little-endian pixels into blue-green-red pixels by the red,
// green and blue bit-field masks: each field is placed at the top of its byte
// and the blue one is taken from the pixel's low byte alone.
void ExpandBitFields16(const uint8_t* Source, int Width, const uint32_t Masks[3], uint8_t* Dest);
// Width 32-bit little-endian pixels into blue-green-red pixels by the red,
// green and blue bit-field masks, in whatever order and width they lie.
void ExpandBitFields32(const uint8_t* Source, int Width, const uint32_t Masks[3], uint8_t* Dest);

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
