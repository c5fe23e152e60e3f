#pragma once
// TIFF LZW strip encoder (Compression 5), the counterpart of TIFLZW.h: codes
// most significant bit first, starting at 9 bits and widened one entry
// before the table needs it, the way TIFF readers expect; a Clear first, and
// again when the table holds 4094 entries; End of Information last, at the
// width the decoder reaches after taking the code before it.
//
// The table of strings is a hash keyed by (string, next byte); instead of
// being emptied at each Clear, its entries carry a generation number. The
// plain encoder (TIFLZWEncodePlain.h) keeps its table in an ordered map and
// gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TTiffLzwEncoder {
public:
    TTiffLzwEncoder();
    ~TTiffLzwEncoder();
    TTiffLzwEncoder(const TTiffLzwEncoder&) = delete;
    TTiffLzwEncoder& operator=(const TTiffLzwEncoder&) = delete;

    // The next bytes of the strip.
    void Encode(const uint8_t* Data, size_t Count);
    // Ends the strip.
    void Finish();
    // The whole bytes coded so far and not yet taken.
    const uint8_t* Bytes() const { return FOut.data(); }
    size_t Size() const { return FUsed; }
    void TakeBytes() { FUsed = 0; }

private:
    struct TSlot;
    void Reserve(size_t Bytes);
    void NewGeneration();

    std::unique_ptr<TSlot[]> FSlots;
    uint32_t FGeneration = 1;
    int FPrefix = -1; // the string matched so far; -1 before the first byte
    int FNextCode;
    int FWidth;
    std::vector<uint8_t> FOut;
    size_t FUsed = 0;
    uint64_t FAcc = 0;
    int FBits = 0;
};

// A whole strip.
std::vector<uint8_t> TiffLzwEncode(const uint8_t* Data, size_t Count);
