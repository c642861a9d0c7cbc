// Writes docs/reference.md, the reference of the control's automation interface, from the
// command tables and the type library: every member, what it does, each parameter's type,
// default and meaning, each command's time-out, opcode and the registers its reply fills.
//
//   corvane_write_reference FILE           writes FILE
//   corvane_write_reference --check FILE   exits 1 when FILE is not what would be written
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/families.h"
#include "engine/registers.h"
#include "engine/transaction.h"
#include "host/corvane_library.h"
#include "python/forms.h"

namespace corvane::automation {
namespace {

std::string Hex(DispId id) {
  std::ostringstream out;
  out << "0x" << std::hex << static_cast<std::uint32_t>(id);
  return out.str();
}

std::string Cell(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string DefaultText(const ParamInfo& p) {
  if (!p.optional) return "–";
  if (p.type.kind == TypeKind::kString) return "\"" + std::string(p.default_text) + "\"";
  return std::string(p.default_text);
}

std::string Signature(const MemberInfo& m) {
  std::string out = std::string(m.name);
  if (m.kind != MemberKind::kMethod) return out;
  out += "(";
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    if (i > 0) out += ", ";
    if (m.params[i].optional) out += "[";
    out += m.params[i].name;
    if (m.params[i].optional) out += "]";
  }
  return out + ")";
}

void Parameters(std::ostream& out, const MemberInfo& m) {
  if (m.params.empty()) return;
  out << "\n| Parameter | Type | Default | Meaning |\n|---|---|---|---|\n";
  for (const ParamInfo& p : m.params) {
    out << "| `" << p.name << "` | " << p.type.Name() << " | " << Cell(DefaultText(p)) << " | "
        << Cell(p.help) << " |\n";
  }
}

std::string LayoutRegisters(const ReplyLayout& layout) {
  std::string out;
  for (const Field& f : layout.fields) {
    if (!out.empty()) out += ", ";
    out += RegisterTable()[static_cast<std::size_t>(f.reg)].name;
  }
  return out;
}

// The registers the reply fills, from the reply layouts of the command's row: one list, or one
// per reply form when the printer's reply opcode picks the form.
std::string Registers(const CommandSpec& row) {
  if (row.decoder.layout != nullptr) return LayoutRegisters(*row.decoder.layout) + ".";
  std::string out = "by the reply's opcode (`LastOPCode`)";
  for (const OpcodeBranch& form : row.decoder.forms) {
    out += "; " + std::to_string(form.opcode) + ": " + LayoutRegisters(*form.layout);
  }
  return out + ".";
}

constexpr std::string_view kAmountUnits =
    "Units of the amounts (the Currency registers): the automation interface hands them "
    "back unscaled, in the printer's smallest unit, while the arguments take the currency's own "
    "unit. In Euro mode (`EuroSettings` 2) a price of 7.50 goes out as 7.50 euros and `LastImp` "
    "reads 750 (cents); in Lire mode (1) both are whole lire, 1500 in and 1500 back. The typed C++ "
    "interface (`corvane::Control`, `<corvane/control.h>`) gives the same registers in the unit "
    "of the arguments: `LastImp()` reads 7.50 in Euro mode and 1500 in Lire mode, and so does the "
    "Python module's property (`Decimal(\"7.50\")`). Quantities and "
    "percentages come back scaled in both (`LastQta` 1.5, `LastAliquota` 22).";

void Introduction(std::ostream& out) {
  out << "# CorvaneControl reference\n\n"
      << "Written by `corvane_write_reference` from the command tables (`commands/*.cpp`) and the "
         "type library (`host/corvane_library.cpp`); do not edit: change the row and rebuild the "
         "`reference` target.\n\n"
      << "Every command returns a result code of `enumEPS_OP_RETVALUE` (0 `OP_OK`, -1 `EERR` "
         "with the printer's error code in `LastEERR`, 1 to 5 the control's own failures, "
         "also raised as `FPError`). Every command clears all result registers first. A new "
         "control refuses every command with 5 (`OP_ERR_EUROLOCK`) until `EuroSettings` is set. "
         "Amounts go out in the currency's own unit (euros or lire, as `EuroSettings` says); see "
         "[Result registers](#result-registers) for the unit they come back in.\n\n"
      << "Time-outs: a command's time-out below is how long it waits for its reply, counted from "
         "the request. A request the printer does not acknowledge fails after "
      << kAckTimeout.count() / 1000
      << " s without its ACK: the command returns 3 (`OP_ERR_TIMEOUT`), whatever its own "
         "time-out.\n\n"
      << "The typed C++ interface `corvane::Control` (`<corvane/control.h>`) has a method of the "
         "same name, parameters and defaults for every command below, and a getter for every "
         "result register. Its parameter types: Integer `Int16Arg` (any integer type, checked to "
         "16 bits), an enumeration `Int32Arg` (its values or any integer type, checked to 32 "
         "bits), Single `float`, Double `double`, Currency `AmountArg` (a `corvane::Currency`, a "
         "whole number or a double), String `std::string_view`; each method returns the result "
         "code as `std::int16_t`. An argument out of its parameter's range throws "
         "`corvane::CorvaneError` before anything is sent.\n\n"
      << "The Python module `corvane` (`import corvane`) has the same methods on "
         "`corvane.Control`, with the Python signature shown under each command: Integer and "
         "enumerations `int`, Single and Double `float`, Currency `Amount` (a `decimal.Decimal` "
         "or an `int` in the currency's own unit, never a `float`), String `str`; every "
         "argument may be given by name, and the keyword `check=False` returns the result "
         "code where a failure would raise a `corvane.Error`. The registers are read-only "
         "properties, amounts as `decimal.Decimal` in the currency's own unit.\n";
}

void Commands(std::ostream& out, const InterfaceInfo& iface) {
  const auto titles = CommandFamilyTitles();
  const auto families = CommandFamilies();
  for (std::size_t f = 0; f < families.size(); ++f) {
    out << "\n## " << titles[f] << "\n";
    for (const CommandSpec& row : families[f]) {
      const MemberInfo* m = iface.FindMember(row.member);
      if (m == nullptr) continue;
      out << "\n### " << Signature(*m) << "\n\n"
          << row.meaning << "\n\n"
          << "Dispatch identifier " << Hex(m->dispid) << ", opcode " << row.opcode << ", time-out "
          << row.timeout << " s. Result: " << m->result.Name() << ".\n\n"
          << "Python: `" << row.member << python::Signature(row) << "`\n";
      Parameters(out, *m);
      out << "\nRegisters filled on `OP_OK`: " << Registers(row) << "\n";
    }
  }
}

void OtherMembers(std::ostream& out, const InterfaceInfo& iface) {
  out << "\n## Other methods and properties\n";
  for (const MemberInfo& m : iface.members) {
    if (FindCommand(m.name) != nullptr || FindRegister(m.name) != nullptr) continue;
    out << "\n### " << Signature(m) << "\n\n" << m.help << "\n\n";
    out << "Dispatch identifier " << Hex(m.dispid) << ", "
        << (m.kind == MemberKind::kMethod ? "method"
            : m.IsWritable()              ? "read-write property"
                                          : "read-only property")
        << ", " << m.result.Name() << ".\n";
    Parameters(out, m);
  }
}

void RegisterTable(std::ostream& out, const InterfaceInfo& iface) {
  out << "\n## Result registers\n\nRead-only properties that describe the last command: "
         "every command clears them all first (numbers 0, `LastEERR` -2, texts runs of \"0\" as "
         "wide as their field), so a register that the command's reply does not carry reads its "
         "cleared value.\n\n"
      << kAmountUnits << "\n\n"
      << "| Register | Type | Python | Meaning | Dispatch identifier |\n|---|---|---|---|---|\n";
  for (const MemberInfo& m : iface.members) {
    const RegisterInfo* info = FindRegister(m.name);
    if (info == nullptr) continue;
    out << "| `" << m.name << "` | " << m.result.Name() << " | `"
        << python::RegisterAnnotation(*info) << "` | " << Cell(m.help) << " | " << Hex(m.dispid)
        << " |\n";
  }
}

void Events(std::ostream& out) {
  out << "\n## Events\n";
  for (const MemberInfo& m : CorvaneControlEventInterface().members) {
    out << "\n### " << Signature(m) << "\n\n"
        << m.help << "\n\nDispatch identifier " << Hex(m.dispid)
        << "; both arguments by reference: what the handler leaves in them is used.\n";
    Parameters(out, m);
  }
}

void Enumerations(std::ostream& out) {
  out << "\n## Enumerations\n";
  for (const EnumInfo& e : CorvaneTypeLibrary().enums) {
    out << "\n### " << e.name << "\n\n| Member | Value |\n|---|---|\n";
    for (const EnumMemberInfo& v : e.members) {
      out << "| `" << v.name << "` | " << v.value << " |\n";
    }
  }
}

std::string Reference() {
  std::ostringstream out;
  const InterfaceInfo& iface = CorvaneControlInterface();
  Introduction(out);
  Commands(out, iface);
  OtherMembers(out, iface);
  RegisterTable(out, iface);
  Events(out);
  Enumerations(out);
  return out.str();
}

}  // namespace
}  // namespace corvane::automation

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: corvane_write_reference [--check] FILE\n";
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string text = corvane::automation::Reference();
  if (check) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream old;
    old << in.rdbuf();
    if (old.str() == text) return 0;
    std::cerr << path << " is out of date: build the `reference` target to rewrite it\n";
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return out ? 0 : 1;
}
