// Writes the typed methods of CorvaneControl from the command tables, so that a command is
// described once, in its row: one declaration per row (included inside the class), one
// definition that hands the arguments to Execute, and a table of typed calls the tests use to
// hold the methods against the rows.
//
//   corvane_write_methods <output directory>
//
// Writes command_methods.inc, command_methods.cpp and command_typed_calls.inc there; a file
// whose content would not change is left alone, so nothing rebuilds needlessly.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "commands/families.h"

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

std::string Signature(const CommandSpec& c, bool with_defaults, std::string_view prefix) {
  std::string out = "std::int16_t " + std::string(prefix) + std::string(c.member) + "(";
  for (std::size_t i = 0; i < c.params.size(); ++i) {
    const ParamSpec& p = c.params[i];
    if (i > 0) out += ", ";
    out += ParamDecl(p);
    if (with_defaults && p.optional) out += " = " + DefaultExpr(p);
  }
  return out + ")";
}

std::string Arguments(const CommandSpec& c) {
  std::string out;
  for (std::size_t i = 0; i < c.params.size(); ++i) {
    if (i > 0) out += ", ";
    out += c.params[i].name;
  }
  return out;
}

constexpr std::string_view kBanner =
    "// Written by corvane_write_methods from the command tables (commands/*.cpp); do not edit.\n";

std::string Declarations() {
  std::ostringstream out;
  out << kBanner;
  const auto titles = CommandFamilyTitles();
  const auto families = CommandFamilies();
  for (std::size_t f = 0; f < families.size(); ++f) {
    out << "\n  // --- " << titles[f] << " ---\n";
    for (const CommandSpec& c : families[f]) {
      out << "\n  // " << c.meaning << " Time-out " << c.timeout << " s.\n";
      for (const ParamSpec& p : c.params) out << "  //   " << p.name << ": " << p.meaning << "\n";
      out << "  " << Signature(c, true, "") << ";\n";
    }
  }
  return out.str();
}

std::string Definitions() {
  std::ostringstream out;
  out << kBanner << "#include \"commands/corvane_control.h\"\n\nnamespace corvane {\n";
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& c : family) {
      out << "\n"
          << Signature(c, false, "CorvaneControl::") << " {\n"
          << "  static const CommandSpec& row = *FindCommand(" << Quoted(c.member) << ");\n"
          << "  return Execute(row, {" << Arguments(c) << "});\n}\n";
    }
  }
  out << "\n}  // namespace corvane\n";
  return out.str();
}

// One entry per row: its name, the method's pointer and a call of the method with only the
// required arguments, taken from a list of argument values in parameter order.
std::string TypedCalls() {
  std::ostringstream out;
  out << kBanner;
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& c : family) {
      out << "{" << Quoted(c.member) << ", ParamTypesOf(&CorvaneControl::" << c.member << "),\n"
          << " [](CorvaneControl& c, [[maybe_unused]] std::span<const ArgValue> a) { return c."
          << c.member << "(";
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
  if (argc != 2) {
    std::cerr << "usage: corvane_write_methods <output directory>\n";
    return 2;
  }
  const std::string dir = argv[1];
  using namespace corvane;
  const bool ok = WriteIfChanged(dir + "/command_methods.inc", Declarations()) &&
                  WriteIfChanged(dir + "/command_methods.cpp", Definitions()) &&
                  WriteIfChanged(dir + "/command_typed_calls.inc", TypedCalls());
  if (!ok) {
    std::cerr << "corvane_write_methods: cannot write to " << dir << "\n";
    return 1;
  }
  return 0;
}
