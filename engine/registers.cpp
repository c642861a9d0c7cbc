/*
 * Describes the registers that hold the values of the last reply and puts them back to their blank
 * states. One constant table gives each register its name, value type and string width, and its
 * rows stand in the order of the Reg enumeration, which a compile-time check enforces. Lookups by
 * enumerator index that table directly, while lookups by name scan it. The two reset methods walk
 * the same table to choose a blank of the right type, so a new register needs a row here but no
 * change to them.
 */
#include "engine/registers.h"

namespace corvane {
namespace {

using enum RegType;

// The fourth column is the width of a string register and 0 for the other types. The hexadecimal
// numbers do not run evenly with the rows (0x680300e2 stands between 0x68030030 and 0x6803002f),
// so they cannot be computed from the position.
constexpr std::array<RegisterInfo, kRegisterCount> kRegisters = {{
    {Reg::LastEERR, "LastEERR", kInteger, 0, 0x68030037,
     "printer error code (enumEPS_INT_ERR) of an EERR result; -2 none, 0 an error reply without a "
     "code"},
    {Reg::LastOP, "LastOP", kInteger, 0, 0x68030036,
     "the two digits after the opcode in the reply: the operator number of a command with CodOpr"},
    {Reg::LastOPCode, "LastOPCode", kInteger, 0, 0x68030035, "the reply's four-digit opcode"},
    {Reg::LastCodProd, "LastCodProd", kString, 40, 0x68030034, "product code, 40 characters"},
    {Reg::LastQta, "LastQta", kSingle, 0, 0x68030033, "quantity, in items (three decimals)"},
    {Reg::LastTipoPre, "LastTipoPre", kInteger, 0, 0x68030032, "price type"},
    {Reg::LastPre, "LastPre", kCurrency, 0, 0x68030031, "unit price"},
    {Reg::LastImp, "LastImp", kCurrency, 0, 0x68030030,
     "amount of the line, adjustment or payment"},
    {Reg::LastImportoValuta, "LastImportoValuta", kCurrency, 0, 0x680300e2,
     "amount in the foreign currency"},
    {Reg::LastRep, "LastRep", kInteger, 0, 0x6803002f, "department number"},
    {Reg::LastSubT, "LastSubT", kCurrency, 0, 0x6803002e, "subtotal"},
    {Reg::LastPerc, "LastPerc", kSingle, 0, 0x6803002d,
     "percentage applied to the subtotal, in percent"},
    {Reg::LastTotFisc, "LastTotFisc", kCurrency, 0, 0x6803002c, "fiscal total"},
    {Reg::LastTotNFisc, "LastTotNFisc", kCurrency, 0, 0x6803002b, "non-fiscal total"},
    {Reg::LastGG, "LastGG", kInteger, 0, 0x6803002a, "day"},
    {Reg::LastMM, "LastMM", kInteger, 0, 0x68030029, "month"},
    {Reg::LastNettoPrecedente, "LastNettoPrecedente", kCurrency, 0, 0x680300e1,
     "net amount before the percentage"},
    {Reg::LastAA, "LastAA", kInteger, 0, 0x68030028, "year within the century, two digits"},
    {Reg::LastHH, "LastHH", kInteger, 0, 0x68030027, "hour"},
    {Reg::LastMin, "LastMin", kInteger, 0, 0x68030026, "minute"},
    {Reg::LastDate, "LastDate", kDate, 0, 0x68030025,
     "date and time of the reply, built from LastAA, LastMM, LastGG, LastHH and LastMin"},
    {Reg::LastNumSF, "LastNumSF", kLong, 0, 0x68030024, "fiscal receipt number"},
    {Reg::LastNumSNF, "LastNumSNF", kLong, 0, 0x68030023, "non-fiscal receipt number"},
    {Reg::LastRim, "LastRim", kCurrency, 0, 0x68030022, "amount still due"},
    {Reg::LastRest, "LastRest", kCurrency, 0, 0x68030021, "change to give back"},
    {Reg::LastCC, "LastCC", kInteger, 0, 0x68030020, "card number"},
    {Reg::LastNumTick, "LastNumTick", kInteger, 0, 0x6803001f, "ticket number"},
    {Reg::LastNValuta, "LastNValuta", kInteger, 0, 0x680300e0, "currency number"},
    {Reg::LastSubTotFisc, "LastSubTotFisc", kCurrency, 0, 0x6803001e, "fiscal subtotal"},
    {Reg::LastSubTotNFisc, "LastSubTotNFisc", kCurrency, 0, 0x6803001d, "non-fiscal subtotal"},
    {Reg::LastNReparto, "LastNReparto", kInteger, 0, 0x6803001c, "department number"},
    {Reg::LastDescReparto, "LastDescReparto", kString, 20, 0x6803001b, "department description"},
    {Reg::LastPrezzo1, "LastPrezzo1", kCurrency, 0, 0x6803001a, "department price 1"},
    {Reg::LastPrezzo2, "LastPrezzo2", kCurrency, 0, 0x68030019, "department price 2"},
    {Reg::LastPrezzo3, "LastPrezzo3", kCurrency, 0, 0x68030018, "department price 3"},
    {Reg::LastItem, "LastItem", kInteger, 0, 0x68030017, "department item setting"},
    {Reg::LastNTassaRep, "LastNTassaRep", kInteger, 0, 0x68030016, "department's VAT rate number"},
    {Reg::LastLimite, "LastLimite", kCurrency, 0, 0x68030015, "department amount limit"},
    {Reg::LastGruppoStampa, "LastGruppoStampa", kInteger, 0, 0x68030014, "print group"},
    {Reg::LastSuperGruppoMerceologico, "LastSuperGruppoMerceologico", kInteger, 0, 0x68030013,
     "product super-group"},
    {Reg::LastUMFattura, "LastUMFattura", kString, 2, 0x68030012,
     "invoice unit of measure, 2 characters"},
    {Reg::LastNTassa, "LastNTassa", kInteger, 0, 0x68030011, "VAT rate number"},
    {Reg::LastAliquota, "LastAliquota", kSingle, 0, 0x68030010, "VAT rate, in percent"},
    {Reg::LastPercReparto, "LastPercReparto", kSingle, 0, 0x680300df,
     "percentage applied to the department sale, in percent"},
    {Reg::LastNCartaCC, "LastNCartaCC", kInteger, 0, 0x6803000f, "card number"},
    {Reg::LastDescCartaCC, "LastDescCartaCC", kString, 20, 0x6803000e, "card description"},
    {Reg::LastNTipoTicket, "LastNTipoTicket", kInteger, 0, 0x6803000d, "ticket type number"},
    {Reg::LastDescTicket, "LastDescTicket", kString, 20, 0x6803000c, "ticket description"},
    {Reg::LastValoreTicket, "LastValoreTicket", kCurrency, 0, 0x6803000b, "ticket value"},
    {Reg::LastDescValuta, "LastDescValuta", kString, 2, 0x680300de,
     "currency description, 2 characters"},
    {Reg::LastValoreValuta, "LastValoreValuta", kDouble, 0, 0x680300dd,
     "exchange rate, nine decimals"},
    {Reg::LastNumeroOperatore, "LastNumeroOperatore", kInteger, 0, 0x6803000a, "operator number"},
    {Reg::LastDescOpr, "LastDescOpr", kString, 20, 0x68030009, "operator description"},
    {Reg::LastCodOprSegr, "LastCodOprSegr", kInteger, 0, 0x68030008, "operator's four-digit code"},
    {Reg::LastPerOpr, "LastPerOpr", kSingle, 0, 0x68030007, "operator percentage, in percent"},
    {Reg::LastNumFlag, "LastNumFlag", kInteger, 0, 0x68030006, "flag number"},
    {Reg::LastFlag, "LastFlag", kInteger, 0, 0x68030005, "flag value"},
    {Reg::LastNumConf, "LastNumConf", kInteger, 0, 0x68030004, "configuration entry number"},
    {Reg::LastConf, "LastConf", kInteger, 0, 0x68030003, "configuration value"},
    {Reg::LastNumRiga, "LastNumRiga", kInteger, 0, 0x68030002, "header line number"},
    {Reg::LastTipoStampa, "LastTipoStampa", kInteger, 0, 0x68030001,
     "print type of the header line"},
    {Reg::LastMatrFisc, "LastMatrFisc", kLong, 0, 0x68030000, "fiscal serial number"},
}};

// Compares each row's enumerator with its position: LastQta is the fifth row, so its value must be
// 4. InfoOf depends on this, as a swapped pair would silently hand out the wrong type and width.
constexpr bool TableIsInEnumOrder() {
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    if (static_cast<std::size_t>(kRegisters[i].reg) != i) return false;
  }
  return true;
}
static_assert(TableIsInEnumOrder(), "register table must follow the Reg enumeration");

// Gives the blank value for a register's type. The exact type of each zero matters, because it
// decides what kind of value the register then holds: a 16-bit 0 for kInteger, 32-bit for kLong,
// 0.0f for kSingle and 0.0 for kDouble. The cleared flag affects strings alone.
RegValue ZeroOf(const RegisterInfo& info, bool cleared) {
  switch (info.type) {
    case kInteger:
      return std::int16_t{0};
    case kLong:
      return std::int32_t{0};
    case kSingle:
      return 0.0f;
    case kDouble:
      return 0.0;
    case kCurrency:
      return Currency{};
    case kString:
      // A cleared string is filled with '0' characters to its full width, so LastUMFattura becomes
      // "00" and LastCodProd forty zeros; in the initial state both are empty.
      return cleared ? std::string(info.string_width, '0') : std::string();
    case kDate:
      // A date has no natural zero, so the register holds no value at all until one is stored.
      return std::monostate{};
  }
  // Reached only if the type matches none of the cases, since each of them returns.
  return std::monostate{};
}

}  // namespace

const std::array<RegisterInfo, kRegisterCount>& RegisterTable() {
  return kRegisters;
}

// Constant-time lookup without a range check: reg must be a real enumerator, below kRegisterCount.
const RegisterInfo& InfoOf(Reg reg) {
  return kRegisters[static_cast<std::size_t>(reg)];
}

// The match is exact and case-sensitive, so "lastqta" finds nothing and gives nullptr. The loop
// has to bind by reference, because the address returned must be that of the table's row.
const RegisterInfo* FindRegister(std::string_view name) {
  for (const auto& info : kRegisters) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

void Registers::ClearLastValues() {
  for (const auto& info : kRegisters) values_[Index(info.reg)] = ZeroOf(info, true);
  // Has to follow the loop, which has just set this register to 0. In LastEERR 0 means an error
  // reply without a code, while -2 means there was no error.
  values_[Index(Reg::LastEERR)] = std::int16_t{-2};
}

// Differs from ClearLastValues in two ways: strings become empty instead of zero-filled, and
// LastEERR stays at 0 instead of -2.
void Registers::ResetToInitial() {
  for (const auto& info : kRegisters) values_[Index(info.reg)] = ZeroOf(info, false);
}

// Computes the date from the five integer registers without storing it in LastDate. Those must
// already hold the reply's values, as after a reset month and day are both 0. The year register
// has two digits and is expanded first; seconds are passed as 0, so the result is exact to the
// minute.
AutomationDate Registers::BuildLastDate() const {
  return MakeAutomationDate(ExpandTwoDigitYear(Integer(Reg::LastAA)), Integer(Reg::LastMM),
                            Integer(Reg::LastGG), Integer(Reg::LastHH), Integer(Reg::LastMin), 0);
}

}  // namespace corvane
