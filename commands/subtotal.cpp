// Subtotal, adjustments and void of the whole receipt.
#include "commands/families.h"

namespace corvane {
namespace {

using enum Enc;
using enum Reg;
using P = ParamType;
using C = Conv;

// kDiscountFields below refers to these parameters by index, counting from zero, so reordering the
// rows means changing that table too.
constexpr ParamSpec kDiscountParams[] = {
    {"CodOpr", P::kInteger, "operator number"},
    {"Importo", P::kCurrency, "amount to take off, in lire or euro, as EuroSettings says"}};
constexpr FieldSpec kDiscountFields[] = {{kInt, 0, 2, {}}, {kAmount, 1, 9, {}}};

// The sign of the percentage is the host's; the opcode alone raises or lowers the subtotal.
constexpr ParamSpec kPercParams[] = {{"CodOpr", P::kInteger, "operator number"},
                                     {"Perc", P::kSingle, "percentage, rounded to two decimals"}};
constexpr FieldSpec kPercFields[] = {{kInt, 0, 2, {}}, {kReal4, 1, 4, "#0.00"}};

constexpr Field kSubtotalFields[] = {
    {1, 4, LastOPCode, C::kInteger},
    {5, 2, LastOP, C::kInteger},
    {7, 9, LastSubTotFisc, C::kAmount},
    {16, 9, LastSubTotNFisc, C::kAmount},
};

// Columns 7 to 15 hold LastRim here but LastSubTotFisc in kSubtotalFields. The opcode has to
// choose the layout, or an amount still due would be stored as a subtotal.
constexpr Field kSubtotalDueFields[] = {
    {1, 4, LastOPCode, C::kInteger}, {5, 2, LastOP, C::kInteger}, {7, 9, LastRim, C::kAmount}};

// Cut at the same columns as kSubtotalFields and equally long, so the length cannot show which
// layout applies: the command that was sent decides.
constexpr Field kDiscountReplyFields[] = {
    {1, 4, LastOPCode, C::kInteger},
    {5, 2, LastOP, C::kInteger},
    {7, 9, LastSubT, C::kAmount},
    {16, 9, LastImp, C::kAmount, 0, 7},
};

// The four-character LastPerc at column 16 pushes LastImp to column 20, against 16 in the discount
// reply.
constexpr Field kSubtotalPercFields[] = {
    {1, 4, LastOPCode, C::kInteger}, {5, 2, LastOP, C::kInteger},
    {7, 9, LastSubT, C::kAmount},    {16, 4, LastPerc, C::kImplied, 2, 7},
    {20, 9, LastImp, C::kAmount},
};

// Five two-character fields run without a gap from column 25 to 34, so a change in one width
// shifts everything after it. LastMM at 27 and LastMin at 33 are different targets.
constexpr Field kVoidFields[] = {
    {1, 4, LastOPCode, C::kInteger}, {5, 2, LastOP, C::kInteger},
    {7, 9, LastTotFisc, C::kAmount}, {16, 9, LastTotNFisc, C::kAmount},
    {25, 2, LastGG, C::kInteger},    {27, 2, LastMM, C::kInteger},
    {29, 2, LastAA, C::kInteger},    {31, 2, LastHH, C::kInteger},
    {33, 2, LastMin, C::kInteger},   {35, 4, LastNumSF, C::kLong},
};

}  // namespace

// The length equals the last column of the last field, counting from 1: 16 + 9 - 1 = 24. The same
// sum gives 15, 24, 28 and 38 for the layouts below, and it changes with the fields.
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

// Asked while a receipt is open or being paid: "close the payment" cannot be the answer.
constexpr std::int16_t kReceiptForeignErrors[] = {EERR_CHIUDI_PAGAMENTO};

// No fixed layout is given, hence nullptr: the branches choose one by opcode.
constexpr ReplyDecoder DecodeSubTotReply{nullptr, kSubTotBranches, 0, kReceiptForeignErrors};

namespace {

// The identifiers must match demo/dispids.h, where the skipped 0x60030096 is opTicket. The two
// percentage rows share parameters, fields and reply layout; the opcode, 1025 or 1026, sets the
// direction.
constexpr CommandSpec kSubtotal[] = {
    {"opSubTot", 0x60030092,
     "Asks for the subtotal: LastOPCode 1051 gives the subtotal, 1181 the amount still due.",
     "1051", kCodOprParams, kCodOprFields, 10, DecodeSubTotReply},
    {"opSubTotAbbuono",
     0x60030093,
     "Takes an amount off the subtotal.",
     "1024",
     kDiscountParams,
     kDiscountFields,
     10,
     {&kDiscountReply, {}, 15},
     ResultDecl::kCode,
     ReceiptEffect::kBooksOff},
    {"opSubTotPercPlus",
     0x60030094,
     "Raises the subtotal by a percentage.",
     "1025",
     kPercParams,
     kPercFields,
     10,
     {&kSubtotalPercReply, {}, 10},
     ResultDecl::kCode,
     ReceiptEffect::kBooksPercent},
    {"opSubTotPercMinus",
     0x60030095,
     "Lowers the subtotal by a percentage.",
     "1026",
     kPercParams,
     kPercFields,
     10,
     {&kSubtotalPercReply, {}, 10},
     ResultDecl::kCode,
     ReceiptEffect::kBooksPercent},
    {"opVoidTot",
     0x60030097,
     "Voids the whole receipt.",
     "1028",
     kCodOprParams,
     kCodOprFields,
     10,
     {&kVoidReply, {}, 0, kReceiptForeignErrors},
     ResultDecl::kCode,
     ReceiptEffect::kVoids},
};

}  // namespace

// The span points into a table with static storage, so it stays valid for the whole run.
std::span<const CommandSpec> SubtotalCommands() {
  return kSubtotal;
}

}  // namespace corvane
