// Item sales: the nine department sales (sale, void, return; each with a quantity of one, a
// whole or a decimal quantity) share one payload layout and one reply layout and differ only in
// their opcodes; the two department percentages have a short payload and a reply of their own.
#include "commands/families.h"

namespace corvane {
namespace {

using enum Enc;
using enum Reg;
using P = ParamType;
using C = Conv;

constexpr std::string_view kNoProductCode = "0000000000000000000000000000000000000000";
static_assert(kNoProductCode.size() == 40);

// Every sale tells the printer a quantity with three implied decimals: "0001000" is one item.
constexpr std::string_view kOneItem = "0001000";
constexpr std::string_view kQuantityPattern = "###0.000";
constexpr std::string_view kPercentPattern = "#0.00";

constexpr ParamSpec kSaleParams[] = {
    {"CodOpr", P::kInteger, "operator number"},
    {"DescProd", P::kString, "item description, up to 20 characters"},
    {"Prezzo", P::kCurrency, "unit price, in lire or euro, as EuroSettings says"},
    {"Rep", P::kInteger, "department number"},
    {"TipoPrezzo", P::kInteger, "price type, one digit", true, "1"},
    {"CodProd", P::kString, "product code, up to 40 characters", true, kNoProductCode},
};
constexpr FieldSpec kSaleFields[] = {
    {kInt, 0, 2, {}}, {kText, 5, 40, {}},  {kText, 1, 20, {}}, {kLiteral, -1, 0, kOneItem},
    {kInt, 4, 1, {}}, {kAmount, 2, 9, {}}, {kInt, 3, 2, {}},
};

constexpr ParamSpec kSaleQIntParams[] = {
    {"CodOpr", P::kInteger, "operator number"},
    {"DescProd", P::kString, "item description, up to 20 characters"},
    {"Qta", P::kInteger, "whole quantity"},
    {"Prezzo", P::kCurrency, "unit price, in lire or euro, as EuroSettings says"},
    {"Rep", P::kInteger, "department number"},
    {"TipoPrezzo", P::kInteger, "price type, one digit", true, "1"},
    {"CodProd", P::kString, "product code, up to 40 characters", true, kNoProductCode},
};
// A whole quantity is its digits followed by three zero decimals.
constexpr FieldSpec kSaleQIntFields[] = {
    {kInt, 0, 2, {}},         {kText, 6, 40, {}}, {kText, 1, 20, {}},  {kInt, 2, 4, {}},
    {kLiteral, -1, 0, "000"}, {kInt, 5, 1, {}},   {kAmount, 3, 9, {}}, {kInt, 4, 2, {}},
};

constexpr ParamSpec kSaleQDecParams[] = {
    {"CodOpr", P::kInteger, "operator number"},
    {"DescProd", P::kString, "item description, up to 20 characters"},
    {"QtaDec", P::kSingle, "quantity, rounded to three decimals"},
    {"Prezzo", P::kCurrency, "unit price, in lire or euro, as EuroSettings says"},
    {"Rep", P::kInteger, "department number"},
    {"TipoPrezzo", P::kInteger, "price type, one digit", true, "1"},
    {"CodProd", P::kString, "product code, up to 40 characters", true, kNoProductCode},
};
constexpr FieldSpec kSaleQDecFields[] = {
    {kInt, 0, 2, {}}, {kText, 6, 40, {}},  {kText, 1, 20, {}}, {kReal4, 2, 7, kQuantityPattern},
    {kInt, 5, 1, {}}, {kAmount, 3, 9, {}}, {kInt, 4, 2, {}},
};

constexpr ParamSpec kPercParams[] = {
    {"CodOpr", P::kInteger, "operator number"},
    {"PercReparto", P::kSingle, "percentage, rounded to two decimals"}};
constexpr FieldSpec kPercFields[] = {{kInt, 0, 2, {}}, {kReal4, 1, 4, kPercentPattern}};

// Every sale payload is this long, its quantity at 67, price at 75 and department at 84.
constexpr int kSaleRequestLength = 85;

// The reply repeats the request's fields but the description, with the line amount before the
// department. A reply whose quantity, price or department is not the request's answers another
// line.
constexpr Field kSaleReplyFields[] = {
    {1, 4, LastOPCode, C::kInteger},   {5, 2, LastOP, C::kInteger},
    {7, 40, LastCodProd, C::kText},    {47, 7, LastQta, C::kImplied, 3, 67},
    {54, 1, LastTipoPre, C::kInteger}, {55, 9, LastPre, C::kAmount, 0, 75, true},
    {64, 9, LastImp, C::kAmount},      {73, 2, LastRep, C::kInteger, 0, 84},
};

constexpr Field kDeptPercReplyFields[] = {
    {1, 4, LastOPCode, C::kInteger},
    {5, 2, LastOP, C::kInteger},
    {7, 40, LastCodProd, C::kText},
    {47, 9, LastNettoPrecedente, C::kAmount},
    {56, 4, LastPercReparto, C::kImplied, 2, 7},
    {60, 9, LastImp, C::kAmount},
    {69, 2, LastRep, C::kInteger},
};

}  // namespace

const ReplyLayout kSaleReply{"DecodeSaleReply", 74, kSaleReplyFields};
const ReplyLayout kDeptPercReply{"DecodeDeptPercReply", 70, kDeptPercReplyFields};

namespace {

// A sale opens the receipt when none is: "no receipt open" cannot be its answer.
constexpr std::int16_t kSaleForeignErrors[] = {EERR_SEQUENZA_ERRATA};

constexpr ReplyDecoder DecodeSaleReply{&kSaleReply, {}, kSaleRequestLength, kSaleForeignErrors};
constexpr ReplyDecoder DecodeDeptPercReply{&kDeptPercReply, {}, 10};

// Void and return send the sale's fields unchanged (no sign is added): the opcode alone tells
// the printer what to do with the line.
constexpr CommandSpec kSales[] = {
    {"opReparto", 0x60030088, "Sells one item in a department.", "1003", kSaleParams, kSaleFields,
     10, DecodeSaleReply, ResultDecl::kCode, ReceiptEffect::kBooks},
    {"opRepartoQInt", 0x60030089, "Sells a whole quantity of an item in a department.", "1004",
     kSaleQIntParams, kSaleQIntFields, 10, DecodeSaleReply, ResultDecl::kCode,
     ReceiptEffect::kBooks},
    {"opRepartoQDec", 0x6003008a, "Sells a decimal quantity of an item in a department.", "1005",
     kSaleQDecParams, kSaleQDecFields, 10, DecodeSaleReply, ResultDecl::kCode,
     ReceiptEffect::kBooks},
    {"opRepartoReso", 0x600300da, "Books the return of one item to a department.", "1009",
     kSaleParams, kSaleFields, 10, DecodeSaleReply, ResultDecl::kCode, ReceiptEffect::kBooksOff},
    {"opRepartoResoQInt", 0x600300db,
     "Books the return of a whole quantity of an item to a department.", "1010", kSaleQIntParams,
     kSaleQIntFields, 10, DecodeSaleReply, ResultDecl::kCode, ReceiptEffect::kBooksOff},
    {"opRepartoResoQDec", 0x600300dc,
     "Books the return of a decimal quantity of an item to a department.", "1011", kSaleQDecParams,
     kSaleQDecFields, 10, DecodeSaleReply, ResultDecl::kCode, ReceiptEffect::kBooksOff},
    {"opRepartoStorno", 0x6003008b, "Voids one item already on the receipt.", "1015", kSaleParams,
     kSaleFields, 10, DecodeSaleReply, ResultDecl::kCode, ReceiptEffect::kBooksOff},
    {"opRepartoStornoQInt", 0x6003008d, "Voids a whole quantity of an item already on the receipt.",
     "1016", kSaleQIntParams, kSaleQIntFields, 10, DecodeSaleReply, ResultDecl::kCode,
     ReceiptEffect::kBooksOff},
    {"opRepartoStornoQDec", 0x6003008c,
     "Voids a decimal quantity of an item already on the receipt.", "1017", kSaleQDecParams,
     kSaleQDecFields, 10, DecodeSaleReply, ResultDecl::kCode, ReceiptEffect::kBooksOff},
    {"opRepartoPercPlus", 0x60030119, "Raises an item line by a percentage.", "1022", kPercParams,
     kPercFields, 10, DecodeDeptPercReply, ResultDecl::kCode, ReceiptEffect::kBooksPercent},
    {"opRepartoPercMinus", 0x6003011a, "Lowers an item line by a percentage.", "1023", kPercParams,
     kPercFields, 10, DecodeDeptPercReply, ResultDecl::kCode, ReceiptEffect::kBooksPercent},
};

}  // namespace

std::span<const CommandSpec> SaleCommands() {
  return kSales;
}

}  // namespace corvane
