// Readers take time in proportion to their input and memory in proportion to
// their image: crafted files whose headers ask for much more are read by
// counting what the readers do with the stream, not by the clock.
#include "TestUtil.h"

#include "formats/GIFFilter.h"
#include "formats/TIFFilt.h"
#include "formats/jpegfilt.h"
#include "io/LzwCoders.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace testutil;

namespace {

using Bytes = std::vector<uint8_t>;

// A stream over bytes that is no memory stream to the readers (as a file is
// not), counting what is asked of it.
class TCountingStream : public TStream {
public:
    explicit TCountingStream(Bytes data) : FData(std::move(data)) {}
    int64_t BytesRead = 0, SizeCalls = 0, Seeks = 0;
    int64_t Read(void* Buffer, int64_t Count) override {
        const int64_t n = std::clamp<int64_t>(int64_t(FData.size()) - FPos, 0, std::max<int64_t>(Count, 0));
        if (n) std::memcpy(Buffer, FData.data() + FPos, size_t(n));
        FPos += n;
        BytesRead += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        // Each seek of a file stream throws its buffer away.
        if (!(Origin == soCurrent && Offset == 0)) ++Seeks;
        const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : int64_t(FData.size());
        FPos = std::max<int64_t>(base + Offset, 0);
        return FPos;
    }
    int64_t Size() override {
        ++SizeCalls;
        return int64_t(FData.size());
    }
    void SetSize(int64_t) override {}

private:
    Bytes FData;
    int64_t FPos = 0;
};

void Put16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A little-endian TIFF of one column of Strips rows, each row its own strip,
// every strip at offset 0 claiming 0xFFFFFFFF bytes.
Bytes StripsClaimingTheWholeFile(uint32_t strips, uint16_t compression) {
    const uint16_t entries = 9;
    const size_t ifd = 8, offsets = ifd + 2 + 12 * entries + 4, counts = offsets + 4 * size_t(strips);
    Bytes b(counts + 4 * size_t(strips), 0);
    std::memcpy(b.data(), "II*\0", 4);
    Put32(b, 4, uint32_t(ifd));
    Put16(b, ifd, entries);
    const uint32_t fields[9][4] = {{256, 4, 1, 1},          {257, 4, 1, strips},       {258, 3, 1, 8},
                                   {259, 3, 1, compression}, {262, 3, 1, 1},           {273, 4, strips, uint32_t(offsets)},
                                   {277, 3, 1, 1},           {278, 4, 1, 1},           {279, 4, strips, uint32_t(counts)}};
    for (int i = 0; i < 9; ++i) {
        const size_t at = ifd + 2 + 12 * size_t(i);
        Put16(b, at, fields[i][0]), Put16(b, at + 2, fields[i][1]), Put32(b, at + 4, fields[i][2]);
        Put32(b, at + 8, fields[i][3]);
    }
    for (uint32_t s = 0; s < strips; ++s) Put32(b, counts + 4 * s, 0xFFFFFFFFu);
    return b;
}

// Empty directories chained from one end of the file to the other and back.
Bytes HoppingDirectories(uint32_t count) {
    Bytes b(8 + 6 * size_t(count), 0);
    std::memcpy(b.data(), "II*\0", 4);
    std::vector<uint32_t> at;
    uint32_t low = 8, high = 8 + 6 * (count - 1);
    for (uint32_t i = 0; i < count; ++i) {
        if (i % 2) {
            at.push_back(high);
            high -= 6;
        } else {
            at.push_back(low);
            low += 6;
        }
    }
    Put32(b, 4, at[0]);
    for (uint32_t i = 0; i < count; ++i) Put32(b, at[i] + 2, i + 1 < count ? at[i + 1] : 0);
    return b;
}

} // namespace

TEST(ReaderBounds, TiffStripsClaimingTheWholeFileAreReadOnce) {
    for (uint16_t compression : {uint16_t(5), uint16_t(32773)}) {
        SCOPED_TRACE(compression);
        const Bytes file = StripsClaimingTheWholeFile(4000, compression);
        TCountingStream stream(file);
        TBitmap bitmap;
        TIOParamsVals params;
        InstallLzwCoders(params);
        TProgressRec progress;
        ReadTiffStream(bitmap, stream, params, progress);
        EXPECT_EQ(bitmap.Height(), 4000);
        EXPECT_LE(stream.BytesRead, 2 * int64_t(file.size())) << "each strip read the whole file again";
    }
}

TEST(ReaderBounds, TiffDirectoryChainHoppingAcrossTheFileIsReadOnce) {
    const Bytes file = HoppingDirectories(20000);
    TCountingStream stream(file);
    TBitmap bitmap;
    TIOParamsVals params;
    params.TiffImageIndex = 1 << 30; // count them all
    TProgressRec progress;
    EXPECT_EQ(ReadTiffStream(bitmap, stream, params, progress), 20000);
    EXPECT_LE(stream.BytesRead, 2 * int64_t(file.size()));
    EXPECT_LT(stream.Seeks, 10) << "every hop sought afresh";
}

TEST(ReaderBounds, GifBlockLoopDoesNotAskForTheSizeAtEveryByte) {
    Bytes file = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0};
    file.resize(file.size() + 100000, 0x01); // stray bytes between blocks
    file.push_back(0x3B);
    TCountingStream stream(file);
    TBitmap image;
    TIOParamsVals params;
    InstallLzwCoders(params);
    TProgressRec progress;
    int32_t count = -1;
    ReadGifStream(stream, image, count, params, progress);
    EXPECT_EQ(count, 0);
    EXPECT_LT(stream.SizeCalls, 10);
}

TEST(ReaderBounds, ProgressiveJpegDeclaringAHugeImageFailsInsteadOfTakingGigabytes) {
    // A small progressive file whose frame header says 18900 x 18900: the
    // bitmap would just fit the image limit, but the library's coefficients
    // of the whole image would take two gigabytes more.
    TBitmap small;
    Fill24(small, 16, 16, [](int x, int y) { return uint32_t(x * 0x100F + y * 0x0A0003); });
    TIOParamsVals params;
    params.JpegProgressive = true;
    TMemoryStream encoded;
    TProgressRec progress;
    WriteJpegStream(encoded, small, params, progress);
    Bytes file = StreamBytes(encoded);
    size_t sof = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC2) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    file[sof + 5] = file[sof + 7] = 18900 >> 8;
    file[sof + 6] = file[sof + 8] = 18900 & 0xFF;
    TReadOnlyMemoryStream stream(file.data(), int64_t(file.size()));
    TBitmap image;
    TIOParamsVals read;
    EXPECT_THROW(ReadJpegStream(stream, image, read, progress), EInvalidGraphic);
    EXPECT_TRUE(image.Empty());
}
