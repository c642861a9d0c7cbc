// The 62 result registers: what the printer answered to the last command.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "engine/types.h"

namespace corvane {

enum class RegType { kInteger, kLong, kSingle, kDouble, kCurrency, kString, kDate };

// Registers in the order of the automation interface.
enum class Reg : std::uint8_t {
  LastEERR,
  LastOP,
  LastOPCode,
  LastCodProd,
  LastQta,
  LastTipoPre,
  LastPre,
  LastImp,
  LastImportoValuta,
  LastRep,
  LastSubT,
  LastPerc,
  LastTotFisc,
  LastTotNFisc,
  LastGG,
  LastMM,
  LastNettoPrecedente,
  LastAA,
  LastHH,
  LastMin,
  LastDate,
  LastNumSF,
  LastNumSNF,
  LastRim,
  LastRest,
  LastCC,
  LastNumTick,
  LastNValuta,
  LastSubTotFisc,
  LastSubTotNFisc,
  LastNReparto,
  LastDescReparto,
  LastPrezzo1,
  LastPrezzo2,
  LastPrezzo3,
  LastItem,
  LastNTassaRep,
  LastLimite,
  LastGruppoStampa,
  LastSuperGruppoMerceologico,
  LastUMFattura,
  LastNTassa,
  LastAliquota,
  LastPercReparto,
  LastNCartaCC,
  LastDescCartaCC,
  LastNTipoTicket,
  LastDescTicket,
  LastValoreTicket,
  LastDescValuta,
  LastValoreValuta,
  LastNumeroOperatore,
  LastDescOpr,
  LastCodOprSegr,
  LastPerOpr,
  LastNumFlag,
  LastFlag,
  LastNumConf,
  LastConf,
  LastNumRiga,
  LastTipoStampa,
  LastMatrFisc,
};
inline constexpr std::size_t kRegisterCount = 62;

struct RegisterInfo {
  Reg reg;
  std::string_view name;
  RegType type;
  int string_width;  // width of the "0" filler for String registers, 0 otherwise
  // The dispatch identifier of the read-only property that shows the register in the automation
  // interface, fixed like the command rows' identifiers.
  std::int32_t dispid;
  // What the register holds, in one line, with its unit where it is not an amount (amounts are
  // counted in the printer's smallest unit: lire, or euro cents in Euro mode).
  std::string_view meaning;
};

// One row per register, in interface order.
const std::array<RegisterInfo, kRegisterCount>& RegisterTable();
const RegisterInfo& InfoOf(Reg reg);
// Case-sensitive lookup by name; nullptr when there is no such register.
const RegisterInfo* FindRegister(std::string_view name);

// A register's value. Integer registers hold int16_t, Long int32_t, Single float, Double double,
// Currency Currency, String std::string (UTF-8). LastDate holds nothing: it is derived.
using RegValue =
    std::variant<std::monostate, std::int16_t, std::int32_t, float, double, Currency, std::string>;

class Registers {
 public:
  Registers() { ResetToInitial(); }

  // The cleared values every command starts from: numbers 0, LastEERR -2, String registers as
  // wide runs of "0".
  void ClearLastValues();
  // The values of a control restored from saved properties before its first command: every
  // number 0 (LastEERR included) and every string empty.
  void ResetToInitial();

  const RegValue& Get(Reg reg) const { return values_[Index(reg)]; }
  void Set(Reg reg, RegValue value) { values_[Index(reg)] = std::move(value); }

  std::int16_t Integer(Reg reg) const { return std::get<std::int16_t>(Get(reg)); }
  std::int32_t Long(Reg reg) const { return std::get<std::int32_t>(Get(reg)); }
  float Single(Reg reg) const { return std::get<float>(Get(reg)); }
  double Double(Reg reg) const { return std::get<double>(Get(reg)); }
  Currency Money(Reg reg) const { return std::get<Currency>(Get(reg)); }
  const std::string& String(Reg reg) const { return std::get<std::string>(Get(reg)); }

  // LastDate, built from LastAA, LastMM, LastGG, LastHH and LastMin at the moment of reading.
  AutomationDate BuildLastDate() const;

  friend bool operator==(const Registers&, const Registers&) = default;

 private:
  static std::size_t Index(Reg reg) { return static_cast<std::size_t>(reg); }
  std::array<RegValue, kRegisterCount> values_;
};

}  // namespace corvane
