// Fiscal closure and fiscal-memory report: the two fiscal Z commands that are not totals
// reports, and the longest the printer takes to answer.
#include "commands/corvane_control.h"

namespace corvane {
namespace {

constexpr CommandSpec kClosure[] = {
    {"opZChiusuraFisc", "3001", kCodOprParams, kCodOprFields, 60, DecodeClosureReply},
    // Printing the whole fiscal memory can take the printer two minutes.
    {"opZFiscMem", "3015", kCodOprParams, kCodOprFields, 120, DecodeClosureReply},
};

}  // namespace

std::span<const CommandSpec> ClosureCommands() {
  return kClosure;
}

std::int16_t CorvaneControl::opZChiusuraFisc(std::int16_t CodOpr) {
  return Execute(Row(kClosure, "opZChiusuraFisc"), {CodOpr});
}

std::int16_t CorvaneControl::opZFiscMem(std::int16_t CodOpr) {
  return Execute(Row(kClosure, "opZFiscMem"), {CodOpr});
}

}  // namespace corvane
