#include "TIFPackBits.h"

#include <cstring>

uint8_t* PackBitsEncodeRow(const uint8_t* Row, size_t Count, uint8_t* Out) {
    auto runAt = [&](size_t i) {
        size_t run = 1;
        while (run < 128 && i + run < Count && Row[i + run] == Row[i]) ++run;
        return run;
    };
    size_t i = 0;
    while (i < Count) {
        const size_t run = runAt(i);
        if (run >= 2) {
            *Out++ = uint8_t(1 - int(run));
            *Out++ = Row[i];
            i += run;
            continue;
        }
        // A literal ends where three equal bytes begin: two would cost as much as they save.
        const size_t start = i;
        while (i < Count && i - start < 128 && !(i + 2 < Count && Row[i] == Row[i + 1] && Row[i] == Row[i + 2])) ++i;
        *Out++ = uint8_t(i - start - 1);
        std::memcpy(Out, Row + start, i - start);
        Out += i - start;
    }
    return Out;
}
