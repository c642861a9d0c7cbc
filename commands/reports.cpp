// Totals reports: X (reading) and Z (resetting) reports of the financial, hourly, operator and
// department totals, daily and periodic. Printing a report takes the printer a while: X
// reports get 20 seconds, Z reports 40.
#include "commands/corvane_control.h"

namespace corvane {
namespace {

using enum Enc;
using enum Reg;
using P = ParamType;
using C = Conv;

constexpr std::int16_t kXTimeout = 20;
constexpr std::int16_t kZTimeout = 40;

constexpr ParamSpec kDepartmentParams[] = {{"CodOpr", P::kInteger}, {"NumeroReparto", P::kInteger}};
constexpr ParamSpec kOperatorParams[] = {{"CodOpr", P::kInteger}, {"NumeroOperatore", P::kInteger}};
constexpr FieldSpec kSubjectFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 2, {}}};

// The daily financial Z report closes both counters, so its reply carries the fiscal receipt
// number after the date-and-count fields.
constexpr Field kFinancialZFields[] = {
    {1, 4, LastOPCode, C::kInteger}, {5, 2, LastOP, C::kInteger},   {7, 2, LastGG, C::kInteger},
    {9, 2, LastMM, C::kInteger},     {11, 2, LastAA, C::kInteger},  {13, 2, LastHH, C::kInteger},
    {15, 2, LastMin, C::kInteger},   {17, 4, LastNumSNF, C::kLong}, {21, 4, LastNumSF, C::kLong},
};

}  // namespace

const ReplyLayout kFinancialZReply{"DecodeFinancialZReply", 24, kFinancialZFields};

namespace {

constexpr ReplyDecoder DecodeFinancialZReply{&kFinancialZReply, nullptr};

constexpr CommandSpec kReports[] = {
    {"opXTotFinGior", "2001", kCodOprParams, kCodOprFields, kXTimeout, DecodeDateCountReply},
    {"opXTotFinPer", "2007", kCodOprParams, kCodOprFields, kXTimeout, DecodeDateCountReply},
    {"opXTotRepGior", "2003", kDepartmentParams, kSubjectFields, kXTimeout, DecodeDateCountReply},
    {"opXTotRepPer", "2009", kDepartmentParams, kSubjectFields, kXTimeout, DecodeDateCountReply},
    {"opXTotOreGior", "2005", kCodOprParams, kCodOprFields, kXTimeout, DecodeDateCountReply},
    {"opXTotOrePer", "2011", kCodOprParams, kCodOprFields, kXTimeout, DecodeDateCountReply},
    {"opXTotOprGior", "2006", kOperatorParams, kSubjectFields, kXTimeout, DecodeDateCountReply},
    {"opXTotOprPer", "2012", kOperatorParams, kSubjectFields, kXTimeout, DecodeDateCountReply},
    {"opZTotFinGior", "3002", kCodOprParams, kCodOprFields, kZTimeout, DecodeFinancialZReply},
    {"opZTotFinPer", "3007", kCodOprParams, kCodOprFields, kZTimeout, DecodeDateCountReply},
    {"opZTotOreGior", "3005", kCodOprParams, kCodOprFields, kZTimeout, DecodeDateCountReply},
    {"opZTotOrePer", "3010", kCodOprParams, kCodOprFields, kZTimeout, DecodeDateCountReply},
    {"opZTotOprGior", "3006", kOperatorParams, kSubjectFields, kZTimeout, DecodeDateCountReply},
    {"opZTotOprPer", "3011", kOperatorParams, kSubjectFields, kZTimeout, DecodeDateCountReply},
};

}  // namespace

std::span<const CommandSpec> ReportCommands() {
  return kReports;
}

std::int16_t CorvaneControl::opXTotFinGior(std::int16_t CodOpr) {
  return Execute(Row(kReports, "opXTotFinGior"), {CodOpr});
}

std::int16_t CorvaneControl::opXTotFinPer(std::int16_t CodOpr) {
  return Execute(Row(kReports, "opXTotFinPer"), {CodOpr});
}

std::int16_t CorvaneControl::opXTotRepGior(std::int16_t CodOpr, std::int16_t NumeroReparto) {
  return Execute(Row(kReports, "opXTotRepGior"), {CodOpr, NumeroReparto});
}

std::int16_t CorvaneControl::opXTotRepPer(std::int16_t CodOpr, std::int16_t NumeroReparto) {
  return Execute(Row(kReports, "opXTotRepPer"), {CodOpr, NumeroReparto});
}

std::int16_t CorvaneControl::opXTotOreGior(std::int16_t CodOpr) {
  return Execute(Row(kReports, "opXTotOreGior"), {CodOpr});
}

std::int16_t CorvaneControl::opXTotOrePer(std::int16_t CodOpr) {
  return Execute(Row(kReports, "opXTotOrePer"), {CodOpr});
}

std::int16_t CorvaneControl::opXTotOprGior(std::int16_t CodOpr, std::int16_t NumeroOperatore) {
  return Execute(Row(kReports, "opXTotOprGior"), {CodOpr, NumeroOperatore});
}

std::int16_t CorvaneControl::opXTotOprPer(std::int16_t CodOpr, std::int16_t NumeroOperatore) {
  return Execute(Row(kReports, "opXTotOprPer"), {CodOpr, NumeroOperatore});
}

std::int16_t CorvaneControl::opZTotFinGior(std::int16_t CodOpr) {
  return Execute(Row(kReports, "opZTotFinGior"), {CodOpr});
}

std::int16_t CorvaneControl::opZTotFinPer(std::int16_t CodOpr) {
  return Execute(Row(kReports, "opZTotFinPer"), {CodOpr});
}

std::int16_t CorvaneControl::opZTotOreGior(std::int16_t CodOpr) {
  return Execute(Row(kReports, "opZTotOreGior"), {CodOpr});
}

std::int16_t CorvaneControl::opZTotOrePer(std::int16_t CodOpr) {
  return Execute(Row(kReports, "opZTotOrePer"), {CodOpr});
}

std::int16_t CorvaneControl::opZTotOprGior(std::int16_t CodOpr, std::int16_t NumeroOperatore) {
  return Execute(Row(kReports, "opZTotOprGior"), {CodOpr, NumeroOperatore});
}

std::int16_t CorvaneControl::opZTotOprPer(std::int16_t CodOpr, std::int16_t NumeroOperatore) {
  return Execute(Row(kReports, "opZTotOprPer"), {CodOpr, NumeroOperatore});
}

}  // namespace corvane
