#pragma once
// The parameter record as one JSON object, and fields set from text, for the
// developer tools: every field but the coders, by the record's own names.
// Booleans are 0/1 when set and true/false in JSON; colours are RRGGBB (red
// first); the palette is a list of RRGGBB.

#include "formats/IOParams.h"

#include <string>
#include <vector>

// Sets one field from "Name=Value"; raises Exception for an unknown name or a bad value.
void SetRecordField(TIOParamsVals& Params, const std::string& Assignment);
// The record as JSON; Extra holds further "key":value members, already formatted.
std::string RecordToJson(const TIOParamsVals& Params, const std::vector<std::string>& Extra = {});
std::string JsonString(const std::string& Text);
