/*
 * Converts automation values between types and formats them as text. ChangeType is the centre: it
 * follows references, returns at once when the type already fits, and otherwise reads the source
 * into a Number through ToNumber, narrows it with ToWhole or ToReal, and checks the target's
 * range. The Get methods demand the exact stored type, while the To methods go through ChangeType
 * first. Failures end in Mismatch or Overflow, which throw an AutomationError whose text comes
 * from Describe, so Describe has to cope with values that cannot be converted.
 */
#include "host/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "engine/text.h"

namespace corvane::automation {
namespace {

[[noreturn]] void Mismatch(const Variant& from, VarType to) {
  throw AutomationError(status::kTypeMismatch, "Type mismatch: cannot convert " + Describe(from) +
                                                   " to " + std::string(TypeName(to)));
}

[[noreturn]] void Overflow(const Variant& from, VarType to) {
  throw AutomationError(status::kOverflow, "Overflow: " + Describe(from) + " does not fit in " +
                                               std::string(TypeName(to)));
}

// A number as the conversions see it: exactly an integer, a Currency, or a double.
struct Number {
  // `kind` tells which of the three values holds the number; the others keep their defaults. Whole
  // numbers and Currency stay out of the double because a double is exact for integers only up to
  // 2^53.
  enum Kind { kInt, kCurrency, kReal } kind = kInt;
  std::int64_t i = 0;
  Currency c;
  double d = 0;
};

// Decimal text with "." as the point, an optional sign and exponent; nullopt when not a number.
std::optional<double> ParseReal(std::string_view text) {
  text = Trim(text);
  // std::from_chars accepts a leading minus but not a plus, so the plus is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Only digits, one point, a sign and an exponent: from_chars would also take "inf" and "nan".
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: "1.5-2" passes the character test above, but reading stops at
  // the second sign and the text is refused.
  if (end != text.data() + text.size()) return std::nullopt;
  // A number too large for a double, such as "1e400", is still a number. Returning infinity lets
  // the Integer, Long, Single and Double conversions report overflow and not a type mismatch.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Digits with at most one point among or after them, and an optional leading minus.
bool IsPlainDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  bool digits = false, point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // At least one digit is required, so "." and "-" are refused, while "5." and ".5" pass.
  return digits;
}

std::optional<std::int64_t> ParseWhole(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Text with a fraction and digits beyond 64 bits both give nullopt; ToNumber then goes on to its
  // other readings.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Accepts three lengths after trimming: 10 for a date, 16 with hours and minutes, 19 with seconds.
// Parts that are left out stay 0, so a bare date means midnight.
std::optional<DateValue> ParseIsoDate(std::string_view text) {
  text = Trim(text);
  int parts[6] = {0, 0, 0, 0, 0, 0};
  auto read = [&](std::size_t pos, std::size_t len, int& out) {
    // The bounds test lets callers ask for a field before they know that the text is long enough.
    if (pos + len > text.size()) return false;
    int v = 0;
    for (std::size_t k = pos; k < pos + len; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      v = v * 10 + (text[k] - '0');
    }
    out = v;
    return true;
  };
  // The order of the tests matters: the size is checked before text[4] and text[7] are read.
  if (!read(0, 4, parts[0]) || text.size() < 10 || text[4] != '-' || !read(5, 2, parts[1]) ||
      text[7] != '-' || !read(8, 2, parts[2])) {
    return std::nullopt;
  }
  if (text.size() > 10) {
    if ((text[10] != 'T' && text[10] != ' ') || !read(11, 2, parts[3]) || text.size() < 16 ||
        text[13] != ':' || !read(14, 2, parts[4])) {
      return std::nullopt;
    }
    if (text.size() > 16 && (text.size() != 19 || text[16] != ':' || !read(17, 2, parts[5]))) {
      return std::nullopt;
    }
    if (text.size() != 16 && text.size() != 19) return std::nullopt;
  }
  // Calendar values must be real ones here: a date text is not a roll-over calculation.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int y = parts[0], m = parts[1], d = parts[2];
  // February passes with 29 days here and the leap test below settles it: "2024-02-29" is
  // accepted, "2023-02-29" is not.
  if (y < 100 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return std::nullopt;
  if (parts[3] > 23 || parts[4] > 59 || parts[5] > 59) return std::nullopt;
  return DateValue{MakeAutomationDate(y, m, d, parts[3], parts[4], parts[5])};
}

// `target` matters only for strings, where it decides which extra readings are tried, and for the
// error text.
Number ToNumber(const Variant& v, VarType target) {
  Number n;
  switch (v.type()) {
    case VarType::kEmpty:
      n.i = 0;
      return n;
    case VarType::kInteger:
      n.i = v.GetInteger();
      return n;
    case VarType::kLong:
      n.i = v.GetLong();
      return n;
    case VarType::kBoolean:
      // Automation represents True as -1, all bits set, so True converts to Integer -1 and not 1.
      n.i = v.GetBoolean() ? -1 : 0;
      return n;
    case VarType::kSingle:
      n.kind = Number::kReal;
      n.d = v.GetSingle();
      return n;
    case VarType::kDouble:
      n.kind = Number::kReal;
      n.d = v.GetDouble();
      return n;
    case VarType::kDate:
      n.kind = Number::kReal;
      n.d = v.GetDate().days;
      return n;
    case VarType::kCurrency:
      n.kind = Number::kCurrency;
      n.c = v.GetCurrency();
      return n;
    case VarType::kString: {
      const std::string& s = v.GetString();
      if (target == VarType::kBoolean) {
        if (EqualsIgnoreCase(Trim(s), "true")) return Number{Number::kInt, -1, {}, 0};
        if (EqualsIgnoreCase(Trim(s), "false")) return Number{Number::kInt, 0, {}, 0};
      }
      // Tried before the other numeric readings, so large whole numbers keep every digit. It also
      // means that "2024" as a Date is day number 2024, not a year; "2024-02-29" is left for
      // ParseIsoDate because reading stops at the first hyphen.
      if (const auto whole = ParseWhole(s)) {
        n.i = *whole;
        return n;
      }
      if (target == VarType::kCurrency) {
        // Exact decimal reading: "2.55" is 2.55, not the nearest double.
        std::string_view t = Trim(s);
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        if (const auto c = Currency::Parse(t)) {
          n.kind = Number::kCurrency;
          n.c = *c;
          return n;
        }
        // A plain decimal that the exact reading refuses is out of Currency's range; the
        // nearest double could round it back inside ("-922337203685477.5809").
        if (IsPlainDecimal(t)) Overflow(v, target);
      }
      // For a Currency, this is reached only by text that is not a plain decimal, for instance one
      // with an exponent that Currency::Parse did not take.
      if (const auto real = ParseReal(s)) {
        n.kind = Number::kReal;
        n.d = *real;
        return n;
      }
      if (target == VarType::kDate) {
        if (const auto date = ParseIsoDate(s)) {
          n.kind = Number::kReal;
          n.d = date->days;
          return n;
        }
      }
      Mismatch(v, target);
    }
    case VarType::kMissing:
    case VarType::kReference:
      break;
  }
  Mismatch(v, target);
}

// Rounds a Currency to a whole number, halves to even.
std::int64_t RoundCurrency(Currency c) {
  std::int64_t q = c.raw / Currency::kScale;
  const std::int64_t r = c.raw % Currency::kScale;
  const std::int64_t half = Currency::kScale / 2;
  const std::int64_t sign = c.raw < 0 ? -1 : 1;
  const std::int64_t mag = r < 0 ? -r : r;
  // Division truncates toward zero and the remainder keeps the sign, so rounding away from zero
  // means adding `sign`. 2.5 has q = 2, which is even, and stays 2; 3.5 goes to 4 and -3.5 to -4.
  if (mag > half || (mag == half && (q % 2 != 0))) q += sign;
  return q;
}

std::int64_t ToWhole(const Number& n, const Variant& from, VarType target) {
  switch (n.kind) {
    case Number::kInt:
      return n.i;
    case Number::kCurrency:
      return RoundCurrency(n.c);
    case Number::kReal: {
      // Infinity and NaN have no whole value, and casting them to an integer would be undefined.
      if (!std::isfinite(n.d)) Overflow(from, target);
      // In the default rounding mode, nearbyint takes halves to the even neighbour, in line with
      // RoundCurrency: 2.5 gives 2 and 3.5 gives 4.
      const double r = std::nearbyint(n.d);
      // The limit lies a little under 2^63, about 9.22e18, so the cast below stays defined.
      // Narrower targets are checked later by ChangeType.
      if (r >= 9.2e18 || r <= -9.2e18) Overflow(from, target);
      return static_cast<std::int64_t>(r);
    }
  }
  return 0;
}

double ToReal(const Number& n) {
  switch (n.kind) {
    case Number::kInt:
      return static_cast<double>(n.i);
    case Number::kCurrency:
      return n.c.ToDouble();
    case Number::kReal:
      return n.d;
  }
  return 0;
}

}  // namespace

std::string_view TypeName(VarType type) {
  switch (type) {
    case VarType::kEmpty:
      return "Empty";
    case VarType::kMissing:
      return "Missing";
    case VarType::kInteger:
      return "Integer";
    case VarType::kLong:
      return "Long";
    case VarType::kSingle:
      return "Single";
    case VarType::kDouble:
      return "Double";
    case VarType::kCurrency:
      return "Currency";
    case VarType::kDate:
      return "Date";
    case VarType::kString:
      return "String";
    case VarType::kBoolean:
      return "Boolean";
    case VarType::kReference:
      return "Reference";
  }
  return "?";
}

const Variant& Variant::Deref() const {
  const Variant* v = this;
  for (int depth = 0; v->IsRef(); ++depth) {
    // Up to eight links are followed; a ninth reference or a null one throws. The limit also ends
    // a chain that leads back to itself.
    if (depth == 8 || std::get<Variant*>(v->value_) == nullptr) {
      throw AutomationError(status::kBadVarType, "A by-reference argument refers to nothing");
    }
    v = std::get<Variant*>(v->value_);
  }
  return *v;
}

Variant& Variant::Deref() {
  // Calling through as_const selects the const overload, so this does not call itself. Casting the
  // const away is allowed because the object was reached from a non-const one.
  return const_cast<Variant&>(std::as_const(*this).Deref());
}

// Each getter follows references but never converts: GetInteger on a Long throws a type mismatch
// even when the value would fit.
#define CORVANE_EXACT_GETTER(Name, Type, Enum)         \
  Type Variant::Get##Name() const {                    \
    const Variant& v = Deref();                        \
    const auto* stored = std::get_if<Type>(&v.value_); \
    if (stored == nullptr) Mismatch(v, VarType::Enum); \
    return *stored;                                    \
  }

CORVANE_EXACT_GETTER(Integer, std::int16_t, kInteger)
CORVANE_EXACT_GETTER(Long, std::int32_t, kLong)
CORVANE_EXACT_GETTER(Single, float, kSingle)
CORVANE_EXACT_GETTER(Double, double, kDouble)
CORVANE_EXACT_GETTER(Currency, Currency, kCurrency)
CORVANE_EXACT_GETTER(Date, DateValue, kDate)
CORVANE_EXACT_GETTER(Boolean, bool, kBoolean)
#undef CORVANE_EXACT_GETTER

const std::string& Variant::GetString() const {
  // The result refers to the string inside the variant at the end of the chain, so it is valid
  // only while that variant keeps its string.
  const Variant& v = Deref();
  const auto* stored = std::get_if<std::string>(&v.value_);
  if (stored == nullptr) Mismatch(v, VarType::kString);
  return *stored;
}

Variant* Variant::GetRef() const {
  // Looks at this variant itself, without Deref, since following the reference would lose the
  // pointer asked for. The pointer may be null.
  const auto* stored = std::get_if<Variant*>(&value_);
  if (stored == nullptr) Mismatch(*this, VarType::kReference);
  return *stored;
}

// This and the next conversions let ChangeType produce the exact type, so the getter that follows
// cannot mismatch.
std::int16_t Variant::ToInteger() const {
  return ChangeType(*this, VarType::kInteger).GetInteger();
}
std::int32_t Variant::ToLong() const {
  return ChangeType(*this, VarType::kLong).GetLong();
}
float Variant::ToSingle() const {
  return ChangeType(*this, VarType::kSingle).GetSingle();
}
double Variant::ToDouble() const {
  return ChangeType(*this, VarType::kDouble).GetDouble();
}
Currency Variant::ToCurrency() const {
  return ChangeType(*this, VarType::kCurrency).GetCurrency();
}
DateValue Variant::ToDate() const {
  return ChangeType(*this, VarType::kDate).GetDate();
}
std::string Variant::ToString() const {
  // The string lives in a temporary, so returning by value is needed; a reference would dangle.
  return ChangeType(*this, VarType::kString).GetString();
}
bool Variant::ToBoolean() const {
  return ChangeType(*this, VarType::kBoolean).GetBoolean();
}

void Variant::Assign(const Variant& value) {
  if (!IsRef()) {
    *this = value.Deref();
    return;
  }
  Variant& target = Deref();
  // An empty target takes on the value's type, but a typed one keeps its own: assigning "12"
  // through a reference to an Integer stores Integer 12. If the conversion throws, the target has
  // not been changed yet.
  if (target.IsEmpty()) {
    target = value.Deref();
  } else {
    target = ChangeType(value, target.type());
  }
}

namespace {

// A value as a String: numbers in their shortest exact text, dates in ISO form, booleans as
// "True" and "False".
Variant ToText(const Variant& v) {
  switch (v.type()) {
    case VarType::kEmpty:
      return Variant(std::string());
    case VarType::kInteger:
      return Variant(std::to_string(v.GetInteger()));
    case VarType::kLong:
      return Variant(std::to_string(v.GetLong()));
    case VarType::kSingle:
      return Variant(ShortestText(v.GetSingle()));
    case VarType::kDouble:
      return Variant(ShortestText(v.GetDouble()));
    case VarType::kCurrency:
      return Variant(v.GetCurrency().ToString());
    case VarType::kDate:
      // A date value can hold any double; only automation's range has a calendar text.
      if (!IsAutomationDateInRange(v.GetDate().days)) Overflow(v, VarType::kString);
      return Variant(IsoDateText(v.GetDate().days));
    case VarType::kBoolean:
      return Variant(v.GetBoolean() ? "True" : "False");
    default:
      Mismatch(v, VarType::kString);
  }
}

}  // namespace

Variant ChangeType(const Variant& in, VarType type) {
  const Variant& v = in.Deref();
  // No range check applies when the type already matches, so a Date holding an out-of-range number
  // passes through as it is.
  if (v.type() == type) return v;
  // A missing argument is refused for every other type, whereas Empty converts to 0, False or an
  // empty string.
  if (v.IsMissing()) Mismatch(v, type);
  switch (type) {
    case VarType::kEmpty:
    case VarType::kMissing:
    case VarType::kReference:
      Mismatch(v, type);
    case VarType::kString:
      return ToText(v);
    case VarType::kBoolean: {
      const Number n = ToNumber(v, type);
      // The value is tested before any rounding: 0.4 is True as a Boolean, although it becomes 0
      // as an Integer.
      if (n.kind == Number::kInt) return Variant(n.i != 0);
      if (n.kind == Number::kCurrency) return Variant(n.c.raw != 0);
      return Variant(n.d != 0);
    }
    case VarType::kInteger: {
      // Rounding comes before the range check: 32767.5 rounds to the even 32768, which no longer
      // fits in an Integer and overflows.
      const std::int64_t w = ToWhole(ToNumber(v, type), v, type);
      if (w < std::numeric_limits<std::int16_t>::min() ||
          w > std::numeric_limits<std::int16_t>::max()) {
        Overflow(v, type);
      }
      return Variant(static_cast<std::int16_t>(w));
    }
    case VarType::kLong: {
      const std::int64_t w = ToWhole(ToNumber(v, type), v, type);
      if (w < std::numeric_limits<std::int32_t>::min() ||
          w > std::numeric_limits<std::int32_t>::max()) {
        Overflow(v, type);
      }
      return Variant(static_cast<std::int32_t>(w));
    }
    case VarType::kSingle: {
      const double d = ToReal(ToNumber(v, type));
      // Casting a finite double beyond float's range would be undefined, so it overflows here. An
      // infinity already held by a Double is passed on as infinity.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) Overflow(v, type);
      // An infinity from a String can only be the sign of text out of range in ParseReal, since
      // "inf" itself is refused there.
      if (std::isinf(d) && v.type() == VarType::kString) Overflow(v, type);
      return Variant(static_cast<float>(d));
    }
    case VarType::kDouble: {
      const double d = ToReal(ToNumber(v, type));
      if (std::isinf(d) && v.type() == VarType::kString) Overflow(v, type);
      return Variant(d);
    }
    case VarType::kCurrency: {
      const Number n = ToNumber(v, type);
      if (n.kind == Number::kCurrency) return Variant(n.c);
      if (n.kind == Number::kInt) {
        constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / Currency::kScale;
        // Checked before FromUnits because a whole number beyond kLimit, once multiplied by the
        // scale, would exceed 64 bits.
        if (n.i > kLimit || n.i < -kLimit) Overflow(v, type);
        return Variant(Currency::FromUnits(n.i));
      }
      const auto c = Currency::FromDouble(n.d);
      if (!c) Overflow(v, type);
      return Variant(*c);
    }
    case VarType::kDate: {
      const double d = ToReal(ToNumber(v, type));
      // Unlike the same-type shortcut above, every value converted to a Date must lie in
      // automation's range.
      if (!IsAutomationDateInRange(d)) Overflow(v, type);
      return Variant(DateValue{d});
    }
  }
  Mismatch(v, type);
}

std::string Describe(const Variant& in) {
  // A null reference is described as it stands, because Deref would throw while an error message
  // is being built.
  const Variant& v = in.IsRef() && in.GetRef() != nullptr ? in.Deref() : in;
  switch (v.type()) {
    case VarType::kEmpty:
      return "Empty";
    case VarType::kMissing:
      return "Missing";
    case VarType::kReference:
      return "Reference";
    case VarType::kString: {
      std::string s = v.GetString();
      // Text over 60 bytes is cut to its first 57 plus three dots, exactly 60; text of 60 bytes is
      // kept whole.
      if (s.size() > 60) s.replace(57, std::string::npos, "...");
      return "String \"" + s + "\"";
    }
    // The range is tested before formatting. Asking ChangeType for the text of an out-of-range
    // date would raise Overflow, which calls Describe again, without end.
    case VarType::kDate:
      // Describes the values that have no calendar text too: this is what error messages use.
      if (!IsAutomationDateInRange(v.GetDate().days))
        return "Date " + ShortestText(v.GetDate().days);
      return "Date " + IsoDateText(v.GetDate().days);
    default:
      return std::string(TypeName(v.type())) + " " + ChangeType(v, VarType::kString).GetString();
  }
}

// A float needs its own overload: to_chars gives the shortest text that reads back as the same
// float, so 0.1f prints as "0.1". Widened to double first, it would print as 0.10000000149011612.
std::string ShortestText(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string ShortestText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// Callers check the date range first. The result has 19 characters, a form that ParseIsoDate reads
// back.
std::string IsoDateText(AutomationDate date) {
  const DateParts p = SplitAutomationDate(date);
  char year[16];
  // Padding to four digits matters for early years: year 100 becomes "0100", which keeps every
  // later field at its fixed position.
  std::snprintf(year, sizeof year, "%04d", p.year);
  return std::string(year) + "-" + TwoDigits(p.month) + "-" + TwoDigits(p.day) + "T" +
         TwoDigits(p.hour) + ":" + TwoDigits(p.minute) + ":" + TwoDigits(p.second);
}

}  // namespace corvane::automation
