#pragma once

#include "formats/IOParams.h"

// Installs the GIF LZW encoder and decoder and the TIFF LZW decoder into a
// record, as the main window does when it is created: the codecs find LZW
// coding only there.
void InstallLzwCoders(TIOParamsVals& Params);
