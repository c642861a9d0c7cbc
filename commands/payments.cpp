// Payments: cash, foreign cash, cheque, credit card and meal ticket.
//
// The printer answers cash, foreign-cash, cheque and ticket payments in one of two forms, named
// by the reply's opcode: the amount still due while the receipt stays open, or the change with
// the closing date, time and fiscal receipt number once the receipt is paid. A card payment has
// one form only, which always closes the receipt.
#include "commands/families.h"

namespace corvane {
namespace {

using enum Enc;
using enum Reg;
using P = ParamType;
using C = Conv;

constexpr ParamSpec kCashParams[] = {
    {"CodOpr", P::kInteger, "operator number"},
    {"Importo", P::kCurrency, "cash tendered, in lire or euro, as EuroSettings says", true, "0"}};
constexpr FieldSpec kAmountFields[] = {{kInt, 0, 2, {}}, {kAmount, 1, 9, {}}};

// The currency number is one digit here, where the currency table commands use two. Its amount
// is encoded like a national one, so its implied decimals follow the national currency mode.
constexpr ParamSpec kForeignCashParams[] = {
    {"CodOpr", P::kInteger, "operator number"},
    {"NValuta", P::kInteger, "foreign currency number (opProgValuta)"},
    {"ImportoValuta", P::kCurrency, "amount tendered in the foreign currency", true, "0"}};
constexpr FieldSpec kForeignCashFields[] = {
    {kInt, 0, 2, {}}, {kInt, 1, 1, {}}, {kAmount, 2, 9, {}}};

constexpr ParamSpec kChequeParams[] = {
    {"CodOpr", P::kInteger, "operator number"},
    {"ImportoAssegno", P::kCurrency, "cheque amount, in lire or euro, as EuroSettings says"}};

constexpr ParamSpec kCardParams[] = {
    {"CodOpr", P::kInteger, "operator number"},
    {"NCartaCC", P::kInteger, "credit card number (opProgCredCC)"}};
constexpr FieldSpec kCardFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 2, {}}};

constexpr ParamSpec kTicketParams[] = {
    {"CodOpr", P::kInteger, "operator number"},
    {"NTipoTicket", P::kInteger, "meal-ticket type (opProgTicket)"},
    {"ValoreTicket", P::kCurrency, "ticket value, in lire or euro, as EuroSettings says"}};
constexpr FieldSpec kTicketFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 2, {}}, {kAmount, 2, 9, {}}};

constexpr Field kPaymentDueFields[] = {
    {1, 4, LastOPCode, C::kInteger},
    {5, 2, LastOP, C::kInteger},
    {7, 9, LastImp, C::kAmount, 0, 7, true},
    {16, 9, LastRim, C::kAmount},
};

constexpr Field kPaymentChangeFields[] = {
    {1, 4, LastOPCode, C::kInteger},
    {5, 2, LastOP, C::kInteger},
    {7, 9, LastImp, C::kAmount, 0, 7, true},
    {16, 9, LastRest, C::kAmount},
    {25, 2, LastGG, C::kInteger},
    {27, 2, LastMM, C::kInteger},
    {29, 2, LastAA, C::kInteger},
    {31, 2, LastHH, C::kInteger},
    {33, 2, LastMin, C::kInteger},
    {35, 4, LastNumSF, C::kLong},
};

constexpr Field kCurrencyDueFields[] = {
    {1, 4, LastOPCode, C::kInteger},        {5, 2, LastOP, C::kInteger},
    {7, 1, LastNValuta, C::kInteger, 0, 7}, {8, 9, LastImportoValuta, C::kAmount, 0, 8, true},
    {17, 9, LastImp, C::kAmount},           {26, 9, LastRim, C::kAmount},
};

constexpr Field kCurrencyChangeFields[] = {
    {1, 4, LastOPCode, C::kInteger},        {5, 2, LastOP, C::kInteger},
    {7, 1, LastNValuta, C::kInteger, 0, 7}, {8, 9, LastImportoValuta, C::kAmount, 0, 8, true},
    {17, 9, LastImp, C::kAmount},           {26, 9, LastRest, C::kAmount},
    {35, 2, LastGG, C::kInteger},           {37, 2, LastMM, C::kInteger},
    {39, 2, LastAA, C::kInteger},           {41, 2, LastHH, C::kInteger},
    {43, 2, LastMin, C::kInteger},          {45, 4, LastNumSF, C::kLong},
};

constexpr Field kTicketDueFields[] = {
    {1, 4, LastOPCode, C::kInteger},        {5, 2, LastOP, C::kInteger},
    {7, 2, LastNumTick, C::kInteger, 0, 7}, {9, 9, LastImp, C::kAmount, 0, 9, true},
    {18, 9, LastRim, C::kAmount},
};

constexpr Field kTicketChangeFields[] = {
    {1, 4, LastOPCode, C::kInteger},        {5, 2, LastOP, C::kInteger},
    {7, 2, LastNumTick, C::kInteger, 0, 7}, {9, 9, LastImp, C::kAmount, 0, 9, true},
    {18, 9, LastRest, C::kAmount},          {27, 2, LastGG, C::kInteger},
    {29, 2, LastMM, C::kInteger},           {31, 2, LastAA, C::kInteger},
    {33, 2, LastHH, C::kInteger},           {35, 2, LastMin, C::kInteger},
    {37, 4, LastNumSF, C::kLong},
};

constexpr Field kCardPaymentFields[] = {
    {1, 4, LastOPCode, C::kInteger},   {5, 2, LastOP, C::kInteger},
    {7, 2, LastCC, C::kInteger, 0, 7}, {9, 9, LastImp, C::kAmount},
    {18, 2, LastGG, C::kInteger},      {20, 2, LastMM, C::kInteger},
    {22, 2, LastAA, C::kInteger},      {24, 2, LastHH, C::kInteger},
    {26, 2, LastMin, C::kInteger},     {28, 4, LastNumSF, C::kLong},
};

}  // namespace

const ReplyLayout kPaymentDueReply{"DecodePaymentDueReply", 24, kPaymentDueFields};
const ReplyLayout kPaymentChangeReply{"DecodePaymentChangeReply", 38, kPaymentChangeFields};
const ReplyLayout kCurrencyDueReply{"DecodeCurrencyDueReply", 34, kCurrencyDueFields};
const ReplyLayout kCurrencyChangeReply{"DecodeCurrencyChangeReply", 48, kCurrencyChangeFields};
const ReplyLayout kTicketDueReply{"DecodeTicketDueReply", 26, kTicketDueFields};
const ReplyLayout kTicketChangeReply{"DecodeTicketChangeReply", 40, kTicketChangeFields};
const ReplyLayout kCardPaymentReply{"DecodeCardPaymentReply", 31, kCardPaymentFields};

namespace {

// Each payment's two forms, named by the reply's opcode. A reply under another opcode stores its
// opcode alone; the amount paid it repeats tells a reply to another payment.
constexpr OpcodeBranch kCashBranches[] = {{OP_CODE_CONT_RIM, &kPaymentDueReply},
                                          {OP_CODE_CONT_REST, &kPaymentChangeReply}};
constexpr OpcodeBranch kForeignCashBranches[] = {{OP_CODE_CONTVAL_RIM, &kCurrencyDueReply},
                                                 {OP_CODE_CONTVAL_REST, &kCurrencyChangeReply}};
constexpr OpcodeBranch kChequeBranches[] = {{OP_CODE_ASSEG_RIM, &kPaymentDueReply},
                                            {OP_CODE_ASSEG_REST, &kPaymentChangeReply}};
constexpr OpcodeBranch kTicketBranches[] = {{OP_CODE_TICKET_RIM, &kTicketDueReply},
                                            {OP_CODE_TICKET_REST, &kTicketChangeReply}};
// The card payment has one layout, and the published opcodes name no card reply. The virtual
// printer answers it under 1177, between the cheque's and the ticket's closing codes; a printer
// that answers under the request's own opcode, as every other single-form reply does, is taken
// too. Both carry the card layout.
constexpr std::int16_t kCardReplyOpcode = 1177;
constexpr std::int16_t kCardRequestOpcode = 1045;
constexpr OpcodeBranch kCardBranches[] = {{kCardReplyOpcode, &kCardPaymentReply},
                                          {kCardRequestOpcode, &kCardPaymentReply}};

}  // namespace

// A payment is sent while a receipt is open or being paid: "close the payment" cannot answer it.
constexpr std::int16_t kPaymentForeignErrors[] = {EERR_CHIUDI_PAGAMENTO};

constexpr ReplyDecoder DecodeCashReply{nullptr, kCashBranches, 15, kPaymentForeignErrors};
constexpr ReplyDecoder DecodeForeignCashReply{nullptr, kForeignCashBranches, 16,
                                              kPaymentForeignErrors};
constexpr ReplyDecoder DecodeChequeReply{nullptr, kChequeBranches, 15, kPaymentForeignErrors};
constexpr ReplyDecoder DecodeTicketReply{nullptr, kTicketBranches, 17, kPaymentForeignErrors};
constexpr ReplyDecoder DecodeCardPaymentReply{&kCardPaymentReply, kCardBranches, 8,
                                              kPaymentForeignErrors};

namespace {

constexpr CommandSpec kPayments[] = {
    {"opContante", 0x6003006c,
     "Pays in cash; LastOPCode tells an amount still due (LastRim) from a closed receipt "
     "(LastRest).",
     "1036", kCashParams, kAmountFields, 10, DecodeCashReply, ResultDecl::kCode,
     ReceiptEffect::kPays},
    {"opContanteVal", 0x60030116,
     "Pays in cash in a programmed foreign currency; LastOPCode tells due from closed.", "1035",
     kForeignCashParams, kForeignCashFields, 10, DecodeForeignCashReply, ResultDecl::kCode,
     ReceiptEffect::kPaysForeign},
    {"opAssegno", 0x60030069,
     "Pays by cheque; LastOPCode tells an amount still due from a closed receipt.", "1044",
     kChequeParams, kAmountFields, 10, DecodeChequeReply, ResultDecl::kCode, ReceiptEffect::kPays},
    {"opCredCC", 0x6003006e, "Pays the rest by credit card and closes the receipt.", "1045",
     kCardParams, kCardFields, 10, DecodeCardPaymentReply, ResultDecl::kCode,
     ReceiptEffect::kPaysRest},
    {"opTicket", 0x60030096,
     "Pays with a meal ticket; LastOPCode tells an amount still due from a closed receipt.", "1046",
     kTicketParams, kTicketFields, 10, DecodeTicketReply, ResultDecl::kCode, ReceiptEffect::kPays},
};

}  // namespace

std::span<const CommandSpec> PaymentCommands() {
  return kPayments;
}

}  // namespace corvane
