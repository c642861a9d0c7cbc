// Read commands: one entry of the printer's tables, its clock or its fiscal serial number.
// Only the serial-number reply has the two-digit field after the opcode; the others go straight
// from the opcode to the table index, so LastOP stays cleared after them.
#include "commands/corvane_control.h"

namespace corvane {
namespace {

using enum Enc;
using enum Reg;
using P = ParamType;
using C = Conv;

constexpr FieldSpec kIndexFields[] = {{kInt, 0, 2, {}}};
constexpr FieldSpec kDigitIndexFields[] = {{kInt, 0, 1, {}}};

constexpr ParamSpec kNumConf[] = {{"NumConf", P::kInteger}};
constexpr ParamSpec kNCartaCC[] = {{"NCartaCC", P::kInteger}};
constexpr ParamSpec kNumFlag[] = {{"NumFlag", P::kInteger}};
constexpr ParamSpec kNumeroOperatore[] = {{"NumeroOperatore", P::kInteger}};
constexpr ParamSpec kNReparto[] = {{"NReparto", P::kInteger}};
constexpr ParamSpec kNTassa[] = {{"NTassa", P::kInteger}};
constexpr ParamSpec kNTipoTicket[] = {{"NTipoTicket", P::kInteger}};
constexpr ParamSpec kNValuta[] = {{"NValuta", P::kInteger}};
constexpr ParamSpec kNumRiga[] = {{"NumRiga", P::kInteger}};

constexpr Field kClockFields[] = {
    {1, 4, LastOPCode, C::kInteger}, {5, 2, LastGG, C::kInteger},  {7, 2, LastMM, C::kInteger},
    {9, 2, LastAA, C::kInteger},     {11, 2, LastHH, C::kInteger}, {13, 2, LastMin, C::kInteger},
};

constexpr Field kSerialNumberFields[] = {
    {1, 4, LastOPCode, C::kInteger}, {5, 2, LastOP, C::kInteger}, {7, 6, LastMatrFisc, C::kLong}};

constexpr Field kDepartmentFields[] = {
    {1, 4, LastOPCode, C::kInteger},
    {5, 2, LastNReparto, C::kInteger},
    {7, 20, LastDescReparto, C::kText},
    {27, 9, LastPrezzo1, C::kAmount},
    {36, 9, LastPrezzo2, C::kAmount},
    {45, 9, LastPrezzo3, C::kAmount},
    {54, 1, LastItem, C::kInteger},
    {55, 2, LastNTassaRep, C::kInteger},
    {57, 9, LastLimite, C::kAmount},
    {66, 2, LastGruppoStampa, C::kInteger},
    {68, 2, LastSuperGruppoMerceologico, C::kInteger},
    {70, 2, LastUMFattura, C::kText},
};

constexpr Field kOperatorFields[] = {
    {1, 4, LastOPCode, C::kInteger},     {5, 2, LastNumeroOperatore, C::kInteger},
    {7, 20, LastDescOpr, C::kText},      {27, 4, LastCodOprSegr, C::kInteger},
    {31, 4, LastPerOpr, C::kImplied, 2},
};

constexpr Field kTaxRateFields[] = {{1, 4, LastOPCode, C::kInteger},
                                    {5, 2, LastNTassa, C::kInteger},
                                    {7, 4, LastAliquota, C::kImplied, 2}};

constexpr Field kTicketTypeFields[] = {
    {1, 4, LastOPCode, C::kInteger},
    {5, 2, LastNTipoTicket, C::kInteger},
    {7, 20, LastDescTicket, C::kText},
    {27, 9, LastValoreTicket, C::kAmount},
};

constexpr Field kCurrencyFields[] = {
    {1, 4, LastOPCode, C::kInteger},
    {5, 2, LastNValuta, C::kInteger},
    {7, 2, LastDescValuta, C::kText},
    {9, 15, LastValoreValuta, C::kImpliedDouble, 9},
};

constexpr Field kFlagFields[] = {{1, 4, LastOPCode, C::kInteger},
                                 {5, 2, LastNumFlag, C::kInteger},
                                 {7, 1, LastFlag, C::kInteger}};

// Six characters like the status reply, but its last two are two one-digit values.
constexpr Field kHeaderLineTypeFields[] = {{1, 4, LastOPCode, C::kInteger},
                                           {5, 1, LastNumRiga, C::kInteger},
                                           {6, 1, LastTipoStampa, C::kInteger}};

constexpr Field kConfigFields[] = {{1, 4, LastOPCode, C::kInteger},
                                   {5, 2, LastNumConf, C::kInteger},
                                   {7, 3, LastConf, C::kInteger}};

constexpr Field kCardFields[] = {{1, 4, LastOPCode, C::kInteger},
                                 {5, 2, LastNCartaCC, C::kInteger},
                                 {7, 20, LastDescCartaCC, C::kText}};

}  // namespace

const ReplyLayout kClockReply{"DecodeClockReply", 14, kClockFields};
const ReplyLayout kSerialNumberReply{"DecodeSerialNumberReply", 12, kSerialNumberFields};
const ReplyLayout kDepartmentReply{"DecodeDepartmentReply", 71, kDepartmentFields};
const ReplyLayout kOperatorReply{"DecodeOperatorReply", 34, kOperatorFields};
const ReplyLayout kTaxRateReply{"DecodeTaxRateReply", 10, kTaxRateFields};
const ReplyLayout kTicketTypeReply{"DecodeTicketTypeReply", 35, kTicketTypeFields};
const ReplyLayout kCurrencyReply{"DecodeCurrencyReply", 23, kCurrencyFields};
const ReplyLayout kFlagReply{"DecodeFlagReply", 7, kFlagFields};
const ReplyLayout kHeaderLineTypeReply{"DecodeHeaderLineTypeReply", 6, kHeaderLineTypeFields};
const ReplyLayout kConfigReply{"DecodeConfigReply", 9, kConfigFields};
const ReplyLayout kCardReply{"DecodeCardReply", 26, kCardFields};

namespace {

constexpr std::span<const ParamSpec> kNoParams;
constexpr std::span<const FieldSpec> kNoFields;

constexpr CommandSpec kReads[] = {
    {"opReadConf", "4215", kNumConf, kIndexFields, 10, {&kConfigReply, nullptr}},
    {"opReadCredCC", "4207", kNCartaCC, kIndexFields, 10, {&kCardReply, nullptr}},
    // The same request as the probe sent when the port opens, as an ordinary command.
    {"opReadDataOra", "4201", kNoParams, kNoFields, 5, {&kClockReply, nullptr}},
    {"opReadFlag", "4214", kNumFlag, kIndexFields, 10, {&kFlagReply, nullptr}},
    {"opReadMatrFisc", "3217", kCodOprParams, kCodOprFields, 10, {&kSerialNumberReply, nullptr}},
    {"opReadOpr", "4213", kNumeroOperatore, kIndexFields, 10, {&kOperatorReply, nullptr}},
    {"opReadReparto", "4202", kNReparto, kIndexFields, 10, {&kDepartmentReply, nullptr}},
    {"opReadTassa", "4205", kNTassa, kIndexFields, 10, {&kTaxRateReply, nullptr}},
    {"opReadTicket", "4210", kNTipoTicket, kIndexFields, 10, {&kTicketTypeReply, nullptr}},
    {"opReadValuta", "4206", kNValuta, kIndexFields, 10, {&kCurrencyReply, nullptr}},
    {"opReadTipoRigaInt",
     "4216",
     kNumRiga,
     kDigitIndexFields,
     10,
     {&kHeaderLineTypeReply, nullptr}},
};

}  // namespace

std::span<const CommandSpec> ReadCommands() {
  return kReads;
}

std::int16_t CorvaneControl::opReadConf(std::int16_t NumConf) {
  return Execute(Row(kReads, "opReadConf"), {NumConf});
}

std::int16_t CorvaneControl::opReadCredCC(std::int16_t NCartaCC) {
  return Execute(Row(kReads, "opReadCredCC"), {NCartaCC});
}

std::int16_t CorvaneControl::opReadDataOra() {
  return Execute(Row(kReads, "opReadDataOra"), {});
}

std::int16_t CorvaneControl::opReadFlag(std::int16_t NumFlag) {
  return Execute(Row(kReads, "opReadFlag"), {NumFlag});
}

std::int16_t CorvaneControl::opReadMatrFisc(std::int16_t CodOpr) {
  return Execute(Row(kReads, "opReadMatrFisc"), {CodOpr});
}

std::int16_t CorvaneControl::opReadOpr(std::int16_t NumeroOperatore) {
  return Execute(Row(kReads, "opReadOpr"), {NumeroOperatore});
}

std::int16_t CorvaneControl::opReadReparto(std::int16_t NReparto) {
  return Execute(Row(kReads, "opReadReparto"), {NReparto});
}

std::int16_t CorvaneControl::opReadTassa(std::int16_t NTassa) {
  return Execute(Row(kReads, "opReadTassa"), {NTassa});
}

std::int16_t CorvaneControl::opReadTicket(std::int16_t NTipoTicket) {
  return Execute(Row(kReads, "opReadTicket"), {NTipoTicket});
}

std::int16_t CorvaneControl::opReadValuta(std::int16_t NValuta) {
  return Execute(Row(kReads, "opReadValuta"), {NValuta});
}

std::int16_t CorvaneControl::opReadTipoRigaInt(std::int16_t NumRiga) {
  return Execute(Row(kReads, "opReadTipoRigaInt"), {NumRiga});
}

}  // namespace corvane
