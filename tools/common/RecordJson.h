#pragma once
// The parameter record as one JSON object, for the developer tools: every
// field IOParamsFields names, in its order. Booleans are true/false; colours
// are "RRGGBB" (red first); the palette is a list of "RRGGBB".

#include "formats/IOParams.h"

#include <string>
#include <vector>

// The record as JSON; Extra holds further "key":value members, already formatted.
std::string RecordToJson(const TIOParamsVals& Params, const std::vector<std::string>& Extra = {});
std::string JsonString(const std::string& Text);
