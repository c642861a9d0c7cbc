// Automation values and the type library as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include "host/type_library.h"
#include "host/variant.h"

namespace corvane::cli {

using Json = nlohmann::ordered_json;

// Integer/Long -> integer; Single/Double -> number (the Single's shortest decimal form);
// Currency -> number (an integer when whole); String -> string; Boolean -> true/false;
// Date -> "YYYY-MM-DDTHH:MM:SS"; empty -> null.
Json ToJson(const automation::Variant& value);

// The whole library: header, types in order, interfaces with members, dispatch identifiers,
// parameters, types and defaults, classes, aliases and enumerations.
Json TypeLibraryJson(const automation::TypeLibrary& library);

// Serialises one line of output; text that is not valid UTF-8 is replaced, never an error.
std::string Dump(const Json& json);

}  // namespace corvane::cli
