// Field encoders: how command arguments become fixed-width text on the wire.
//
// Numbers carry no decimal separator: a real value is sent as the whole number of its smallest
// unit, zero-padded on the left. A negative value gets a leading minus in front of the padded
// digits, and a value too wide for its field is written whole, never cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace corvane {

// Amount in the currency's own unit: whole lire in Lire mode (1), cents in Euro mode (2); the
// empty string in any other currency mode.
std::string FormatAmountField(Currency amount, int width, std::int32_t euro_settings);
// A Single with the implied decimals of its pattern ("#0.00" has two). The value rounded is the
// shortest decimal that reads back as the same Single, so 1.005f counts as 1.005.
std::string FormatR4Field(float value, std::string_view pattern, int width);
// The same for a Double ("#####0.000000000" has nine implied decimals).
std::string FormatR8Field(double value, std::string_view pattern, int width);
// Text trimmed of outer blanks, cut to width characters or padded with blanks up to it.
// Characters, not bytes: "CAFFÈ" is five characters.
std::string PadField(std::string_view text, int width);
// An integer with a pattern of zeros as wide as the field: "00" writes 7 as "07", 123 as "123"
// and -5 as "-05".
std::string FormatIntField(std::int64_t value, int width);

// Number of digits after the decimal point of a pattern such as "###0.000".
int ImpliedDecimals(std::string_view pattern);

}  // namespace corvane
