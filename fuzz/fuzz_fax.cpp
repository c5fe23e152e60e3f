// Arbitrary bytes as a fax-coded strip: the first three bytes choose the
// coding, the fill order, whether the strip decoder inverts, and the width;
// the rows are decoded the way the TIFF reader decodes them, from a block of
// exactly the strip's size, by the row functions and by the strip decoder,
// which must agree. The same bytes, as rows of that width, are then coded by
// the fax encoders (the one the fourth and fifth bits of the first byte
// choose), which must agree with the plain encoder and decode back to the rows.
#include "formats/TIFCCITT.h"
#include "formats/TIFFaxEncode.h"
#include "formats/TIFFaxEncodePlain.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Up to 64 rows of Width pixels from the bytes; those that make no whole row are left out.
void CheckRoundTrip(const uint8_t* bytes, size_t count, int width, int choice) {
    const size_t rowBytes = size_t(width + 7) / 8;
    const int height = int(std::min<size_t>(64, count / rowBytes));
    if (height == 0) return;
    const TFaxCoding codings[4] = {TFaxCoding::Group3OneD, TFaxCoding::Group3TwoD, TFaxCoding::Group3TwoD,
                                   TFaxCoding::Group4};
    const TFaxCoding coding = codings[choice];
    const int k = choice == 2 ? 4 : 2;
    const std::vector<uint8_t> coded = FaxEncodeStrip(bytes, rowBytes, width, height, coding, k);
    if (coded != FaxEncodeStripPlain(bytes, rowBytes, width, height, coding, k)) __builtin_trap();
    std::vector<uint8_t> row(rowBytes), reference(rowBytes, 0xFF);
    const uint8_t last = uint8_t(0xFF00 >> (((width - 1) & 7) + 1));
    int64_t pos = 0;
    for (int y = 0; y < height; ++y) {
        if (coding == TFaxCoding::Group3OneD)
            pos = FaxDecode1D(row.data(), coded.data(), int32_t(coded.size()), width, 1, pos);
        else
            pos = FaxDecode2D(row.data(), coded.data(), int32_t(coded.size()), width, 1, pos, reference.data());
        const uint8_t* want = bytes + size_t(y) * rowBytes;
        for (size_t i = 0; i + 1 < rowBytes; ++i)
            if (row[i] != want[i]) __builtin_trap();
        if ((row[rowBytes - 1] & last) != (want[rowBytes - 1] & last)) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    CheckRoundTrip(data + 3, size - 3, 1 + ((data[1] << 8 | data[2]) & 0x1FFF), data[0] >> 4 & 3);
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
