#pragma once
// A strip of a TIFF file as libtiff finds it stored, still compressed, for
// the tests that decode what libtiff encoded.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// The bytes of the file's first strip; a test failure, and no bytes, when
// libtiff cannot open the file or read them.
inline std::vector<uint8_t> RawFirstStrip(const std::string& File) {
    TIFF* in = TIFFOpen(File.c_str(), "r");
    if (!in) {
        ADD_FAILURE() << "libtiff cannot open " << File;
        return {};
    }
    uint64_t* counts = nullptr;
    std::vector<uint8_t> strip;
    if (TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
        strip.resize(size_t(counts[0]));
        const tmsize_t read = TIFFReadRawStrip(in, 0, strip.data(), tmsize_t(strip.size()));
        EXPECT_EQ(read, tmsize_t(strip.size())) << File;
    } else {
        ADD_FAILURE() << File << " has no strip byte counts";
    }
    TIFFClose(in);
    return strip;
}

} // namespace testutil
