#include "TIFLZWEncodePlain.h"

#include <map>

namespace {

constexpr int kClear = 256;
constexpr int kEndOfInformation = 257;
constexpr int kFirstFree = 258;
// The entry that fills the table: a Clear follows it.
constexpr int kFull = 4094;

struct TBitsPlain {
    std::vector<uint8_t> Out;
    int Used = 8;

    void Put(int code, int width) {
        for (int i = width - 1; i >= 0; --i) {
            if (Used == 8) {
                Out.push_back(0);
                Used = 0;
            }
            if (code >> i & 1) Out.back() |= uint8_t(0x80 >> Used);
            ++Used;
        }
    }
};

} // namespace

std::vector<uint8_t> TiffLzwEncodePlain(const uint8_t* Data, size_t Count) {
    TBitsPlain bits;
    std::map<std::pair<int, int>, int> table;
    int next = kFirstFree, width = 9;
    // After each new entry: a full table starts again, and the width grows
    // as soon as the next entry's code no longer fits.
    auto added = [&] {
        ++next;
        if (next == kFull) {
            bits.Put(kClear, width);
            table.clear();
            next = kFirstFree;
            width = 9;
        } else if (next > (1 << width) - 1) {
            ++width;
        }
    };
    bits.Put(kClear, width);
    int prefix = -1;
    for (size_t i = 0; i < Count; ++i) {
        const int c = Data[i];
        if (prefix < 0) {
            prefix = c;
            continue;
        }
        const auto found = table.find({prefix, c});
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        bits.Put(prefix, width);
        table[{prefix, c}] = next;
        prefix = c;
        added();
    }
    if (prefix >= 0) {
        bits.Put(prefix, width);
        // The decoder makes an entry of this last code before it reads the next one.
        added();
    }
    bits.Put(kEndOfInformation, width);
    return bits.Out;
}
