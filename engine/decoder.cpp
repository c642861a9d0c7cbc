/*
 * Turns the data part of a printer reply into register values, guided by tables of fixed-position
 * fields. ReadReply picks the layout, either the decoder's own or the form matching the reply's
 * opcode, and fills a copy of the registers that replaces the caller's only when every field has
 * converted. Contradiction walks the same tables but stores nothing: it compares a reply with the
 * request and with figures already known, to tell whether the reply can belong to that request.
 * Both report a problem as a text, and an empty string means none was found.
 */
#include "engine/decoder.h"

#include <algorithm>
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

// The field is still in the printer's code page here, so it is converted before it goes into the
// UTF-8 message.
[[noreturn]] void ThrowMismatch(std::string_view text) {
  throw CorvaneError(ErrorKind::kTypeMismatch,
                     "Type mismatch: reply field \"" + WireToUtf8(text) + "\" is not a number");
}

[[noreturn]] void ThrowOverflow(std::string_view text) {
  throw CorvaneError(ErrorKind::kOverflow,
                     "Overflow: reply field \"" + WireToUtf8(text) + "\" is out of range");
}

// Positions count from 1 within the reply's data part, opcode included.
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

// Same shape as kDateCountFields except for the register that takes the last field, so the length
// of a reply cannot tell the two apart; the decoder's choice of layout does.
constexpr Field kClosureFields[] = {
    {1, 4, Reg::LastOPCode, Conv::kInteger}, {5, 2, Reg::LastOP, Conv::kInteger},
    {7, 2, Reg::LastGG, Conv::kInteger},     {9, 2, Reg::LastMM, Conv::kInteger},
    {11, 2, Reg::LastAA, Conv::kInteger},    {13, 2, Reg::LastHH, Conv::kInteger},
    {15, 2, Reg::LastMin, Conv::kInteger},   {17, 4, Reg::LastNumSF, Conv::kLong},
};

// Reads digits with an implied decimal point: "01234" with 2 decimals splits at k = 3 into "012"
// and "34", giving 12 + 34 / 100 = 12.34.
template <typename Real>
Real ParseImplied(std::string_view text, int decimals) {
  const std::int64_t k = static_cast<std::int64_t>(text.size()) - decimals;
  if (k > std::numeric_limits<std::int16_t>::max() || k < std::numeric_limits<std::int16_t>::min())
    ThrowOverflow(text);
  // With no digit to the left of the implied point the result is 0, and the text is not parsed at
  // all; an empty text with 0 decimals also ends here.
  if (k <= 0) return 0;
  if (decimals <= 0) return static_cast<Real>(ParseRealNumber(text));
  const Real whole = static_cast<Real>(ParseRealNumber(text.substr(0, k)));
  const double frac = ParseRealNumber(text.substr(k)) / std::pow(10.0, decimals);
  return whole + static_cast<Real>(frac);
}

}  // namespace

// Accepts surrounding blanks and one leading sign. Text that is empty or only a sign is a
// mismatch; a number outside min to max, both included, is an overflow.
std::int64_t ParseWholeNumber(std::string_view text, std::int64_t min, std::int64_t max) {
  const std::string_view t = TrimBlanks(text);
  if (t.empty()) ThrowMismatch(text);
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) ThrowMismatch(text);
  std::int64_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') ThrowMismatch(text);
    // Checked before multiplying, so that value * 10 + 9 still fits in 64 bits.
    if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) ThrowOverflow(text);
    value = value * 10 + (t[i] - '0');
  }
  if (t[0] == '-') value = -value;
  if (value < min || value > max) ThrowOverflow(text);
  return value;
}

double ParseRealNumber(std::string_view text) {
  std::string_view t = TrimBlanks(text);
  // std::from_chars does not take a leading plus sign, so it is removed first.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) ThrowMismatch(text);
  // This filter keeps out forms std::from_chars would accept, such as "inf", "nan" and exponents.
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) ThrowMismatch(text);
  }
  double value = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), value);
  if (res.ec == std::errc::result_out_of_range) ThrowOverflow(text);
  // Parsing must reach the end of the text: "1.2.3" passes the filter but stops at the second
  // point.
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

// An empty text counts as not digits, so callers need no separate check for it.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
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
      // The largest count of whole units that can still be multiplied by kScale without
      // overflowing the raw value.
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

// Reads one layout whose length the data part has into `staged`; the empty string, or what is
// wrong.
std::string ReadLayout(const ReplyLayout& layout, std::string_view data, Registers& staged) {
  // Stops at the first bad field, leaving the earlier ones in `staged`; the caller must then
  // discard it. The data must have the layout's length, because substr throws when a position lies
  // past the end.
  for (const Field& field : layout.fields) {
    const std::string_view text = data.substr(field.position - 1, field.width);
    // Stricter than the parsers, which would let blanks and signs through: a numeric field must be
    // digits over its full width.
    if (field.conv != Conv::kText && !AllDigits(text)) {
      return FieldName(layout, field) + ": \"" + WireToUtf8(text) + "\" is not all digits";
    }
    try {
      StoreChecked(field, text, staged);
    } catch (const CorvaneError&) {
      return FieldName(layout, field) + ": \"" + WireToUtf8(text) + "\" is out of range";
    }
  }
  return {};
}

// Gives fewer than four characters when the data part is shorter.
std::string_view ReplyOpcode(std::string_view frame) {
  return ReplyData(frame).substr(0, 4);
}

// The form a reply of `opcode` takes under a decoder with forms; nullptr when none.
const ReplyLayout* FormOf(const ReplyDecoder& decoder, std::int64_t opcode) {
  for (const OpcodeBranch& form : decoder.forms) {
    if (form.opcode == opcode) return form.layout;
  }
  return nullptr;
}

// The layout a reply is read by, when one reads it at its length; nullptr otherwise.
const ReplyLayout* LayoutReading(const ReplyDecoder& decoder, std::string_view frame) {
  // A fixed layout takes precedence, and the forms are consulted only without one, the same choice
  // ReadReply makes.
  const ReplyLayout* layout = decoder.layout;
  if (layout == nullptr && !decoder.forms.empty()) {
    const std::string_view opcode = ReplyOpcode(frame);
    if (opcode.size() != 4 || !AllDigits(opcode)) return nullptr;
    layout = FormOf(decoder, ParseWholeNumber(opcode, 0, 9999));
  }
  if (layout == nullptr || static_cast<int>(ReplyData(frame).size()) != layout->length) {
    return nullptr;
  }
  return layout;
}

// Whether two fields that are both decimal digits hold the same number.
bool SameNumber(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  return a == b;
}

}  // namespace

// Without forms the reply must repeat the request's opcode; with forms, the request's opcode is
// ignored and any listed form will do. The digit check comes first so that ParseWholeNumber cannot
// throw.
bool ReplyDecoder::Accepts(std::string_view reply_opcode, std::string_view request_opcode) const {
  if (reply_opcode.size() != 4 || !AllDigits(reply_opcode)) return false;
  if (forms.empty()) return reply_opcode == request_opcode;
  return std::any_of(forms.begin(), forms.end(), [&](const OpcodeBranch& form) {
    return ParseWholeNumber(reply_opcode, 0, 9999) == form.opcode;
  });
}

// The problem text is dropped here; a reply with a bad field simply leaves regs as they were.
void ReplyDecoder::operator()(std::string_view frame, Registers& regs) const {
  ReadReply(*this, frame, regs);
}

std::string ReadReply(const ReplyDecoder& decoder, std::string_view frame, Registers& regs,
                      bool* read_whole) {
  if (read_whole != nullptr) *read_whole = false;
  const std::string_view data = ReplyData(frame);
  // All writes go to this copy, so a failure halfway never leaves regs mixing old and new values.
  Registers staged = regs;
  const ReplyLayout* layout = decoder.layout;
  if (layout == nullptr && !decoder.forms.empty()) {
    // The printer chose the form: its opcode is read and stored before anything else.
    const std::string_view opcode = data.substr(0, 4);
    if (!AllDigits(opcode)) {
      return "reply opcode \"" + WireToUtf8(opcode) + "\" is not a number";
    }
    const std::int64_t number = ParseWholeNumber(opcode, 0, 9999);
    staged.Set(Reg::LastOPCode, static_cast<std::int16_t>(number));
    layout = FormOf(decoder, number);
  }
  // A reply of another length is not an error: its fields stay unread, read_whole stays false, and
  // at most the opcode stored above reaches regs.
  if (layout != nullptr && static_cast<int>(data.size()) == layout->length) {
    try {
      std::string problem = ReadLayout(*layout, data, staged);
      if (!problem.empty()) return problem;
    } catch (const CorvaneError& e) {
      return std::string(layout->name) + ": " + e.what();
    }
    if (read_whole != nullptr) *read_whole = true;
  }
  regs = std::move(staged);
  return {};
}

// Returns why the reply cannot answer this request, or an empty string when nothing speaks against
// it. Doubt counts in the reply's favour: an unreadable error code, or a reply that no layout
// reads at its length, gives no contradiction.
std::string Contradiction(const ReplyDecoder& decoder, std::string_view frame,
                          std::string_view request, std::span<const KnownFigure> known) {
  if (IsErrorReply(frame)) {
    std::int32_t code = 0;
    if (ReplyErrorCode(frame, code) != ErrorCodeField::kNumber) return {};
    // An error reply carries no fields to compare, so only a code the decoder lists as foreign to
    // this request rules it out.
    for (const std::int16_t foreign : decoder.foreign_errors) {
      if (foreign == code) {
        return "printer error " + std::to_string(code) + " cannot answer request " +
               WireToUtf8(request.substr(0, 4));
      }
    }
    return {};
  }
  const ReplyLayout* layout = LayoutReading(decoder, frame);
  if (layout == nullptr) return {};
  const std::string_view data = ReplyData(frame);
  // Echo positions hold only for a request of the expected length; for another length, or when
  // none is set, echoes are not compared.
  const bool compare_request =
      decoder.request_length > 0 && static_cast<int>(request.size()) == decoder.request_length;
  for (const Field& field : layout->fields) {
    const std::string_view said = data.substr(field.position - 1, field.width);
    // `echoes` is a position in the request counted from 1, and 0 means the field repeats nothing.
    // The sum is the field's last position, which must lie within the request.
    if (compare_request && field.echoes > 0 &&
        static_cast<std::size_t>(field.echoes - 1) + static_cast<std::size_t>(field.width) <=
            request.size()) {
      const std::string_view sent = request.substr(field.echoes - 1, field.width);
      // Numbers are compared by value, so "0012" echoes "12"; if either side is not all digits, no
      // difference is claimed.
      const bool differs = field.conv == Conv::kText
                               ? said != sent
                               : AllDigits(said) && AllDigits(sent) && !SameNumber(said, sent);
      // For such a field a zero in the request leaves the value to the printer, so whatever number
      // comes back is accepted.
      const bool asked = field.zero_asks_printer && AllDigits(sent) && SameNumber(sent, "0");
      if (differs && !asked) {
        return FieldName(*layout, field) + " says \"" + WireToUtf8(said) + "\", the request \"" +
               WireToUtf8(sent) + "\"";
      }
    }
    for (const KnownFigure& figure : known) {
      if (figure.reg != field.reg || field.conv == Conv::kText || !AllDigits(said)) continue;
      const bool among =
          std::any_of(figure.values.begin(), figure.values.end(), [&](std::int64_t value) {
            // Known values are compared with the digits as sent: 750 matches "000000750". Negative
            // values never match, and an empty list matches nothing, so it rules out a numeric
            // reply field.
            return value >= 0 && SameNumber(said, std::to_string(value));
          });
      if (!among) {
        return FieldName(*layout, field) + " says \"" + WireToUtf8(said) +
               "\", not a value it is known to hold";
      }
    }
  }
  return {};
}

// Each length is where the last field ends: 5 + 2 - 1 = 6 here, 17 + 4 - 1 = 20 for the next two.
// A field added to a table must keep to this, since only replies of exactly this length are read.
const ReplyLayout kStatusReply{"DecodeStatusReply", 6, kStatusFields};
const ReplyLayout kDateCountReply{"DecodeDateCountReply", 20, kDateCountFields};
const ReplyLayout kClosureReply{"DecodeClosureReply", 20, kClosureFields};

}  // namespace corvane
