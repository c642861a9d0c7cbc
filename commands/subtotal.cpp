// Subtotal, adjustments and void of the whole receipt.
#include "commands/corvane_control.h"

namespace corvane {
namespace {

using enum Enc;
using enum Reg;
using P = ParamType;
using C = Conv;

constexpr ParamSpec kDiscountParams[] = {{"CodOpr", P::kInteger}, {"Importo", P::kCurrency}};
constexpr FieldSpec kDiscountFields[] = {{kInt, 0, 2, {}}, {kAmount, 1, 9, {}}};

// The sign of the percentage is the host's; the opcode alone raises or lowers the subtotal.
constexpr ParamSpec kPercParams[] = {{"CodOpr", P::kInteger}, {"Perc", P::kSingle}};
constexpr FieldSpec kPercFields[] = {{kInt, 0, 2, {}}, {kReal4, 1, 4, "#0.00"}};

constexpr Field kSubtotalFields[] = {
    {1, 4, LastOPCode, C::kInteger},
    {5, 2, LastOP, C::kInteger},
    {7, 9, LastSubTotFisc, C::kAmount},
    {16, 9, LastSubTotNFisc, C::kAmount},
};

constexpr Field kSubtotalDueFields[] = {
    {1, 4, LastOPCode, C::kInteger}, {5, 2, LastOP, C::kInteger}, {7, 9, LastRim, C::kAmount}};

constexpr Field kDiscountReplyFields[] = {
    {1, 4, LastOPCode, C::kInteger},
    {5, 2, LastOP, C::kInteger},
    {7, 9, LastSubT, C::kAmount},
    {16, 9, LastImp, C::kAmount},
};

constexpr Field kSubtotalPercFields[] = {
    {1, 4, LastOPCode, C::kInteger},   {5, 2, LastOP, C::kInteger},  {7, 9, LastSubT, C::kAmount},
    {16, 4, LastPerc, C::kImplied, 2}, {20, 9, LastImp, C::kAmount},
};

constexpr Field kVoidFields[] = {
    {1, 4, LastOPCode, C::kInteger}, {5, 2, LastOP, C::kInteger},
    {7, 9, LastTotFisc, C::kAmount}, {16, 9, LastTotNFisc, C::kAmount},
    {25, 2, LastGG, C::kInteger},    {27, 2, LastMM, C::kInteger},
    {29, 2, LastAA, C::kInteger},    {31, 2, LastHH, C::kInteger},
    {33, 2, LastMin, C::kInteger},   {35, 4, LastNumSF, C::kLong},
};

}  // namespace

const ReplyLayout kSubtotalReply{"DecodeSubtotalReply", 24, kSubtotalFields};
const ReplyLayout kSubtotalDueReply{"DecodeSubtotalDueReply", 15, kSubtotalDueFields};
const ReplyLayout kDiscountReply{"DecodeDiscountReply", 24, kDiscountReplyFields};
const ReplyLayout kSubtotalPercReply{"DecodeSubtotalPercReply", 28, kSubtotalPercFields};
const ReplyLayout kVoidReply{"DecodeVoidReply", 38, kVoidFields};

namespace {

// The printer chooses the form of its answer: the subtotal while nothing has been paid yet, the
// amount still due once a payment has been tendered.
constexpr OpcodeBranch kSubTotBranches[] = {
    {OP_CODE_SUBT, &kSubtotalReply},
    {OP_CODE_SUBT_RIM, &kSubtotalDueReply},
};

}  // namespace

void DecodeSubTotReply(std::string_view frame, Registers& regs) {
  DecodeByReplyOpcode(kSubTotBranches, frame, regs);
}

namespace {

constexpr CommandSpec kSubtotal[] = {
    {"opSubTot", "1051", kCodOprParams, kCodOprFields, 10, {nullptr, &DecodeSubTotReply}},
    {"opSubTotAbbuono", "1024", kDiscountParams, kDiscountFields, 10, {&kDiscountReply, nullptr}},
    {"opSubTotPercPlus", "1025", kPercParams, kPercFields, 10, {&kSubtotalPercReply, nullptr}},
    {"opSubTotPercMinus", "1026", kPercParams, kPercFields, 10, {&kSubtotalPercReply, nullptr}},
    {"opVoidTot", "1028", kCodOprParams, kCodOprFields, 10, {&kVoidReply, nullptr}},
};

}  // namespace

std::span<const CommandSpec> SubtotalCommands() {
  return kSubtotal;
}

std::int16_t CorvaneControl::opSubTot(std::int16_t CodOpr) {
  return Execute(Row(kSubtotal, "opSubTot"), {CodOpr});
}

std::int16_t CorvaneControl::opSubTotAbbuono(std::int16_t CodOpr, Currency Importo) {
  return Execute(Row(kSubtotal, "opSubTotAbbuono"), {CodOpr, Importo});
}

std::int16_t CorvaneControl::opSubTotPercPlus(std::int16_t CodOpr, float Perc) {
  return Execute(Row(kSubtotal, "opSubTotPercPlus"), {CodOpr, Perc});
}

std::int16_t CorvaneControl::opSubTotPercMinus(std::int16_t CodOpr, float Perc) {
  return Execute(Row(kSubtotal, "opSubTotPercMinus"), {CodOpr, Perc});
}

std::int16_t CorvaneControl::opVoidTot(std::int16_t CodOpr) {
  return Execute(Row(kSubtotal, "opVoidTot"), {CodOpr});
}

}  // namespace corvane
