#include "TIFLZW.h"

#include <cstring>
#include <new>

namespace {

constexpr int kClear = 256;
constexpr int kEndOfInformation = 257;
constexpr int kFirstFree = 258;
constexpr int kTableSize = 4096;
// No string can be longer: a table of 4096 codes grows each string by one byte.
constexpr int kLongestString = kTableSize;

struct TLzwState {
    const uint8_t* Data;
    int64_t DataBits;
    int32_t DataLength;
    int32_t RowSize;
    uint8_t* Buffer; // one row plus the surplus of the string that completed it
    int32_t Held;
    int64_t BitPos;
    int32_t CodeWidth;
    int32_t PrevCode; // -1: no string to extend (start of strip, after a Clear)
    int32_t NextCode;
    bool Ended;
    // Strings as chains: each code is its prefix code plus one byte. First and
    // Length let a string be written back to front in one pass.
    uint16_t Prefix[kTableSize];
    uint8_t Suffix[kTableSize];
    uint8_t First[kTableSize];
    uint16_t Length[kTableSize];
};

void ResetTable(TLzwState& s) {
    s.NextCode = kFirstFree;
    s.CodeWidth = 9;
    s.PrevCode = -1;
}

// The next code, or -1 when the strip has no whole code left.
inline int ReadCode(TLzwState& s) {
    if (s.BitPos + s.CodeWidth > s.DataBits) return -1;
    const int64_t byte = s.BitPos >> 3;
    uint32_t word;
    if (byte + 4 <= s.DataLength) {
        const uint8_t* p = s.Data + byte;
        word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    } else {
        // Near the end of the strip the bytes that are not there read as zeros.
        word = 0;
        for (int i = 0; i < 4; ++i)
            if (byte + i < s.DataLength) word |= uint32_t(s.Data[byte + i]) << (24 - 8 * i);
    }
    word <<= (s.BitPos & 7);
    s.BitPos += s.CodeWidth;
    return int(word >> (32 - s.CodeWidth));
}

inline void WriteString(const TLzwState& s, int code, uint8_t* out) {
    if (code < 256) {
        *out = uint8_t(code);
        return;
    }
    uint8_t* p = out + s.Length[code] - 1;
    while (code >= kFirstFree) {
        *p-- = s.Suffix[code];
        code = s.Prefix[code];
    }
    *p = uint8_t(code);
}

inline int StringLength(const TLzwState& s, int code) { return code < 256 ? 1 : s.Length[code]; }
inline uint8_t FirstByte(const TLzwState& s, int code) { return code < 256 ? uint8_t(code) : s.First[code]; }

// A full table takes no more entries: only a Clear can make room again.
inline void AddEntry(TLzwState& s, int prev, uint8_t last) {
    if (s.NextCode >= kTableSize) return;
    const int code = s.NextCode++;
    s.Prefix[code] = uint16_t(prev);
    s.Suffix[code] = last;
    s.First[code] = FirstByte(s, prev);
    s.Length[code] = uint16_t(StringLength(s, prev) + 1);
    // TIFF widens the codes one entry before the table needs the wider code.
    if (s.NextCode >= 2047) s.CodeWidth = 12;
    else if (s.NextCode >= 1023) s.CodeWidth = 11;
    else if (s.NextCode >= 511) s.CodeWidth = 10;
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
            WriteString(s, code, s.Buffer + s.Held);
            s.Held += StringLength(s, code);
            AddEntry(s, s.PrevCode, FirstByte(s, code));
            s.PrevCode = code;
        } else if (code == s.NextCode && s.NextCode < kTableSize) {
            // The string the encoder was still building: the previous one plus its own first byte.
            AddEntry(s, s.PrevCode, FirstByte(s, s.PrevCode));
            WriteString(s, code, s.Buffer + s.Held);
            s.Held += StringLength(s, code);
            s.PrevCode = code;
        } else {
            // A code the table cannot hold yet: the rest of the strip means nothing.
            s.Ended = true;
        }
    }
    if (s.Held < s.RowSize) std::memset(s.Buffer + s.Held, 0, size_t(s.RowSize - s.Held));
}

} // namespace

uint8_t* TiffLzwDecode(const uint8_t* Data, int32_t Count, void*& State, int32_t DataLength) {
    auto* s = static_cast<TLzwState*>(State);
    if (!s) {
        if (!Data) return nullptr;
        s = new TLzwState;
        s->Data = Data;
        s->DataLength = DataLength > 0 ? DataLength : 0;
        s->DataBits = int64_t(s->DataLength) * 8;
        s->RowSize = Count > 0 ? Count : 0;
        s->Buffer = new (std::nothrow) uint8_t[size_t(s->RowSize) + kLongestString];
        if (!s->Buffer) {
            delete s;
            return nullptr;
        }
        s->Held = 0;
        s->BitPos = 0;
        s->Ended = false;
        ResetTable(*s);
        State = s;
    } else if (!Data) {
        delete[] s->Buffer;
        delete s;
        return nullptr;
    }
    DecodeRow(*s);
    return s->Buffer;
}
