/*
 * Run-length codes one PCX line a value and a record at a time: the encoder scans runs of equal
 * values, and the decoder expands records back into the line.
 */
#include "PcxRunLengthPlain.h"

#include <algorithm>
#include <cstring>

uint8_t* PcxEncodeLinePlain(const uint8_t* Values, int Count, uint8_t* Out) {
    for (int k = 0; k < Count;) {
        const uint8_t c = Values[k];
        int run = 1;
        while (run < 63 && k + run < Count && Values[k + run] == c) ++run;
        Out = PcxEncodeRun(Out, run, c);
        k += run;
    }
    if (Count & 1) *Out++ = 0;
    return Out;
}

int PcxDecodeRecordsPlain(const uint8_t*& Data, const uint8_t* Stop, uint8_t* Line, int I, int Count) {
    const uint8_t* p = Data;
    while (I < Count && p < Stop) {
        if ((p[0] & 0xC0) != 0xC0) {
            Line[I++] = *p++;
            continue;
        }
        // A count whose value lies beyond the data is left to the caller.
        if (Stop - p < 2) break;
        // A count byte 0xC5 gives 5 copies, or fewer when the line has less room left.
        const int run = std::min(p[0] & 0x3F, Count - I);
        std::memset(Line + I, p[1], size_t(run));
        I += run;
        p += 2;
    }
    Data = p;
    return I;
}
