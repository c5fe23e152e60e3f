#include "GifLZW.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <vector>

THashTable::THashTable() : FSlots(new uint32_t[kSlots]) { Reset(); }

void THashTable::Reset() { std::memset(FSlots.get(), 0xFF, sizeof(uint32_t) * kSlots); }

namespace {

[[noreturn]] void Unrecognized() { throw EInvalidGraphic("unrecognized GIF"); }

constexpr int32_t kMaxCodes = 4096;
constexpr int32_t kSubBlock = 254; // data bytes per full sub-block written

class TLzwWriter {
public:
    TLzwWriter(TStream& stream, int32_t initBits) : FStream(stream), FInitBits(initBits) {
        FClearCode = 1 << (initBits - 1);
        FEndCode = FClearCode + 1;
        FCodeBits = initBits;
        FMaxCode = (1 << FCodeBits) - 1;
    }

    void Encode(int32_t height, int32_t width, bool interlaced, const uint8_t* pixels) {
        ClearBlock();
        if (pixels && width > 0 && height > 0) {
            std::vector<int32_t> rows;
            rows.reserve(size_t(height));
            ForEachGifRow(height, interlaced, [&rows](int32_t y) {
                rows.push_back(y);
                return true;
            });
            const uint8_t mask = uint8_t(FClearCode - 1);
            // Kept in locals: the output bytes could alias anything reached
            // through a pointer, which would tie the loop to memory.
            uint32_t prefix = pixels[size_t(rows[0]) * size_t(width)] & mask;
            bool first = true;
            for (const int32_t y : rows) {
                const uint8_t* p = pixels + size_t(y) * size_t(width);
                const uint8_t* end = p + width;
                if (first) {
                    ++p;
                    first = false;
                }
                for (; p < end; ++p) {
                    const uint32_t c = *p & mask;
                    // Most strings are followed by the byte that followed them
                    // last time: that string's code needs no hashing.
                    const uint32_t last = FLastChild[prefix];
                    if ((last >> 12) == c + 1) {
                        prefix = last & 0xFFF;
                        continue;
                    }
                    const uint32_t key = (prefix << 8) | c;
                    int slot;
                    const int32_t code = FTable.Find(key, slot);
                    if (code >= 0) {
                        FLastChild[prefix] = ((c + 1) << 12) | uint32_t(code);
                        prefix = uint32_t(code);
                        continue;
                    }
                    Output(int32_t(prefix));
                    if (FNextCode < kMaxCodes - 1) {
                        FTable.AddAt(slot, key, uint32_t(FNextCode));
                        FLastChild[prefix] = ((c + 1) << 12) | uint32_t(FNextCode);
                        prefix = c;
                        ++FNextCode;
                    } else {
                        // The table is full: start afresh rather than grow past 12 bits.
                        prefix = c;
                        ClearBlock();
                    }
                }
            }
            Output(int32_t(prefix));
        }
        Output(FEndCode);
        Flush();
    }

private:
    void ClearBlock() {
        FTable.Reset();
        std::memset(FLastChild, 0, sizeof FLastChild);
        FNextCode = FClearCode + 2;
        FClearPending = true;
        Output(FClearCode);
    }

    void WriteBlock(int32_t count) {
        FBlock[0] = uint8_t(count);
        FStream.WriteBuffer(FBlock, count + 1);
    }

    // Codes go least significant bit first into the byte stream; bytes are
    // moved out of the accumulator four at a time, and every 254 of them make
    // a sub-block.
    void Output(int32_t code) {
        FAccumulator |= uint64_t(uint32_t(code)) << FPending;
        FPending += FCodeBits;
        if (FPending >= 32) {
            const uint32_t word = uint32_t(FAccumulator);
            uint8_t* out = FBlock + 1 + FCount;
            out[0] = uint8_t(word);
            out[1] = uint8_t(word >> 8);
            out[2] = uint8_t(word >> 16);
            out[3] = uint8_t(word >> 24);
            FCount += 4;
            FAccumulator >>= 32;
            FPending -= 32;
            if (FCount >= kSubBlock) {
                WriteBlock(kSubBlock);
                FCount -= kSubBlock;
                std::memmove(FBlock + 1, FBlock + 1 + kSubBlock, size_t(FCount));
            }
        }
        // The width changes after the code that made the table outgrow it,
        // which is when a decoder, one entry behind, needs the wider codes.
        if (FNextCode > FMaxCode || FClearPending) {
            if (FClearPending) {
                FCodeBits = FInitBits;
                FMaxCode = (1 << FCodeBits) - 1;
                FClearPending = false;
            } else {
                ++FCodeBits;
                FMaxCode = FCodeBits == 12 ? kMaxCodes : (1 << FCodeBits) - 1;
            }
        }
    }

    // After the end code: the pending bits, the last byte partly filled,
    // then what the buffer holds.
    void Flush() {
        while (FPending > 0) {
            FBlock[1 + FCount++] = uint8_t(FAccumulator);
            FAccumulator >>= 8;
            FPending -= 8;
        }
        FPending = 0;
        FAccumulator = 0;
        // Never an empty sub-block: a full one is followed by the terminator directly.
        int32_t done = 0;
        while (done < FCount) {
            const int32_t n = std::min(FCount - done, kSubBlock);
            if (done > 0) std::memmove(FBlock + 1, FBlock + 1 + done, size_t(n));
            WriteBlock(n);
            done += n;
        }
        FCount = 0;
    }

    TStream& FStream;
    THashTable FTable;
    // Per string code: (byte + 1) << 12 | the code of the string plus that byte, or 0.
    uint32_t FLastChild[kMaxCodes];
    int32_t FInitBits;
    int32_t FCodeBits;
    int32_t FMaxCode;
    int32_t FClearCode;
    int32_t FEndCode;
    int32_t FNextCode = 0;
    bool FClearPending = false;
    uint64_t FAccumulator = 0; // pending bits, the oldest lowest
    int32_t FPending = 0;      // fewer than 32 between codes
    int32_t FCount = 0;        // data bytes gathered
    // Count byte, then the data: up to 253 bytes plus the 4 of one move and
    // the bits of the end code.
    uint8_t FBlock[1 + 264];
};

class TLzwReader {
public:
    TLzwReader(TStream& stream, int32_t minCodeSize) : FStream(stream), FMinCodeSize(minCodeSize) {
        FClearCode = 1 << minCodeSize;
        FEndCode = FClearCode + 1;
        FCodeSize = minCodeSize + 1;
        FLimit = 2 * FClearCode;
        FNextCode = FClearCode + 2;
        for (int32_t i = 0; i < FClearCode; ++i) FSuffix[i] = i;
        FHighWater = FClearCode;
    }

    // Fills one row from the decoded values; false once the data has ended.
    bool FillRow(uint8_t* dst, int32_t width) {
        int32_t x = 0;
        while (x < width) {
            if (FTop > 0) {
                const int32_t n = std::min(FTop, width - x);
                for (int32_t i = 0; i < n; ++i) dst[x + i] = uint8_t(FStack[--FTop]);
                x += n;
                continue;
            }
            const int32_t value = Step();
            if (value < 0) return false;
            dst[x++] = uint8_t(value);
        }
        return true;
    }

    // The image is complete: what remains of its data up to the block
    // terminator is passed over, so that whoever reads on meets the next
    // block and not data bytes that happen to look like one.
    void SkipRest() {
        if (!FTerminator) SkipSubBlocks();
    }

private:
    void SkipSubBlocks() {
        FTerminator = true;
        for (;;) {
            uint8_t count;
            if (FStream.Read(&count, 1) != 1 || count == 0) return;
            FStream.Seek(count, soCurrent);
        }
    }

    void Push(int32_t value) {
        // A chain longer than the stack can only be a loop in corrupt data.
        if (FTop >= kStackSize) Unrecognized();
        FStack[FTop++] = value;
    }

    // Reads the next sub-block behind the two bytes that may still hold
    // unread bits; false when no count byte can be read.
    bool Refill() {
        FBuffer[0] = FBuffer[FByteEnd - 2];
        FBuffer[1] = FBuffer[FByteEnd - 1];
        uint8_t count;
        if (FStream.Read(&count, 1) != 1) return false;
        if (count == 0)
            FTerminator = true;
        else if (FStream.Read(FBuffer + 2, count) != count)
            Unrecognized();
        FByteEnd = count + 2;
        FPosition = FPosition - FEnd + 16;
        FEnd = (count + 2) * 8;
        return true;
    }

    int32_t ReadCode(int32_t n) {
        if (FFirstRead) {
            // Data that does not start with a clear code is read as if it did.
            FFirstRead = false;
            return FClearCode;
        }
        if (FPosition + n >= FEnd) {
            if (FTerminator) return -1;
            if (!Refill()) return -1;
            // Sub-blocks may be shorter than a code; fewer than 16 bits are
            // ever pending, so the two kept bytes carry them across.
            while (FPosition + n > FEnd && !FTerminator)
                if (!Refill()) return -1;
            if (FPosition + n > FEnd) return -1;
        }
        const uint8_t* p = FBuffer + (FPosition >> 3);
        const uint32_t bits = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
        const int32_t code = int32_t((bits >> (FPosition & 7)) & ((1u << n) - 1));
        FPosition += n;
        return code;
    }

    int32_t Step() {
        int32_t code = ReadCode(FCodeSize);
        if (code < 0) return code;
        if (code == FClearCode) {
            // The literals' entries never change, and entries above the
            // highest one ever made are still zero: only those in between
            // need clearing, which keeps data full of clear codes cheap.
            std::fill(FPrefix + FClearCode, FPrefix + FHighWater, 0);
            std::fill(FSuffix + FClearCode, FSuffix + FHighWater, 0);
            FHighWater = FClearCode;
            FCodeSize = FMinCodeSize + 1;
            FLimit = 2 * FClearCode;
            FNextCode = FClearCode + 2;
            FTop = 0;
            do code = ReadCode(FCodeSize);
            while (code == FClearCode);
            if (code != FEndCode) {
                FFirstCode = FOldCode = code;
                return code;
            }
        }
        if (code == FEndCode) {
            SkipRest();
            return -2;
        }
        const int32_t inCode = code;
        if (code >= FNextCode) {
            Push(FFirstCode);
            code = FOldCode;
        }
        while (code >= FClearCode) {
            Push(FSuffix[code]);
            if (FPrefix[code] == code) Unrecognized();
            code = FPrefix[code];
        }
        FFirstCode = FSuffix[code];
        Push(FFirstCode);
        if (FNextCode <= kMaxCodes - 1) {
            FPrefix[FNextCode] = FOldCode;
            FSuffix[FNextCode] = FFirstCode;
            ++FNextCode;
            FHighWater = std::max(FHighWater, FNextCode);
            if (FNextCode >= FLimit && FLimit <= kMaxCodes - 1) {
                FLimit *= 2;
                ++FCodeSize;
            }
        }
        FOldCode = inCode;
        return FStack[--FTop];
    }

    static constexpr int32_t kStackSize = 8192;

    TStream& FStream;
    int32_t FMinCodeSize;
    int32_t FCodeSize;
    int32_t FClearCode;
    int32_t FEndCode;
    int32_t FLimit;
    int32_t FNextCode;
    int32_t FFirstCode = 0;
    int32_t FOldCode = 0;
    int32_t FHighWater;             // entries at and above it are zero
    int32_t FPrefix[kMaxCodes] = {};
    int32_t FSuffix[kMaxCodes] = {};
    int32_t FStack[kStackSize];
    int32_t FTop = 0;
    // Two bytes kept from the previous sub-block, up to 255 new ones, and a
    // spare byte so that a code can always be gathered from three.
    uint8_t FBuffer[2 + 255 + 1] = {};
    int32_t FPosition = 0; // bits
    int32_t FEnd = 0;      // bits
    int32_t FByteEnd = 2;
    bool FFirstRead = true;
    bool FTerminator = false;
};

} // namespace

void GifLzwDecode(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Pixels) {
    uint8_t minCodeSize;
    if (Stream.Read(&minCodeSize, 1) != 1) return;
    // The code tables hold 4096 entries: 12 bits for the literals alone
    // leaves no room for strings.
    if (minCodeSize >= 12) Unrecognized();
    auto reader = std::make_unique<TLzwReader>(Stream, minCodeSize);
    if (Width <= 0 || Height <= 0 || !Pixels) return;
    bool complete = true;
    ForEachGifRow(Height, Interlaced, [&](int32_t y) {
        complete = reader->FillRow(Pixels + size_t(y) * size_t(Width), Width);
        return complete;
    });
    if (complete) reader->SkipRest();
}

void GifLzwDecodeRows(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced,
                      const std::function<uint8_t*(int32_t)>& Row, const std::function<void(int32_t)>& Done) {
    uint8_t minCodeSize;
    if (Stream.Read(&minCodeSize, 1) != 1) return;
    if (minCodeSize >= 12) Unrecognized();
    auto reader = std::make_unique<TLzwReader>(Stream, minCodeSize);
    if (Width <= 0 || Height <= 0) return;
    bool complete = true;
    ForEachGifRow(Height, Interlaced, [&](int32_t y) {
        complete = reader->FillRow(Row(y), Width);
        Done(y);
        return complete;
    });
    if (complete) reader->SkipRest();
}

void GifLzwEncode(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Pixels,
                  int32_t BitsPerPixel) {
    BitsPerPixel = std::clamp(BitsPerPixel, 1, 8);
    // Two-colour data still needs room for the clear and end codes beside the literals.
    const uint8_t minCodeSize = uint8_t(BitsPerPixel <= 1 ? 2 : BitsPerPixel);
    Stream.WriteBuffer(&minCodeSize, 1);
    auto writer = std::make_unique<TLzwWriter>(Stream, minCodeSize + 1);
    writer->Encode(Height, Width, Interlaced, Pixels);
    const uint8_t terminator = 0;
    Stream.WriteBuffer(&terminator, 1);
}
