// Small text helpers shared by the encoders and the command tables.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The text without its leading and trailing blanks (space characters only).
std::string_view TrimBlanks(std::string_view s);
// Adds one to a non-empty string of decimal digits, growing it by a digit on carry ("99" gives
// "100").
void IncrementDigits(std::string& digits);

}  // namespace corvane
