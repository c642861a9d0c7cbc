// The automation value: one of the interface's scalar types, "nothing yet", "parameter not
// given", or a reference to another value for arguments passed by reference.
//
// Conversions follow automation's rules:
// - numbers narrow with an overflow error when the value is out of the target's range;
// - a fractional value becomes an integer rounded half to even (2.5 -> 2, 3.5 -> 4);
// - Double -> Currency rounds to four decimals, halves to even;
// - a string reads as a number with "." as the decimal point whatever the locale, blanks around
//   it allowed; a string that is not a number is a type mismatch; Boolean strings are "True" and
//   "False" in any case; dates read as "YYYY-MM-DD", optionally followed by "THH:MM[:SS]" or
//   " HH:MM[:SS]";
// - Boolean true is -1 as a number, and any non-zero number is true;
// - an empty value converts to 0, "", False or day 0; a missing parameter converts to nothing;
// - anything else is a type mismatch.
// Every failure throws AutomationError carrying status::kTypeMismatch or status::kOverflow.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/types.h"
#include "host/status.h"

namespace corvane::automation {

enum class VarType : std::uint8_t {
  kEmpty,      // no value yet
  kMissing,    // an optional parameter that was not given
  kInteger,    // 16-bit signed
  kLong,       // 32-bit signed
  kSingle,     // float
  kDouble,     // double
  kCurrency,   // 64-bit fixed point with four decimals
  kDate,       // days since 30 December 1899, time of day as the fraction
  kString,     // UTF-8 text
  kBoolean,    // true or false
  kReference,  // refers to another Variant (by-reference argument)
};

// The automation name of a type: "Integer", "Long", "String", …
std::string_view TypeName(VarType type);

// A date as automation holds it; distinct from Double so that a Variant keeps the difference.
struct DateValue {
  AutomationDate days = 0;
  friend bool operator==(const DateValue&, const DateValue&) = default;
};

// The integer types that have no constructor of their own below.
template <typename I>
concept OtherInteger = std::integral<I> && !std::same_as<I, bool> &&
                       !std::same_as<I, std::int16_t> && !std::same_as<I, std::int32_t>;

class Variant {
 public:
  Variant() = default;
  Variant(std::int16_t v) : value_(v) {}
  Variant(std::int32_t v) : value_(v) {}
  // Any other integer type (long, long long, std::size_t, unsigned, char...): a Long when the
  // value fits 32 bits, else a Double when the Double holds it exactly (up to 2^53); a wider
  // value throws AutomationError(kOverflow). Without this a long or a std::size_t would match
  // every numeric constructor equally well.
  template <OtherInteger I>
  Variant(I v) {
    // Widened first: the comparisons of <utility> refuse the character types.
    using Wide = std::conditional_t<std::is_signed_v<I>, long long, unsigned long long>;
    const Wide wide = v;
    constexpr long long kExact = 1LL << 53;
    if (std::in_range<std::int32_t>(wide)) {
      value_ = static_cast<std::int32_t>(wide);
    } else if (std::cmp_less_equal(wide, kExact) && std::cmp_greater_equal(wide, -kExact)) {
      value_ = static_cast<double>(wide);
    } else {
      throw AutomationError(status::kOverflow, "integer " + std::to_string(wide) +
                                                   " is too large for an automation value");
    }
  }
  Variant(float v) : value_(v) {}
  Variant(double v) : value_(v) {}
  Variant(Currency v) : value_(v) {}
  Variant(DateValue v) : value_(v) {}
  Variant(std::string v) : value_(std::move(v)) {}
  Variant(std::string_view v) : value_(std::string(v)) {}
  Variant(const char* v) : value_(std::string(v)) {}
  Variant(bool v) : value_(v) {}

  static Variant Missing() {
    Variant v;
    v.value_ = MissingTag{};
    return v;
  }
  // A by-reference argument: reads and writes go to `target`, which must outlive this value.
  static Variant Ref(Variant* target) {
    Variant v;
    v.value_ = target;
    return v;
  }

  VarType type() const { return static_cast<VarType>(value_.index()); }
  bool IsEmpty() const { return type() == VarType::kEmpty; }
  bool IsMissing() const { return type() == VarType::kMissing; }
  bool IsRef() const { return type() == VarType::kReference; }

  // The value itself, following a reference (and a reference to a reference, a few levels).
  const Variant& Deref() const;
  Variant& Deref();

  // The stored value of exactly this type, after following references; throws a type mismatch
  // when the value has another type (no conversion).
  std::int16_t GetInteger() const;
  std::int32_t GetLong() const;
  float GetSingle() const;
  double GetDouble() const;
  Currency GetCurrency() const;
  DateValue GetDate() const;
  const std::string& GetString() const;
  bool GetBoolean() const;
  Variant* GetRef() const;

  // Converted values (see the rules above).
  std::int16_t ToInteger() const;
  std::int32_t ToLong() const;
  float ToSingle() const;
  double ToDouble() const;
  Currency ToCurrency() const;
  DateValue ToDate() const;
  std::string ToString() const;
  bool ToBoolean() const;

  // Writes through a reference: the target keeps its type and receives `value` converted to it
  // (an empty target takes `value` as it is). A value that is not a reference is replaced.
  void Assign(const Variant& value);

  // Same type and same value; references compare by target.
  friend bool operator==(const Variant& a, const Variant& b) { return a.value_ == b.value_; }

 private:
  struct MissingTag {
    friend bool operator==(MissingTag, MissingTag) { return true; }
  };
  using Storage = std::variant<std::monostate, MissingTag, std::int16_t, std::int32_t, float,
                               double, Currency, DateValue, std::string, bool, Variant*>;
  Storage value_;
};

// `value` converted to `type` (references followed). Throws AutomationError.
Variant ChangeType(const Variant& value, VarType type);

// Readable form for messages: String values in quotes, others as their text, with the type.
std::string Describe(const Variant& value);

// The shortest decimal text that reads back as the same number ("7.03" for 7.03f).
std::string ShortestText(float v);
std::string ShortestText(double v);

// "YYYY-MM-DDTHH:MM:SS" of an automation date, to the nearest second. Throws
// CorvaneError(kOverflow) for a date outside automation's range (see IsAutomationDateInRange).
std::string IsoDateText(AutomationDate date);

}  // namespace corvane::automation
