/*
 * Builds, on first use, a table of named text accessors over the parameter record: each entry
 * pairs a getter that renders a field as text with a setter that parses and stores it, both made
 * by small factories around a pointer to member. Lookup scans the table by exact name, and
 * SetIOParamsField splits "Name=Value" and hands the value to that entry's setter. Every setter
 * parses before it stores, so a rejected value raises Exception and leaves the field as it was.
 */
#include "IOParamsFields.h"

#include "platform/Exceptions.h"

#include <cstdio>
#include <limits>
#include <sstream>

namespace {

using TField = TIOParamsField;

// std::stol with base 0 takes decimal, 0x hex and, with a leading zero, octal, so "0x1F" gives 31
// and "010" gives 8. All of the text must be used and the value lie in [low, high]: "12abc" stops
// at 2 of 5 characters and is rejected, and "" or an out-of-range long fails in stol and is caught
// here.
long ParseInteger(const std::string& text, long low, long high) {
    size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used, 0);
    } catch (...) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < low || value > high) throw Exception("bad number: " + text);
    return value;
}

std::string TripleText(const TColorTriple& c) {
    // Six hex digits plus the terminator fit in 8 bytes.
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", c.rgbtRed, c.rgbtGreen, c.rgbtBlue);
    return text;
}

TColorTriple ParseTriple(const std::string& text) {
    // The six digits are read as one hex number and split into low, middle and high bytes in the
    // triple's member order: "0A0B0C" gives 0x0C, 0x0B, 0x0A.
    if (text.size() != 6) throw Exception("bad colour (RRGGBB): " + text);
    const long v = ParseInteger("0x" + text, 0, 0xFFFFFF);
    return TColorTriple{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
}

// The range comes from the member's own type, so a uint8_t field rejects "256" while an int32_t
// one takes any 32-bit value.
template <typename T> TField IntField(const char* name, T TIOParamsVals::*member) {
    return {name, TField::fkInteger, [member](const TIOParamsVals& p) { return std::to_string(long(p.*member)); },
            [member](TIOParamsVals& p, const std::string& v) {
                p.*member = T(ParseInteger(v, long(std::numeric_limits<T>::min()), long(std::numeric_limits<T>::max())));
            }};
}
TField BoolField(const char* name, bool TIOParamsVals::*member) {
    // Only 0 or 1 is taken (also written "0x1"); it reads back as "1" or "0".
    return {name, TField::fkBoolean, [member](const TIOParamsVals& p) { return std::string(p.*member ? "1" : "0"); },
            [member](TIOParamsVals& p, const std::string& v) { p.*member = ParseInteger(v, 0, 1) != 0; }};
}
TField StringField(const char* name, std::string TIOParamsVals::*member) {
    // Any text is taken as it stands, the empty string included.
    return {name, TField::fkText, [member](const TIOParamsVals& p) { return p.*member; },
            [member](TIOParamsVals& p, const std::string& v) { p.*member = v; }};
}
TField ColorField(const char* name, TColorTriple TIOParamsVals::*member) {
    return {name, TField::fkColor, [member](const TIOParamsVals& p) { return TripleText(p.*member); },
            [member](TIOParamsVals& p, const std::string& v) { p.*member = ParseTriple(v); }};
}

} // namespace

const std::vector<TIOParamsField>& IOParamsFields() {
    using P = TIOParamsVals;
    // A function-local static is built once, on the first call, and lives for the rest of the
    // program, so the pointers FindIOParamsField returns stay valid.
    static const std::vector<TField> fields = {
        IntField("BitsPerSample", &P::BitsPerSample),
        IntField("SamplesPerPixel", &P::SamplesPerPixel),
        IntField("DpiX", &P::DpiX),
        IntField("DpiY", &P::DpiY),
        IntField("TiffCompression", &P::TiffCompression),
        IntField("TiffImageIndex", &P::TiffImageIndex),
        IntField("TiffPhotometric", &P::TiffPhotometric),
        IntField("TiffPlanarConfig", &P::TiffPlanarConfig),
        IntField("TiffXPos", &P::TiffXPos),
        IntField("TiffYPos", &P::TiffYPos),
        StringField("TiffDocumentName", &P::TiffDocumentName),
        StringField("TiffImageDescription", &P::TiffImageDescription),
        StringField("TiffPageName", &P::TiffPageName),
        IntField("TiffPageNumber", &P::TiffPageNumber),
        IntField("TiffPageCount", &P::TiffPageCount),
        StringField("GifVersion", &P::GifVersion),
        IntField("GifImageIndex", &P::GifImageIndex),
        IntField("GifXPos", &P::GifXPos),
        IntField("GifYPos", &P::GifYPos),
        IntField("GifDelayTime", &P::GifDelayTime),
        BoolField("GifTransparent", &P::GifTransparent),
        ColorField("GifTranspColor", &P::GifTranspColor),
        BoolField("GifInterlaced", &P::GifInterlaced),
        IntField("GifWinWidth", &P::GifWinWidth),
        IntField("GifWinHeight", &P::GifWinHeight),
        ColorField("GifBackground", &P::GifBackground),
        IntField("GifRatio", &P::GifRatio),
        IntField("JpegColorSpace", &P::JpegColorSpace),
        IntField("JpegQuality", &P::JpegQuality),
        IntField("JpegDCTMethod", &P::JpegDCTMethod),
        BoolField("JpegOptimalHuffman", &P::JpegOptimalHuffman),
        IntField("JpegSmoothing", &P::JpegSmoothing),
        BoolField("JpegProgressive", &P::JpegProgressive),
        IntField("PcxVersion", &P::PcxVersion),
        IntField("PcxCompression", &P::PcxCompression),
        IntField("BmpVersion", &P::BmpVersion),
        IntField("BmpCompression", &P::BmpCompression),
        StringField("FileName", &P::FileName),
        IntField("ImageWidth", &P::ImageWidth),
        IntField("ImageHeight", &P::ImageHeight),
        {"Palette", TField::fkPalette,
         [](const TIOParamsVals& p) {
             std::string out;
             // Entries are joined by commas without spaces; an empty palette reads as "".
             for (int i = 0; i < p.PaletteCount(); ++i) out += (i ? "," : "") + TripleText(p.Palette()[i]);
             return out;
         },
         [](TIOParamsVals& p, const std::string& v) {
             std::vector<TColorTriple> entries;
             std::stringstream list(v);
             std::string item;
             while (std::getline(list, item, ','))
                 if (!item.empty()) entries.push_back(ParseTriple(item));
             // For an empty list the count is 0, so SetPalette frees the block and copies nothing.
             p.SetPalette(entries.data(), int32_t(entries.size()));
         }},
        {"PaletteCount", TField::fkInteger, [](const TIOParamsVals& p) { return std::to_string(p.PaletteCount()); },
         [](TIOParamsVals&, const std::string&) { throw Exception("PaletteCount follows Palette; set Palette instead"); }},
    };
    return fields;
}

const TIOParamsField* FindIOParamsField(const std::string& Name) {
    // The first entry whose name matches exactly, case included.
    for (const TField& f : IOParamsFields())
        if (Name == f.Name) return &f;
    return nullptr;
}

void SetIOParamsField(TIOParamsVals& Params, const std::string& Assignment) {
    // Only the first '=' splits, so "FileName=a=b" stores "a=b"; an empty name is reported as
    // unknown.
    const size_t eq = Assignment.find('=');
    if (eq == std::string::npos) throw Exception("--set needs Field=Value: " + Assignment);
    const std::string name = Assignment.substr(0, eq);
    const TField* field = FindIOParamsField(name);
    if (!field) throw Exception("unknown record field: " + name);
    field->Set(Params, Assignment.substr(eq + 1));
}
