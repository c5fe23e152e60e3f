// GIF loads and saves: not built into this version yet.
#include "ImageIO.h"
#include "platform/Exceptions.h"

namespace {
[[noreturn]] void NotBuilt() { throw EInvalidGraphic("GIF images are not supported by this build"); }
} // namespace

int32_t TImageIO::LoadGifStream(TStream&) {
    if (!FBitmap) { return 0; }
    NotBuilt();
}

void TImageIO::SaveGifFile(const std::string&) {
    if (!FBitmap) return;
    NotBuilt();
}

void TImageIO::SaveGifStream(TStream&) {
    if (!FBitmap) return;
    NotBuilt();
}
