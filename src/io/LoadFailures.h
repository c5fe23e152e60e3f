#pragma once
// How a failed load reaches the user, the one rule every load follows: the
// codec's rejection of the data (its EInvalidGraphic) comes out as
// "unrecognized FORMAT stream", in place of the codec's own text for BMP,
// PCX and JPEG, after it (" : unrecognized FORMAT stream") for GIF and TIFF,
// whose readers name what they found wrong. A JPEG stream that cannot be
// read to its end is unrecognized too (the library cannot tell a short
// stream from a broken one). Anything else passes as it is: a lack of memory
// is said as such, and a cancellation from the progress handler stays the
// handler's own.

#include "platform/Exceptions.h"

#include <string>

enum class TCodecText { Dropped, Kept };

template <typename Read>
void ReadReportingFailures(const char* Format, TCodecText Text, bool StreamErrorsToo, Read&& Reader) {
    const std::string mine = std::string("unrecognized ") + Format + " stream";
    try {
        Reader();
    } catch (const EInvalidGraphic& e) {
        throw EInvalidGraphic(Text == TCodecText::Kept ? e.Message() + " : " + mine : mine);
    } catch (const EStreamError&) {
        if (!StreamErrorsToo) throw;
        throw EInvalidGraphic(mine);
    }
}
