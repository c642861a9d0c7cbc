// Amounts in the printer's smallest unit and in the currency's units. The printer counts money
// in its smallest unit (cents in euro, lire in lire): the amount registers hold that count as
// whole units of Currency, and the receipt layer and the server keep their sums in it. These
// functions are the one place that turns such a count into the currency's units and back.
#pragma once

#include <cstdint>

#include <corvane/values.h>

namespace corvane {

// The decimals of the currency an EuroSettings mode names: 0 in lire, 2 in euro (and while the
// mode is not known, when no amount command runs).
int CurrencyDecimals(std::int32_t euro_settings);

// 10^n for 0 <= n <= 18.
std::int64_t PowerOfTen(int n);

// The Currency raw count in one smallest unit of a currency with `decimals` decimals (taken as
// 0 below 0 and as 4 above 4): 100 for a cent, 10000 for a lira.
std::int64_t RawPerUnit(int decimals);

// a / b to the nearest whole number, halves away from zero (b > 0), as the printer rounds.
std::int64_t RoundDiv(std::int64_t a, std::int64_t b);

// A count of the smallest unit in the currency's units: 750 with 2 decimals is 7.50, with 0 it
// is 750.
Currency FromSmallestUnits(std::int64_t units, int decimals);

// The count of the smallest unit an amount register holds (as whole units of Currency).
std::int64_t RegisterCount(Currency reg);

// An amount register's value (the count of the smallest unit as whole units of Currency) in the
// currency's units: the register reading 750 is 7.50 in euro and 750 in lire.
Currency RegisterAmount(Currency reg, int decimals);

// An amount in the currency's units as a count of the smallest unit, finer parts rounded half
// away from zero, as the control rounds what it sends: 7.505 in euro is 751.
std::int64_t ToSmallestUnits(Currency amount, int decimals);

}  // namespace corvane
