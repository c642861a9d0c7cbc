// Read commands: one entry of the printer's tables, its clock or its fiscal serial number.
// Only the serial-number reply has the two-digit field after the opcode; the others go straight
// from the opcode to the table index, so LastOP stays cleared after them.
#include "commands/families.h"

namespace corvane {
namespace {

using enum Enc;
using enum Reg;
using P = ParamType;
using C = Conv;

// Serves the read commands that choose their entry by a two-digit number, whatever the parameter
// is called, since index 0 is their only parameter. Department 7 is requested with "420207".
constexpr FieldSpec kIndexFields[] = {{kInt, 0, 2, {}}};
constexpr FieldSpec kDigitIndexFields[] = {{kInt, 0, 1, {}}};

constexpr ParamSpec kNumConf[] = {{"NumConf", P::kInteger, "configuration parameter number"}};
constexpr ParamSpec kNCartaCC[] = {{"NCartaCC", P::kInteger, "credit card number (opProgCredCC)"}};
constexpr ParamSpec kNumFlag[] = {{"NumFlag", P::kInteger, "flag number"}};
constexpr ParamSpec kNumeroOperatore[] = {{"NumeroOperatore", P::kInteger, "operator number"}};
constexpr ParamSpec kNReparto[] = {{"NReparto", P::kInteger, "department number"}};
constexpr ParamSpec kNTassa[] = {{"NTassa", P::kInteger, "VAT rate number"}};
constexpr ParamSpec kNTipoTicket[] = {
    {"NTipoTicket", P::kInteger, "meal-ticket type (opProgTicket)"}};
constexpr ParamSpec kNValuta[] = {
    {"NValuta", P::kInteger, "foreign currency number (opProgValuta)"}};
constexpr ParamSpec kNumRiga[] = {{"NumRiga", P::kInteger, "header line number, one digit"}};

// An entry holds the start position counted from 1, the width, the register that receives the
// value and the conversion. "42013112992359" gives 31, 12, 99, 23 and 59. Each start is the
// previous start plus the previous width, so widening a field means moving the ones after it.
constexpr Field kClockFields[] = {
    {1, 4, LastOPCode, C::kInteger}, {5, 2, LastGG, C::kInteger},  {7, 2, LastMM, C::kInteger},
    {9, 2, LastAA, C::kInteger},     {11, 2, LastHH, C::kInteger}, {13, 2, LastMin, C::kInteger},
};

// LastOP takes the place that the index has in the table replies, so the serial number starts at
// 7. Its six digits can reach 999999, more than a sixteen-bit integer holds, so the conversion
// must stay a long one.
constexpr Field kSerialNumberFields[] = {
    {1, 4, LastOPCode, C::kInteger}, {5, 2, LastOP, C::kInteger}, {7, 6, LastMatrFisc, C::kLong}};

// These follow the fields that opProgReparto sends, in the same order and widths, so a change to
// one list must be made in the other. The unit of measure is read as text because it need not be a
// number.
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

// The fifth value is the number of implied decimals: "0550" at position 31 is read as 5.50.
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

// With nine implied decimals "001936270000000" is read as 1936.27. The double conversion matters
// because a single would lose the digits after about the seventh.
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

// The mirror of kConfFields in the programming commands: "421507012" is parameter 7 with the value
// 12.
constexpr Field kConfigFields[] = {{1, 4, LastOPCode, C::kInteger},
                                   {5, 2, LastNumConf, C::kInteger},
                                   {7, 3, LastConf, C::kInteger}};

constexpr Field kCardFields[] = {{1, 4, LastOPCode, C::kInteger},
                                 {5, 2, LastNCartaCC, C::kInteger},
                                 {7, 20, LastDescCartaCC, C::kText}};

}  // namespace

// The number is the reply length, equal to the start of the last field plus its width less one: 13
// + 2 - 1 = 14 here. The same sum holds for the layouts below and must be kept when a last field
// changes. The layouts stand outside the unnamed namespace because names inside it cannot be used
// from other source files.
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

// Empty lists for a command without parameters: the request of opReadDataOra is its opcode alone.
constexpr std::span<const ParamSpec> kNoParams;
constexpr std::span<const FieldSpec> kNoFields;

// Rows hold the address of their reply layout, so the layouts come before this table. Initialisers
// go by position, which is why opReadDataOra has to spell out the result declaration to reach the
// receipt effect; the other rows leave both at their defaults. It also waits 5 seconds where they
// wait 10. opReadMatrFisc sends kCodOprFields and not a table index, to match the LastOP field in
// its reply.
constexpr CommandSpec kReads[] = {
    {"opReadConf",
     0x6003007e,
     "Reads a configuration parameter.",
     "4215",
     kNumConf,
     kIndexFields,
     10,
     {&kConfigReply}},
    {"opReadCredCC",
     0x6003007f,
     "Reads a credit card's name.",
     "4207",
     kNCartaCC,
     kIndexFields,
     10,
     {&kCardReply}},
    // The same request as the probe sent when the port opens, as an ordinary command.
    {"opReadDataOra",
     0x60030080,
     "Reads the printer's date and time.",
     "4201",
     kNoParams,
     kNoFields,
     5,
     {&kClockReply},
     ResultDecl::kCode,
     ReceiptEffect::kCannotOpen},
    {"opReadFlag",
     0x60030081,
     "Reads an option flag.",
     "4214",
     kNumFlag,
     kIndexFields,
     10,
     {&kFlagReply}},
    {"opReadMatrFisc",
     0x60030082,
     "Reads the printer's fiscal serial number.",
     "3217",
     kCodOprParams,
     kCodOprFields,
     10,
     {&kSerialNumberReply}},
    {"opReadOpr",
     0x60030083,
     "Reads an operator's entry.",
     "4213",
     kNumeroOperatore,
     kIndexFields,
     10,
     {&kOperatorReply}},
    {"opReadReparto",
     0x60030084,
     "Reads a department's entry.",
     "4202",
     kNReparto,
     kIndexFields,
     10,
     {&kDepartmentReply}},
    {"opReadTassa",
     0x60030085,
     "Reads a VAT rate.",
     "4205",
     kNTassa,
     kIndexFields,
     10,
     {&kTaxRateReply}},
    {"opReadTicket",
     0x60030086,
     "Reads a meal-ticket type.",
     "4210",
     kNTipoTicket,
     kIndexFields,
     10,
     {&kTicketTypeReply}},
    {"opReadValuta",
     0x60030118,
     "Reads a foreign currency and its exchange rate.",
     "4206",
     kNValuta,
     kIndexFields,
     10,
     {&kCurrencyReply}},
    {"opReadTipoRigaInt",
     0x60030087,
     "Reads the print type of a receipt header line.",
     "4216",
     kNumRiga,
     kDigitIndexFields,
     10,
     {&kHeaderLineTypeReply}},
};

}  // namespace

// The table is a compile-time constant with static storage, so the span can be taken even during
// static initialisation and never dangles.
std::span<const CommandSpec> ReadCommands() {
  return kReads;
}

}  // namespace corvane
