// Reply decoders: a reply layout is a table of (position, width, register, conversion), and one
// routine reads any layout. A layout accepts the reply's data part at one exact length and shape
// only; any other reply stores nothing and is reported as unreadable.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/registers.h"

namespace corvane {

enum class Conv {
  kInteger,        // 16-bit integer
  kLong,           // 32-bit integer
  kAmount,         // whole number of the printer's smallest unit, not rescaled
  kText,           // the characters as received
  kImplied,        // Single with `decimals` implied decimals
  kImpliedDouble,  // Double with `decimals` implied decimals
};

struct Field {
  int position;  // 1-based within the data part
  int width;
  Reg reg;
  Conv conv;
  int decimals = 0;
};

struct ReplyLayout {
  std::string_view name;
  int length;  // the only length of data part the layout accepts
  std::span<const Field> fields;
};

// A reply whose form the printer chooses: its opcode names the layout.
struct OpcodeBranch {
  std::int16_t opcode;
  const ReplyLayout* layout;
};

// A command's reply as data: the opcodes it may carry and the layout of each. `layout` alone: the
// one layout, carried under the request's own opcode. `forms`: the opcodes the reply may carry,
// each with its layout - the forms the printer chooses among (the subtotal's two, a payment's
// amount due and its closing reply), or one form under an opcode other than the request's, which
// then also stands in `layout`. With neither, the reply carries the request's opcode and its
// shape is not known beyond that. Every request may also be answered by a printer error reply
// ("EERR").
struct ReplyDecoder {
  const ReplyLayout* layout = nullptr;
  std::span<const OpcodeBranch> forms = {};

  // Whether a reply whose data part starts with `reply_opcode` (four characters) can answer a
  // request whose payload starts with `request_opcode`. An error reply is judged apart.
  bool Accepts(std::string_view reply_opcode, std::string_view request_opcode) const;
  // ReadReply below, for callers that want the registers only.
  void operator()(std::string_view frame, Registers& regs) const;
};

// Reads a reply frame by its decoder: the layout of the reply's opcode, the exact length, then
// the shape of every field - decimal digits only in every numeric field (no blank, sign or
// point: no layout has them), a value within the register's type, and a valid date and time
// where the layout carries one (day 1-31 and within its month, month 1-12, hour 0-23, minute
// 0-59). Stores the fields only when all of them pass. Returns the empty string on success;
// otherwise what is wrong, naming the layout and the field, with the registers untouched.
// Never throws: a reply is the printer's word, not the caller's error.
std::string ReadReply(const ReplyDecoder& decoder, std::string_view frame, Registers& regs);

// Digits with implied decimals: "0001500" with 3 gives 1.5. A text no longer than its decimals
// gives 0; with no decimals (or fewer than none) the whole text is the number.
float ParseImpliedR4(std::string_view text, int decimals);
double ParseImpliedR8(std::string_view text, int decimals);

// Numeric conversions of reply fields, shared with the command families.
std::int64_t ParseWholeNumber(std::string_view text, std::int64_t min, std::int64_t max);
double ParseRealNumber(std::string_view text);

// The three layouts that many commands share.
extern const ReplyLayout kStatusReply;     // opcode, operator: 6 characters
extern const ReplyLayout kDateCountReply;  // + date, time, non-fiscal receipt number: 20
extern const ReplyLayout kClosureReply;    // + date, time, fiscal receipt number: 20

inline constexpr ReplyDecoder DecodeStatusReply{&kStatusReply};
inline constexpr ReplyDecoder DecodeDateCountReply{&kDateCountReply};
inline constexpr ReplyDecoder DecodeClosureReply{&kClosureReply};

}  // namespace corvane
