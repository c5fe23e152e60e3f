#pragma once
// Encoders of the ITU-T fax codings for bilevel TIFF strips: Group 3 one-
// and two-dimensional (Compression 3) and Group 4 (Compression 4), the
// counterparts of the decoders in TIFCCITT.h.
//
// Rows are as the decoders give them: pixel x in bit 7 - (x mod 8) of byte
// x div 8, 1 white and 0 black; bits after the last pixel are not looked at.
// The codes go out most significant bit first (FillOrder 1). Group 3 rows
// each start with an EOL and are not aligned to bytes; two-dimensional Group
// 3 codes the first row of every K one-dimensionally and the others against
// the row before, the bit after each EOL saying which (1: one-dimensional).
// Group 4 codes every row against the row before (white before the first)
// and ends the strip with EOFB. A strip ends on a byte boundary, padded
// with zero bits.
//
// The encoder finds each row's colour changes 64 pixels at a time; the plain
// encoder (TIFFaxEncodePlain.h) walks the pixels one by one and gives the
// same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

enum class TFaxCoding : uint8_t { Group3OneD, Group3TwoD, Group4 };

class TFaxEncoder {
public:
    // K below 1 counts as 1 (every row one-dimensional).
    TFaxEncoder(int32_t Width, TFaxCoding Coding, int32_t K = 2);
    void EncodeRow(const uint8_t* Row);
    // Ends the strip: EOFB for Group 4, then the padding of the last byte.
    void Finish();
    // The whole bytes coded so far and not yet taken.
    const uint8_t* Bytes() const { return FOut.data(); }
    size_t Size() const { return FUsed; }
    void TakeBytes() { FUsed = 0; }

private:
    void FindChanges(const uint8_t* Row);
    void Reserve(size_t Bytes);
    void PutBits(uint32_t Bits, int Length);
    void PutRun(int Run, bool White);
    void Encode1D();
    void Encode2D();

    int FWidth;
    TFaxCoding FCoding;
    int32_t FK;
    int64_t FRow = 0;
    // Colour changes of this row and the row before, each followed by Width three times.
    std::vector<int> FChanges, FReference;
    int FCount = 0, FReferenceCount = 0;
    std::vector<uint8_t> FOut;
    size_t FUsed = 0;
    uint64_t FAcc = 0;
    int FBits = 0;
};

// A whole strip of Height rows Stride bytes apart.
std::vector<uint8_t> FaxEncodeStrip(const uint8_t* Rows, size_t Stride, int32_t Width, int32_t Height,
                                    TFaxCoding Coding, int32_t K = 2);
