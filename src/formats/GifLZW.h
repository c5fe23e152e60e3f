#pragma once
// LZW coding of GIF image data: variable-length codes of 3 to 12 bits packed
// least significant bit first into data sub-blocks behind a minimum-code-size
// byte, with a clear code and an end code.

#include "platform/Streams.h"

#include <cstdint>
#include <functional>
#include <memory>

// The encoder's string table: an open-addressed hash of 8009 (a prime) 32-bit
// slots, each holding a string's key (prefix code * 256 + last byte, 20 bits)
// above its code (12 bits). A full word of ones is an empty slot.
class THashTable {
public:
    static constexpr int kSlots = 8009;

    THashTable();
    THashTable(const THashTable&) = delete;
    THashTable& operator=(const THashTable&) = delete;

    // Marks every slot empty.
    void Reset();
    // Stores the key with its code; the caller has made sure it is absent.
    void Add(uint32_t Key, uint32_t Code) {
        int h = HashSlot(Key);
        while ((FSlots[h] >> 12) != kEmptyKey) h = NextSlot(h);
        FSlots[h] = (Key << 12) | (Code & 0xFFF);
    }
    // The key's code, or -1.
    int32_t Find(uint32_t Key) const {
        int slot;
        return Find(Key, slot);
    }
    // The same, also giving the slot that ended the search: the key's own, or
    // the empty slot where Add would store it.
    int32_t Find(uint32_t Key, int& Slot) const {
        int h = HashSlot(Key);
        for (;;) {
            const uint32_t entry = FSlots[h];
            if ((entry >> 12) == Key) {
                Slot = h;
                return int32_t(entry & 0xFFF);
            }
            if ((entry >> 12) == kEmptyKey) {
                Slot = h;
                return -1;
            }
            h = NextSlot(h);
        }
    }
    // Add for a key whose Find ended at the empty Slot, without searching again.
    void AddAt(int Slot, uint32_t Key, uint32_t Code) { FSlots[Slot] = (Key << 12) | (Code & 0xFFF); }

    static int HashSlot(uint32_t Key) { return int(((Key >> 4) ^ Key) % uint32_t(kSlots)); }
    // The probe sequence doubles the slot number modulo 8009; 0 is followed by 8008.
    static int NextSlot(int h) {
        const int d = h == 0 ? 1 : kSlots - h;
        h -= d;
        return h < 0 ? h + kSlots : h;
    }

private:
    static constexpr uint32_t kEmptyKey = 0xFFFFF;
    std::unique_ptr<uint32_t[]> FSlots;
};

// Decodes one image's data, the stream at its minimum-code-size byte, into
// Width * Height indexes in display order. Data that ends early leaves the
// rest of Pixels as it was; malformed data raises EInvalidGraphic
// "unrecognized GIF". The stream is left after the data's block terminator.
void GifLzwDecode(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Pixels);
// The same decoding row by row into the caller's memory: Row(y) gives where
// row y's Width indexes go (the decoder writes only as far as its data goes)
// and Done(y) follows once they are there, also for the row the data ends in.
// Rows the data never reaches are neither asked for nor done.
void GifLzwDecodeRows(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced,
                      const std::function<uint8_t*(int32_t)>& Row, const std::function<void(int32_t)>& Done);
// Writes the minimum-code-size byte, the data sub-blocks and the terminator
// for Width * Height indexes (display order) of BitsPerPixel bits each.
void GifLzwEncode(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Pixels,
                  int32_t BitsPerPixel);

// Calls Row(y) for every row of an image of Height rows in the order the
// data holds them: top to bottom, or the four interlace passes (every 8th row
// from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
template <typename F> void ForEachGifRow(int32_t Height, bool Interlaced, F&& Row) {
    if (!Interlaced) {
        for (int32_t y = 0; y < Height; ++y)
            if (!Row(y)) return;
        return;
    }
    static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int32_t y = kStart[pass]; y < Height; y += kStep[pass])
            if (!Row(y)) return;
}
