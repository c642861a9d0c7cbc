// Fiscal closure and fiscal-memory report: the two fiscal Z commands that are not totals
// reports, and the longest the printer takes to answer.
#include "commands/families.h"

namespace corvane {
namespace {

constexpr CommandSpec kClosure[] = {
    {"opZChiusuraFisc", 0x600300a0, "Performs the daily fiscal closure.", "3001", kCodOprParams,
     kCodOprFields, 60, DecodeClosureReply, ResultDecl::kCode, ReceiptEffect::kClosesDay},
    // Printing the whole fiscal memory can take the printer two minutes.
    {"opZFiscMem", 0x600300a7, "Prints the fiscal-memory report.", "3015", kCodOprParams,
     kCodOprFields, 120, DecodeClosureReply},
};

}  // namespace

std::span<const CommandSpec> ClosureCommands() {
  return kClosure;
}

}  // namespace corvane
