// The shape every printer command shares, as data: a command is a row of a family table naming
// its member, dispatch identifier, opcode, parameters, payload fields, time-out, reply decoder
// and what it does, and one routine (CorvaneControl::Execute) turns any row plus its arguments
// into a payload and a transaction.
//
// The row is the command's only description. Everything else is made from it: the command's
// entry in the type library and its dispatch (host/), the typed method of CorvaneControl (the
// generator in commands/gen/ writes them at build time) and the reference documentation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/decoder.h"
#include "engine/registers.h"
#include "engine/types.h"

namespace corvane {

// Parameter types of the automation interface.
enum class ParamType {
  kInteger,   // 16-bit signed
  kEnum,      // an enumeration, 32-bit signed
  kSingle,    // float
  kDouble,    // double
  kCurrency,  // fixed point with four decimals
  kString,    // UTF-8 text
};

// One argument value; the alternative follows the parameter's type: Integer std::int16_t,
// enumeration std::int32_t, Single float, Double double, Currency, String std::string.
using ArgValue = std::variant<std::int16_t, std::int32_t, float, double, Currency, std::string>;

struct ParamSpec {
  std::string_view name;
  ParamType type;
  // What the argument is, in one line, with its unit where it has one.
  std::string_view meaning;
  bool optional = false;
  // The value an omitted optional argument takes, written as a literal of the parameter's type:
  // "1" for an Integer, "0" for a Currency, the text itself for a String.
  std::string_view default_value = {};
  // The enumeration whose values a kEnum parameter takes.
  std::string_view enum_name = {};
};

// How one payload field is made.
enum class Enc {
  kInt,         // integer parameter, zero pattern as wide as the field ("00": 7 gives "07")
  kDecimal,     // integer parameter in plain decimal, no leading zeros
  kText,        // text parameter, trimmed and fitted to the width
  kAmount,      // Currency parameter in the currency mode of the moment
  kReal4,       // Single parameter with the implied decimals of `text` (its pattern)
  kReal8,       // Double parameter with the implied decimals of `text` (its pattern)
  kLiteral,     // the fixed characters of `text`
  kNumberText,  // text parameter that goes through a zero pattern when it reads as a number
};

struct FieldSpec {
  Enc enc;
  int param;              // index into the command's parameters; -1 for a literal
  int width = 0;          // zero-pattern width, text width or amount width
  std::string_view text;  // pattern of kReal4/kReal8, characters of kLiteral
};

// How the automation interface declares a command's result. The value is the 16-bit result
// code (enumEPS_OP_RETVALUE) either way.
enum class ResultDecl {
  kCode,      // Integer
  kAnyValue,  // a value of any type that holds the result code
};

// What a command does to a fiscal receipt on the printer, and with it whether it takes a fiscal
// receipt number. The receipt layer tells a booking step from a payment by it; the print server
// tells by it what a step books or pays and whether a call may have left a receipt open.
enum class ReceiptEffect : std::uint8_t {
  kMayOpen,       // nothing more is known: it may open a receipt, or leave one open
  kBooks,         // books its amount onto the receipt; a sale opens one when none is open
  kBooksOff,      // books its amount off the receipt: a return or void of a line, a discount
  kBooksPercent,  // books a percentage of the last line or of the subtotal, known once booked
  kPays,          // pays its amount; the payment that settles what is due closes the receipt
  kPaysRest,      // pays whatever is still due and closes the receipt (a card)
  kPaysForeign,   // pays in a foreign currency, worth what the printer's rate makes of it
  kVoids,         // voids the open receipt and leaves none open
  kCannotOpen,    // a report, a copy, a clock read: opens no receipt whatever its outcome
  kClosesDay,     // the day's fiscal closure: opens no receipt and ends the day's numbering
};

// Whether the command books an amount into the receipt (onto it, off it, or a percentage).
bool BooksIntoReceipt(ReceiptEffect effect);
// Whether the command pays into the receipt, any way.
bool PaysIntoReceipt(ReceiptEffect effect);
// Whether the command opens no receipt, whatever its outcome.
bool CannotOpenReceipt(ReceiptEffect effect);
// Whether the command moves the fiscal receipt numbering: true for those whose receipt takes a
// number (a payment that may close it, the void), false for the day's closure (which gives the
// day's last number), nullopt for the others.
std::optional<bool> TakesReceiptNumber(ReceiptEffect effect);

struct CommandSpec {
  std::string_view member;   // name of the public method, e.g. "opReparto"
  std::int32_t dispid;       // its fixed dispatch identifier on the automation interface
  std::string_view meaning;  // what the command does, in one line
  std::string_view opcode;   // four digits
  std::span<const ParamSpec> params;
  std::span<const FieldSpec> fields;  // after the opcode, in payload order
  std::int16_t timeout;               // seconds from the write to the end of the reply
  // The reply: its layout or its forms, the fields that repeat the request and the printer
  // errors that cannot answer it. Any reply after the request's ACK that no earlier request
  // claims and that contradicts nothing of this request is its reply, whatever its form.
  ReplyDecoder decoder;
  ResultDecl result = ResultDecl::kCode;
  ReceiptEffect receipt = ReceiptEffect::kMayOpen;
};

// The operator number alone, the parameter list of many commands.
inline constexpr ParamSpec kCodOprParams[] = {{"CodOpr", ParamType::kInteger, "operator number"}};
inline constexpr FieldSpec kCodOprFields[] = {{Enc::kInt, 0, 2, {}}};

// The value an omitted optional argument takes. Throws CorvaneError(kTypeMismatch) for a
// parameter that is not optional.
ArgValue DefaultArgument(const ParamSpec& param);

// The field "00" applied to a text, as the department's invoice unit of measure is sent: a text
// that reads as a number becomes that number rounded to a whole one (halves away from zero) and
// zero-padded to `width` digits, a negative one with a leading minus; any other text, the empty
// one included, is sent as it is, neither padded nor cut.
std::string FormatNumberText(std::string_view text, int width);

}  // namespace corvane
