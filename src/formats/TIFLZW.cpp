#include "TIFLZW.h"

#include <algorithm>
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
    // Rows are decoded straight into the caller's: a row of the strip may be
    // most of the image, and a buffer of its size would be a second image.
    // Only what a row cannot take stays here: the string that ran past its
    // end (its surplus starts the next row), and a string too close to the
    // end for the block move.
    uint8_t Tail[kLongestString + kSlack];
    int32_t TailHeld; // surplus for the next rows, from Tail's start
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

// Appends a code's string to the row at Held; the part past the row's end
// is kept as surplus for the next.
inline void Append(TLzwState& s, uint8_t* row, int32_t& held, int code) {
    const int length = s.Length[code];
    const uint8_t* from = s.Strings + s.Offset[code];
    if (held + std::max(length, kSlack) <= s.RowSize) {
        MoveString(row + held, from, length);
        held += length;
        return;
    }
    MoveString(s.Tail, from, length);
    const int32_t fits = std::min<int32_t>(length, s.RowSize - held);
    std::memcpy(row + held, s.Tail, size_t(fits));
    held += fits;
    s.TailHeld = length - fits;
    std::memmove(s.Tail, s.Tail + fits, size_t(s.TailHeld));
}

void DecodeRow(TLzwState& s, uint8_t* row) {
    // The surplus first; a string longer than a row may fill several.
    int32_t held = std::min(s.TailHeld, s.RowSize);
    std::memcpy(row, s.Tail, size_t(held));
    s.TailHeld -= held;
    std::memmove(s.Tail, s.Tail + held, size_t(s.TailHeld));
    while (held < s.RowSize && !s.Ended) {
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
                row[held++] = uint8_t(code);
                s.PrevCode = code;
            }
        } else if (code < s.NextCode) {
            Append(s, row, held, code);
            if (!AddEntry(s, s.PrevCode, s.Strings[s.Offset[code]])) s.Ended = true;
            s.PrevCode = code;
        } else if (code == s.NextCode && s.NextCode < kTableSize) {
            // The string the encoder was still building: the previous one plus its own first byte.
            if (!AddEntry(s, s.PrevCode, s.Strings[s.Offset[s.PrevCode]])) {
                s.Ended = true;
                break;
            }
            Append(s, row, held, code);
            s.PrevCode = code;
        } else {
            // A code the table cannot hold yet: the rest of the strip means nothing.
            s.Ended = true;
        }
    }
    if (held < s.RowSize) std::memset(row + held, 0, size_t(s.RowSize - held));
}

void FreeState(TLzwState* s) {
    delete[] s->Strings;
    delete s;
}

} // namespace

bool TiffLzwDecode(const uint8_t* Data, int32_t Count, void*& State, int32_t DataLength, uint8_t* Row) {
    auto* s = static_cast<TLzwState*>(State);
    if (!s) {
        if (!Data || !Row) return false;
        s = new (std::nothrow) TLzwState;
        if (!s) return false;
        s->Data = Data;
        s->DataLength = DataLength > 0 ? DataLength : 0;
        s->DataBits = int64_t(s->DataLength) * 8;
        s->RowSize = Count > 0 ? Count : 0;
        s->TailHeld = 0;
        s->StringsSize = 1 << 16;
        s->Strings = new (std::nothrow) uint8_t[s->StringsSize + kSlack];
        if (!s->Strings) {
            FreeState(s);
            return false;
        }
        for (int i = 0; i < 256; ++i) {
            s->Strings[i] = uint8_t(i);
            s->Offset[i] = uint32_t(i);
            s->Length[i] = 1;
        }
        s->BitPos = 0;
        s->Ended = false;
        ResetTable(*s);
        State = s;
    } else if (!Data || !Row) {
        FreeState(s);
        return false;
    }
    DecodeRow(*s, Row);
    return true;
}
