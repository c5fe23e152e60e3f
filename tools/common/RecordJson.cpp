/*
 * Turns the parameter record into one JSON object. RecordToJson walks IOParamsFields in order,
 * converts each field's Get text through JsonValue, then appends the Extra members verbatim.
 * JsonString quotes and escapes any text.
 */
#include "RecordJson.h"

#include "formats/IOParamsFields.h"

#include <cstdio>
#include <sstream>

namespace {

// A field's text as a JSON value: numbers bare, booleans true/false, the
// palette a list of strings, the rest strings.
std::string JsonValue(const TIOParamsField& Field, const std::string& Text) {
    switch (Field.Kind) {
    case TIOParamsField::fkInteger: return Text;
    // Only the text "1" is true; anything else, empty included, is false.
    case TIOParamsField::fkBoolean: return Text == "1" ? "true" : "false";
    case TIOParamsField::fkPalette: {
        std::string out = "[";
        std::stringstream list(Text);
        std::string entry;
        // Entries are split on commas and each is quoted; empty text yields [].
        for (bool first = true; std::getline(list, entry, ','); first = false) out += (first ? "" : ",") + JsonString(entry);
        return out + "]";
    }
    case TIOParamsField::fkText:
    case TIOParamsField::fkColor: break;
    }
    return JsonString(Text);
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

std::string RecordToJson(const TIOParamsVals& Params, const std::vector<std::string>& Extra) {
    std::string out = "{";
    bool first = true;
    for (const TIOParamsField& f : IOParamsFields()) {
        out += (first ? "" : ",") + JsonString(f.Name) + ":" + JsonValue(f, f.Get(Params));
        first = false;
    }
    // Each member is prefixed with a comma and inserted unchecked.
    for (const std::string& member : Extra) out += "," + member;
    return out + "}";
}
