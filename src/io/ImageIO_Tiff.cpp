// TIFF loads and saves: not built into this version yet.
#include "ImageIO.h"
#include "platform/Exceptions.h"

namespace {
[[noreturn]] void NotBuilt() { throw EInvalidGraphic("TIFF images are not supported by this build"); }
} // namespace

int32_t TImageIO::LoadTiffStream(TStream&) {
    if (!FBitmap) { return 0; }
    NotBuilt();
}

void TImageIO::SaveTiffFile(const std::string&) {
    if (!FBitmap) return;
    NotBuilt();
}

void TImageIO::SaveTiffStream(TStream&) {
    if (!FBitmap) return;
    NotBuilt();
}
