#include "ImageUtils.h"

int RowBytes(int Width, int Bits) { return int(((int64_t(Width) * Bits + 31) / 32) * 4); }

int BitsPerPixel(TPixelFormat Format) {
    switch (Format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
    }
}

int MaskWidth(uint32_t Mask) {
    int bit = 0;
    while (bit < 31 && !(Mask & (1u << bit))) ++bit;
    if (bit == 31) return 0;
    int width = 0;
    while (bit + width < 32 && (Mask & (1u << (bit + width)))) ++width;
    return width;
}

uint32_t ReverseBits32(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

THash1::THash1(int Bits) : FBits(Bits), FSize(1 << Bits) {
    FBuckets.assign(size_t(FSize), 0);
    FStates.assign(size_t(FSize), 0);
}

bool THash1::AddValue(uint32_t Value) {
    const uint32_t b = Value & uint32_t(FSize - 1);
    switch (FStates[b]) {
    case 0:
        FBuckets[b] = Value;
        FStates[b] = 1;
        break;
    case 1: {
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
        FNodes[size_t(n)].Next = int32_t(FNodes.size());
        FNodes.push_back({Value, -1});
        break;
    }
    }
    ++FCount;
    return true;
}
