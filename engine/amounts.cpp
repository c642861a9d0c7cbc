/*
 * Converts money between whole counts of the smallest unit and Currency's scaled integer, in
 * integer arithmetic throughout, so no amount picks up a binary fraction.
 */
#include "engine/amounts.h"

namespace corvane {

int CurrencyDecimals(std::int32_t euro_settings) {
  return euro_settings == EPS_EUROSETTINGS_LIRE ? 0 : 2;
}

std::int64_t PowerOfTen(int n) {
  std::int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

std::int64_t RawPerUnit(int decimals) {
  // The clamp keeps the result at 1 or more, as RoundDiv needs of its divisor.
  return Currency::kScale / PowerOfTen(decimals < 0 ? 0 : decimals > 4 ? 4 : decimals);
}

std::int64_t RoundDiv(std::int64_t a, std::int64_t b) {
  // The remainder is below b, so doubling it cannot overflow where doubling `a` could.
  const std::int64_t q = a / b;
  const std::int64_t r = a % b;
  // Division truncates towards zero and r takes the sign of a: -75050 / 100 gives q = -750 and r =
  // -50, which rounds to -751.
  if (r >= 0 ? 2 * r >= b : -2 * r >= b) return a >= 0 ? q + 1 : q - 1;
  return q;
}

Currency FromSmallestUnits(std::int64_t units, int decimals) {
  return Currency::FromRaw(units * RawPerUnit(decimals));
}

std::int64_t RegisterCount(Currency reg) {
  return reg.raw / Currency::kScale;
}

Currency RegisterAmount(Currency reg, int decimals) {
  return FromSmallestUnits(RegisterCount(reg), decimals);
}

std::int64_t ToSmallestUnits(Currency amount, int decimals) {
  return RoundDiv(amount.raw, RawPerUnit(decimals));
}

}  // namespace corvane
