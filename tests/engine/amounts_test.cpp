#include "engine/amounts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include <corvane/values.h>

namespace corvane {
namespace {

TEST(Amounts, TheCurrencyModeGivesTheDecimals) {
  EXPECT_EQ(CurrencyDecimals(EPS_EUROSETTINGS_EURO), 2);
  EXPECT_EQ(CurrencyDecimals(EPS_EUROSETTINGS_LIRE), 0);
  // No amount command runs while the mode is unknown; amounts read as euro meanwhile.
  EXPECT_EQ(CurrencyDecimals(EPS_EUROSETTINGS_UNKNOWN), 2);
}

// The largest count an amount register holds: what its reply field's digits can carry as whole
// units of Currency.
constexpr std::int64_t kWidestRegister =
    std::numeric_limits<std::int64_t>::max() / Currency::kScale;

struct RegisterCase {
  std::int64_t count;  // what the register reads, in the printer's smallest unit
  int decimals;
  const char* amount;  // in the currency's units
};

TEST(Amounts, AnAmountRegisterInTheCurrencysUnits) {
  const RegisterCase cases[] = {
      {750, 2, "7.50"},
      {750, 0, "750"},
      {7500, 0, "7500"},
      {-5, 2, "-0.05"},
      {-12345, 0, "-12345"},
      {0, 2, "0.00"},
      {999999999, 2, "9999999.99"},
      {999999999, 0, "999999999"},
      {kWidestRegister, 2, "9223372036854.77"},
      {kWidestRegister, 0, "922337203685477"},
      {-kWidestRegister, 2, "-9223372036854.77"},
  };
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " with " + std::to_string(c.decimals));
    const Currency reg = Currency::FromUnits(c.count);
    EXPECT_EQ(RegisterCount(reg), c.count);
    EXPECT_EQ(RegisterAmount(reg, c.decimals).ToString(c.decimals), c.amount);
    EXPECT_EQ(FromSmallestUnits(c.count, c.decimals), RegisterAmount(reg, c.decimals));
    // And back: the amount is that many smallest units again.
    EXPECT_EQ(ToSmallestUnits(RegisterAmount(reg, c.decimals), c.decimals), c.count);
  }
}

TEST(Amounts, FinerPartsRoundHalfAwayFromZero) {
  struct Case {
    const char* amount;
    int decimals;
    std::int64_t units;
  } const cases[] = {
      {"7.505", 2, 751}, {"7.5049", 2, 750}, {"-7.505", 2, -751}, {"-7.5049", 2, -750},
      {"7.5", 0, 8},     {"7.4999", 0, 7},   {"-0.5", 0, -1},     {"0.0049", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(ToSmallestUnits(*Currency::Parse(c.amount), c.decimals), c.units);
  }
  // Near the ends of Currency's range the rounding does not overflow.
  const std::int64_t most = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(ToSmallestUnits(Currency::FromRaw(most), 0), most / Currency::kScale + 1);
  EXPECT_EQ(RoundDiv(-most, 10000), -(most / 10000 + 1));
  EXPECT_EQ(RoundDiv(most, 2), most / 2 + 1);
  EXPECT_EQ(RoundDiv(-15, 10), -2);
  EXPECT_EQ(RoundDiv(-14, 10), -1);
}

TEST(Amounts, TheRawCountOfOneSmallestUnit) {
  EXPECT_EQ(RawPerUnit(2), 100);
  EXPECT_EQ(RawPerUnit(0), 10000);
  EXPECT_EQ(RawPerUnit(4), 1);
  // Outside Currency's own four decimals the count is taken at the nearest end.
  EXPECT_EQ(RawPerUnit(-1), 10000);
  EXPECT_EQ(RawPerUnit(6), 1);
  EXPECT_EQ(PowerOfTen(0), 1);
  EXPECT_EQ(PowerOfTen(18), 1000000000000000000);
}

}  // namespace
}  // namespace corvane
