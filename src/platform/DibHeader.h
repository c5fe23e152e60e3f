#pragma once
// The fields of a packed DIB's information header that its readers look at
// (the clipboard's and the buffer conversions'), and the header its writers
// put before bottom-up rows.

#include "LittleEndian.h"

#include <cstddef>
#include <cstdint>

struct TDibHeader {
    uint32_t HeaderSize = 0;
    int32_t Width = 0;
    int32_t RawHeight = 0; // negative for rows stored top-down
    int Bits = 0;
    uint32_t Compression = 0;
    uint32_t ColorsUsed = 0;

    // The header fits its block of BlockSize bytes and gives a size that an
    // image can have (a height of INT32_MIN has no positive counterpart).
    bool Plausible(size_t BlockSize) const {
        return HeaderSize >= 40 && HeaderSize <= BlockSize && Width > 0 && RawHeight != 0 && RawHeight != INT32_MIN;
    }
};

// Dib holds at least 40 bytes.
inline TDibHeader ReadDibHeader(const uint8_t* Dib) {
    TDibHeader h;
    h.HeaderSize = GetLE32(Dib);
    h.Width = int32_t(GetLE32(Dib + 4));
    h.RawHeight = int32_t(GetLE32(Dib + 8));
    h.Bits = GetLE16(Dib + 14);
    h.Compression = GetLE32(Dib + 16);
    h.ColorsUsed = GetLE32(Dib + 32);
    return h;
}

// A BMP file is its 14-byte file header, then the packed DIB.
constexpr size_t kBmpFileHeaderSize = 14;

// A 40-byte header of Width x Height bottom-up rows of Bits bits, one plane,
// uncompressed. Dib holds at least 40 bytes, zero where the header has no
// field set here.
inline void WriteDibHeader(uint8_t* Dib, int32_t Width, int32_t Height, int Bits) {
    PutLE32(Dib, 40);
    PutLE32(Dib + 4, uint32_t(Width));
    PutLE32(Dib + 8, uint32_t(Height));
    Dib[12] = 1;
    Dib[14] = uint8_t(Bits);
}
