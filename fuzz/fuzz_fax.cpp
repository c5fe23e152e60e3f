// Arbitrary bytes as a fax-coded strip: the first three bytes choose the
// coding, the fill order and the width; the rows are decoded the way the TIFF
// reader decodes them, from a block of exactly the strip's size.
#include "formats/TIFCCITT.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int coding = data[0] & 3;
    const int fillOrder = (data[0] >> 2 & 1) + 1;
    const int width = 1 + ((data[1] << 8 | data[2]) & 0x1FFF);
    const int32_t bytes = int32_t(size - 3);
    std::unique_ptr<uint8_t[]> strip(new uint8_t[size_t(bytes) + 1]);
    std::memcpy(strip.get(), data + 3, size_t(bytes));
    std::vector<uint8_t> row(size_t(width + 7) / 8), reference(row.size(), 0xFF);
    int64_t pos = 0;
    for (int y = 0; y < 64; ++y) {
        switch (coding) {
        case 0:
            if (pos >= bytes) return 0;
            pos += FaxDecodeMH(row.data(), strip.get() + pos, int32_t(bytes - pos), width, fillOrder);
            break;
        case 1:
            if (pos >= int64_t(bytes) * 8) return 0;
            pos = FaxDecode1D(row.data(), strip.get(), bytes, width, fillOrder, pos);
            break;
        default:
            if (pos >= int64_t(bytes) * 8) return 0;
            pos = FaxDecode2D(row.data(), strip.get(), bytes, width, fillOrder, pos, reference.data());
            break;
        }
    }
    return 0;
}
