/*
 * Points the record's GIF LZW coder pair and TIFF LZW decoder at the codec functions.
 */
#include "LzwCoders.h"

#include "formats/GifLZW.h"
#include "formats/TIFLZW.h"

void InstallLzwCoders(TIOParamsVals& Params) {
    Params.GifLzwDecoder = GifLzwDecode;
    Params.GifLzwEncoder = GifLzwEncode;
    Params.TiffLzwDecoder = TiffLzwDecode;
}
