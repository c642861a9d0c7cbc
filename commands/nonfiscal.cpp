// Non-fiscal receipts: open, one line at a time, close. The control does not track whether one
// is open; the printer refuses a command out of order with an error reply.
#include "commands/families.h"

namespace corvane {
namespace {

using enum Enc;
using P = ParamType;

constexpr ParamSpec kLineParams[] = {
    {"CodOpr", P::kInteger, "operator number"},
    {"Font", P::kInteger, "the printer's font number for the line, one digit"},
    {"DescRiga", P::kString, "line text, up to 40 characters"}};
constexpr FieldSpec kLineFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 1, {}}, {kText, 2, 40, {}}};

constexpr CommandSpec kNonFiscal[] = {
    {"opIniSNoFisc", 0x60030072, "Opens a non-fiscal receipt.", "1063", kCodOprParams,
     kCodOprFields, 10, DecodeStatusReply},
    {"opDatiSNoFisc", 0x6003006f, "Prints one line of text on the open non-fiscal receipt.", "1064",
     kLineParams, kLineFields, 10, DecodeStatusReply},
    {"opEndSNoFisc", 0x60030071, "Closes the non-fiscal receipt.", "1065", kCodOprParams,
     kCodOprFields, 10, DecodeStatusReply,
     // The interface declares this result as a value of any type; it always holds the 16-bit
     // result code, exactly as the other methods return it.
     ResultDecl::kAnyValue},
};

}  // namespace

std::span<const CommandSpec> NonFiscalCommands() {
  return kNonFiscal;
}

}  // namespace corvane
