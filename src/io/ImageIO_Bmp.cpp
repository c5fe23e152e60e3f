// BMP loads and saves: not built into this version yet.
#include "ImageIO.h"
#include "platform/Exceptions.h"

namespace {
[[noreturn]] void NotBuilt() { throw EInvalidGraphic("BMP images are not supported by this build"); }
} // namespace

void TImageIO::LoadBmpStream(TStream&) {
    if (!FBitmap) { return; }
    NotBuilt();
}

void TImageIO::SaveBmpFile(const std::string&) {
    if (!FBitmap) return;
    NotBuilt();
}

void TImageIO::SaveBmpStream(TStream&) {
    if (!FBitmap) return;
    NotBuilt();
}
