#pragma once
// Colour quantizer: reduces a 24-bit buffer to a palette of N colours with a
// self-organising network and maps any colour to its palette entry.

#include "platform/Bitmap.h"
#include "platform/Colors.h"

#include <cstdint>
#include <memory>
#include <vector>

// The learned network. Channels are the bytes of a TColorTriple in storage
// order (0 blue, 1 green, 2 red); while learning they carry 4 fraction bits.
struct TQuantizer {
    int32_t NeuronCount = 0;  // N
    int32_t LastNeuron = 0;   // N - 1
    int32_t StartRad = 0;     // first neighbourhood radius in whole neurons
    int32_t StartRadius = 0;  // the same with 6 fraction bits
    int32_t AlphaDecay = 0;   // divisor of the learning-rate decay
    const TBitmap* Source = nullptr;
    int32_t ByteCount = 0;    // width * height * 3
    int32_t SampleFactor = 1; // one pixel in SampleFactor is learned from
    // Per neuron: channel 0, 1, 2 and its colour (palette) index.
    std::vector<int32_t> Neurons;
    // For each green value, the sorted position where a search starts.
    int32_t GreenIndex[256] = {};
    std::vector<int32_t> Bias;
    std::vector<int32_t> Frequency;
    std::vector<int32_t> NeighbourWeights; // StartRad entries
    // Colours already mapped: 0 unknown, else palette index + 1. Purely a
    // cache of QuantizeColor's exact results; its zero pages are only
    // touched for colours that occur, so small images pay next to nothing.
    struct TFreeDeleter {
        void operator()(void* p) const;
    };
    std::unique_ptr<uint16_t[], TFreeDeleter> Mapped;
};

// Learns from Source (24-bit) and fills Palette[0..N-1]. Quality is 0..100,
// or -1 for the automatic sampling factor.
TQuantizer* CreateQuantizer(const TBitmap& Source, TColorTriple* Palette, int32_t N, int32_t Quality);
// Index of Color's palette entry; the network is left unchanged.
int32_t QuantizeColor(TQuantizer* Quantizer, const TColorTriple& Color);
void FreeQuantizer(TQuantizer* Quantizer);

struct TQuantizerDeleter {
    void operator()(TQuantizer* Quantizer) const { FreeQuantizer(Quantizer); }
};
using TQuantizerPtr = std::unique_ptr<TQuantizer, TQuantizerDeleter>;

// Maps Width 24-bit pixels to their palette indices. Neighbouring pixels of
// scanned pages are often equal, so the last answer is reused for them.
void QuantizeRow(TQuantizer* Quantizer, const uint8_t* Pixels, int Width, uint8_t* Indices);

// The sampling factor CreateQuantizer uses for an image of PixelCount pixels.
int32_t QuantizerSampleFactor(int64_t PixelCount, int32_t Quality);
