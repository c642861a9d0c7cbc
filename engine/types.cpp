/*
 * Converts money and dates between their stored and readable forms. Money is a signed 64-bit count
 * of ten-thousandths; input that does not fit gives nullopt. Dates are a double whose whole part
 * counts days from 1899-12-30 and whose fraction is the time of day. Both date directions pass
 * through a day count from 1970-01-01, shifted by kEpochDays.
 */
#include "engine/types.h"

#include <cmath>
#include <limits>

#include <corvane/values.h>

namespace corvane {
namespace {

// Days between 1970-01-01 and the civil date (proleptic Gregorian calendar).
constexpr std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // The year is taken to start in March, which puts the leap day last; January and February count
  // to the year before.
  y -= m <= 2;
  // An era is 400 years, always 146097 days. The -399 turns truncation into flooring: year -1
  // falls in era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Gives the day within the March-based year: 1 March is 0, 1 April (153 + 2) / 5 = 31.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365. On the last day of an era, 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would reach 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Integer division truncates towards zero, which would put negative months and seconds in the
// wrong year or day: -1 / 12 is 0, but the floor is -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// 1899-12-30, day 0 of the automation date.
// Computed at compile time, so no static initialiser order can see it unset.
constexpr std::int64_t kEpochDays = DaysFromCivil(1899, 12, 30);
constexpr std::int64_t kSecondsPerDay = 86400;

}  // namespace

std::optional<Currency> Currency::FromDouble(double v) {
  // NaN would pass both range comparisons below, so it has to be caught first.
  if (!std::isfinite(v)) return std::nullopt;
  const double scaled = v * static_cast<double>(kScale);
  // The bounds are 2^63 and -2^63: the upper one does not fit in the integer, the lower one does.
  if (scaled >= 9.2233720368547758e18 || scaled < -9.2233720368547758e18) return std::nullopt;
  // Automation rounds a Double to Currency's four decimals with halves to even.
  return Currency::FromRaw(static_cast<std::int64_t>(std::nearbyint(scaled)));
}

std::optional<Currency> Currency::Parse(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // The magnitude is built unsigned and checked against the limit of its sign before it becomes
  // a signed value: the negative side reaches one ten-thousandth further than the positive one.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  constexpr std::uint64_t kScaleU = kScale;
  std::uint64_t whole = 0;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    whole = whole * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    // Checked after each digit, so whole stays small enough that the next multiplication by ten
    // cannot wrap.
    if (whole > limit / kScaleU) return std::nullopt;
    digits = true;
  }
  std::uint64_t frac = 0;
  int places = 0;
  bool round_up = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (places < 4) {
        frac = frac * 10 + static_cast<std::uint64_t>(text[i] - '0');
        ++places;
      } else if (places == 4) {
        // Only the fifth decimal rounds, halves away from zero: "1.23455" gives 12346 and
        // "-1.23455" gives -12346. Later digits are skipped.
        round_up = text[i] >= '5';
        ++places;
      }
      ++i;
      digits = true;
    }
  }
  // "5." and ".5" are accepted; an empty text, a lone sign or point, spaces and exponents are not.
  if (!digits || i != text.size()) return std::nullopt;
  while (places < 4) frac *= 10, ++places;
  // whole * kScale <= limit here, so only the fraction can cross the limit.
  const std::uint64_t scaled = whole * kScaleU;
  // Rounding may carry into the whole part: "0.99995" has frac 9999, rest 10000, and becomes 1.
  const std::uint64_t rest = frac + (round_up ? 1 : 0);
  if (rest > limit - scaled) return std::nullopt;
  const std::uint64_t mag = scaled + rest;
  // -2^63 has no positive counterpart: negate in unsigned arithmetic, then convert.
  const std::int64_t raw =
      negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
  return Currency::FromRaw(raw);
}

std::string Currency::ToString() const {
  const bool negative = raw < 0;
  const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(raw) : raw;
  std::string out = std::to_string(mag / kScale);
  std::uint64_t frac = mag % kScale;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    // Restores leading zeros lost as a number: raw 10500 leaves 500, padded to "0500", trimmed to
    // "05", so the text is "1.05".
    f.insert(0, 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out += '.' + f;
  }
  return negative ? "-" + out : out;
}

// `decimals` is a minimum, held to 0 to 4, and never rounds digits away: with 2, raw 10000 gives
// "1.00" and raw 12345 gives "1.2345".
std::string Currency::ToString(int decimals) const {
  const bool negative = raw < 0;
  const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(raw) : raw;
  std::string out = std::to_string(mag / kScale);
  std::string f = std::to_string(mag % kScale);
  f.insert(0, 4 - f.size(), '0');
  const std::size_t wanted = static_cast<std::size_t>(decimals < 0   ? 0
                                                      : decimals > 4 ? 4
                                                                     : decimals);
  while (f.size() > wanted && f.back() == '0') f.pop_back();
  if (!f.empty()) out += '.' + f;
  return negative ? "-" + out : out;
}

int ExpandTwoDigitYear(int year) {
  if (year >= 0 && year <= 29) return 2000 + year;
  if (year >= 30 && year <= 99) return 1900 + year;
  return year;
}

// Parts outside their usual range carry over: month 14, day 0 of 2023 becomes February 2024, then
// one day before its first, 31 January 2024.
AutomationDate MakeAutomationDate(int year, int month, int day, int hour, int minute, int second) {
  const std::int64_t months = static_cast<std::int64_t>(year) * 12 + (month - 1);
  const std::int64_t y = FloorDiv(months, 12);
  const std::int64_t m = months - y * 12 + 1;
  const std::int64_t days = DaysFromCivil(y, m, 1) - kEpochDays + (day - 1);
  const std::int64_t total = days * kSecondsPerDay + static_cast<std::int64_t>(hour) * 3600 +
                             static_cast<std::int64_t>(minute) * 60 + second;
  // Flooring keeps the seconds left over between 0 and 86399, also for dates before day 0.
  const std::int64_t whole = FloorDiv(total, kSecondsPerDay);
  const double frac = static_cast<double>(total - whole * kSecondsPerDay) / kSecondsPerDay;
  // Before day 0 the fraction still counts forwards from midnight: -1.25 is 29 December 1899,
  // 06:00.
  return whole >= 0 ? static_cast<double>(whole) + frac : static_cast<double>(whole) - frac;
}

bool IsAutomationDateInRange(AutomationDate date) {
  return std::isfinite(date) && date >= kMinAutomationDate && date <= kMaxAutomationDate;
}

DateParts SplitAutomationDate(AutomationDate date) {
  if (!IsAutomationDateInRange(date)) {
    throw CorvaneError(ErrorKind::kOverflow, "date out of range: " + std::to_string(date));
  }
  double whole = std::trunc(date);
  // The sign belongs to the day alone, so the time is the distance from the whole part: -1.25
  // gives 0.25, 06:00.
  double frac = std::fabs(date - whole);
  // Rounded, not truncated, since most times have no exact binary fraction and could lose a
  // second.
  std::int64_t seconds = std::llround(frac * kSecondsPerDay);
  std::int64_t days = static_cast<std::int64_t>(whole);
  if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    days += date >= 0 ? 1 : -1;
  }
  DateParts p;
  CivilFromDays(days + kEpochDays, p.year, p.month, p.day);
  p.hour = static_cast<int>(seconds / 3600);
  p.minute = static_cast<int>(seconds / 60 % 60);
  p.second = static_cast<int>(seconds % 60);
  return p;
}

}  // namespace corvane
