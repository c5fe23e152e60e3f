#include "RecordJson.h"

#include "platform/Exceptions.h"

#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>

namespace {

struct Field {
    const char* Name;
    std::function<std::string(const TIOParamsVals&)> Get;
    std::function<void(TIOParamsVals&, const std::string&)> Set;
};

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
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", c.rgbtRed, c.rgbtGreen, c.rgbtBlue);
    return text;
}

TColorTriple ParseTriple(const std::string& text) {
    if (text.size() != 6) throw Exception("bad colour (RRGGBB): " + text);
    const long v = ParseInteger("0x" + text, 0, 0xFFFFFF);
    return TColorTriple{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
}

template <typename T> Field IntField(const char* name, T TIOParamsVals::*member) {
    return {name, [member](const TIOParamsVals& p) { return std::to_string(long(p.*member)); },
            [member](TIOParamsVals& p, const std::string& v) {
                p.*member = T(ParseInteger(v, long(std::numeric_limits<T>::min()), long(std::numeric_limits<T>::max())));
            }};
}
Field BoolField(const char* name, bool TIOParamsVals::*member) {
    return {name, [member](const TIOParamsVals& p) { return std::string(p.*member ? "true" : "false"); },
            [member](TIOParamsVals& p, const std::string& v) { p.*member = ParseInteger(v, 0, 1) != 0; }};
}
Field StringField(const char* name, std::string TIOParamsVals::*member) {
    return {name, [member](const TIOParamsVals& p) { return JsonString(p.*member); },
            [member](TIOParamsVals& p, const std::string& v) { p.*member = v; }};
}
Field ColorField(const char* name, TColorTriple TIOParamsVals::*member) {
    return {name, [member](const TIOParamsVals& p) { return JsonString(TripleText(p.*member)); },
            [member](TIOParamsVals& p, const std::string& v) { p.*member = ParseTriple(v); }};
}

const std::vector<Field>& Fields() {
    using P = TIOParamsVals;
    static const std::vector<Field> fields = {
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
        {"Palette",
         [](const TIOParamsVals& p) {
             std::string out = "[";
             for (int i = 0; i < p.PaletteCount(); ++i) out += (i ? "," : "") + JsonString(TripleText(p.Palette()[i]));
             return out + "]";
         },
         [](TIOParamsVals& p, const std::string& v) {
             std::vector<TColorTriple> entries;
             std::stringstream list(v);
             std::string item;
             while (std::getline(list, item, ','))
                 if (!item.empty()) entries.push_back(ParseTriple(item));
             p.SetPalette(entries.data(), int32_t(entries.size()));
         }},
        {"PaletteCount", [](const TIOParamsVals& p) { return std::to_string(p.PaletteCount()); },
         [](TIOParamsVals&, const std::string&) { throw Exception("PaletteCount follows Palette; set Palette instead"); }},
    };
    return fields;
}

} // namespace

std::string JsonString(const std::string& Text) {
    std::string out = "\"";
    for (unsigned char c : Text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

void SetRecordField(TIOParamsVals& Params, const std::string& Assignment) {
    const size_t eq = Assignment.find('=');
    if (eq == std::string::npos) throw Exception("--set needs Field=Value: " + Assignment);
    const std::string name = Assignment.substr(0, eq), value = Assignment.substr(eq + 1);
    for (const Field& f : Fields())
        if (name == f.Name) {
            f.Set(Params, value);
            return;
        }
    throw Exception("unknown record field: " + name);
}

std::string RecordToJson(const TIOParamsVals& Params, const std::vector<std::string>& Extra) {
    std::string out = "{";
    bool first = true;
    for (const Field& f : Fields()) {
        out += (first ? "" : ",") + JsonString(f.Name) + ":" + f.Get(Params);
        first = false;
    }
    for (const std::string& member : Extra) out += "," + member;
    return out + "}";
}
