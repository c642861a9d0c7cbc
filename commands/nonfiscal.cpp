// Non-fiscal receipts: open, one line at a time, close. The control does not track whether one
// is open; the printer refuses a command out of order with an error reply.
#include "commands/corvane_control.h"

namespace corvane {
namespace {

using enum Enc;
using P = ParamType;

constexpr ParamSpec kLineParams[] = {
    {"CodOpr", P::kInteger}, {"Font", P::kInteger}, {"DescRiga", P::kString}};
constexpr FieldSpec kLineFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 1, {}}, {kText, 2, 40, {}}};

constexpr CommandSpec kNonFiscal[] = {
    {"opIniSNoFisc", "1063", kCodOprParams, kCodOprFields, 10, DecodeStatusReply},
    {"opDatiSNoFisc", "1064", kLineParams, kLineFields, 10, DecodeStatusReply},
    {"opEndSNoFisc", "1065", kCodOprParams, kCodOprFields, 10, DecodeStatusReply},
};

}  // namespace

std::span<const CommandSpec> NonFiscalCommands() {
  return kNonFiscal;
}

std::int16_t CorvaneControl::opIniSNoFisc(std::int16_t CodOpr) {
  return Execute(Row(kNonFiscal, "opIniSNoFisc"), {CodOpr});
}

std::int16_t CorvaneControl::opDatiSNoFisc(std::int16_t CodOpr, std::int16_t Font,
                                           const std::string& DescRiga) {
  return Execute(Row(kNonFiscal, "opDatiSNoFisc"), {CodOpr, Font, DescRiga});
}

// The automation interface types this result as any value; it always carries the result code.
std::int16_t CorvaneControl::opEndSNoFisc(std::int16_t CodOpr) {
  return Execute(Row(kNonFiscal, "opEndSNoFisc"), {CodOpr});
}

}  // namespace corvane
