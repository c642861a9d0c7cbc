#include "engine/decoder.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <corvane/values.h>
#include "engine/codepage.h"
#include "engine/frame.h"
#include "engine/text.h"

namespace corvane {
namespace {

[[noreturn]] void ThrowMismatch(std::string_view text) {
  throw CorvaneError(ErrorKind::kTypeMismatch,
                     "Type mismatch: reply field \"" + WireToUtf8(text) + "\" is not a number");
}

[[noreturn]] void ThrowOverflow(std::string_view text) {
  throw CorvaneError(ErrorKind::kOverflow,
                     "Overflow: reply field \"" + WireToUtf8(text) + "\" is out of range");
}

constexpr Field kStatusFields[] = {
    {1, 4, Reg::LastOPCode, Conv::kInteger},
    {5, 2, Reg::LastOP, Conv::kInteger},
};

constexpr Field kDateCountFields[] = {
    {1, 4, Reg::LastOPCode, Conv::kInteger}, {5, 2, Reg::LastOP, Conv::kInteger},
    {7, 2, Reg::LastGG, Conv::kInteger},     {9, 2, Reg::LastMM, Conv::kInteger},
    {11, 2, Reg::LastAA, Conv::kInteger},    {13, 2, Reg::LastHH, Conv::kInteger},
    {15, 2, Reg::LastMin, Conv::kInteger},   {17, 4, Reg::LastNumSNF, Conv::kLong},
};

constexpr Field kClosureFields[] = {
    {1, 4, Reg::LastOPCode, Conv::kInteger}, {5, 2, Reg::LastOP, Conv::kInteger},
    {7, 2, Reg::LastGG, Conv::kInteger},     {9, 2, Reg::LastMM, Conv::kInteger},
    {11, 2, Reg::LastAA, Conv::kInteger},    {13, 2, Reg::LastHH, Conv::kInteger},
    {15, 2, Reg::LastMin, Conv::kInteger},   {17, 4, Reg::LastNumSF, Conv::kLong},
};

template <typename Real>
Real ParseImplied(std::string_view text, int decimals) {
  const std::int64_t k = static_cast<std::int64_t>(text.size()) - decimals;
  if (k > std::numeric_limits<std::int16_t>::max() || k < std::numeric_limits<std::int16_t>::min())
    ThrowOverflow(text);
  if (k <= 0) return 0;
  if (decimals <= 0) return static_cast<Real>(ParseRealNumber(text));
  const Real whole = static_cast<Real>(ParseRealNumber(text.substr(0, k)));
  const double frac = ParseRealNumber(text.substr(k)) / std::pow(10.0, decimals);
  return whole + static_cast<Real>(frac);
}

}  // namespace

std::int64_t ParseWholeNumber(std::string_view text, std::int64_t min, std::int64_t max) {
  const std::string_view t = TrimBlanks(text);
  if (t.empty()) ThrowMismatch(text);
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) ThrowMismatch(text);
  std::int64_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') ThrowMismatch(text);
    if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) ThrowOverflow(text);
    value = value * 10 + (t[i] - '0');
  }
  if (t[0] == '-') value = -value;
  if (value < min || value > max) ThrowOverflow(text);
  return value;
}

double ParseRealNumber(std::string_view text) {
  std::string_view t = TrimBlanks(text);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) ThrowMismatch(text);
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) ThrowMismatch(text);
  }
  double value = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), value);
  if (res.ec == std::errc::result_out_of_range) ThrowOverflow(text);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) ThrowMismatch(text);
  return value;
}

float ParseImpliedR4(std::string_view text, int decimals) {
  return ParseImplied<float>(text, decimals);
}

double ParseImpliedR8(std::string_view text, int decimals) {
  return ParseImplied<double>(text, decimals);
}

void StoreField(const Field& field, std::string_view data, Registers& regs) {
  const std::string_view text = data.substr(field.position - 1, field.width);
  switch (field.conv) {
    case Conv::kInteger:
      regs.Set(field.reg, static_cast<std::int16_t>(ParseWholeNumber(text, INT16_MIN, INT16_MAX)));
      break;
    case Conv::kLong:
      regs.Set(field.reg, static_cast<std::int32_t>(ParseWholeNumber(text, INT32_MIN, INT32_MAX)));
      break;
    case Conv::kAmount: {
      constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / Currency::kScale;
      regs.Set(field.reg, Currency::FromUnits(ParseWholeNumber(text, -kMax, kMax)));
      break;
    }
    case Conv::kText:
      regs.Set(field.reg, WireToUtf8(text));
      break;
    case Conv::kImplied:
      regs.Set(field.reg, ParseImpliedR4(text, field.decimals));
      break;
    case Conv::kImpliedDouble:
      regs.Set(field.reg, ParseImpliedR8(text, field.decimals));
      break;
  }
}

void DecodeReply(const ReplyLayout& layout, std::string_view frame, Registers& regs) {
  const std::string_view data = ReplyData(frame);
  if (static_cast<int>(data.size()) != layout.length) return;
  for (const Field& field : layout.fields) StoreField(field, data, regs);
}

const ReplyLayout kStatusReply{"DecodeStatusReply", 6, kStatusFields};
const ReplyLayout kDateCountReply{"DecodeDateCountReply", 20, kDateCountFields};
const ReplyLayout kClosureReply{"DecodeClosureReply", 20, kClosureFields};

}  // namespace corvane
