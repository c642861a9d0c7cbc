// Item sales: the nine department sales (sale, void, return; each with a quantity of one, a
// whole or a decimal quantity) share one payload layout and one reply layout and differ only in
// their opcodes; the two department percentages have a short payload and a reply of their own.
#include "commands/corvane_control.h"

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
    {"CodOpr", P::kInteger},
    {"DescProd", P::kString},
    {"Prezzo", P::kCurrency},
    {"Rep", P::kInteger},
    {"TipoPrezzo", P::kInteger, true, "1"},
    {"CodProd", P::kString, true, kNoProductCode},
};
constexpr FieldSpec kSaleFields[] = {
    {kInt, 0, 2, {}}, {kText, 5, 40, {}},  {kText, 1, 20, {}}, {kLiteral, -1, 0, kOneItem},
    {kInt, 4, 1, {}}, {kAmount, 2, 9, {}}, {kInt, 3, 2, {}},
};

constexpr ParamSpec kSaleQIntParams[] = {
    {"CodOpr", P::kInteger},
    {"DescProd", P::kString},
    {"Qta", P::kInteger},
    {"Prezzo", P::kCurrency},
    {"Rep", P::kInteger},
    {"TipoPrezzo", P::kInteger, true, "1"},
    {"CodProd", P::kString, true, kNoProductCode},
};
// A whole quantity is its digits followed by three zero decimals.
constexpr FieldSpec kSaleQIntFields[] = {
    {kInt, 0, 2, {}},         {kText, 6, 40, {}}, {kText, 1, 20, {}},  {kInt, 2, 4, {}},
    {kLiteral, -1, 0, "000"}, {kInt, 5, 1, {}},   {kAmount, 3, 9, {}}, {kInt, 4, 2, {}},
};

constexpr ParamSpec kSaleQDecParams[] = {
    {"CodOpr", P::kInteger},
    {"DescProd", P::kString},
    {"QtaDec", P::kSingle},
    {"Prezzo", P::kCurrency},
    {"Rep", P::kInteger},
    {"TipoPrezzo", P::kInteger, true, "1"},
    {"CodProd", P::kString, true, kNoProductCode},
};
constexpr FieldSpec kSaleQDecFields[] = {
    {kInt, 0, 2, {}}, {kText, 6, 40, {}},  {kText, 1, 20, {}}, {kReal4, 2, 7, kQuantityPattern},
    {kInt, 5, 1, {}}, {kAmount, 3, 9, {}}, {kInt, 4, 2, {}},
};

constexpr ParamSpec kPercParams[] = {{"CodOpr", P::kInteger}, {"PercReparto", P::kSingle}};
constexpr FieldSpec kPercFields[] = {{kInt, 0, 2, {}}, {kReal4, 1, 4, kPercentPattern}};

// The reply repeats the request's fields but the description, with the line amount before the
// department.
constexpr Field kSaleReplyFields[] = {
    {1, 4, LastOPCode, C::kInteger},   {5, 2, LastOP, C::kInteger},
    {7, 40, LastCodProd, C::kText},    {47, 7, LastQta, C::kImplied, 3},
    {54, 1, LastTipoPre, C::kInteger}, {55, 9, LastPre, C::kAmount},
    {64, 9, LastImp, C::kAmount},      {73, 2, LastRep, C::kInteger},
};

constexpr Field kDeptPercReplyFields[] = {
    {1, 4, LastOPCode, C::kInteger},
    {5, 2, LastOP, C::kInteger},
    {7, 40, LastCodProd, C::kText},
    {47, 9, LastNettoPrecedente, C::kAmount},
    {56, 4, LastPercReparto, C::kImplied, 2},
    {60, 9, LastImp, C::kAmount},
    {69, 2, LastRep, C::kInteger},
};

}  // namespace

const ReplyLayout kSaleReply{"DecodeSaleReply", 74, kSaleReplyFields};
const ReplyLayout kDeptPercReply{"DecodeDeptPercReply", 70, kDeptPercReplyFields};

namespace {

constexpr ReplyDecoder DecodeSaleReply{&kSaleReply, nullptr};
constexpr ReplyDecoder DecodeDeptPercReply{&kDeptPercReply, nullptr};

// Void and return send the sale's fields unchanged (no sign is added): the opcode alone tells
// the printer what to do with the line.
constexpr CommandSpec kSales[] = {
    {"opReparto", "1003", kSaleParams, kSaleFields, 10, DecodeSaleReply},
    {"opRepartoQInt", "1004", kSaleQIntParams, kSaleQIntFields, 10, DecodeSaleReply},
    {"opRepartoQDec", "1005", kSaleQDecParams, kSaleQDecFields, 10, DecodeSaleReply},
    {"opRepartoReso", "1009", kSaleParams, kSaleFields, 10, DecodeSaleReply},
    {"opRepartoResoQInt", "1010", kSaleQIntParams, kSaleQIntFields, 10, DecodeSaleReply},
    {"opRepartoResoQDec", "1011", kSaleQDecParams, kSaleQDecFields, 10, DecodeSaleReply},
    {"opRepartoStorno", "1015", kSaleParams, kSaleFields, 10, DecodeSaleReply},
    {"opRepartoStornoQInt", "1016", kSaleQIntParams, kSaleQIntFields, 10, DecodeSaleReply},
    {"opRepartoStornoQDec", "1017", kSaleQDecParams, kSaleQDecFields, 10, DecodeSaleReply},
    {"opRepartoPercPlus", "1022", kPercParams, kPercFields, 10, DecodeDeptPercReply},
    {"opRepartoPercMinus", "1023", kPercParams, kPercFields, 10, DecodeDeptPercReply},
};

}  // namespace

std::span<const CommandSpec> SaleCommands() {
  return kSales;
}

std::int16_t CorvaneControl::opReparto(std::int16_t CodOpr, const std::string& DescProd,
                                       Currency Prezzo, std::int16_t Rep, std::int16_t TipoPrezzo,
                                       const std::string& CodProd) {
  return Execute(Row(kSales, "opReparto"), {CodOpr, DescProd, Prezzo, Rep, TipoPrezzo, CodProd});
}

std::int16_t CorvaneControl::opRepartoQInt(std::int16_t CodOpr, const std::string& DescProd,
                                           std::int16_t Qta, Currency Prezzo, std::int16_t Rep,
                                           std::int16_t TipoPrezzo, const std::string& CodProd) {
  return Execute(Row(kSales, "opRepartoQInt"),
                 {CodOpr, DescProd, Qta, Prezzo, Rep, TipoPrezzo, CodProd});
}

std::int16_t CorvaneControl::opRepartoQDec(std::int16_t CodOpr, const std::string& DescProd,
                                           float QtaDec, Currency Prezzo, std::int16_t Rep,
                                           std::int16_t TipoPrezzo, const std::string& CodProd) {
  return Execute(Row(kSales, "opRepartoQDec"),
                 {CodOpr, DescProd, QtaDec, Prezzo, Rep, TipoPrezzo, CodProd});
}

std::int16_t CorvaneControl::opRepartoStorno(std::int16_t CodOpr, const std::string& DescProd,
                                             Currency Prezzo, std::int16_t Rep,
                                             std::int16_t TipoPrezzo, const std::string& CodProd) {
  return Execute(Row(kSales, "opRepartoStorno"),
                 {CodOpr, DescProd, Prezzo, Rep, TipoPrezzo, CodProd});
}

std::int16_t CorvaneControl::opRepartoStornoQInt(std::int16_t CodOpr, const std::string& DescProd,
                                                 std::int16_t Qta, Currency Prezzo,
                                                 std::int16_t Rep, std::int16_t TipoPrezzo,
                                                 const std::string& CodProd) {
  return Execute(Row(kSales, "opRepartoStornoQInt"),
                 {CodOpr, DescProd, Qta, Prezzo, Rep, TipoPrezzo, CodProd});
}

std::int16_t CorvaneControl::opRepartoStornoQDec(std::int16_t CodOpr, const std::string& DescProd,
                                                 float QtaDec, Currency Prezzo, std::int16_t Rep,
                                                 std::int16_t TipoPrezzo,
                                                 const std::string& CodProd) {
  return Execute(Row(kSales, "opRepartoStornoQDec"),
                 {CodOpr, DescProd, QtaDec, Prezzo, Rep, TipoPrezzo, CodProd});
}

std::int16_t CorvaneControl::opRepartoReso(std::int16_t CodOpr, const std::string& DescProd,
                                           Currency Prezzo, std::int16_t Rep,
                                           std::int16_t TipoPrezzo, const std::string& CodProd) {
  return Execute(Row(kSales, "opRepartoReso"),
                 {CodOpr, DescProd, Prezzo, Rep, TipoPrezzo, CodProd});
}

std::int16_t CorvaneControl::opRepartoResoQInt(std::int16_t CodOpr, const std::string& DescProd,
                                               std::int16_t Qta, Currency Prezzo, std::int16_t Rep,
                                               std::int16_t TipoPrezzo,
                                               const std::string& CodProd) {
  return Execute(Row(kSales, "opRepartoResoQInt"),
                 {CodOpr, DescProd, Qta, Prezzo, Rep, TipoPrezzo, CodProd});
}

std::int16_t CorvaneControl::opRepartoResoQDec(std::int16_t CodOpr, const std::string& DescProd,
                                               float QtaDec, Currency Prezzo, std::int16_t Rep,
                                               std::int16_t TipoPrezzo,
                                               const std::string& CodProd) {
  return Execute(Row(kSales, "opRepartoResoQDec"),
                 {CodOpr, DescProd, QtaDec, Prezzo, Rep, TipoPrezzo, CodProd});
}

std::int16_t CorvaneControl::opRepartoPercPlus(std::int16_t CodOpr, float PercReparto) {
  return Execute(Row(kSales, "opRepartoPercPlus"), {CodOpr, PercReparto});
}

std::int16_t CorvaneControl::opRepartoPercMinus(std::int16_t CodOpr, float PercReparto) {
  return Execute(Row(kSales, "opRepartoPercMinus"), {CodOpr, PercReparto});
}

}  // namespace corvane
