#pragma once
// A font description as forms hand it to one another; the Qt layer turns it
// into a QFont.

#include "Colors.h"

#include <string>

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TFont {
    std::string Name = "MS Sans Serif"; // the platform's sans font
    int Height = -11;                   // negative: pixels, as the character height
    unsigned Style = 0;
    TColor Color = clWindowText;
    friend bool operator==(const TFont&, const TFont&) = default;
};
