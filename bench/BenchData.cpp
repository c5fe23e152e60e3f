/*
 * Builds the three shared test pages on first use and caches each in a function-local static, so
 * later calls return the same bitmap. The photo page is computed from pixel position with smooth
 * functions plus grain from a bit-mixing hash, so it contains no real randomness and comes out
 * identical on every run. The two-colour page uses the same hash to lay ink strokes on paper. The
 * bilevel page is derived from the two-colour page, so the first call to BilevelPage also builds
 * TwoColorPage.
 */
#include "Bench.h"

#include "image/BufferOps.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

constexpr int kPageWidth = 4960;
constexpr int kPageHeight = 7016;

// Mixes the input bits with xor-shifts and wrapping unsigned multiplies; the same input always
// gives the same output.
uint32_t Noise(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

} // namespace

const TBitmap& PhotoPage() {
    static std::unique_ptr<TBitmap> page;
    if (page) return *page;
    page = std::make_unique<TBitmap>();
    page->Allocate(pf24bit, kPageWidth, kPageHeight);
    for (int y = 0; y < kPageHeight; ++y) {
        uint8_t* row = page->ScanLine(y);
        // fy runs from 0 at the top row to just under 1 at the bottom; fx does the same across a
        // row.
        const double fy = double(y) / kPageHeight;
        for (int x = 0; x < kPageWidth; ++x) {
            const double fx = double(x) / kPageWidth;
            // A sky-to-ground gradient, two soft discs and fine grain.
            const double d1 = std::hypot(fx - 0.35, fy - 0.3), d2 = std::hypot(fx - 0.7, fy - 0.65);
            const double disc1 = std::exp(-d1 * d1 * 40), disc2 = std::exp(-d2 * d2 * 25);
            // A remainder of 13 gives 0..12, so grain spans -6..6. The largest seed, 7015 * 4960 +
            // 4959 = 34,799,359, fits in an int.
            const int grain = int(Noise(uint32_t(y * kPageWidth + x)) % 13) - 6;
            const double r = 60 + 120 * fy + 70 * disc1 + 20 * std::sin(fx * 9);
            const double g = 90 + 80 * (1 - fy) + 60 * disc2 + 15 * std::cos(fy * 7);
            const double b = 160 - 100 * fy + 50 * disc1 * disc2 + 30 * fx;
            // Channels are stored blue, green, red, and each is clamped after the grain is added
            // so it stays within 0..255.
            row[x * 3] = uint8_t(std::clamp(int(b) + grain, 0, 255));
            row[x * 3 + 1] = uint8_t(std::clamp(int(g) + grain, 0, 255));
            row[x * 3 + 2] = uint8_t(std::clamp(int(r) + grain, 0, 255));
        }
    }
    return *page;
}

const TBitmap& TwoColorPage() {
    static std::unique_ptr<TBitmap> page;
    if (page) return *page;
    page = std::make_unique<TBitmap>();
    page->Allocate(pf24bit, kPageWidth, kPageHeight);
    // Triples in the same blue-green-red order as the photo page.
    const uint8_t ink[3] = {40, 20, 10}, paper[3] = {230, 245, 250};
    for (int y = 0; y < kPageHeight; ++y) {
        uint8_t* row = page->ScanLine(y);
        for (int x = 0; x < kPageWidth; ++x) {
            // Text-like strokes: short runs of ink on lines of "text".
            const bool line = (y / 40) % 3 != 2 && (y % 40) > 8;
            // Rows are grouped into 40-row bands. Every third band (band index % 3 == 2) and the
            // first nine rows of each band stay paper. Seeding with (y / 3) * 1000 + x / 7 makes
            // every 7-by-3 block share one outcome, and roughly one block in five becomes ink.
            const bool stroke = line && (Noise(uint32_t((y / 3) * 1000 + x / 7)) % 5 == 0);
            const uint8_t* c = stroke ? ink : paper;
            row[x * 3] = c[0];
            row[x * 3 + 1] = c[1];
            row[x * 3 + 2] = c[2];
        }
    }
    return *page;
}

const TBitmap& BilevelPage() {
    static std::unique_ptr<TBitmap> page;
    if (page) return *page;
    TColorTriple dark, light;
    // The reduced bitmap is owned by the cached pointer; dark and light are not used.
    page = ReduceToTwoColors(TwoColorPage(), dark, light);
    return *page;
}
