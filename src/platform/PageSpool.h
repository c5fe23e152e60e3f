#pragma once
// Pages kept out of memory: the rows of each page go to a temporary file in
// the user's cache folder that has no name (it is gone when the process is,
// however it ends) and that only this process can read. A page stored again
// under the same number replaces the earlier one.

#include "Bitmap.h"

#include <cstdint>
#include <vector>

class TPageSpool {
public:
    TPageSpool() = default;
    ~TPageSpool();
    TPageSpool(const TPageSpool&) = delete;
    TPageSpool& operator=(const TPageSpool&) = delete;

    // Stores Page as page Index. Raises Exception when the file cannot be
    // made or written (a full disk), naming the folder.
    void Store(int32_t Index, const TBitmap& Page, int DpiX, int DpiY);
    // Whether page Index was stored.
    bool Holds(int32_t Index) const;
    // Page Index into Into (which takes its format, size and palette); raises
    // Exception when the page was never stored or cannot be read back.
    void Load(int32_t Index, TBitmap& Into, int& DpiX, int& DpiY) const;
    // Forgets every page and gives the file's space back.
    void Clear();

    // The folder the file is made in: $XDG_CACHE_HOME/pagora, or
    // ~/.cache/pagora.
    static std::string Folder();

private:
    struct TRecord {
        bool Stored = false;
        int64_t Offset = 0;
        TPixelFormat Format = pf24bit;
        int Width = 0, Height = 0, DpiX = 0, DpiY = 0;
        std::vector<uint32_t> Palette;
    };
    void Open();

    int FFile = -1;
    int64_t FEnd = 0;
    std::vector<TRecord> FRecords;
};
