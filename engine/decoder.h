// Reply decoders: a reply layout is a table of (position, width, register, conversion), and one
// routine walks any layout. A layout accepts the reply's data part at one exact length only;
// any other length stores nothing.
#pragma once

#include <cstdint>
#include <span>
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

// Converts one field of a data part and stores it. A field that is not a number throws
// CorvaneError(kTypeMismatch); one out of its type's range throws CorvaneError(kOverflow).
void StoreField(const Field& field, std::string_view data, Registers& regs);
// The decoder template: data part by ReplyData, exact length, then each field in table order,
// each stored as soon as it is converted (so a later bad field leaves the earlier ones set).
void DecodeReply(const ReplyLayout& layout, std::string_view frame, Registers& regs);

// A command's decoder: a layout walked by DecodeReply, or a routine of its own for replies
// whose layout depends on what the printer answered.
using DecodeFn = void (*)(std::string_view frame, Registers& regs);
struct ReplyDecoder {
  const ReplyLayout* layout = nullptr;
  DecodeFn fn = nullptr;

  void operator()(std::string_view frame, Registers& regs) const {
    if (layout != nullptr) DecodeReply(*layout, frame, regs);
    if (fn != nullptr) fn(frame, regs);
  }
};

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

inline constexpr ReplyDecoder DecodeStatusReply{&kStatusReply, nullptr};
inline constexpr ReplyDecoder DecodeDateCountReply{&kDateCountReply, nullptr};
inline constexpr ReplyDecoder DecodeClosureReply{&kClosureReply, nullptr};

}  // namespace corvane
