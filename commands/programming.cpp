// Programming commands: one entry of the printer's tables, or its clock. For every table but
// the header-line texts, the payload after the opcode has the fields of the matching read
// command's reply (read opcode = programming opcode + 200).
#include "commands/corvane_control.h"

namespace corvane {
namespace {

using enum Enc;
using P = ParamType;

constexpr std::string_view kPercentPattern = "#0.00";
constexpr std::string_view kRatePattern = "#####0.000000000";

constexpr ParamSpec kConfParams[] = {{"NumConf", P::kInteger}, {"Conf", P::kInteger}};
constexpr FieldSpec kConfFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 3, {}}};

constexpr ParamSpec kCardParams[] = {{"NCartaCC", P::kInteger}, {"DescCartaCC", P::kString}};
constexpr FieldSpec kCardFields[] = {{kInt, 0, 2, {}}, {kText, 1, 20, {}}};

// Day, month, year within the century, hour, minute: the order of the clock reply too. A year
// given with four digits is written with four.
constexpr ParamSpec kClockParams[] = {{"Giorno", P::kInteger},
                                      {"Mese", P::kInteger},
                                      {"Anno", P::kInteger},
                                      {"Ore", P::kInteger},
                                      {"Minuti", P::kInteger}};
constexpr FieldSpec kClockFields[] = {
    {kInt, 0, 2, {}}, {kInt, 1, 2, {}}, {kInt, 2, 2, {}}, {kInt, 3, 2, {}}, {kInt, 4, 2, {}}};

constexpr ParamSpec kFlagParams[] = {{"NumFlag", P::kInteger}, {"Flag", P::kInteger}};
constexpr FieldSpec kFlagFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 1, {}}};

constexpr ParamSpec kOperatorParams[] = {{"NumeroOperatore", P::kInteger},
                                         {"DescOpr", P::kString},
                                         {"CodOprSegr", P::kInteger},
                                         {"PerOpr", P::kSingle}};
constexpr FieldSpec kOperatorFields[] = {
    {kInt, 0, 2, {}}, {kText, 1, 20, {}}, {kInt, 2, 4, {}}, {kReal4, 3, 4, kPercentPattern}};

constexpr ParamSpec kDepartmentParams[] = {
    {"NReparto", P::kInteger},     {"DescReparto", P::kString},
    {"Prezzo1", P::kCurrency},     {"Prezzo2", P::kCurrency},
    {"Prezzo3", P::kCurrency},     {"Item", P::kInteger},
    {"NTassaRep", P::kInteger},    {"Limite", P::kCurrency},
    {"GruppoStampa", P::kInteger}, {"SuperGruppoMerceologico", P::kInteger},
    {"UMFattura", P::kString},
};
// The unit of measure is a text that the printer expects as two digits: a numeric text is
// zero-padded like the integer fields, any other text goes out as given.
constexpr FieldSpec kDepartmentFields[] = {
    {kInt, 0, 2, {}},    {kText, 1, 20, {}}, {kAmount, 2, 9, {}},      {kAmount, 3, 9, {}},
    {kAmount, 4, 9, {}}, {kInt, 5, 1, {}},   {kInt, 6, 2, {}},         {kAmount, 7, 9, {}},
    {kInt, 8, 2, {}},    {kInt, 9, 2, {}},   {kNumberText, 10, 2, {}},
};

constexpr ParamSpec kHeaderParams[] = {{"NRigaInt", P::kInteger}, {"DescInt", P::kString}};
constexpr FieldSpec kHeaderFields[] = {{kInt, 0, 2, {}}, {kText, 1, 27, {}}};

constexpr ParamSpec kTaxParams[] = {{"NTassa", P::kInteger}, {"Aliquota", P::kSingle}};
constexpr FieldSpec kTaxFields[] = {{kInt, 0, 2, {}}, {kReal4, 1, 4, kPercentPattern}};

constexpr ParamSpec kTicketParams[] = {
    {"NTipoTicket", P::kInteger}, {"DescTicket", P::kString}, {"ValoreTicket", P::kCurrency}};
constexpr FieldSpec kTicketFields[] = {{kInt, 0, 2, {}}, {kText, 1, 20, {}}, {kAmount, 2, 9, {}}};

// Two digits of currency number here; the foreign-cash payment sends one.
constexpr ParamSpec kCurrencyParams[] = {
    {"NValuta", P::kInteger}, {"DescValuta", P::kString}, {"ValoreValuta", P::kDouble}};
constexpr FieldSpec kCurrencyFields[] = {
    {kInt, 0, 2, {}}, {kText, 1, 2, {}}, {kReal8, 2, 15, kRatePattern}};

constexpr ParamSpec kHeaderTypeParams[] = {{"NumRiga", P::kInteger}, {"TipoStampa", P::kInteger}};
constexpr FieldSpec kHeaderTypeFields[] = {{kInt, 0, 1, {}}, {kInt, 1, 1, {}}};

constexpr CommandSpec kProgramming[] = {
    {"opProgConf", "4015", kConfParams, kConfFields, 10, DecodeStatusReply},
    {"opProgCredCC", "4007", kCardParams, kCardFields, 10, DecodeStatusReply},
    {"opProgDataOra", "4001", kClockParams, kClockFields, 10, DecodeStatusReply},
    {"opProgFlag", "4014", kFlagParams, kFlagFields, 10, DecodeStatusReply},
    {"opProgOpr", "4013", kOperatorParams, kOperatorFields, 10, DecodeStatusReply},
    {"opProgReparto", "4002", kDepartmentParams, kDepartmentFields, 10, DecodeStatusReply},
    {"opProgRigaInt", "3016", kHeaderParams, kHeaderFields, 10, DecodeStatusReply},
    {"opProgTassa", "4005", kTaxParams, kTaxFields, 10, DecodeStatusReply},
    {"opProgTicket", "4010", kTicketParams, kTicketFields, 10, DecodeStatusReply},
    {"opProgValuta", "4006", kCurrencyParams, kCurrencyFields, 10, DecodeStatusReply},
    {"opProgTipoRigaInt", "4016", kHeaderTypeParams, kHeaderTypeFields, 10, DecodeStatusReply},
};

}  // namespace

std::span<const CommandSpec> ProgrammingCommands() {
  return kProgramming;
}

std::int16_t CorvaneControl::opProgConf(std::int16_t NumConf, std::int16_t Conf) {
  return Execute(Row(kProgramming, "opProgConf"), {NumConf, Conf});
}

std::int16_t CorvaneControl::opProgCredCC(std::int16_t NCartaCC, const std::string& DescCartaCC) {
  return Execute(Row(kProgramming, "opProgCredCC"), {NCartaCC, DescCartaCC});
}

std::int16_t CorvaneControl::opProgDataOra(std::int16_t Giorno, std::int16_t Mese,
                                           std::int16_t Anno, std::int16_t Ore,
                                           std::int16_t Minuti) {
  return Execute(Row(kProgramming, "opProgDataOra"), {Giorno, Mese, Anno, Ore, Minuti});
}

std::int16_t CorvaneControl::opProgFlag(std::int16_t NumFlag, std::int16_t Flag) {
  return Execute(Row(kProgramming, "opProgFlag"), {NumFlag, Flag});
}

std::int16_t CorvaneControl::opProgOpr(std::int16_t NumeroOperatore, const std::string& DescOpr,
                                       std::int16_t CodOprSegr, float PerOpr) {
  return Execute(Row(kProgramming, "opProgOpr"), {NumeroOperatore, DescOpr, CodOprSegr, PerOpr});
}

std::int16_t CorvaneControl::opProgReparto(std::int16_t NReparto, const std::string& DescReparto,
                                           Currency Prezzo1, Currency Prezzo2, Currency Prezzo3,
                                           std::int16_t Item, std::int16_t NTassaRep,
                                           Currency Limite, std::int16_t GruppoStampa,
                                           std::int16_t SuperGruppoMerceologico,
                                           const std::string& UMFattura) {
  return Execute(Row(kProgramming, "opProgReparto"),
                 {NReparto, DescReparto, Prezzo1, Prezzo2, Prezzo3, Item, NTassaRep, Limite,
                  GruppoStampa, SuperGruppoMerceologico, UMFattura});
}

std::int16_t CorvaneControl::opProgRigaInt(std::int16_t NRigaInt, const std::string& DescInt) {
  return Execute(Row(kProgramming, "opProgRigaInt"), {NRigaInt, DescInt});
}

std::int16_t CorvaneControl::opProgTassa(std::int16_t NTassa, float Aliquota) {
  return Execute(Row(kProgramming, "opProgTassa"), {NTassa, Aliquota});
}

std::int16_t CorvaneControl::opProgTicket(std::int16_t NTipoTicket, const std::string& DescTicket,
                                          Currency ValoreTicket) {
  return Execute(Row(kProgramming, "opProgTicket"), {NTipoTicket, DescTicket, ValoreTicket});
}

std::int16_t CorvaneControl::opProgValuta(std::int16_t NValuta, const std::string& DescValuta,
                                          double ValoreValuta) {
  return Execute(Row(kProgramming, "opProgValuta"), {NValuta, DescValuta, ValoreValuta});
}

std::int16_t CorvaneControl::opProgTipoRigaInt(std::int16_t NumRiga, std::int16_t TipoStampa) {
  return Execute(Row(kProgramming, "opProgTipoRigaInt"), {NumRiga, TipoStampa});
}

}  // namespace corvane
