// Writes demo/dispids.h, the dispatch identifiers of the _CorvaneControl members, from the type
// library (whose command members come from the command tables and whose register properties come
// from the register table): the console binds late, by identifier, and takes them from here
// rather than from a copy typed by hand.
//
//   corvane_write_dispids <output file>
//
// A file whose content would not change is left alone, so nothing rebuilds needlessly.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "host/corvane_library.h"

namespace corvane::automation {
namespace {

// "opReparto" -> "kOpReparto", "PortOpen" -> "kPortOpen".
std::string ConstantName(std::string_view member) {
  std::string name = "k" + std::string(member);
  name[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])));
  return name;
}

std::string Header() {
  std::ostringstream out;
  out << "// Written by corvane_write_dispids from the type library; do not edit.\n"
         "// The dispatch identifiers of the _CorvaneControl members, for the console, which "
         "binds\n"
         "// late, by identifier.\n"
         "#pragma once\n\n"
         "#include <string_view>\n\n"
         "#include \"host/type_library.h\"\n\n"
         "namespace corvane::demo::dispid {\n\n"
         "using automation::DispId;\n\n";
  const InterfaceInfo& control = CorvaneControlInterface();
  for (const MemberInfo& m : control.members) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(m.dispid));
    out << "inline constexpr DispId " << ConstantName(m.name) << " = " << hex << ";\n";
  }
  out << "\n// Every member by name, in the interface's order, for the test that holds this file "
         "against\n"
         "// the type library.\n"
         "struct Member {\n"
         "  std::string_view name;\n"
         "  DispId dispid;\n"
         "};\n"
         "inline constexpr Member kMembers[] = {\n";
  for (const MemberInfo& m : control.members) {
    out << "    {\"" << m.name << "\", " << ConstantName(m.name) << "},\n";
  }
  out << "};\n\n}  // namespace corvane::demo::dispid\n";
  return out.str();
}

}  // namespace
}  // namespace corvane::automation

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: corvane_write_dispids <output file>\n";
    return 2;
  }
  const std::filesystem::path path = argv[1];
  const std::string text = corvane::automation::Header();
  std::ifstream old(path, std::ios::binary);
  std::ostringstream current;
  current << old.rdbuf();
  if (old && current.str() == text) return 0;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    std::cerr << "corvane_write_dispids: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
