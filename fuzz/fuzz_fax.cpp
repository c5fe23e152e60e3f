// Arbitrary bytes as a fax-coded strip: the first three bytes choose the
// coding, the fill order, whether the strip decoder inverts, and the width;
// the rows are decoded the way the TIFF reader decodes them, from a block of
// exactly the strip's size, by the row functions and by the strip decoder,
// which must agree.
#include "formats/TIFCCITT.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int coding = data[0] & 3;
    const int fillOrder = (data[0] >> 2 & 1) + 1;
    const bool invert = data[0] >> 3 & 1;
    const int width = 1 + ((data[1] << 8 | data[2]) & 0x1FFF);
    const int32_t bytes = int32_t(size - 3);
    std::unique_ptr<uint8_t[]> strip(new uint8_t[size_t(bytes) + 1]);
    std::memcpy(strip.get(), data + 3, size_t(bytes));
    const size_t rowBytes = size_t(width + 7) / 8;
    std::vector<uint8_t> row(rowBytes), reference(rowBytes, 0xFF), drawn(rowBytes);
    TFaxStripDecoder decoder(width, fillOrder, invert);
    decoder.Restart();
    const uint8_t flip = invert ? 0xFF : 0x00;
    const uint8_t last = uint8_t(0xFF << ((8 - width % 8) % 8));
    int64_t pos = 0, drawnPos = 0;
    for (int y = 0; y < 64; ++y) {
        switch (coding) {
        case 0:
            if (pos >= bytes) return 0;
            pos += FaxDecodeMH(row.data(), strip.get() + pos, int32_t(bytes - pos), width, fillOrder);
            drawnPos += decoder.DecodeMH(drawn.data(), strip.get() + drawnPos, int32_t(bytes - drawnPos));
            break;
        case 1:
            if (pos >= int64_t(bytes) * 8) return 0;
            pos = FaxDecode1D(row.data(), strip.get(), bytes, width, fillOrder, pos);
            drawnPos = decoder.Decode1D(drawn.data(), strip.get(), bytes, drawnPos);
            break;
        default:
            if (pos >= int64_t(bytes) * 8) return 0;
            pos = FaxDecode2D(row.data(), strip.get(), bytes, width, fillOrder, pos, reference.data());
            drawnPos = decoder.Decode2D(drawn.data(), strip.get(), bytes, drawnPos);
            break;
        }
        if (drawnPos != pos) __builtin_trap();
        for (size_t i = 0; i + 1 < rowBytes; ++i)
            if (uint8_t(drawn[i] ^ flip) != row[i]) __builtin_trap();
        // The last byte: the pixels, then the strip decoder's fixed bits after them.
        if (uint8_t((drawn[rowBytes - 1] ^ flip) & last) != (row[rowBytes - 1] & last)) __builtin_trap();
        if (uint8_t(drawn[rowBytes - 1] & ~last) != uint8_t(flip & ~last)) __builtin_trap();
    }
    return 0;
}
