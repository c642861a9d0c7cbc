#include "engine/types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include <corvane/values.h>

namespace corvane {
namespace {

TEST(Currency, ParseAndPrintExactly) {
  EXPECT_EQ(Currency::Parse("12.5")->raw, 125000);
  EXPECT_EQ(Currency::Parse("-0.0001")->raw, -1);
  EXPECT_EQ(Currency::Parse("2.55")->raw, 25500);
  EXPECT_EQ(Currency::Parse("1.00005")->raw, 10001);
  EXPECT_EQ(Currency::Parse("+7")->raw, 70000);
  for (const char* bad : {"", "-", "1,5", "1.2.3", "abc", " 1", "99999999999999999999"}) {
    EXPECT_FALSE(Currency::Parse(bad).has_value()) << bad;
  }
  EXPECT_EQ(Currency::FromRaw(125000).ToString(), "12.5");
  EXPECT_EQ(Currency::FromRaw(-1).ToString(), "-0.0001");
  EXPECT_EQ(Currency::FromUnits(7).ToString(), "7");
}

// An amount in its currency's decimals: padded to them, never rounded below them.
TEST(Currency, PrintsWithTheCurrencysDecimals) {
  struct Case {
    std::int64_t raw;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {75000, 2, "7.50"},       // Euro
      {75000000, 0, "7500"},    // Lire
      {-500, 2, "-0.05"},       // sign of an amount below one unit
      {0, 2, "0.00"},           //
      {0, 0, "0"},              //
      {1250, 2, "0.125"},       // a decimal beyond the currency's is kept
      {75005000, 0, "7500.5"},  // and so is a fraction of a lira
      {-1, 2, "-0.0001"},       //
      {123456, 4, "12.3456"},   //
      {120000, 6, "12.0000"},   // no more than Currency's four
      {125000, -1, "12.5"},     // below 0 is 0
      {INT64_MIN, 2, "-922337203685477.5808"},
      {INT64_MAX, 0, "922337203685477.5807"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Currency::FromRaw(c.raw).ToString(c.decimals), c.text) << c.raw << " " << c.decimals;
    // The text reads back as the same amount.
    EXPECT_EQ(Currency::Parse(c.text)->raw, c.raw) << c.text;
  }
}

// The ends of Currency's range: the negative side reaches one ten-thousandth further, and
// nothing past either end wraps round to the other sign.
TEST(Currency, ParseStopsAtTheEndsOfTheRange) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* text;
    std::optional<std::int64_t> raw;
  } cases[] = {
      {"922337203685477.5807", kMax},
      {"922337203685477.58074", kMax},          // rounds down to the largest value
      {"922337203685477.58075", std::nullopt},  // rounds up past it
      {"922337203685477.5808", std::nullopt},
      {"922337203685478", std::nullopt},
      {"+922337203685477.5808", std::nullopt},
      {"-922337203685477.5808", kMin},
      {"-922337203685477.58084", kMin},
      {"-922337203685477.58085", std::nullopt},
      {"-922337203685477.5809", std::nullopt},
      {"-922337203685478", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"922337203685477", 922337203685477 * Currency::kScale},
      {"-0", 0},
      {"0.99995", 10000},
  };
  for (const auto& c : cases) {
    const auto parsed = Currency::Parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.raw.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->raw, *c.raw) << c.text;
    }
  }
}

TEST(Currency, FromDoubleRoundsToFourDecimals) {
  EXPECT_EQ(Currency::FromDouble(2.55)->raw, 25500);
  EXPECT_EQ(Currency::FromDouble(1.03125)->raw, 10312);  // exact halves go to even
  EXPECT_EQ(Currency::FromDouble(1.09375)->raw, 10938);
  EXPECT_FALSE(Currency::FromDouble(1e300).has_value());
  EXPECT_FALSE(Currency::FromDouble(std::numeric_limits<double>::quiet_NaN()).has_value());
}

TEST(AutomationDate, KnownDays) {
  EXPECT_DOUBLE_EQ(MakeAutomationDate(1899, 12, 30, 0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(MakeAutomationDate(1900, 1, 1, 0, 0, 0), 2.0);
  EXPECT_DOUBLE_EQ(MakeAutomationDate(2003, 7, 15, 12, 30, 0), 37817.0 + 0.5 + 30.0 / 1440);
  EXPECT_DOUBLE_EQ(MakeAutomationDate(1899, 12, 29, 6, 0, 0), -1.25);
}

TEST(AutomationDate, RollsOverOutOfRangeParts) {
  // Month 0 is December of the year before; day 0 the last day of the month before.
  EXPECT_EQ(MakeAutomationDate(2000, 0, 0, 0, 0, 0), MakeAutomationDate(1999, 11, 30, 0, 0, 0));
  EXPECT_EQ(MakeAutomationDate(2003, 13, 1, 0, 0, 0), MakeAutomationDate(2004, 1, 1, 0, 0, 0));
  EXPECT_EQ(MakeAutomationDate(2003, 2, 29, 0, 0, 0), MakeAutomationDate(2003, 3, 1, 0, 0, 0));
  EXPECT_EQ(MakeAutomationDate(2003, 7, 15, 24, 0, 0), MakeAutomationDate(2003, 7, 16, 0, 0, 0));
  EXPECT_EQ(MakeAutomationDate(2003, 7, 15, 0, 90, 0), MakeAutomationDate(2003, 7, 15, 1, 30, 0));
}

TEST(AutomationDate, SplitIsTheInverse) {
  const DateParts parts{2026, 12, 15, 11, 19, 53};
  EXPECT_EQ(SplitAutomationDate(MakeAutomationDate(2026, 12, 15, 11, 19, 53)), parts);
  const DateParts before{1899, 12, 29, 6, 0, 0};
  EXPECT_EQ(SplitAutomationDate(-1.25), before);
}

// Only dates of automation's range (1 January 100 to 31 December 9999) have calendar parts;
// any other double, NaN and the infinities included, is an overflow error.
TEST(AutomationDate, SplitRefusesDatesOutOfRange) {
  EXPECT_EQ(SplitAutomationDate(kMinAutomationDate), (DateParts{100, 1, 1, 0, 0, 0}));
  EXPECT_EQ(SplitAutomationDate(kMaxAutomationDate), (DateParts{9999, 12, 31, 23, 59, 59}));
  for (const double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), kMinAutomationDate - 1, kMaxAutomationDate + 1,
        1e300, -1e19}) {
    EXPECT_FALSE(IsAutomationDateInRange(bad)) << bad;
    try {
      SplitAutomationDate(bad);
      ADD_FAILURE() << bad << " accepted";
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kOverflow);
    }
  }
}

TEST(AutomationDate, TwoDigitYearWindow) {
  EXPECT_EQ(ExpandTwoDigitYear(0), 2000);
  EXPECT_EQ(ExpandTwoDigitYear(29), 2029);
  EXPECT_EQ(ExpandTwoDigitYear(30), 1930);
  EXPECT_EQ(ExpandTwoDigitYear(45), 1945);
  EXPECT_EQ(ExpandTwoDigitYear(99), 1999);
  EXPECT_EQ(ExpandTwoDigitYear(2003), 2003);
}

}  // namespace
}  // namespace corvane
