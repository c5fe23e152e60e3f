#pragma once
// The words found on a page, for the invisible text layer that makes a
// scanned PDF searchable. The writer asks for them page by page, as it takes
// the pages, so that a document's recognition never holds more than a page.

#include "platform/Bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

// One word, placed in the page's pixels (0, 0 the top left corner).
struct TPageWord {
    std::string Text; // UTF-8
    // The box of its ink: Right and Bottom lie just past it.
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    // The row its letters stand on, and the height of its line's letters
    // above that row (capitals and ascenders), which sizes its text.
    int Baseline = 0, Size = 0;
};

// Where a writer gets each page's words. It may raise an Exception (a
// cancelled save, a recogniser that failed), which ends the document.
class TPageText {
public:
    virtual ~TPageText() = default;
    virtual std::vector<TPageWord> Words(int32_t Index, int32_t Count, const TBitmap& Page, int DpiX, int DpiY) = 0;
};
