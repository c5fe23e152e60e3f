// PCX loads and saves: not built into this version yet.
#include "ImageIO.h"
#include "platform/Exceptions.h"

namespace {
[[noreturn]] void NotBuilt() { throw EInvalidGraphic("PCX images are not supported by this build"); }
} // namespace

void TImageIO::LoadPcxStream(TStream&) {
    if (!FBitmap) { return; }
    NotBuilt();
}

void TImageIO::SavePcxFile(const std::string&) {
    if (!FBitmap) return;
    NotBuilt();
}

void TImageIO::SavePcxStream(TStream&) {
    if (!FBitmap) return;
    NotBuilt();
}
