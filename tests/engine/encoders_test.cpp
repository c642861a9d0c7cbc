/*
 * These table-driven tests pin how amounts, real numbers, text and integers become fixed-width
 * fields. Numeric fields carry no decimal point: the value is rounded to the decimals of its mode
 * or pattern, the digits are run together and zeros fill the left. For numbers the width is a
 * minimum, so a long value lengthens the field instead of losing digits, while text is cut or
 * padded to exactly the width.
 */
#include "engine/encoders.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The parse result is dereferenced without a check, so a text passed here must be one that
// Currency::Parse accepts.
Currency Money(const char* text) {
  return *Currency::Parse(text);
}

struct AmountCase {
  const char* amount;
  std::int32_t mode;
  const char* field;
};

TEST(FormatAmountField, EuroAndLire) {
  const AmountCase cases[] = {
      {"12.50", EPS_EUROSETTINGS_EURO, "000001250"},
      {"2468.505", EPS_EUROSETTINGS_EURO, "000246851"},
      {"1500", EPS_EUROSETTINGS_LIRE, "000001500"},
      {"2499.5", EPS_EUROSETTINGS_LIRE, "000002500"},
      {"-1.50", EPS_EUROSETTINGS_EURO, "-000000150"},
      {"98765432.10", EPS_EUROSETTINGS_EURO, "9876543210"},
      {"0", EPS_EUROSETTINGS_EURO, "000000000"},
      {"0", EPS_EUROSETTINGS_LIRE, "000000000"},
      {"1500", EPS_EUROSETTINGS_EURO, "000150000"},
      {"7", EPS_EUROSETTINGS_EURO, "000000700"},
      {"7", EPS_EUROSETTINGS_LIRE, "000000007"},
      {"-2.5", EPS_EUROSETTINGS_LIRE, "-000000003"},
      {"0.125", EPS_EUROSETTINGS_EURO, "000000013"},
      {"922337203685477.5807", EPS_EUROSETTINGS_EURO, "92233720368547758"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatAmountField(Money(c.amount), 9, c.mode), c.field) << c.amount << " " << c.mode;
  }
}

TEST(FormatAmountField, NoCurrencyModeGivesEmptyField) {
  // A mode that is neither euro nor lire yields an empty string, not a field of zeros.
  for (std::int32_t mode : {0, 3, 7, -1}) EXPECT_EQ(FormatAmountField(Money("12"), 9, mode), "");
}

struct RealCase {
  double value;
  const char* pattern;
  int width;
  const char* field;
};

// Rounding follows the short decimal form of the float, not its exact binary value: 123456.7f is
// stored as 123456.703125, yet three decimals give 123456700. A negative that rounds to zero, such
// as -0.001, loses its sign.
TEST(FormatR4Field, PercentagesAndQuantities) {
  const RealCase cases[] = {
      {22.5, "#0.00", 4, "2250"},
      {4, "#0.00", 4, "0400"},
      {100, "#0.00", 4, "10000"},
      {1.5, "###0.000", 7, "0001500"},
      {2.5, "0", 1, "3"},
      {-2.5, "0", 1, "-3"},
      {0.125, "#0.00", 4, "0013"},
      {1.005, "#0.00", 4, "0101"},
      {10, "#0.00", 4, "1000"},
      {5.5, "#0.00", 4, "0550"},
      {0.0001, "#0.00", 4, "0000"},
      {-0.001, "#0.00", 4, "0000"},
      {123456.7, "###0.000", 7, "123456700"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatR4Field(static_cast<float>(c.value), c.pattern, c.width), c.field)
        << c.value << " " << c.pattern;
  }
}

// Half a unit in the ninth decimal rounds up to 1, and 1e20 yields thirty digits, more than a
// 64-bit integer could hold.
TEST(FormatR8Field, ExchangeRates) {
  const RealCase cases[] = {
      {1936.27, "#####0.000000000", 15, "001936270000000"},
      {1.5, "#####0.000000000", 15, "000001500000000"},
      {0.0000000005, "#####0.000000000", 15, "000000000000001"},
      {1e20, "#####0.000000000", 15, "100000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatR8Field(c.value, c.pattern, c.width), c.field) << c.value;
  }
}

// Leading blanks go before the cut, so " A B " at width 4 keeps its final blank. Width counts
// characters, not UTF-8 bytes: "CAFFÈ" is six bytes but fits width 5.
TEST(PadField, TrimsCutsAndPads) {
  struct Case {
    const char* text;
    int width;
    const char* field;
  } cases[] = {
      {"  ACQUA", 20, "ACQUA               "},
      {"ABCDE", 5, "ABCDE"},
      {"ABCDEF", 5, "ABCDE"},
      {"     ", 4, "    "},
      {"", 3, "   "},
      {" A B ", 4, "A B "},
      {"CAFFÈ", 6, "CAFFÈ "},
      {"CAFFÈ LATTE", 5, "CAFFÈ"},
  };
  for (const auto& c : cases) EXPECT_EQ(PadField(c.text, c.width), c.field) << c.text;
}

TEST(FormatIntField, ZeroPatterns) {
  EXPECT_EQ(FormatIntField(1, 2), "01");
  EXPECT_EQ(FormatIntField(100, 2), "100");
  // The minus is not counted in the width: two digits, then the sign in front.
  EXPECT_EQ(FormatIntField(-5, 2), "-05");
  EXPECT_EQ(FormatIntField(23456, 4), "23456");
  EXPECT_EQ(FormatIntField(0, 1), "0");
}

TEST(ImpliedDecimals, FromPattern) {
  EXPECT_EQ(ImpliedDecimals("#0.00"), 2);
  EXPECT_EQ(ImpliedDecimals("###0.000"), 3);
  EXPECT_EQ(ImpliedDecimals("#####0.000000000"), 9);
  // Commas do not count as a decimal point, so this pattern has no decimals.
  EXPECT_EQ(ImpliedDecimals("###,###,##0"), 0);
}

}  // namespace
}  // namespace corvane
