#pragma once
// Platform colours: TColor holds 00BBGGRR (red in the low byte), or a system
// colour (high bit set, the low byte naming the system colour).

#include <cstdint>

using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clNone = 0x1FFFFFFF;

constexpr TColor clSystemColor = TColor(0x80000000u);
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clActiveBorder = clSystemColor | 10;
constexpr TColor clInactiveBorder = clSystemColor | 11;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;

// The RGB value (00BBGGRR) of a colour, system colours resolved through the
// current system colour table.
int32_t ColorToRGB(TColor Color);


// A three-byte colour in the byte order blue, green, red (a 24-bit pixel's order).
#pragma pack(push, 1)
struct TColorTriple {
    uint8_t rgbtBlue;
    uint8_t rgbtGreen;
    uint8_t rgbtRed;
    friend bool operator==(const TColorTriple&, const TColorTriple&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TColorTriple) == 3);

// The platform colour of a palette entry or a pixel.
constexpr TColor TripleToColor(const TColorTriple& Triple) {
    return TColor(uint32_t(Triple.rgbtRed) | (uint32_t(Triple.rgbtGreen) << 8) | (uint32_t(Triple.rgbtBlue) << 16));
}

// A colour's luminance times 100 (30 red, 59 green, 11 blue): the one measure
// of light and dark wherever colours are compared or turned to grey.
constexpr int Luminance100(int Red, int Green, int Blue) { return 30 * Red + 59 * Green + 11 * Blue; }
constexpr int Luminance100(const TColorTriple& c) { return Luminance100(c.rgbtRed, c.rgbtGreen, c.rgbtBlue); }
