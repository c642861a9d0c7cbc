// Totals reports: X (reading) and Z (resetting) reports of the financial, hourly, operator and
// department totals, daily and periodic. Printing a report takes the printer a while: X
// reports get 20 seconds, Z reports 40.
#include "commands/families.h"

namespace corvane {
namespace {

using enum Enc;
using enum Reg;
using P = ParamType;
using C = Conv;

constexpr std::int16_t kXTimeout = 20;
// A Z report resets what it prints. If the wait ends too early the totals may already be cleared,
// and sending the command again would not print the same figures.
constexpr std::int16_t kZTimeout = 40;

constexpr ParamSpec kDepartmentParams[] = {{"CodOpr", P::kInteger, "operator number"},
                                           {"NumeroReparto", P::kInteger, "department number"}};
// Both parameters are operator numbers and are easily swapped: the second stands where
// kDepartmentParams has the department, so it chooses whose totals are printed.
constexpr ParamSpec kOperatorParams[] = {{"CodOpr", P::kInteger, "operator number"},
                                         {"NumeroOperatore", P::kInteger, "operator number"}};
// Works with both lists above because each has CodOpr first and the subject second. Operator 1
// asking for the daily totals of department 5 sends "20030105".
constexpr FieldSpec kSubjectFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 2, {}}};

// The daily financial Z report closes both counters, so its reply carries the fiscal receipt
// number after the date-and-count fields.
constexpr Field kFinancialZFields[] = {
    {1, 4, LastOPCode, C::kInteger}, {5, 2, LastOP, C::kInteger},   {7, 2, LastGG, C::kInteger},
    {9, 2, LastMM, C::kInteger},     {11, 2, LastAA, C::kInteger},  {13, 2, LastHH, C::kInteger},
    {15, 2, LastMin, C::kInteger},   {17, 4, LastNumSNF, C::kLong}, {21, 4, LastNumSF, C::kLong},
};

}  // namespace

// The last field starts at 21 and is four wide, hence 24. In "300201311299235900420137" LastOP is
// 1, the date and time are 31/12/99 23:59, LastNumSNF is 42 and LastNumSF is 137.
const ReplyLayout kFinancialZReply{"DecodeFinancialZReply", 24, kFinancialZFields};

namespace {

// An object and not a function, despite its name. It keeps the address of the layout, which
// therefore has to be defined first and have static storage.
constexpr ReplyDecoder DecodeFinancialZReply{&kFinancialZReply};

// Opcodes must be looked up, not computed: a periodic X report is 6 above its daily one (2001,
// 2007), a periodic Z report only 5 (3002, 3007). Department totals have X rows only. The daily
// financial Z report alone uses the longer reply; the other rows share DecodeDateCountReply. Only
// the two daily financial reports are marked kCannotOpen.
constexpr CommandSpec kReports[] = {
    {"opXTotFinGior", 0x60030098, "Prints the X report (reading) of the daily financial totals.",
     "2001", kCodOprParams, kCodOprFields, kXTimeout, DecodeDateCountReply, ResultDecl::kCode,
     ReceiptEffect::kCannotOpen},
    {"opXTotFinPer", 0x60030099, "Prints the X report (reading) of the periodic financial totals.",
     "2007", kCodOprParams, kCodOprFields, kXTimeout, DecodeDateCountReply},
    {"opXTotRepGior", 0x6003009e, "Prints the X report (reading) of one department's daily totals.",
     "2003", kDepartmentParams, kSubjectFields, kXTimeout, DecodeDateCountReply},
    {"opXTotRepPer", 0x6003009f,
     "Prints the X report (reading) of one department's periodic totals.", "2009",
     kDepartmentParams, kSubjectFields, kXTimeout, DecodeDateCountReply},
    {"opXTotOreGior", 0x6003009c, "Prints the X report (reading) of the daily hourly totals.",
     "2005", kCodOprParams, kCodOprFields, kXTimeout, DecodeDateCountReply},
    {"opXTotOrePer", 0x6003009d, "Prints the X report (reading) of the periodic hourly totals.",
     "2011", kCodOprParams, kCodOprFields, kXTimeout, DecodeDateCountReply},
    {"opXTotOprGior", 0x6003009a, "Prints the X report (reading) of one operator's daily totals.",
     "2006", kOperatorParams, kSubjectFields, kXTimeout, DecodeDateCountReply},
    {"opXTotOprPer", 0x6003009b, "Prints the X report (reading) of one operator's periodic totals.",
     "2012", kOperatorParams, kSubjectFields, kXTimeout, DecodeDateCountReply},
    {"opZTotFinGior", 0x600300a1, "Prints the Z report (resetting) of the daily financial totals.",
     "3002", kCodOprParams, kCodOprFields, kZTimeout, DecodeFinancialZReply, ResultDecl::kCode,
     ReceiptEffect::kCannotOpen},
    {"opZTotFinPer", 0x600300a4,
     "Prints the Z report (resetting) of the periodic financial totals.", "3007", kCodOprParams,
     kCodOprFields, kZTimeout, DecodeDateCountReply},
    {"opZTotOreGior", 0x600300a2, "Prints the Z report (resetting) of the daily hourly totals.",
     "3005", kCodOprParams, kCodOprFields, kZTimeout, DecodeDateCountReply},
    {"opZTotOrePer", 0x600300a5, "Prints the Z report (resetting) of the periodic hourly totals.",
     "3010", kCodOprParams, kCodOprFields, kZTimeout, DecodeDateCountReply},
    {"opZTotOprGior", 0x600300a3, "Prints the Z report (resetting) of one operator's daily totals.",
     "3006", kOperatorParams, kSubjectFields, kZTimeout, DecodeDateCountReply},
    {"opZTotOprPer", 0x600300a6,
     "Prints the Z report (resetting) of one operator's periodic totals.", "3011", kOperatorParams,
     kSubjectFields, kZTimeout, DecodeDateCountReply},
};

}  // namespace

// Returns a view of the static table, valid for the whole run; nothing is copied.
std::span<const CommandSpec> ReportCommands() {
  return kReports;
}

}  // namespace corvane
