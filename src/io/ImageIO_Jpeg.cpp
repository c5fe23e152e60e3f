// JPEG loads and saves: not built into this version yet.
#include "ImageIO.h"
#include "platform/Exceptions.h"

namespace {
[[noreturn]] void NotBuilt() { throw EInvalidGraphic("JPEG images are not supported by this build"); }
} // namespace

void TImageIO::LoadJpegStream(TStream&) {
    if (!FBitmap) { return; }
    NotBuilt();
}

void TImageIO::SaveJpegFile(const std::string&) {
    if (!FBitmap) return;
    NotBuilt();
}

void TImageIO::SaveJpegStream(TStream&) {
    if (!FBitmap) return;
    NotBuilt();
}
