/*
 * Turns amounts, reals, integers and text into padded fields. Reals are rounded on their decimal
 * digits as text: FormatReal gets the shortest digits, RoundScaled shifts and rounds them, ZeroPad
 * fills the field. Amounts are rounded in integer arithmetic instead, so neither path multiplies a
 * binary fraction. Number fields grow when the value is too wide, while text fields are cut.
 */
#include "engine/encoders.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "engine/codepage.h"
#include "engine/text.h"

namespace corvane {
namespace {

// The width counts digits only, so a negative number takes one character more than its field.
std::string ZeroPad(std::string digits, int width, bool negative) {
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

// Rounds |mantissa| x 10^exponent (mantissa "d.ddd" given as its digits "dddd") to `decimals`
// places, halves away from zero, and returns the rounded value times 10^decimals as digits.
std::string RoundScaled(std::string_view digits, int exponent, int decimals) {
  // For 1.005 with two decimals the digits are "1005" and the exponent 0, so point is 3: "100" is
  // kept and the next digit, 5, rounds it to "101".
  const long point = 1L + exponent + decimals;  // digits before the point after scaling
  std::string whole;
  bool round_up = false;
  if (point <= 0) {
    whole = "0";
    // At point 0 the first digit is the tenths of the last unit, so 0.5 with no decimals gives 1.
    // Below 0 the value is under a tenth of a unit and cannot round up.
    round_up = point == 0 && !digits.empty() && digits[0] >= '5';
  } else if (point >= static_cast<long>(digits.size())) {
    whole = std::string(digits);
    whole.append(point - digits.size(), '0');
  } else {
    whole = std::string(digits.substr(0, point));
    round_up = digits[point] >= '5';
  }
  if (round_up) IncrementDigits(whole);
  const auto first = whole.find_first_not_of('0');
  return first == std::string::npos ? "0" : whole.substr(first);
}

template <typename Real>
std::string FormatReal(Real value, int decimals, int width) {
  // Infinities and NaN have no digits to send and are written as zero.
  if (!std::isfinite(value)) return ZeroPad("0", width, false);
  // Shortest round-trip form in scientific notation: "1.005e+00".
  char buf[64];
  // Real must stay float for a Single: widened to double, 1.005f would print as 1.00499... and
  // round down to 1.00.
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buf, res.ptr - buf);
  const auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars accepts a minus but no plus, so the plus is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  const std::string scaled = RoundScaled(digits, exponent, decimals);
  // A negative value that rounds to nothing loses its minus.
  return ZeroPad(scaled, width, value < 0 && scaled != "0");
}

}  // namespace

int ImpliedDecimals(std::string_view pattern) {
  const auto dot = pattern.find('.');
  return dot == std::string_view::npos ? 0 : static_cast<int>(pattern.size() - dot - 1);
}

std::string FormatAmountField(Currency amount, int width, std::int32_t euro_settings) {
  int decimals;
  if (euro_settings == EPS_EUROSETTINGS_LIRE) {
    decimals = 0;
  } else if (euro_settings == EPS_EUROSETTINGS_EURO) {
    decimals = 2;
  } else {
    return {};
  }
  // Currency is exact to four decimals: drop the extra places with halves away from zero.
  std::int64_t step = 1;
  // The step is 10000 for lire and 100 for euro. In euro a raw 123450 (12.345) gives 1234 with 50
  // left over; twice 50 reaches the step, so 1235 is sent.
  for (int i = decimals; i < 4; ++i) step *= 10;
  const bool negative = amount.raw < 0;
  // Negating as unsigned also holds for the lowest 64-bit value, whose magnitude does not fit the
  // signed type.
  const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(amount.raw)
                                     : static_cast<std::uint64_t>(amount.raw);
  const std::uint64_t units = mag / step + (mag % step * 2 >= static_cast<std::uint64_t>(step));
  return ZeroPad(std::to_string(units), width, negative && units != 0);
}

std::string FormatR4Field(float value, std::string_view pattern, int width) {
  return FormatReal(value, ImpliedDecimals(pattern), width);
}

std::string FormatR8Field(double value, std::string_view pattern, int width) {
  return FormatReal(value, ImpliedDecimals(pattern), width);
}

std::string PadField(std::string_view text, int width) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string(width > 0 ? width : 0, ' ');
  const auto last = text.find_last_not_of(' ');
  const std::string_view trimmed = text.substr(first, last - first + 1);
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t len = Utf8Length(trimmed);
  if (len >= w) return Utf8Prefix(trimmed, w);
  std::string out(trimmed);
  out.append(w - len, ' ');
  return out;
}

std::string FormatIntField(std::int64_t value, int width) {
  const bool negative = value < 0;
  const std::uint64_t mag =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return ZeroPad(std::to_string(mag), width, negative);
}

}  // namespace corvane
