#pragma once
// PCX run-length coding of one line of values, by the plain coder or by a
// vector coder taking 16, 32 or 64 bytes at a time. Every coder gives the
// same bytes; the plain one is the reference and the path on processors
// without the vector instructions.

#include <cstddef>
#include <cstdint>

enum class TPcxCoder : uint8_t { Plain, Vector16, Vector32, Vector64 };

// The encoders compare each value with the next a whole step at a time: the
// values need this many readable bytes after their end.
constexpr size_t kPcxValuesMargin = 64;
// An encoder's step stores a whole vector of records wherever it stands: the
// output needs this much room after the records of the line.
constexpr size_t kPcxRecordsMargin = 64;
// A decoder's step stores a whole vector, and copies between records sixteen
// bytes at a time: the line needs this much room after its end.
constexpr size_t kPcxLineMargin = 64;
// The vector decoders read a step and the copies beyond it from the data: they
// stop this far before the end, where the caller goes on one record at a time.
constexpr ptrdiff_t kPcxDecodeReach = 96;

// Whether this processor has the instructions Coder needs (Plain always).
bool PcxCoderAvailable(TPcxCoder Coder);
// The widest coder this processor has.
TPcxCoder PcxFastestCoder();
// "plain", "16", "32" or "64", for messages.
const char* PcxCoderName(TPcxCoder Coder);
// Throws std::invalid_argument naming the coder when the processor lacks it.
void RequirePcxCoder(TPcxCoder Coder);

// Run-length encodes Count values and the evening zero of an odd count into
// Out (room for 2 * Count + 1 bytes and kPcxRecordsMargin); gives the end of
// the records. Runs longer than a record are written as records of 63 from
// their start; a lone value below 0xC0 is written as it is. Coder must be
// available.
uint8_t* PcxEncodeLine(TPcxCoder Coder, const uint8_t* Values, int Count, uint8_t* Out);

// Decodes whole records from Data up to Stop into Line from I on, until the
// line holds Count bytes (a run that goes beyond it is cut there) or, for the
// vector coders, fewer than kPcxDecodeReach bytes are left. Gives the new I
// and moves Data past the records used. Line has kPcxLineMargin bytes of room
// after Count. Coder must be available.
int PcxDecodeRecords(TPcxCoder Coder, const uint8_t*& Data, const uint8_t* Stop, uint8_t* Line, int I, int Count);
