#pragma once
// The parameter record's fields by name, as text, for whatever sets or shows
// them one by one (the command line's --set, the developer tools' JSON):
// every field but the coders, by the record's own names. A field reads as the
// text that sets it: integers in decimal (set also in hex with 0x), booleans
// 0/1, colours RRGGBB (red first), the palette a comma-separated list of
// RRGGBB. PaletteCount reads only: it follows Palette.

#include "formats/IOParams.h"

#include <functional>
#include <string>
#include <vector>

struct TIOParamsField {
    enum TKind { fkInteger, fkBoolean, fkText, fkColor, fkPalette };
    const char* Name;
    TKind Kind;
    std::function<std::string(const TIOParamsVals&)> Get;
    // Raises Exception for a value the field cannot take.
    std::function<void(TIOParamsVals&, const std::string&)> Set;
};

// In the record's order.
const std::vector<TIOParamsField>& IOParamsFields();
// Null for a name that is not a field.
const TIOParamsField* FindIOParamsField(const std::string& Name);
// Sets one field from "Name=Value"; raises Exception for an unknown name or a bad value.
void SetIOParamsField(TIOParamsVals& Params, const std::string& Assignment);
