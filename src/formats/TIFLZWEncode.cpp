#include "TIFLZWEncode.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kClear = 256;
constexpr int kEndOfInformation = 257;
constexpr int kFirstFree = 258;
// The entry that fills the table: a Clear follows it.
constexpr int kFull = 4094;

// At most 4093 entries in 16384 slots: probe chains stay short.
constexpr int kSlotBits = 14;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
// A key is a 12-bit prefix code and a byte; the generation sits above it.
constexpr int kKeyBits = 20;
constexpr uint32_t kLastGeneration = (1u << (32 - kKeyBits)) - 1;

inline uint32_t SlotOf(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kSlotBits); }

} // namespace

// Key holds the generation above the key: a slot of an older generation is empty.
struct TTiffLzwEncoder::TSlot {
    uint32_t Key;
    uint16_t Code;
};

TTiffLzwEncoder::TTiffLzwEncoder() : FSlots(new TSlot[size_t(1) << kSlotBits]()), FNextCode(kFirstFree), FWidth(9) {
    Reserve(16);
    FAcc = kClear;
    FBits = 9;
}

TTiffLzwEncoder::~TTiffLzwEncoder() = default;

void TTiffLzwEncoder::NewGeneration() {
    if (++FGeneration > kLastGeneration) {
        std::memset(static_cast<void*>(FSlots.get()), 0, sizeof(TSlot) << kSlotBits);
        FGeneration = 1;
    }
}

void TTiffLzwEncoder::Reserve(size_t Bytes) {
    if (FOut.size() < FUsed + Bytes) FOut.resize(std::max(FUsed + Bytes, FOut.size() * 2));
}

void TTiffLzwEncoder::Encode(const uint8_t* Data, size_t Count) {
    if (Count == 0) return;
    // Each byte gives at most one code of 12 bits and, now and then, a Clear.
    Reserve(Count * 2 + 16);
    size_t i = 0;
    if (FPrefix < 0) FPrefix = Data[i++];
    // The state lives in locals through the loop, so that it stays in registers.
    TSlot* const slots = FSlots.get();
    uint8_t* out = FOut.data() + FUsed;
    uint32_t generation = FGeneration << kKeyBits;
    uint32_t prefix = uint32_t(FPrefix);
    int next = FNextCode, width = FWidth, bits = FBits;
    int limit = (1 << width) - 1;
    uint64_t acc = FAcc;
    auto put = [&](uint32_t code) {
        acc = acc << width | code;
        bits += width;
        if (bits >= 32) {
            bits -= 32;
            const uint32_t v = uint32_t(acc >> bits);
            out[0] = uint8_t(v >> 24);
            out[1] = uint8_t(v >> 16);
            out[2] = uint8_t(v >> 8);
            out[3] = uint8_t(v);
            out += 4;
        }
    };
    for (; i < Count; ++i) {
        const uint32_t c = Data[i];
        const uint32_t key = prefix << 8 | c;
        const uint32_t stamped = generation | key;
        uint32_t s = SlotOf(key);
        bool found = false;
        for (;;) {
            const TSlot slot = slots[s];
            if (slot.Key == stamped) {
                prefix = slot.Code;
                found = true;
                break;
            }
            if ((slot.Key & ~((1u << kKeyBits) - 1)) != generation) break;
            s = (s + 1) & kSlotMask;
        }
        if (found) continue;
        put(prefix);
        slots[s] = {stamped, uint16_t(next)};
        prefix = c;
        if (++next == kFull) {
            put(kClear);
            FGeneration = generation >> kKeyBits;
            NewGeneration();
            generation = FGeneration << kKeyBits;
            next = kFirstFree;
            width = 9;
            limit = (1 << width) - 1;
        } else if (next > limit) {
            ++width;
            limit = (1 << width) - 1;
        }
    }
    FUsed = size_t(out - FOut.data());
    FPrefix = int(prefix);
    FNextCode = next;
    FWidth = width;
    FBits = bits;
    FAcc = acc;
}

void TTiffLzwEncoder::Finish() {
    Reserve(16);
    auto put = [&](uint32_t code) {
        FAcc = FAcc << FWidth | code;
        FBits += FWidth;
        for (; FBits >= 8; FBits -= 8) FOut[FUsed++] = uint8_t(FAcc >> (FBits - 8));
    };
    if (FPrefix >= 0) {
        put(uint32_t(FPrefix));
        FPrefix = -1;
        // The decoder makes an entry of this last code before it reads the next one.
        if (++FNextCode == kFull) {
            put(kClear);
            FWidth = 9;
        } else if (FNextCode > (1 << FWidth) - 1) {
            ++FWidth;
        }
    }
    put(kEndOfInformation);
    if (FBits > 0) FOut[FUsed++] = uint8_t(FAcc << (8 - FBits));
    FBits = 0;
}

std::vector<uint8_t> TiffLzwEncode(const uint8_t* Data, size_t Count) {
    TTiffLzwEncoder encoder;
    encoder.Encode(Data, Count);
    encoder.Finish();
    return std::vector<uint8_t>(encoder.Bytes(), encoder.Bytes() + encoder.Size());
}
