/*
 * Looks up rows of the command tables, turns the text defaults and number-like texts of those rows
 * into values ready to send, and sorts receipt effects into groups. Both lookups walk the family
 * tables in order and return a pointer to the matching row, or null. Defaults are parsed on
 * request, so a malformed one shows up as an exception when it is first needed. Nothing here keeps
 * state between calls.
 */
#include "commands/command_table.h"

#include <charconv>
#include <string>

#include <corvane/values.h>
#include "commands/families.h"
#include "engine/frame.h"
#include "engine/text.h"

namespace corvane {
namespace {

template <typename Number>
Number ParseDefault(std::string_view text, const ParamSpec& param) {
  Number value{};
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: from_chars stops quietly at the first character it cannot use, so "1.5"
  // read as an integer would otherwise pass as 1. An empty text, a leading plus and a value out of
  // range are refused too.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    throw CorvaneError(ErrorKind::kTypeMismatch,
                       "Default of " + std::string(param.name) + " is not a number");
  }
  return value;
}

}  // namespace

ArgValue DefaultArgument(const ParamSpec& param) {
  if (!param.optional) {
    throw CorvaneError(ErrorKind::kTypeMismatch,
                       "Argument not optional: " + std::string(param.name));
  }
  const std::string_view text = param.default_value;
  // Each case must yield exactly the alternative that belongs to the parameter type, since
  // CorvaneControl::Execute checks the variant's index even on filled-in defaults.
  switch (param.type) {
    case ParamType::kInteger:
      return ParseDefault<std::int16_t>(text, param);
    case ParamType::kEnum:
      return ParseDefault<std::int32_t>(text, param);
    case ParamType::kSingle:
      return ParseDefault<float>(text, param);
    case ParamType::kDouble:
      return ParseDefault<double>(text, param);
    case ParamType::kCurrency:
      if (const auto amount = Currency::Parse(text)) return *amount;
      throw CorvaneError(ErrorKind::kTypeMismatch,
                         "Default of " + std::string(param.name) + " is not an amount");
    case ParamType::kString:
      break;
  }
  return std::string(text);
}

// Works on digit strings, so a long number cannot overflow. With width 4, "12.5" gives "0013" and
// "-2.5" gives "-0003": the minus comes on top of the width, and longer numbers are not cut.
std::string FormatNumberText(std::string_view text, int width) {
  // A number may stand between blanks and carry a sign and a decimal point.
  const std::string_view t = TrimBlanks(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string whole;
  while (i < t.size() && IsDigit(t[i])) whole += t[i++];
  std::string fraction;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) fraction += t[i++];
  }
  // Leftover characters or no digit at all mean it is not a number; the untrimmed original goes
  // back.
  if (i != t.size() || (whole.empty() && fraction.empty())) return std::string(text);

  if (whole.empty()) whole = "0";
  // The first decimal alone settles rounding by halves.
  if (!fraction.empty() && fraction[0] >= '5') IncrementDigits(whole);
  const auto first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  if (static_cast<int>(whole.size()) < width) whole.insert(0, width - whole.size(), '0');
  // The sign is decided after rounding, so "-0.4" gives zeros without a minus.
  return negative && whole.find_first_not_of('0') != std::string::npos ? "-" + whole : whole;
}

// Keep this order in step with CommandFamilyTitles, whose entries match by position.
std::array<std::span<const CommandSpec>, 10> CommandFamilies() {
  return {DeviceCommands(),  SaleCommands(),      ReceiptExtraCommands(), SubtotalCommands(),
          PaymentCommands(), NonFiscalCommands(), ProgrammingCommands(),  ReadCommands(),
          ReportCommands(),  ClosureCommands()};
}

std::array<std::string_view, 10> CommandFamilyTitles() {
  return {"Device utilities",
          "Item sales",
          "Receipt line extras",
          "Subtotal, adjustments and void",
          "Payments",
          "Non-fiscal receipts",
          "Programming commands",
          "Read commands",
          "Totals reports",
          "Fiscal closure and fiscal-memory report"};
}

const CommandSpec* FindCommandById(std::int32_t dispid) {
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& command : family) {
      if (command.dispid == dispid) return &command;
    }
  }
  return nullptr;
}

bool BooksIntoReceipt(ReceiptEffect effect) {
  return effect == ReceiptEffect::kBooks || effect == ReceiptEffect::kBooksOff ||
         effect == ReceiptEffect::kBooksPercent;
}

bool PaysIntoReceipt(ReceiptEffect effect) {
  return effect == ReceiptEffect::kPays || effect == ReceiptEffect::kPaysRest ||
         effect == ReceiptEffect::kPaysForeign;
}

bool CannotOpenReceipt(ReceiptEffect effect) {
  return effect == ReceiptEffect::kCannotOpen || effect == ReceiptEffect::kClosesDay;
}

// Test has_value() first: an optional holding false still converts to true.
std::optional<bool> TakesReceiptNumber(ReceiptEffect effect) {
  if (PaysIntoReceipt(effect) || effect == ReceiptEffect::kVoids) return true;
  if (effect == ReceiptEffect::kClosesDay) return false;
  return std::nullopt;
}

// An unknown name gets kMayOpen, the effect that promises nothing.
ReceiptEffect ReceiptEffectOf(std::string_view member) {
  const CommandSpec* command = FindCommand(member);
  return command == nullptr ? ReceiptEffect::kMayOpen : command->receipt;
}

// The match is exact, case included, and the first row wins.
const CommandSpec* FindCommand(std::string_view member) {
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& command : family) {
      if (command.member == member) return &command;
    }
  }
  return nullptr;
}

}  // namespace corvane
