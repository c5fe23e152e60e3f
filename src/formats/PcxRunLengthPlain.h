#pragma once
// The plain PCX run-length coder, one value and one record at a time: the
// reference the vector coders are checked against, and the path on
// processors without them. Same contracts as PcxEncodeLine and
// PcxDecodeRecords (PcxRunLength.h), without needing any margins.

#include <cstdint>

uint8_t* PcxEncodeLinePlain(const uint8_t* Values, int Count, uint8_t* Out);
int PcxDecodeRecordsPlain(const uint8_t*& Data, const uint8_t* Stop, uint8_t* Line, int I, int Count);

// Writes the records of a run of Length copies of Value, which may be longer
// than a record holds: records of 63 from its start, then the rest. A lone
// value below 0xC0 is written as it is.
inline uint8_t* PcxEncodeRun(uint8_t* Out, int64_t Length, uint8_t Value) {
    for (; Length > 63; Length -= 63, Out += 2) {
        Out[0] = 0xFF;
        Out[1] = Value;
    }
    if (Length > 1 || (Length == 1 && Value >= 0xC0)) {
        Out[0] = uint8_t(0xC0 | Length);
        Out[1] = Value;
        Out += 2;
    } else if (Length == 1) {
        *Out++ = Value;
    }
    return Out;
}
