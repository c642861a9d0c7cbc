// Writes the typed methods of CorvaneControl and of the installed C++ interface corvane::Control
// from the command tables (and the register table), so that a command is described once, in its
// row: one declaration per row (included inside the class), one definition that hands the
// arguments on, and a table of typed calls the tests use to hold the methods against the rows.
//
//   corvane_write_methods <output directory>
//     writes command_methods.inc, command_methods.cpp and command_typed_calls.inc (CorvaneControl)
//   corvane_write_methods --public <output directory>
//     writes corvane/control_methods.inc (the installed declarations), control_methods.cpp and
//     control_typed_calls.inc (corvane::Control)
//
// A file whose content would not change is left alone, so nothing rebuilds needlessly.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "commands/families.h"
#include "engine/registers.h"

namespace corvane {
namespace {

std::string CppType(const ParamSpec& p) {
  switch (p.type) {
    case ParamType::kInteger:
      return "std::int16_t";
    case ParamType::kEnum:
      return "std::int32_t";
    case ParamType::kSingle:
      return "float";
    case ParamType::kDouble:
      return "double";
    case ParamType::kCurrency:
      return "Currency";
    case ParamType::kString:
      return "std::string";
  }
  return "void";
}

std::string ParamDecl(const ParamSpec& p) {
  const std::string type = CppType(p);
  return (p.type == ParamType::kString ? "const " + type + "&" : type) + " " + std::string(p.name);
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The default of an optional parameter as a C++ expression of its type.
std::string DefaultExpr(const ParamSpec& p) {
  switch (p.type) {
    case ParamType::kString:
      return Quoted(p.default_value);
    case ParamType::kCurrency:
      if (p.default_value == "0") return "Currency{}";
      return "*Currency::Parse(" + Quoted(p.default_value) + ")";
    case ParamType::kSingle:
      return "static_cast<float>(" + std::string(p.default_value) + ")";
    default:
      return std::string(p.default_value);
  }
}

// How one interface writes a parameter: its declaration and its default.
struct ParamWriter {
  std::string (*decl)(const ParamSpec&);
  std::string (*default_value)(const ParamSpec&);
};

// A method's signature; the declaration in the class gives the defaults, the definition does not.
std::string Signature(const CommandSpec& c, const ParamWriter& writer, bool with_defaults,
                      std::string_view prefix) {
  std::string out = "std::int16_t " + std::string(prefix) + std::string(c.member) + "(";
  for (std::size_t i = 0; i < c.params.size(); ++i) {
    const ParamSpec& p = c.params[i];
    if (i > 0) out += ", ";
    out += writer.decl(p);
    if (with_defaults && p.optional) out += " = " + writer.default_value(p);
  }
  return out + ")";
}

constexpr ParamWriter kInternalParams{ParamDecl, DefaultExpr};

constexpr std::string_view kBanner =
    "// Written by corvane_write_methods from the command tables (commands/*.cpp); do not edit.\n";

// --- The installed interface, corvane::Control ---

// Integer arguments take any integer type and are checked against their width; amounts take a
// Currency, a whole number or a double; texts any string.
std::string PublicType(const ParamSpec& p) {
  switch (p.type) {
    case ParamType::kInteger:
      return "Int16Arg";
    case ParamType::kEnum:
      return "Int32Arg";
    case ParamType::kSingle:
      return "float";
    case ParamType::kDouble:
      return "double";
    case ParamType::kCurrency:
      return "AmountArg";
    case ParamType::kString:
      return "std::string_view";
  }
  return "void";
}

// The argument as the row's ArgValue alternative.
std::string PublicToArg(const ParamSpec& p) {
  std::string name(p.name);
  switch (p.type) {
    case ParamType::kInteger:
    case ParamType::kEnum:
    case ParamType::kCurrency:
      return name + ".value()";
    case ParamType::kString:
      return "std::string(" + name + ")";
    default:
      return name;
  }
}

std::string PublicDefault(const ParamSpec& p) {
  if (p.type == ParamType::kCurrency) {
    return p.default_value == "0" ? "Currency{}"
                                  : "*Currency::Parse(" + Quoted(p.default_value) + ")";
  }
  return DefaultExpr(p);
}

std::string PublicParamDecl(const ParamSpec& p) {
  return PublicType(p) + " " + std::string(p.name);
}

constexpr ParamWriter kPublicParams{PublicParamDecl, PublicDefault};

std::string RegisterType(const RegisterInfo& r) {
  switch (r.type) {
    case RegType::kInteger:
      return "std::int16_t";
    case RegType::kLong:
      return "std::int32_t";
    case RegType::kSingle:
      return "float";
    case RegType::kDouble:
      return "double";
    case RegType::kCurrency:
      return "Currency";
    case RegType::kString:
      return "std::string";
    case RegType::kDate:
      return "AutomationDate";
  }
  return "void";
}

// The Impl accessor that reads a register of this type.
std::string RegisterRead(const RegisterInfo& r) {
  switch (r.type) {
    case RegType::kInteger:
      return "impl_->Integer";
    case RegType::kLong:
      return "impl_->Long";
    case RegType::kSingle:
      return "impl_->Single";
    case RegType::kDouble:
      return "impl_->Double";
    case RegType::kCurrency:
      return "impl_->AmountOf";
    case RegType::kString:
      return "impl_->String";
    case RegType::kDate:
      return "impl_->Date";
  }
  return "";
}

constexpr std::string_view kPublicBanner =
    "// Written by corvane_write_methods from the command tables and the register table; do not "
    "edit.\n";

// A parameter as the internal interface passes it on: by name.
std::string InternalArgument(const ParamSpec& p) {
  return std::string(p.name);
}
std::string PublicArgument(const ParamSpec& p) {
  return "ArgValue(" + PublicToArg(p) + ")";
}

// What sets the two interfaces' files apart; the writers below are the same for both.
struct Interface {
  std::string_view banner;
  std::string_view declarations_note;  // after the banner of the declarations
  ParamWriter params;
  std::string_view class_name;
  std::string_view definitions_include;
  std::string_view execute;                   // the call that runs a row
  std::string (*argument)(const ParamSpec&);  // a parameter as `execute` takes it
  bool register_getters;                      // the interface has a getter per register
};

constexpr Interface kInternal{kBanner,
                              "",
                              kInternalParams,
                              "CorvaneControl",
                              "commands/corvane_control.h",
                              "Execute",
                              InternalArgument,
                              false};
constexpr Interface kPublic{
    kPublicBanner,         "// Included inside class corvane::Control (<corvane/control.h>).\n",
    kPublicParams,         "Control",
    "host/control_impl.h", "impl_->Execute",
    PublicArgument,        true};

// The declarations, included inside the class: one per row with its meaning and parameters,
// family by family, then the register getters.
std::string Declarations(const Interface& iface) {
  std::ostringstream out;
  out << iface.banner << iface.declarations_note;
  const auto titles = CommandFamilyTitles();
  const auto families = CommandFamilies();
  for (std::size_t f = 0; f < families.size(); ++f) {
    out << "\n  // --- " << titles[f] << " ---\n";
    for (const CommandSpec& c : families[f]) {
      out << "\n  // " << c.meaning << " Time-out " << c.timeout << " s.\n";
      for (const ParamSpec& p : c.params) out << "  //   " << p.name << ": " << p.meaning << "\n";
      out << "  " << Signature(c, iface.params, true, "") << ";\n";
    }
  }
  if (iface.register_getters) {
    out << "\n  // --- Result registers: what the printer answered to the last command ---\n";
    for (const RegisterInfo& r : RegisterTable()) {
      // corvane::Control gives amounts in the unit its arguments take (control.h).
      const bool amount = iface.register_getters && r.type == RegType::kCurrency;
      out << "\n  // " << r.meaning
          << (amount ? ", in the currency's own unit (euros or lire)" : "") << "\n  "
          << RegisterType(r) << " " << r.name << "() const;\n";
    }
  }
  return out.str();
}

// The definitions: each method hands its arguments to the row, and each getter reads its
// register.
std::string Definitions(const Interface& iface) {
  std::ostringstream out;
  out << iface.banner << "#include \"" << iface.definitions_include
      << "\"\n\nnamespace corvane {\n";
  const std::string prefix = std::string(iface.class_name) + "::";
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& c : family) {
      out << "\n"
          << Signature(c, iface.params, false, prefix) << " {\n"
          << "  static const CommandSpec& row = *FindCommand(" << Quoted(c.member) << ");\n"
          << "  return " << iface.execute << "(row, {";
      for (std::size_t i = 0; i < c.params.size(); ++i) {
        if (i > 0) out << ", ";
        out << iface.argument(c.params[i]);
      }
      out << "});\n}\n";
    }
  }
  if (iface.register_getters) {
    for (const RegisterInfo& r : RegisterTable()) {
      out << "\n"
          << RegisterType(r) << " " << prefix << r.name << "() const {\n  return "
          << RegisterRead(r) << "(Reg::" << r.name << ");\n}\n";
    }
  }
  out << "\n}  // namespace corvane\n";
  return out.str();
}

// One entry per row: its name, the method's pointer and a call of the method with only the
// required arguments, taken from a list of argument values in parameter order.
std::string TypedCalls(const Interface& iface) {
  std::ostringstream out;
  out << iface.banner;
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& c : family) {
      out << "{" << Quoted(c.member) << ", ParamTypesOf(&" << iface.class_name << "::" << c.member
          << "),\n"
          << " [](" << iface.class_name
          << "& c, [[maybe_unused]] std::span<const ArgValue> a) { return c." << c.member << "(";
      bool first = true;
      for (std::size_t i = 0; i < c.params.size(); ++i) {
        if (c.params[i].optional) break;
        if (!first) out << ", ";
        first = false;
        out << "std::get<" << CppType(c.params[i]) << ">(a[" << i << "])";
      }
      out << "); }},\n";
    }
  }
  return out.str();
}

// One entry per register: its name and the type its getter returns.
std::string PublicRegisterGetters() {
  std::ostringstream out;
  out << kPublicBanner;
  for (const RegisterInfo& r : RegisterTable()) {
    out << "{" << Quoted(r.name) << ", RegTypeOf(&Control::" << r.name << ")},\n";
  }
  return out.str();
}

bool WriteIfChanged(const std::string& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() == text) return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  const bool public_api = argc == 3 && std::string_view(argv[1]) == "--public";
  if (argc != 2 && !public_api) {
    std::cerr << "usage: corvane_write_methods [--public] <output directory>\n";
    return 2;
  }
  const std::string dir = argv[argc - 1];
  using namespace corvane;
  if (public_api) {
    std::filesystem::create_directories(dir + "/corvane");
    const bool ok = WriteIfChanged(dir + "/corvane/control_methods.inc", Declarations(kPublic)) &&
                    WriteIfChanged(dir + "/control_methods.cpp", Definitions(kPublic)) &&
                    WriteIfChanged(dir + "/control_typed_calls.inc", TypedCalls(kPublic)) &&
                    WriteIfChanged(dir + "/control_register_getters.inc", PublicRegisterGetters());
    if (!ok) {
      std::cerr << "corvane_write_methods: cannot write to " << dir << "\n";
      return 1;
    }
    return 0;
  }
  const bool ok = WriteIfChanged(dir + "/command_methods.inc", Declarations(kInternal)) &&
                  WriteIfChanged(dir + "/command_methods.cpp", Definitions(kInternal)) &&
                  WriteIfChanged(dir + "/command_typed_calls.inc", TypedCalls(kInternal));
  if (!ok) {
    std::cerr << "corvane_write_methods: cannot write to " << dir << "\n";
    return 1;
  }
  return 0;
}
