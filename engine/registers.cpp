#include "engine/registers.h"

namespace corvane {
namespace {

using enum RegType;

constexpr std::array<RegisterInfo, kRegisterCount> kRegisters = {{
    {Reg::LastEERR, "LastEERR", kInteger, 0},
    {Reg::LastOP, "LastOP", kInteger, 0},
    {Reg::LastOPCode, "LastOPCode", kInteger, 0},
    {Reg::LastCodProd, "LastCodProd", kString, 40},
    {Reg::LastQta, "LastQta", kSingle, 0},
    {Reg::LastTipoPre, "LastTipoPre", kInteger, 0},
    {Reg::LastPre, "LastPre", kCurrency, 0},
    {Reg::LastImp, "LastImp", kCurrency, 0},
    {Reg::LastImportoValuta, "LastImportoValuta", kCurrency, 0},
    {Reg::LastRep, "LastRep", kInteger, 0},
    {Reg::LastSubT, "LastSubT", kCurrency, 0},
    {Reg::LastPerc, "LastPerc", kSingle, 0},
    {Reg::LastTotFisc, "LastTotFisc", kCurrency, 0},
    {Reg::LastTotNFisc, "LastTotNFisc", kCurrency, 0},
    {Reg::LastGG, "LastGG", kInteger, 0},
    {Reg::LastMM, "LastMM", kInteger, 0},
    {Reg::LastNettoPrecedente, "LastNettoPrecedente", kCurrency, 0},
    {Reg::LastAA, "LastAA", kInteger, 0},
    {Reg::LastHH, "LastHH", kInteger, 0},
    {Reg::LastMin, "LastMin", kInteger, 0},
    {Reg::LastDate, "LastDate", kDate, 0},
    {Reg::LastNumSF, "LastNumSF", kLong, 0},
    {Reg::LastNumSNF, "LastNumSNF", kLong, 0},
    {Reg::LastRim, "LastRim", kCurrency, 0},
    {Reg::LastRest, "LastRest", kCurrency, 0},
    {Reg::LastCC, "LastCC", kInteger, 0},
    {Reg::LastNumTick, "LastNumTick", kInteger, 0},
    {Reg::LastNValuta, "LastNValuta", kInteger, 0},
    {Reg::LastSubTotFisc, "LastSubTotFisc", kCurrency, 0},
    {Reg::LastSubTotNFisc, "LastSubTotNFisc", kCurrency, 0},
    {Reg::LastNReparto, "LastNReparto", kInteger, 0},
    {Reg::LastDescReparto, "LastDescReparto", kString, 20},
    {Reg::LastPrezzo1, "LastPrezzo1", kCurrency, 0},
    {Reg::LastPrezzo2, "LastPrezzo2", kCurrency, 0},
    {Reg::LastPrezzo3, "LastPrezzo3", kCurrency, 0},
    {Reg::LastItem, "LastItem", kInteger, 0},
    {Reg::LastNTassaRep, "LastNTassaRep", kInteger, 0},
    {Reg::LastLimite, "LastLimite", kCurrency, 0},
    {Reg::LastGruppoStampa, "LastGruppoStampa", kInteger, 0},
    {Reg::LastSuperGruppoMerceologico, "LastSuperGruppoMerceologico", kInteger, 0},
    {Reg::LastUMFattura, "LastUMFattura", kString, 2},
    {Reg::LastNTassa, "LastNTassa", kInteger, 0},
    {Reg::LastAliquota, "LastAliquota", kSingle, 0},
    {Reg::LastPercReparto, "LastPercReparto", kSingle, 0},
    {Reg::LastNCartaCC, "LastNCartaCC", kInteger, 0},
    {Reg::LastDescCartaCC, "LastDescCartaCC", kString, 20},
    {Reg::LastNTipoTicket, "LastNTipoTicket", kInteger, 0},
    {Reg::LastDescTicket, "LastDescTicket", kString, 20},
    {Reg::LastValoreTicket, "LastValoreTicket", kCurrency, 0},
    {Reg::LastDescValuta, "LastDescValuta", kString, 2},
    {Reg::LastValoreValuta, "LastValoreValuta", kDouble, 0},
    {Reg::LastNumeroOperatore, "LastNumeroOperatore", kInteger, 0},
    {Reg::LastDescOpr, "LastDescOpr", kString, 20},
    {Reg::LastCodOprSegr, "LastCodOprSegr", kInteger, 0},
    {Reg::LastPerOpr, "LastPerOpr", kSingle, 0},
    {Reg::LastNumFlag, "LastNumFlag", kInteger, 0},
    {Reg::LastFlag, "LastFlag", kInteger, 0},
    {Reg::LastNumConf, "LastNumConf", kInteger, 0},
    {Reg::LastConf, "LastConf", kInteger, 0},
    {Reg::LastNumRiga, "LastNumRiga", kInteger, 0},
    {Reg::LastTipoStampa, "LastTipoStampa", kInteger, 0},
    {Reg::LastMatrFisc, "LastMatrFisc", kLong, 0},
}};

constexpr bool TableIsInEnumOrder() {
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    if (static_cast<std::size_t>(kRegisters[i].reg) != i) return false;
  }
  return true;
}
static_assert(TableIsInEnumOrder(), "register table must follow the Reg enumeration");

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
      return cleared ? std::string(info.string_width, '0') : std::string();
    case kDate:
      return std::monostate{};
  }
  return std::monostate{};
}

}  // namespace

const std::array<RegisterInfo, kRegisterCount>& RegisterTable() {
  return kRegisters;
}

const RegisterInfo& InfoOf(Reg reg) {
  return kRegisters[static_cast<std::size_t>(reg)];
}

const RegisterInfo* FindRegister(std::string_view name) {
  for (const auto& info : kRegisters) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

void Registers::ClearLastValues() {
  for (const auto& info : kRegisters) values_[Index(info.reg)] = ZeroOf(info, true);
  values_[Index(Reg::LastEERR)] = std::int16_t{-2};
}

void Registers::ResetToInitial() {
  for (const auto& info : kRegisters) values_[Index(info.reg)] = ZeroOf(info, false);
}

AutomationDate Registers::BuildLastDate() const {
  return MakeAutomationDate(ExpandTwoDigitYear(Integer(Reg::LastAA)), Integer(Reg::LastMM),
                            Integer(Reg::LastGG), Integer(Reg::LastHH), Integer(Reg::LastMin), 0);
}

}  // namespace corvane
