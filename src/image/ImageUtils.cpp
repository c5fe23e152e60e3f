/*
 * Row-level pixel helpers used by the buffer conversions: bit counts of formats, bilevel copy and
 * inversion, nibble packing, palette expansion, 16- and 32-bit field decoding, and THash1, a set
 * of 32-bit values that counts its distinct members. Each row helper writes 24-bit output as blue,
 * green, red.
 */
#include "ImageUtils.h"

#include "platform/LittleEndian.h"

#include <cstring>

int BitsPerPixel(TPixelFormat Format) {
    switch (Format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    // Any other format gives 0.
    default: return 0;
    }
}

// Gives the length of the lowest run of ones. For example, 0x03E0 gives bit 5 and width 5. Both 0
// and a mask whose lowest set bit is 31 give 0.
int MaskWidth(uint32_t Mask) {
    int bit = 0;
    while (bit < 31 && !(Mask & (1u << bit))) ++bit;
    if (bit == 31) return 0;
    int width = 0;
    while (bit + width < 32 && (Mask & (1u << (bit + width)))) ++width;
    return width;
}

uint32_t ReverseBits32(uint32_t v) {
    // Each step swaps neighbouring groups twice as wide as the step before, so for example 1
    // becomes 0x80000000.
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

void CopyBilevelRow(const uint8_t* Source, int Width, uint8_t* Dest) {
    const int used = (Width + 7) / 8;
    if (used <= 0) return;
    std::memcpy(Dest, Source, size_t(used));
    // The last used byte is masked with LastByteMask(Width); a Width of 0 or less writes nothing.
    Dest[used - 1] &= LastByteMask(Width);
}

void InvertBytes(const uint8_t* Source, uint8_t* Dest, size_t Count) {
    size_t i = 0;
    // Eight bytes at a time through memcpy. Each word is read before it is written, so Source may
    // equal Dest, as InvertBits passes.
    for (; i + 8 <= Count; i += 8) {
        uint64_t word;
        std::memcpy(&word, Source + i, 8);
        word = ~word;
        std::memcpy(Dest + i, &word, 8);
    }
    for (; i < Count; ++i) Dest[i] = uint8_t(~Source[i]);
}

void PackNibbles(const uint8_t* Indices, int Width, uint8_t* Dest) {
    int x = 0;
    // The first pixel of a pair goes in the high nibble. For example, indexes 1, 2, 3 give 0x12
    // and 0x30.
    for (; x + 1 < Width; x += 2) Dest[x / 2] = uint8_t((Indices[x] << 4) | Indices[x + 1]);
    if (x < Width) Dest[x / 2] = uint8_t(Indices[x] << 4);
}

void ExpandIndices8(const uint8_t* Indices, int Width, const TColorTriple* Palette, uint8_t* Dest) {
    for (int x = 0; x < Width; ++x, Dest += 3) std::memcpy(Dest, &Palette[Indices[x]], 3);
}

void ExpandIndices4(const uint8_t* Packed, int Width, const TColorTriple* Palette, uint8_t* Dest) {
    for (int x = 0; x < Width; ++x, Dest += 3) {
        const uint8_t b = Packed[x >> 1];
        // Even x reads the high nibble and odd x the low nibble.
        std::memcpy(Dest, &Palette[x & 1 ? (b & 0x0F) : (b >> 4)], 3);
    }
}

void Expand32To24(const uint8_t* Source, int Width, uint8_t* Dest) {
    // The fourth byte of each pixel is dropped.
    for (int x = 0; x < Width; ++x, Dest += 3, Source += 4) std::memcpy(Dest, Source, 3);
}

namespace {

// Shifts right by s, or left by -s: odd masks can make the shift negative.
uint32_t ShiftBy(uint32_t v, int s) {
    // A shift of 32 or more is undefined in C++, hence this guard.
    if (s >= 32 || s <= -32) return 0;
    return s >= 0 ? v >> s : v << -s;
}

} // namespace

void ExpandBitFields16(const uint8_t* Source, int Width, const uint32_t Masks[3], uint8_t* Dest) {
    // The shifts assume red above green above blue, packed from bit 0. With 0x7C00, 0x03E0, 0x001F
    // all widths are 5: red shifts right by 7 and blue left by 3, both giving 0xF8. With 5-6-5
    // masks, green shifts right by 3 and 0x07E0 gives 0xFC.
    const int rw = MaskWidth(Masks[0]), gw = MaskWidth(Masks[1]), bw = MaskWidth(Masks[2]);
    for (int x = 0; x < Width; ++x, Dest += 3, Source += 2) {
        const uint32_t v = GetLE16(Source);
        Dest[2] = uint8_t(ShiftBy(v & Masks[0], rw + gw + bw - 8));
        Dest[1] = uint8_t(ShiftBy(v & Masks[1], gw + bw - 8));
        Dest[0] = uint8_t(ShiftBy((v & 0xFF) & (Masks[2] & 0xFF), bw - 8));
    }
}

namespace {

// One field of a pixel widened or narrowed to eight bits: wider fields keep
// their top bits, narrower ones are scaled so that their largest value is 255.
uint8_t Field8(uint32_t Pixel, uint32_t Mask) {
    // A zero mask gives 0; it also stops the bit search below from running forever.
    if (!Mask) return 0;
    int shift = 0;
    while (!(Mask & (1u << shift))) ++shift;
    // The field is the run of ones from its lowest bit; a mask whose run
    // reaches bit 31 counts it too (the 16-bit widths stop short of it).
    const uint32_t field = Mask >> shift;
    int width = 0;
    while (width < 32 - shift && (field >> width) & 1u) ++width;
    const uint32_t v = (Pixel >> shift) & (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1);
    // A field of 8 bits or more keeps its top 8 bits; for example, a 10-bit 0x3FF gives 0xFF.
    if (width >= 8) return uint8_t(v >> (width - 8));
    const uint32_t most = (1u << width) - 1;
    // The scaling rounds. In a 5-bit field (most = 31), 31 gives (7905 + 15) / 31 = 255 and 1
    // gives 270 / 31 = 8.
    return uint8_t((v * 255 + most / 2) / most);
}

} // namespace

void ExpandBitFields32(const uint8_t* Source, int Width, const uint32_t Masks[3], uint8_t* Dest) {
    for (int x = 0; x < Width; ++x, Dest += 3, Source += 4) {
        const uint32_t v = GetLE32(Source);
        Dest[2] = Field8(v, Masks[0]);
        Dest[1] = Field8(v, Masks[1]);
        Dest[0] = Field8(v, Masks[2]);
    }
}

// There are 2^Bits buckets; ReduceToTwoColors passes 13, giving 8192.
THash1::THash1(int Bits) : FBits(Bits), FSize(1 << Bits) {
    FBuckets.assign(size_t(FSize), 0);
    FStates.assign(size_t(FSize), 0);
}

bool THash1::AddValue(uint32_t Value) {
    // The bucket is the value's low Bits bits.
    const uint32_t b = Value & uint32_t(FSize - 1);
    // State 0 is an empty bucket, 1 means the bucket holds the value itself, and 2 means it holds
    // the index of a chain's first node in FNodes.
    switch (FStates[b]) {
    case 0:
        FBuckets[b] = Value;
        FStates[b] = 1;
        break;
    case 1: {
        // A duplicate gives false and leaves FCount unchanged.
        if (FBuckets[b] == Value) return false;
        // The older value stays first in the chain.
        const int32_t second = int32_t(FNodes.size());
        FNodes.push_back({FBuckets[b], second + 1});
        FNodes.push_back({Value, -1});
        FBuckets[b] = uint32_t(second);
        FStates[b] = 2;
        break;
    }
    default: {
        int32_t n = int32_t(FBuckets[b]);
        for (;;) {
            if (FNodes[size_t(n)].Value == Value) return false;
            if (FNodes[size_t(n)].Next < 0) break;
            n = FNodes[size_t(n)].Next;
        }
        // A new value is linked at the chain's tail.
        FNodes[size_t(n)].Next = int32_t(FNodes.size());
        FNodes.push_back({Value, -1});
        break;
    }
    }
    // FCount grows only for values new to the set.
    ++FCount;
    return true;
}
