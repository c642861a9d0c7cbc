// Value types and enumerations shared by every layer of the driver: those of the public
// interface come from <corvane/values.h>; the date helpers are the engine's own.
#pragma once

#include <cstdint>
#include <string>

#include <corvane/values.h>

namespace corvane {

struct DateParts {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  friend bool operator==(const DateParts&, const DateParts&) = default;
};

// Builds a date from parts that may be out of range: months, days, hours and minutes roll
// over into their neighbours (month 0 is December of the year before, day 0 the last day of the
// month before, hour 24 the next day).
AutomationDate MakeAutomationDate(int year, int month, int day, int hour, int minute, int second);
// The dates automation can hold: 1 January 100 to 31 December 9999 (the last second of it).
inline constexpr double kMinAutomationDate = -657434.0;
inline constexpr double kMaxAutomationDate = 2958465.99999;
// Finite and within [kMinAutomationDate, kMaxAutomationDate].
bool IsAutomationDateInRange(AutomationDate date);
// Splits a date into calendar parts, rounding to the nearest second. Throws
// CorvaneError(kOverflow) for a date that IsAutomationDateInRange refuses (NaN included).
DateParts SplitAutomationDate(AutomationDate date);
// Two-digit years map into 1930-2029; other years are taken as they are.
int ExpandTwoDigitYear(int year);

}  // namespace corvane
