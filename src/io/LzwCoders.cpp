#include "LzwCoders.h"

// The coders are separate units; a build without one leaves its field empty,
// and the codec then reports that the coder was not found.
#if __has_include("formats/GifLZW.h")
#include "formats/GifLZW.h"
#define PAGORA_HAVE_GIF_LZW 1
#endif
#if __has_include("formats/TIFLZW.h")
#include "formats/TIFLZW.h"
#define PAGORA_HAVE_TIFF_LZW 1
#endif

void InstallLzwCoders([[maybe_unused]] TIOParamsVals& Params) {
#ifdef PAGORA_HAVE_GIF_LZW
    Params.GifLzwDecoder = GifLzwDecode;
    Params.GifLzwEncoder = GifLzwEncode;
#endif
#ifdef PAGORA_HAVE_TIFF_LZW
    Params.TiffLzwDecoder = TiffLzwDecode;
#endif
}
