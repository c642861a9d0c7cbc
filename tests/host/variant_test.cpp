/*
 * Pins down the conversion rules of Variant by checking literal inputs against exact results. A
 * value goes in through a constructor, comes out through a To method, which converts, or a Get
 * method, which requires the stored type, and is compared with the number, text or Currency raw
 * count expected. Refused conversions surface as AutomationError, and the table-driven cases
 * reduce that to a status code so that success and failure share one table. The tests share no
 * Variant, but the locale test changes process-wide state and has to put it back.
 */
#include "host/variant.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace corvane::automation {
namespace {

// Drops the converted value and keeps only the outcome, turning the AutomationError that
// ChangeType throws into its code. An exception of another type is not caught here and fails the
// calling test.
HResult StatusOfConversion(const Variant& v, VarType to) {
  try {
    ChangeType(v, to);
    return status::kOk;
  } catch (const AutomationError& e) {
    return e.code();
  }
}

TEST(VariantTest, DoubleToCurrencyRoundsToFourDecimals) {
  // Raw counts ten-thousandths. The double nearest 2.55 lies slightly below it, so cutting off the
  // exact product would give 25499; rounding gives 25500.
  EXPECT_EQ(Variant(2.55).ToCurrency().raw, 25500);
  EXPECT_EQ(Variant(7.0).ToCurrency().raw, 70000);
  // -12345.6 ten-thousandths round away to -12346, while 12345.4 on the next line round down to
  // 12345.
  EXPECT_EQ(Variant(-1.23456).ToCurrency().raw, -12346);
  EXPECT_EQ(Variant(1.23454).ToCurrency().raw, 12345);
}

// long, long long, std::size_t and the other integer types each have one way in: a Long when the
// value fits, a Double when it is exact there, an overflow beyond. Each line below would not
// compile if the conversion were ambiguous.
TEST(VariantTest, AnyIntegerTypeConverts) {
  const long count = 7;
  const std::size_t size = 12;
  const unsigned short small = 3;
  EXPECT_EQ(Variant(count), Variant(std::int32_t{7}));
  EXPECT_EQ(Variant(size), Variant(std::int32_t{12}));
  EXPECT_EQ(Variant(small), Variant(std::int32_t{3}));
  // A char is taken as a number, not as one-letter text.
  EXPECT_EQ(Variant('A'), Variant(std::int32_t{65}));
  EXPECT_EQ(Variant(-5LL), Variant(std::int32_t{-5}));
  // 2^40 does not fit a 32-bit Long, so it becomes a Double, which holds it exactly.
  EXPECT_EQ(Variant(std::int64_t{1} << 40), Variant(1099511627776.0));
  EXPECT_EQ(Variant(std::size_t{1} << 53), Variant(9007199254740992.0));
  EXPECT_EQ(Variant(std::int16_t{2}).type(), VarType::kInteger);
  EXPECT_EQ(Variant(true).type(), VarType::kBoolean);
  try {
    // 2^53 + 1 is the first whole number a double cannot hold. It must be refused, since storing
    // it would silently change it to a neighbour.
    Variant((std::size_t{1} << 53) + 1);
    ADD_FAILURE() << "no overflow";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code(), status::kOverflow);
  }
  // An argument list of mixed integer types, as a host builds one for a call.
  const std::vector<Variant> args = {count, "ACQUA", size, std::size_t{1}};
  EXPECT_EQ(args[2].ToInteger(), 12);
  EXPECT_EQ(args[0].ToCurrency(), Currency::FromUnits(7));
}

TEST(VariantTest, FractionsBecomeIntegersHalfToEven) {
  struct Case {
    Variant in;
    std::int16_t out;
  };
  // The ties come in pairs because 2.5 alone cannot tell half-to-even from rounding down, nor 3.5
  // alone from rounding up. Raw 25000 is the tie 2.5, but 25001 is 2.5001, already past it, and
  // gives 3. Text follows the same rule: "4.5" gives 4.
  const Case cases[] = {
      {Variant(2.5), 2},
      {Variant(3.5), 4},
      {Variant(-2.5), -2},
      {Variant(2.51), 3},
      {Variant(5.5f), 6},
      {Variant(Currency::FromRaw(25000)), 2},
      {Variant(Currency::FromRaw(35000)), 4},
      {Variant(Currency::FromRaw(-35000)), -4},
      {Variant(Currency::FromRaw(25001)), 3},
      {Variant("4.5"), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(c.in.ToInteger(), c.out) << Describe(c.in);
}

TEST(VariantTest, NumbersNarrowWithOverflow) {
  struct Case {
    Variant in;
    VarType to;
    HResult expected;
  };
  // The rows sit on either side of each limit. 2147483648 is one past the largest Long. 2000000000
  // as Currency is raw 20000000000000, so the scaling needs more than 32 bits. The Currency limits
  // are those of a signed 64-bit raw count, which reaches one step further on the negative side.
  // Day 2958465.5 is noon on the last day of 9999, and -657435 is the day before the year 100
  // begins.
  const Case cases[] = {
      {Variant(std::int32_t{70000}), VarType::kInteger, status::kOverflow},
      {Variant("70000"), VarType::kInteger, status::kOverflow},
      {Variant(std::int32_t{32767}), VarType::kInteger, status::kOk},
      {Variant(std::int32_t{-32768}), VarType::kInteger, status::kOk},
      {Variant(32767.5), VarType::kInteger, status::kOverflow},  // rounds to 32768
      {Variant(2147483648.0), VarType::kLong, status::kOverflow},
      {Variant(1e39), VarType::kSingle, status::kOverflow},
      {Variant(std::numeric_limits<double>::quiet_NaN()), VarType::kLong, status::kOverflow},
      {Variant(1e20), VarType::kCurrency, status::kOverflow},
      {Variant(std::int32_t{2000000000}), VarType::kCurrency, status::kOk},
      {Variant(1e7), VarType::kDate, status::kOverflow},
      // Currency text at and past the ends of the range: an error, never a wrapped sign.
      {Variant("922337203685477.5807"), VarType::kCurrency, status::kOk},
      {Variant("922337203685477.5808"), VarType::kCurrency, status::kOverflow},
      {Variant("-922337203685477.5808"), VarType::kCurrency, status::kOk},
      {Variant("-922337203685477.5809"), VarType::kCurrency, status::kOverflow},
      // Dates: NaN, infinite or outside 100-9999 neither convert to a date nor have a text.
      {Variant(std::numeric_limits<double>::quiet_NaN()), VarType::kDate, status::kOverflow},
      {Variant(-std::numeric_limits<double>::infinity()), VarType::kDate, status::kOverflow},
      {Variant(-657435.0), VarType::kDate, status::kOverflow},
      {Variant(DateValue{std::numeric_limits<double>::quiet_NaN()}), VarType::kString,
       status::kOverflow},
      {Variant(DateValue{1e300}), VarType::kString, status::kOverflow},
      {Variant(DateValue{-657435.0}), VarType::kString, status::kOverflow},
      {Variant(DateValue{std::numeric_limits<double>::quiet_NaN()}), VarType::kInteger,
       status::kOverflow},
      {Variant(DateValue{std::numeric_limits<double>::infinity()}), VarType::kCurrency,
       status::kOverflow},
      {Variant(DateValue{2958465.5}), VarType::kString, status::kOk},
      // NaN and infinite reals stay what they are as Single and Double; the command that takes
      // them refuses them before writing anything.
      {Variant(std::numeric_limits<double>::quiet_NaN()), VarType::kSingle, status::kOk},
      {Variant(std::numeric_limits<float>::infinity()), VarType::kDouble, status::kOk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOfConversion(c.in, c.to), c.expected)
        << Describe(c.in) << " -> " << TypeName(c.to);
  }
}

TEST(VariantTest, StringsReadAsNumbersWithAPointWhateverTheLocale) {
  // A locale with a decimal comma, where the system has one; the rule holds either way.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string that the returned pointer
  // refers to.
  const std::string saved = previous != nullptr ? previous : "C";
  std::setlocale(LC_NUMERIC, "it_IT.UTF-8");
  EXPECT_FLOAT_EQ(Variant("5.5").ToSingle(), 5.5f);
  EXPECT_EQ(Variant(" 12 ").ToInteger(), 12);
  EXPECT_EQ(Variant("+7").ToLong(), 7);
  EXPECT_EQ(Variant("1e3").ToInteger(), 1000);
  EXPECT_EQ(Variant("2.55").ToCurrency().raw, 25500);
  // The sign has to survive a whole part of zero; raw -1 is the smallest negative amount.
  EXPECT_EQ(Variant("-0.0001").ToCurrency().raw, -1);
  EXPECT_EQ(StatusOfConversion(Variant("5,5"), VarType::kSingle), status::kTypeMismatch);
  // The locale belongs to the whole process, so leaving it changed would reach the tests that run
  // afterwards.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(VariantTest, TextThatIsNotANumberIsATypeMismatch) {
  // "12abc" starts with a valid number, and strtod would accept "inf", "nan" and "0x10", so a
  // parser built on it alone would let these through.
  for (const char* text : {"abc", "", " ", "12abc", "inf", "nan", "0x10", "1..2"}) {
    EXPECT_EQ(StatusOfConversion(Variant(text), VarType::kInteger), status::kTypeMismatch) << text;
    EXPECT_EQ(StatusOfConversion(Variant(text), VarType::kDouble), status::kTypeMismatch) << text;
  }
  try {
    // Called directly because StatusOfConversion discards the message, which is what this part
    // checks.
    ChangeType(Variant("abc"), VarType::kInteger);
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(std::string(e.what()), "Type mismatch: cannot convert String \"abc\" to Integer");
  }
}

TEST(VariantTest, BooleansEmptyAndMissing) {
  // True is -1 as a number, yet any nonzero number reads back as true, as the 3 below shows.
  EXPECT_EQ(Variant(true).ToInteger(), -1);
  EXPECT_EQ(Variant(false).ToLong(), 0);
  EXPECT_TRUE(Variant(std::int16_t{3}).ToBoolean());
  EXPECT_FALSE(Variant(0.0).ToBoolean());
  EXPECT_TRUE(Variant("TRUE").ToBoolean());
  EXPECT_FALSE(Variant("false").ToBoolean());
  EXPECT_EQ(Variant(true).ToString(), "True");
  EXPECT_EQ(Variant().ToInteger(), 0);
  EXPECT_EQ(Variant().ToString(), "");
  // The missing marker is refused, unlike the default-constructed Variant above, which counts as
  // 0.
  EXPECT_EQ(StatusOfConversion(Variant::Missing(), VarType::kInteger), status::kTypeMismatch);
  EXPECT_EQ(StatusOfConversion(Variant("yes"), VarType::kBoolean), status::kTypeMismatch);
}

TEST(VariantTest, NumbersBecomeTheirShortestText) {
  // The text has to be worked out at Single precision; widened to double first, 7.03f would show
  // extra digits.
  EXPECT_EQ(Variant(7.03f).ToString(), "7.03");
  EXPECT_EQ(Variant(0.1).ToString(), "0.1");
  EXPECT_EQ(Variant(Currency::FromRaw(-125000)).ToString(), "-12.5");
  EXPECT_EQ(Variant(std::int16_t{-5}).ToString(), "-5");
  // Text written from a Single reads back as the same Single.
  const float f = 1.0f / 3.0f;
  EXPECT_EQ(Variant(Variant(f).ToString()).ToSingle(), f);
}

TEST(VariantTest, DatesReadAndWriteAsIsoText) {
  const Variant d("2003-07-15T12:30:00");
  const DateValue date = d.ToDate();
  EXPECT_EQ(IsoDateText(date.days), "2003-07-15T12:30:00");
  // Days are the whole part and the time of day is the fraction, so 12:30 adds about 0.5208 and
  // floor leaves midnight of the same date.
  EXPECT_EQ(Variant("2003-07-15").ToDate().days, std::floor(date.days));
  EXPECT_EQ(Variant(date).ToString(), "2003-07-15T12:30:00");
  // Day 0 is 30 December 1899, and a midnight time is still written out.
  EXPECT_EQ(Variant(DateValue{0}).ToString(), "1899-12-30T00:00:00");
  EXPECT_EQ(Variant(date).ToDouble(), date.days);
  // In order: a day the month lacks, a thirteenth month, hour 25, and a day-first layout.
  for (const char* bad : {"2003-02-30", "2003-13-01", "2003-07-15T25:00", "15/07/2003"}) {
    EXPECT_EQ(StatusOfConversion(Variant(bad), VarType::kDate), status::kTypeMismatch) << bad;
  }
}

TEST(VariantTest, ReferencesReadAndWriteTheirTarget) {
  Variant level(std::int16_t{3});
  // Reads and writes through ref act on level itself, so level must outlive it.
  Variant ref = Variant::Ref(&level);
  EXPECT_EQ(ref.type(), VarType::kReference);
  EXPECT_EQ(ref.ToLong(), 3);
  EXPECT_EQ(ref.GetInteger(), 3);
  // A write through the reference keeps the target's type.
  ref.Assign(Variant(std::int32_t{0}));
  EXPECT_EQ(level, Variant(std::int16_t{0}));
  // 70000 does not fit the target's Integer type, so the assignment throws and leaves level as it
  // was.
  EXPECT_THROW(ref.Assign(Variant(std::int32_t{70000})), AutomationError);
  EXPECT_EQ(level, Variant(std::int16_t{0}));
  // A reference to nothing is an error, not a crash.
  EXPECT_THROW(Variant::Ref(nullptr).ToInteger(), AutomationError);
}

TEST(VariantTest, ExactGettersDoNotConvert) {
  // The value 1 would fit an Integer, but the stored type is Long, and the exact getter goes by
  // type alone.
  EXPECT_THROW(Variant(std::int32_t{1}).GetInteger(), AutomationError);
  EXPECT_EQ(Variant(std::int32_t{1}).GetLong(), 1);
  EXPECT_THROW(Variant(1.0).GetString(), AutomationError);
}

}  // namespace
}  // namespace corvane::automation
