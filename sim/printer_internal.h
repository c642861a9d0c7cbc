// Pieces shared by the sources of the printer model; not part of the library's interface.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "sim/fields.h"
#include "sim/printer.h"

namespace corvane::sim {

// Bits of the receipt states a command is accepted in.
inline constexpr unsigned kIdle = 1u << static_cast<int>(Phase::kIdle);
inline constexpr unsigned kFiscal = 1u << static_cast<int>(Phase::kFiscal);
inline constexpr unsigned kPaying = 1u << static_cast<int>(Phase::kPayment);
inline constexpr unsigned kNonFiscal = 1u << static_cast<int>(Phase::kNonFiscal);
inline constexpr unsigned kAnyPhase = kIdle | kFiscal | kPaying | kNonFiscal;

// Largest amount a nine-digit field can carry.
inline constexpr std::int64_t kMaxAmount = 999'999'999;

struct Printer::Request {
  int opcode = 0;
  std::string_view payload;
  FieldReader fields;
  std::string echo;  // payload positions 5-6, repeated after the opcode in most replies
};

struct Printer::Command {
  int opcode;
  int min_length;  // payload lengths accepted
  int max_length;
  unsigned phases;
  bool prints;           // refused while out of paper
  bool checks_operator;  // positions 5-6 name the operator, who must be programmed
  Reply (Printer::*handler)(Request&);
};

inline Reply Data(std::string data) {
  return Reply{0, std::move(data)};
}

// Rounds a / b to the nearest whole number, halves away from zero (b > 0).
inline std::int64_t RoundDiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? (a * 2 + b) / (2 * b) : -((-a * 2 + b) / (2 * b));
}

// "DDMMYYhhmm", the date and time fields of replies.
std::string DateFields(const std::tm& t);
// "15-07-03 12:30", as printed.
std::string DateTimeText(const std::tm& t);
std::string PadLeft(std::string_view text, std::size_t width);
std::string PadRight(std::string_view text, std::size_t width);
// Letters spaced out, as a double-width line looks; unchanged when that does not fit.
std::string DoubleWidth(std::string_view text);
// VAT included in a gross amount at a rate in hundredths of a percent.
inline std::int64_t VatIncluded(std::int64_t gross, std::int64_t rate) {
  return RoundDiv(gross * rate, 10000 + rate);
}

// The status reply: opcode and the two echoed characters.
inline std::string Status(const Printer::Request& r) {
  return Digits(r.opcode, 4) + r.echo;
}

}  // namespace corvane::sim
