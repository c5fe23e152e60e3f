#include "NeurQuant.h"

#include "platform/LittleEndian.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kCycles = 100;          // learning cycles over the samples
constexpr int32_t kInitAlpha = 1024;      // learning rate 1.0, 10 fraction bits
constexpr int32_t kRadiusDecrease = 30;   // the radius loses 1/30 per cycle
constexpr int32_t kRadiusShift = 6;       // fraction bits of the radius
constexpr int32_t kColourShift = 4;       // fraction bits of a channel while learning
constexpr int32_t kWeightScale = 262144;  // alpha (10 bits) times the 8-bit neighbour fraction
constexpr int32_t kNoDistance = 2147483647;

// The bias and frequency bookkeeping wraps like the 32-bit registers it was
// designed for; doing it unsigned keeps that defined.
inline int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// Radius in whole neurons; 1 neuron or less means only the winner moves.
inline int32_t WholeRadius(int32_t radius) {
    const int32_t rad = radius >> kRadiusShift;
    return rad <= 1 ? 0 : rad;
}

void ComputeWeights(TQuantizer& q, int32_t alpha, int32_t rad) {
    const int32_t rad2 = rad * rad;
    for (int32_t j = 0; j < rad; ++j) q.NeighbourWeights[size_t(j)] = alpha * (((rad2 - j * j) * 256) / rad2);
}

int32_t ChooseStep(int64_t byteCount) {
    for (int32_t prime : {499, 491, 487})
        if (byteCount % prime != 0) return prime;
    return 503;
}

// Nearest neuron is charged (frequency up, bias down), the biased winner is returned.
int32_t Contest(TQuantizer& q, int32_t c0, int32_t c1, int32_t c2) {
    int32_t bestDistance = kNoDistance, bestBiasDistance = kNoDistance;
    int32_t nearest = 0, winner = 0;
    int32_t* n = q.Neurons.data();
    int32_t* bias = q.Bias.data();
    int32_t* freq = q.Frequency.data();
    for (int32_t i = 0; i < q.NeuronCount; ++i, n += 4) {
        const int32_t dist = std::abs(n[0] - c0) + std::abs(n[1] - c1) + std::abs(n[2] - c2);
        if (dist < bestDistance) {
            bestDistance = dist;
            nearest = i;
        }
        // A logical shift: a negative bias gives a huge subtrahend and so a
        // strong preference for a neuron that has been starved.
        const int32_t biasDistance = dist - int32_t(uint32_t(bias[i]) >> 12);
        if (biasDistance < bestBiasDistance) {
            bestBiasDistance = biasDistance;
            winner = i;
        }
        const int32_t f = freq[i] >> 10;
        freq[i] -= f;
        bias[i] = WrapAdd(bias[i], int32_t(uint32_t(f) << 10));
    }
    freq[nearest] = WrapAdd(freq[nearest], 64);
    bias[nearest] = WrapAdd(bias[nearest], -65536);
    return winner;
}

void MoveNeighbours(TQuantizer& q, int32_t rad, int32_t w, int32_t c0, int32_t c1, int32_t c2) {
    const int32_t lo = std::max(w - rad, -1);
    const int32_t hi = std::min(w + rad, q.NeuronCount);
    int32_t j = w + 1, k = w - 1;
    const int32_t* weight = q.NeighbourWeights.data() + 1;
    while (j < hi || k > lo) {
        const int32_t a = *weight++;
        if (j < hi) {
            int32_t* p = &q.Neurons[size_t(j) * 4];
            p[0] -= (a * (p[0] - c0)) / kWeightScale;
            p[1] -= (a * (p[1] - c1)) / kWeightScale;
            p[2] -= (a * (p[2] - c2)) / kWeightScale;
            ++j;
        }
        if (k > lo) {
            int32_t* p = &q.Neurons[size_t(k) * 4];
            p[0] -= (a * (p[0] - c0)) / kWeightScale;
            p[1] -= (a * (p[1] - c1)) / kWeightScale;
            p[2] -= (a * (p[2] - c2)) / kWeightScale;
            --k;
        }
    }
}

void Learn(TQuantizer& q) {
    const TBitmap& src = *q.Source;
    const int64_t pixels = int64_t(src.Width()) * src.Height();
    q.AlphaDecay = (q.SampleFactor - 1) / 3 + 30;
    const int64_t sampled = int64_t(q.ByteCount) / (3 * int64_t(q.SampleFactor));
    // Fewer than 100 samples would leave no interval; then every sample is a cycle.
    const int64_t cycleLength = std::max<int64_t>(sampled / kCycles, 1);
    if (sampled <= 0 || pixels <= 0) return;

    int32_t alpha = kInitAlpha;
    int32_t radius = q.StartRadius;
    int32_t rad = WholeRadius(radius);
    ComputeWeights(q, alpha, rad);
    const int64_t step = ChooseStep(q.ByteCount);

    const int width = src.Width();
    std::vector<const uint8_t*> rows(size_t(src.Height()));
    for (int y = 0; y < src.Height(); ++y) rows[size_t(y)] = src.ScanLine(y);

    int64_t k = 0;
    for (int64_t count = 1; count <= sampled; ++count) {
        const uint8_t* px = rows[size_t(k / width)] + (k % width) * 3;
        const int32_t c0 = px[0] << kColourShift, c1 = px[1] << kColourShift, c2 = px[2] << kColourShift;

        const int32_t w = Contest(q, c0, c1, c2);
        int32_t* n = &q.Neurons[size_t(w) * 4];
        n[0] -= (alpha * (n[0] - c0)) / kInitAlpha;
        n[1] -= (alpha * (n[1] - c1)) / kInitAlpha;
        n[2] -= (alpha * (n[2] - c2)) / kInitAlpha;
        if (rad > 0) MoveNeighbours(q, rad, w, c0, c1, c2);

        // Images smaller than the step would leave the image after one
        // subtraction; the remainder keeps the walk inside.
        k += step;
        if (k >= pixels) k %= pixels;

        if (count % cycleLength == 0) {
            alpha -= alpha / q.AlphaDecay;
            radius -= radius / kRadiusDecrease;
            rad = WholeRadius(radius);
            ComputeWeights(q, alpha, rad);
        }
    }
}

void BuildGreenIndex(TQuantizer& q) {
    const int32_t N = q.NeuronCount;
    int32_t* net = q.Neurons.data();
    int32_t previous = 0, start = 0;
    for (int32_t i = 0; i < N; ++i) {
        int32_t* p = net + size_t(i) * 4;
        int32_t smallestPos = i, smallest = p[1];
        for (int32_t j = i + 1; j < N; ++j) {
            const int32_t g = net[size_t(j) * 4 + 1];
            if (g < smallest) {
                smallest = g;
                smallestPos = j;
            }
        }
        if (smallestPos != i) std::swap_ranges(p, p + 4, net + size_t(smallestPos) * 4);
        if (smallest != previous) {
            q.GreenIndex[previous] = (start + i) >> 1;
            for (int32_t j = previous + 1; j < smallest; ++j) q.GreenIndex[j] = i;
            previous = smallest;
            start = i;
        }
    }
    q.GreenIndex[previous] = (start + N - 1) >> 1;
    for (int32_t j = previous + 1; j < 256; ++j) q.GreenIndex[j] = N - 1;
}

int32_t Search(const TQuantizer& q, int32_t b0, int32_t b1, int32_t b2) {
    const int32_t N = q.NeuronCount;
    const int32_t* net = q.Neurons.data();
    int32_t best = 1000, result = -1;
    int32_t i = q.GreenIndex[b1], j = i - 1;
    // One entry at green distance D (on the side being searched): false once
    // that distance alone is no better than the best so far.
    auto consider = [&](const int32_t* p, int32_t d) {
        if (d >= best) return false;
        d = std::abs(d) + std::abs(p[0] - b0);
        if (d < best) {
            d += std::abs(p[2] - b2);
            if (d < best) {
                best = d;
                result = p[3];
            }
        }
        return true;
    };
    while (i < N || j >= 0) {
        if (i < N) {
            const int32_t* p = net + size_t(i) * 4;
            if (consider(p, p[1] - b1))
                ++i;
            else
                i = N;
        }
        if (j >= 0) {
            const int32_t* p = net + size_t(j) * 4;
            if (consider(p, b1 - p[1]))
                --j;
            else
                j = -1;
        }
    }
    return result;
}

} // namespace

void TQuantizer::TFreeDeleter::operator()(void* p) const { std::free(p); }

int32_t QuantizerSampleFactor(int64_t PixelCount, int32_t Quality) {
    double factor;
    if (Quality < 0) {
        if (PixelCount < 2000) return 1;
        // Rounded half to even (the default rounding mode).
        factor = std::nearbyint(double((PixelCount - 2000) * 13) / 148000.0 + 2.0);
    } else {
        factor = std::trunc((100 - Quality) / 100.0 * 29.0) + 1;
    }
    return int32_t(std::clamp(factor, 1.0, 30.0));
}

TQuantizer* CreateQuantizer(const TBitmap& Source, TColorTriple* Palette, int32_t N, int32_t Quality) {
    N = std::max<int32_t>(N, 1);
    auto* q = new TQuantizer;
    q->NeuronCount = N;
    q->LastNeuron = N - 1;
    q->StartRad = N >> 3;
    q->StartRadius = q->StartRad << kRadiusShift;
    q->Source = &Source;
    const bool usable = Source.PixelFormat() == pf24bit && !Source.Empty();
    const int64_t pixels = usable ? int64_t(Source.Width()) * Source.Height() : 0;
    q->ByteCount = int32_t(std::min<int64_t>(pixels * 3, INT32_MAX));
    q->SampleFactor = QuantizerSampleFactor(pixels, Quality);
    q->Neurons.assign(size_t(N) * 4, 0);
    q->Bias.assign(size_t(N), 0);
    q->Frequency.assign(size_t(N), 0);
    q->NeighbourWeights.assign(size_t(q->StartRad), 0);

    // Evenly spaced on the grey diagonal.
    for (int32_t i = 0; i < N; ++i) {
        int32_t* p = &q->Neurons[size_t(i) * 4];
        p[0] = p[1] = p[2] = int32_t((int64_t(i) << (8 + kColourShift)) / N);
        q->Frequency[size_t(i)] = 65536 / N;
    }
    if (usable) Learn(*q);

    // Every move stays between a neuron and a sample, so the shift alone
    // brings the channels back to bytes.
    for (int32_t i = 0; i < N; ++i) {
        int32_t* p = &q->Neurons[size_t(i) * 4];
        p[0] >>= kColourShift;
        p[1] >>= kColourShift;
        p[2] >>= kColourShift;
        p[3] = i;
        Palette[i] = TColorTriple{uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2])};
    }
    BuildGreenIndex(*q);
    return q;
}

int32_t QuantizeColor(TQuantizer* Quantizer, const TColorTriple& Color) {
    TQuantizer& q = *Quantizer;
    if (!q.Mapped && q.NeuronCount < 65535) q.Mapped.reset(static_cast<uint16_t*>(std::calloc(size_t(1) << 24, sizeof(uint16_t))));
    const uint32_t key = Color.rgbtBlue | (uint32_t(Color.rgbtGreen) << 8) | (uint32_t(Color.rgbtRed) << 16);
    if (q.Mapped && q.Mapped[key]) return q.Mapped[key] - 1;
    const int32_t index = Search(q, Color.rgbtBlue, Color.rgbtGreen, Color.rgbtRed);
    if (q.Mapped) q.Mapped[key] = uint16_t(index + 1);
    return index;
}

void FreeQuantizer(TQuantizer* Quantizer) { delete Quantizer; }

void QuantizeRow(TQuantizer* Quantizer, const uint8_t* Pixels, int Width, uint8_t* Indices) {
    uint32_t last = 0xFFFFFFFF;
    uint8_t lastIndex = 0;
    for (int x = 0; x < Width; ++x, Pixels += 3) {
        const uint32_t v = GetLE24(Pixels);
        if (v != last) {
            lastIndex = uint8_t(QuantizeColor(Quantizer, TColorTriple{Pixels[0], Pixels[1], Pixels[2]}));
            last = v;
        }
        Indices[x] = lastIndex;
    }
}
