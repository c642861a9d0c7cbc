// Programming commands: one entry of the printer's tables, or its clock. For every table but
// the header-line texts, the payload after the opcode has the fields of the matching read
// command's reply (read opcode = programming opcode + 200).
#include "commands/families.h"

namespace corvane {
namespace {

using enum Enc;
using P = ParamType;

// The digit places must add up to the field width, because the point is implied and not sent: two
// whole and two decimal places fill the four characters used in kOperatorFields and kTaxFields. A
// rate of 20 goes out as "2000", and the read reply takes it back with two implied decimals.
constexpr std::string_view kPercentPattern = "#0.00";
// Six whole and nine decimal places make up the fifteen characters of the rate, so 1936.27 becomes
// "001936270000000". A different number of decimals needs the same change in the reply layout of
// opReadValuta.
constexpr std::string_view kRatePattern = "#####0.000000000";

constexpr ParamSpec kConfParams[] = {{"NumConf", P::kInteger, "configuration parameter number"},
                                     {"Conf", P::kInteger, "parameter value, up to three digits"}};
// An entry holds the encoding, the index of the parameter it takes, the width and a pattern, which
// is empty for integers and texts. Entries follow the opcode in this order, so parameter 7 set to
// 12 is sent as "401507012".
constexpr FieldSpec kConfFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 3, {}}};

constexpr ParamSpec kCardParams[] = {{"NCartaCC", P::kInteger, "credit card number (opProgCredCC)"},
                                     {"DescCartaCC", P::kString, "card name, up to 20 characters"}};
constexpr FieldSpec kCardFields[] = {{kInt, 0, 2, {}}, {kText, 1, 20, {}}};

// Day, month, year within the century, hour, minute: the order of the clock reply too. A year
// given with four digits is written with four.
constexpr ParamSpec kClockParams[] = {
    {"Giorno", P::kInteger, "day of the month"},
    {"Mese", P::kInteger, "month"},
    {"Anno", P::kInteger, "year within the century, 0 to 99; a four-digit year is sent whole"},
    {"Ore", P::kInteger, "hour"},
    {"Minuti", P::kInteger, "minute"}};
// Two digits are a minimum for the year, not a limit: 31 December 99 at 23:59 gives "3112992359",
// while the year 2001 gives "311220012359" and moves the hour and the minute two places on.
constexpr FieldSpec kClockFields[] = {
    {kInt, 0, 2, {}}, {kInt, 1, 2, {}}, {kInt, 2, 2, {}}, {kInt, 3, 2, {}}, {kInt, 4, 2, {}}};

constexpr ParamSpec kFlagParams[] = {{"NumFlag", P::kInteger, "flag number"},
                                     {"Flag", P::kInteger, "flag value, one digit"}};
constexpr FieldSpec kFlagFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 1, {}}};

constexpr ParamSpec kOperatorParams[] = {
    {"NumeroOperatore", P::kInteger, "operator number"},
    {"DescOpr", P::kString, "operator name, up to 20 characters"},
    {"CodOprSegr", P::kInteger, "operator's four-digit code"},
    {"PerOpr", P::kSingle, "operator's percentage, rounded to two decimals"}};
// Counting the opcode, the name starts at 7, the code at 27 and the percentage at 31, as in the
// operator reply; 5.5 percent is sent as "0550".
constexpr FieldSpec kOperatorFields[] = {
    {kInt, 0, 2, {}}, {kText, 1, 20, {}}, {kInt, 2, 4, {}}, {kReal4, 3, 4, kPercentPattern}};

// kDepartmentFields picks these by position, so a parameter inserted in the middle shifts every
// index after it. With one more ahead of Limite, index 7 would no longer be the limit.
constexpr ParamSpec kDepartmentParams[] = {
    {"NReparto", P::kInteger, "department number"},
    {"DescReparto", P::kString, "department description, up to 20 characters"},
    {"Prezzo1", P::kCurrency, "first preset price, in lire or euro, as EuroSettings says"},
    {"Prezzo2", P::kCurrency, "second preset price, in lire or euro, as EuroSettings says"},
    {"Prezzo3", P::kCurrency, "third preset price, in lire or euro, as EuroSettings says"},
    {"Item", P::kInteger, "item setting, one digit"},
    {"NTassaRep", P::kInteger, "number of the department's VAT rate (opProgTassa)"},
    {"Limite", P::kCurrency, "price limit, in lire or euro, as EuroSettings says"},
    {"GruppoStampa", P::kInteger, "print group"},
    {"SuperGruppoMerceologico", P::kInteger, "goods super-group"},
    {"UMFattura", P::kString,
     "invoice unit of measure, two characters; a number is written with two digits"},
};
// The unit of measure is a text that the printer expects as two digits: a numeric text is
// zero-padded like the integer fields, any other text goes out as given.
constexpr FieldSpec kDepartmentFields[] = {
    {kInt, 0, 2, {}},    {kText, 1, 20, {}}, {kAmount, 2, 9, {}},      {kAmount, 3, 9, {}},
    {kAmount, 4, 9, {}}, {kInt, 5, 1, {}},   {kInt, 6, 2, {}},         {kAmount, 7, 9, {}},
    {kInt, 8, 2, {}},    {kInt, 9, 2, {}},   {kNumberText, 10, 2, {}},
};

constexpr ParamSpec kHeaderParams[] = {
    {"NRigaInt", P::kInteger, "header line number"},
    {"DescInt", P::kString, "header line text, up to 27 characters"}};
// kReads has no command for this text, so there is no reply layout to compare the width of 27
// with; opReadTipoRigaInt returns the line's print type instead.
constexpr FieldSpec kHeaderFields[] = {{kInt, 0, 2, {}}, {kText, 1, 27, {}}};

constexpr ParamSpec kTaxParams[] = {
    {"NTassa", P::kInteger, "VAT rate number"},
    {"Aliquota", P::kSingle, "VAT rate in percent, rounded to two decimals"}};
constexpr FieldSpec kTaxFields[] = {{kInt, 0, 2, {}}, {kReal4, 1, 4, kPercentPattern}};

constexpr ParamSpec kTicketParams[] = {
    {"NTipoTicket", P::kInteger, "meal-ticket type (opProgTicket)"},
    {"DescTicket", P::kString, "ticket description, up to 20 characters"},
    {"ValoreTicket", P::kCurrency, "ticket face value, in lire or euro, as EuroSettings says"}};
// The face value starts at 27, after four characters of opcode, two of type number and twenty of
// text, and ends at 35, the length of the ticket reply.
constexpr FieldSpec kTicketFields[] = {{kInt, 0, 2, {}}, {kText, 1, 20, {}}, {kAmount, 2, 9, {}}};

// Two digits of currency number here; the foreign-cash payment sends one.
constexpr ParamSpec kCurrencyParams[] = {
    {"NValuta", P::kInteger, "foreign currency number (opProgValuta)"},
    {"DescValuta", P::kString, "currency description, two characters"},
    {"ValoreValuta", P::kDouble, "exchange rate, rounded to nine decimals"}};
// The rate needs the double encoding: a single-precision value carries about seven significant
// digits, fewer than the fifteen sent here.
constexpr FieldSpec kCurrencyFields[] = {
    {kInt, 0, 2, {}}, {kText, 1, 2, {}}, {kReal8, 2, 15, kRatePattern}};

constexpr ParamSpec kHeaderTypeParams[] = {
    {"NumRiga", P::kInteger, "header line number, one digit"},
    {"TipoStampa", P::kInteger, "print type, one digit"}};
constexpr FieldSpec kHeaderTypeFields[] = {{kInt, 0, 1, {}}, {kInt, 1, 1, {}}};

// A row ties a parameter list to the field list that indexes it, so the two must be changed
// together. The number after the field list is the timeout in seconds. Each row expects the status
// reply, whose six characters are too few to repeat the entry; the matching read command shows
// what the printer holds.
constexpr CommandSpec kProgramming[] = {
    {"opProgConf", 0x60030074, "Sets a configuration parameter of the printer.", "4015",
     kConfParams, kConfFields, 10, DecodeStatusReply},
    {"opProgCredCC", 0x60030075, "Names a credit card.", "4007", kCardParams, kCardFields, 10,
     DecodeStatusReply},
    {"opProgDataOra", 0x60030076, "Sets the printer's date and time.", "4001", kClockParams,
     kClockFields, 10, DecodeStatusReply},
    {"opProgFlag", 0x60030077, "Sets an option flag of the printer.", "4014", kFlagParams,
     kFlagFields, 10, DecodeStatusReply},
    {"opProgOpr", 0x60030078, "Programs an operator.", "4013", kOperatorParams, kOperatorFields, 10,
     DecodeStatusReply},
    {"opProgReparto", 0x60030079, "Programs a department.", "4002", kDepartmentParams,
     kDepartmentFields, 10, DecodeStatusReply},
    {"opProgRigaInt", 0x6003007a, "Sets a receipt header line.", "3016", kHeaderParams,
     kHeaderFields, 10, DecodeStatusReply},
    {"opProgTassa", 0x6003007b, "Sets a VAT rate.", "4005", kTaxParams, kTaxFields, 10,
     DecodeStatusReply},
    {"opProgTicket", 0x6003007c, "Programs a meal-ticket type.", "4010", kTicketParams,
     kTicketFields, 10, DecodeStatusReply},
    {"opProgValuta", 0x60030117, "Programs a foreign currency and its exchange rate.", "4006",
     kCurrencyParams, kCurrencyFields, 10, DecodeStatusReply},
    {"opProgTipoRigaInt", 0x6003007d, "Sets the print type of a receipt header line.", "4016",
     kHeaderTypeParams, kHeaderTypeFields, 10, DecodeStatusReply},
};

}  // namespace

// The span views a constant table with static storage, so it stays valid for the whole run and the
// caller has nothing to free.
std::span<const CommandSpec> ProgrammingCommands() {
  return kProgramming;
}

}  // namespace corvane
