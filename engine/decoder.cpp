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

namespace {

// The range of a field that holds part of a date or a time, by the register it fills.
struct TimeRange {
  Reg reg;
  std::string_view what;
  int low;
  int high;
};
constexpr TimeRange kTimeRanges[] = {
    {Reg::LastGG, "day", 1, 31},  {Reg::LastMM, "month", 1, 12},   {Reg::LastAA, "year", 0, 99},
    {Reg::LastHH, "hour", 0, 23}, {Reg::LastMin, "minute", 0, 59},
};

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// The two-digit year as the registers' date reads it: 00-29 are 2000-2029, 30-99 1930-1999.
int DaysInMonth(int month, int two_digit_year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = two_digit_year < 30 ? 2000 + two_digit_year : 1900 + two_digit_year;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string FieldName(const ReplyLayout& layout, const Field& field) {
  return std::string(layout.name) + " field " + std::string(InfoOf(field.reg).name) +
         " (position " + std::to_string(field.position) + ", width " + std::to_string(field.width) +
         ")";
}

// Converts one field whose shape has been checked and stores it.
void StoreChecked(const Field& field, std::string_view text, Registers& regs) {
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

// Reads one layout into `staged`; the empty string, or what is wrong.
std::string ReadLayout(const ReplyLayout& layout, std::string_view data, Registers& staged) {
  if (static_cast<int>(data.size()) != layout.length) {
    return std::string(layout.name) + ": data part of " + std::to_string(data.size()) +
           " characters, not " + std::to_string(layout.length);
  }
  for (const Field& field : layout.fields) {
    const std::string_view text = data.substr(field.position - 1, field.width);
    if (field.conv != Conv::kText && !AllDigits(text)) {
      return FieldName(layout, field) + ": \"" + WireToUtf8(text) + "\" is not all digits";
    }
    try {
      StoreChecked(field, text, staged);
    } catch (const CorvaneError&) {
      return FieldName(layout, field) + ": \"" + WireToUtf8(text) + "\" is out of range";
    }
    for (const TimeRange& range : kTimeRanges) {
      if (range.reg != field.reg) continue;
      const int value = staged.Integer(field.reg);
      if (value < range.low || value > range.high) {
        return FieldName(layout, field) + ": " + std::string(range.what) + " " +
               std::to_string(value) + " does not exist";
      }
    }
  }
  bool day = false, month = false, year = false;
  for (const Field& field : layout.fields) {
    day = day || field.reg == Reg::LastGG;
    month = month || field.reg == Reg::LastMM;
    year = year || field.reg == Reg::LastAA;
  }
  if (day && month && year) {
    const int gg = staged.Integer(Reg::LastGG);
    const int mm = staged.Integer(Reg::LastMM);
    const int aa = staged.Integer(Reg::LastAA);
    if (gg > DaysInMonth(mm, aa)) {
      return std::string(layout.name) + ": date " + std::to_string(gg) + "/" + std::to_string(mm) +
             "/" + std::to_string(aa) + " does not exist";
    }
  }
  return {};
}

std::string_view ReplyOpcode(std::string_view frame) {
  return ReplyData(frame).substr(0, 4);
}

}  // namespace

bool ReplyDecoder::Accepts(std::string_view reply_opcode, std::string_view request_opcode) const {
  if (reply_opcode.size() != 4 || !AllDigits(reply_opcode)) return false;
  if (forms.empty()) return reply_opcode == request_opcode;
  for (const OpcodeBranch& form : forms) {
    if (ParseWholeNumber(reply_opcode, 0, 9999) == form.opcode) return true;
  }
  return false;
}

void ReplyDecoder::operator()(std::string_view frame, Registers& regs) const {
  ReadReply(*this, frame, regs);
}

std::string ReadReply(const ReplyDecoder& decoder, std::string_view frame, Registers& regs) {
  const ReplyLayout* layout = decoder.layout;
  if (!decoder.forms.empty()) {
    const std::string_view opcode = ReplyOpcode(frame);
    layout = nullptr;
    if (opcode.size() == 4 && AllDigits(opcode)) {
      const auto number = ParseWholeNumber(opcode, 0, 9999);
      for (const OpcodeBranch& form : decoder.forms) {
        if (form.opcode == number) layout = form.layout;
      }
    }
    if (layout == nullptr) {
      return "reply opcode \"" + WireToUtf8(opcode) + "\" names none of the command's reply forms";
    }
  }
  if (layout == nullptr) return {};  // no layout known: nothing to store
  Registers staged = regs;
  try {
    std::string problem = ReadLayout(*layout, ReplyData(frame), staged);
    if (!problem.empty()) return problem;
  } catch (const CorvaneError& e) {
    return std::string(layout->name) + ": " + e.what();
  }
  regs = std::move(staged);
  return {};
}

const ReplyLayout kStatusReply{"DecodeStatusReply", 6, kStatusFields};
const ReplyLayout kDateCountReply{"DecodeDateCountReply", 20, kDateCountFields};
const ReplyLayout kClosureReply{"DecodeClosureReply", 20, kClosureFields};

}  // namespace corvane
