#include "TIFLZW.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kClear = 256;
constexpr int kEndOfInformation = 257;
constexpr int kFirstFree = 258;
constexpr int kTableSize = 4096;
// No string can be longer: a table of 4096 codes grows each string by one byte.
constexpr int kLongestString = kTableSize;
// Short strings are moved as one 16-byte block, so every buffer a string is
// read from or written to has this much room after its end.
constexpr int kSlack = 16;

// Every string of the table lies whole in one block of memory (the strings of
// the single bytes first), so that decoding a code is one block move.
struct TLzwState {
    const uint8_t* Data;
    int64_t DataBits;
    int32_t DataLength;
    int32_t RowSize;
    uint8_t* Buffer; // one row plus the surplus of the string that completed it
    int32_t Held;
    // Bytes of Buffer ever written (zero beyond): a row the data does not fill
    // is cleared only as far as earlier rows reached, so a huge row declared
    // over a few bytes of codes never has its untouched memory brought in.
    int32_t Dirty;
    int64_t BitPos;
    int32_t CodeWidth;
    int32_t PrevCode; // -1: no string to extend (start of strip, after a Clear)
    int32_t NextCode;
    bool Ended;
    uint8_t* Strings;
    size_t StringsSize; // room, slack excluded
    size_t StringsUsed;
    uint32_t Offset[kTableSize];
    uint16_t Length[kTableSize];
};

void ResetTable(TLzwState& s) {
    s.NextCode = kFirstFree;
    s.CodeWidth = 9;
    s.PrevCode = -1;
    s.StringsUsed = 256;
}

// Moves a string of Length bytes; short ones as one block (both sides have
// slack). A new entry is copied from a string that may end right where it
// starts, so the block may overlap its source.
inline void MoveString(uint8_t* to, const uint8_t* from, int length) {
    if (length <= kSlack) std::memmove(to, from, kSlack);
    else std::memcpy(to, from, size_t(length));
}

// The next code, or -1 when the strip has no whole code left.
inline int ReadCode(TLzwState& s) {
    if (s.BitPos + s.CodeWidth > s.DataBits) return -1;
    const int64_t byte = s.BitPos >> 3;
    uint64_t word;
    if (byte + 8 <= s.DataLength) {
        std::memcpy(&word, s.Data + byte, 8);
        word = __builtin_bswap64(word);
    } else {
        // Near the end of the strip the bytes that are not there read as zeros.
        word = 0;
        for (int i = 0; i < 8; ++i) word = (word << 8) | (byte + i < s.DataLength ? s.Data[byte + i] : 0);
    }
    word <<= (s.BitPos & 7);
    s.BitPos += s.CodeWidth;
    return int(word >> (64 - s.CodeWidth));
}

// A full table takes no more entries: only a Clear can make room again.
// False when the memory for the string cannot be had.
inline bool AddEntry(TLzwState& s, int prev, uint8_t last) {
    if (s.NextCode >= kTableSize) return true;
    const int length = s.Length[prev] + 1;
    if (s.StringsUsed + size_t(length) > s.StringsSize) {
        size_t size = s.StringsSize * 2;
        while (size < s.StringsUsed + size_t(length)) size *= 2;
        auto* grown = new (std::nothrow) uint8_t[size + kSlack];
        if (!grown) return false;
        std::memcpy(grown, s.Strings, s.StringsUsed);
        delete[] s.Strings;
        s.Strings = grown;
        s.StringsSize = size;
    }
    uint8_t* to = s.Strings + s.StringsUsed;
    MoveString(to, s.Strings + s.Offset[prev], length - 1);
    to[length - 1] = last;
    const int code = s.NextCode++;
    s.Offset[code] = uint32_t(s.StringsUsed);
    s.Length[code] = uint16_t(length);
    s.StringsUsed += size_t(length);
    // TIFF widens the codes one entry before the table needs the wider code.
    if (s.NextCode >= 2047) s.CodeWidth = 12;
    else if (s.NextCode >= 1023) s.CodeWidth = 11;
    else if (s.NextCode >= 511) s.CodeWidth = 10;
    return true;
}

inline void Append(TLzwState& s, int code) {
    MoveString(s.Buffer + s.Held, s.Strings + s.Offset[code], s.Length[code]);
    s.Held += s.Length[code];
}

void DecodeRow(TLzwState& s) {
    if (s.Held > s.RowSize) {
        const int32_t surplus = s.Held - s.RowSize;
        std::memmove(s.Buffer, s.Buffer + s.RowSize, size_t(surplus));
        s.Held = surplus;
    } else {
        s.Held = 0;
    }
    while (s.Held < s.RowSize && !s.Ended) {
        const int code = ReadCode(s);
        if (code < 0 || code == kEndOfInformation) {
            s.Ended = true;
        } else if (code == kClear) {
            ResetTable(s);
        } else if (s.PrevCode < 0) {
            // The first string after a Clear extends nothing; only a literal can be it.
            if (code >= 256) {
                s.Ended = true;
            } else {
                s.Buffer[s.Held++] = uint8_t(code);
                s.PrevCode = code;
            }
        } else if (code < s.NextCode) {
            Append(s, code);
            if (!AddEntry(s, s.PrevCode, s.Strings[s.Offset[code]])) s.Ended = true;
            s.PrevCode = code;
        } else if (code == s.NextCode && s.NextCode < kTableSize) {
            // The string the encoder was still building: the previous one plus its own first byte.
            if (!AddEntry(s, s.PrevCode, s.Strings[s.Offset[s.PrevCode]])) {
                s.Ended = true;
                break;
            }
            Append(s, code);
            s.PrevCode = code;
        } else {
            // A code the table cannot hold yet: the rest of the strip means nothing.
            s.Ended = true;
        }
    }
    const int32_t reached = s.Held + kSlack; // strings are moved in blocks of kSlack
    if (reached > s.Dirty) s.Dirty = reached;
    const int32_t stale = std::min(s.RowSize, s.Dirty);
    if (s.Held < stale) std::memset(s.Buffer + s.Held, 0, size_t(stale - s.Held));
}

void FreeState(TLzwState* s) {
    std::free(s->Buffer);
    delete[] s->Strings;
    delete s;
}

} // namespace

uint8_t* TiffLzwDecode(const uint8_t* Data, int32_t Count, void*& State, int32_t DataLength) {
    auto* s = static_cast<TLzwState*>(State);
    if (!s) {
        if (!Data) return nullptr;
        s = new (std::nothrow) TLzwState;
        if (!s) return nullptr;
        s->Data = Data;
        s->DataLength = DataLength > 0 ? DataLength : 0;
        s->DataBits = int64_t(s->DataLength) * 8;
        s->RowSize = Count > 0 ? Count : 0;
        // Zeroed by the system, page by page as it is touched.
        s->Buffer = static_cast<uint8_t*>(std::calloc(size_t(s->RowSize) + kLongestString + kSlack, 1));
        s->Dirty = 0;
        s->StringsSize = 1 << 16;
        s->Strings = new (std::nothrow) uint8_t[s->StringsSize + kSlack];
        if (!s->Buffer || !s->Strings) {
            FreeState(s);
            return nullptr;
        }
        for (int i = 0; i < 256; ++i) {
            s->Strings[i] = uint8_t(i);
            s->Offset[i] = uint32_t(i);
            s->Length[i] = 1;
        }
        s->Held = 0;
        s->BitPos = 0;
        s->Ended = false;
        ResetTable(*s);
        State = s;
    } else if (!Data) {
        FreeState(s);
        return nullptr;
    }
    DecodeRow(*s);
    return s->Buffer;
}
