#pragma once
// Decoders of the ITU-T fax codings used in bilevel TIFF strips: Modified
// Huffman (Compression 2), Group 3 one- and two-dimensional (Compression 3)
// and Group 4 (Compression 4). One row per call; the caller keeps the read
// position and the reference line between rows.
//
// A row of Width pixels holds pixel x in bit 7 - (x mod 8) of byte x div 8;
// the decoders write 1 for white and 0 for black, and only pixels 0..Width-1.
// FillOrder 1 takes the bits of each data byte from the most significant one,
// 2 from the least significant one. Data holds DataBytes bytes: nothing past
// them is read, and a row whose codes run out is completed with white.

#include <cstdint>

// One Modified Huffman row from the first bit of Data; gives the bytes it
// occupies (rows start on byte boundaries).
int32_t FaxDecodeMH(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int32_t Width, int32_t FillOrder);
// One one-dimensionally coded row from bit BitPos; gives the bit position after it.
int64_t FaxDecode1D(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int32_t Width, int32_t FillOrder,
                    int64_t BitPos);
// One two-dimensionally coded row (Group 3 with its EOL tag bits, or Group 4)
// against RefLine, the previous row (all 0xFF before the first one), which it
// then replaces with this row. Gives the bit position after the row.
int64_t FaxDecode2D(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int32_t Width, int32_t FillOrder,
                    int64_t BitPos, uint8_t* RefLine);

#include <vector>

// The rows of one strip after another, as the TIFF reader takes them: the
// same decoding as the functions above, but the row before is kept as the
// list of its colour changes rather than as bits, and the rows are drawn
// straight into their destination. Invert makes 0 white; the bits after the
// last pixel of a row become 0 (1 when inverted).
class TFaxStripDecoder {
public:
    // Ready for the first row of a strip, as after Restart.
    TFaxStripDecoder(int32_t Width, int32_t FillOrder, bool Invert);
    // A new strip: the reference line is white again.
    void Restart();
    // As FaxDecodeMH, FaxDecode1D and FaxDecode2D; Decode2D's reference line
    // is the row it gave last since Restart (white before the first).
    int32_t DecodeMH(uint8_t* Row, const uint8_t* Data, int32_t DataBytes);
    int64_t Decode1D(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int64_t BitPos);
    int64_t Decode2D(uint8_t* Row, const uint8_t* Data, int32_t DataBytes, int64_t BitPos);

private:
    int FWidth;
    bool FLsbFirst;
    uint8_t FInvert;
    int FCount = 0;
    std::vector<int> FReference, FRow;
    std::vector<uint64_t> FWords;
};
