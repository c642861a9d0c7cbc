// Reply decoders: a reply layout is a table of (position, width, register, conversion), and one
// routine reads any layout. A layout reads the reply's data part at one exact length only; a
// data part of any other length stores nothing and the reply still counts as answered. A field
// at a numeric position that is not digits makes the whole reply unreadable.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  // Where the request carries the value this field repeats (1-based within the request's
  // payload, as wide as the field); 0 when the field repeats nothing of the request. A reply
  // whose field holds another value than the request's answers another request.
  int echoes = 0;
  // The request's value 0 leaves the figure to the printer (a payment of 0 pays what is due):
  // any value then answers it.
  bool zero_asks_printer = false;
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

// A command's reply as data. `layout`: the one layout, read whatever opcode the reply carries
// (the opcode is stored as received). `forms` without a layout: the printer chooses among
// several forms named by the reply's opcode (the subtotal's two, a payment's amount due and its
// closing reply); the opcode is read first and stored, and a reply under any other opcode stores
// nothing more. `forms` beside a layout name the opcodes the printer normally answers with (the
// card payment's). With neither, nothing is read. Every request may also be answered by a
// printer error reply ("EERR").
//
// Which reply is the request's own is decided by what it says (engine/transaction.h): the
// opcodes serve to give a reply to an earlier request still owed one; `request_length`,
// `Field::echoes` and `foreign_errors` tell a reply that contradicts this request.
struct ReplyDecoder {
  const ReplyLayout* layout = nullptr;
  std::span<const OpcodeBranch> forms = {};
  // The length of the payload whose fields sit where the layouts' `echoes` say; a request of
  // another length (an integer wider than its field lengthens it) is not compared.
  int request_length = 0;
  // Printer error codes that cannot answer this command (a sale opens a receipt, so "no receipt
  // open" cannot be its answer): an error reply with one of them answers another request.
  std::span<const std::int16_t> foreign_errors = {};

  // Whether a reply whose data part starts with `reply_opcode` (four characters) is one the
  // printer answers a request whose payload starts with `request_opcode` with: one of `forms`,
  // or the request's own opcode when there are none. An earlier request still owed its reply
  // claims a frame by this. An error reply is judged apart.
  bool Accepts(std::string_view reply_opcode, std::string_view request_opcode) const;
  // ReadReply below, for callers that want the registers only.
  void operator()(std::string_view frame, Registers& regs) const;
};

// Reads a reply frame by its decoder. With forms and no layout, the first four characters of the
// data part (fewer when it is shorter) are read as the opcode and stored in LastOPCode; the
// form of that opcode, if any, names the layout. A layout reads the data part only at its exact
// length; at any other, nothing (more) is stored. At its length every numeric field must be
// decimal digits (no blank, sign or point: no layout has them); date and time fields are stored
// as sent, LastDate rolling over as it does for any value. Stores only when everything passes.
// Returns the empty string when the reply was taken (`read_whole`, when given, says whether a
// layout was read); otherwise what is wrong - an opcode or a numeric field that is not digits -
// naming the layout and the field, with the registers untouched. Never throws: a reply is the
// printer's word, not the caller's error.
std::string ReadReply(const ReplyDecoder& decoder, std::string_view frame, Registers& regs,
                      bool* read_whole = nullptr);

// A figure the caller already knows, which the reply must repeat if its layout carries it (the
// receipt's subtotal, known from the printer's earlier answers): the values it may hold, as the
// reply's field reads (whole units of the printer).
struct KnownFigure {
  Reg reg;
  std::vector<std::int64_t> values;
};

// What in a reply frame with a valid checksum shows that it answers another request than the one
// whose payload is `request`: the empty string when nothing does. An error reply whose code is
// one of the decoder's `foreign_errors`; a reply read by a layout (its opcode's form, its
// length) with a field that repeats the request (`Field::echoes`) holding another value, or a
// field of a known figure holding another. A reply that reads by no layout contradicts nothing.
std::string Contradiction(const ReplyDecoder& decoder, std::string_view frame,
                          std::string_view request, std::span<const KnownFigure> known = {});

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
