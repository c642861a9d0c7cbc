// Writes the command and register parts of the `corvane` Python module from the command tables and
// the register table, so that a command is described once, in its row:
//
//   corvane_write_python <output directory> <stub file>
//     writes control_bindings.inc (one method per row, one read-only property per register,
//     included by python/module.cpp) and the type stub of the extension module
//   corvane_write_python --rows FILE
//     writes the rows as JSON (name, meaning, time-out, parameters with type, default and
//     meaning; registers with type and meaning), which the Python tests hold the module against
//
// A file whose content would not change is left alone, so nothing rebuilds needlessly.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "commands/families.h"
#include "engine/registers.h"
#include "python/forms.h"

namespace corvane::python {
namespace {

// A C++ string literal of a UTF-8 text (the docstrings), as a raw string.
std::string CppLiteral(std::string_view text) {
  return "R\"corvane(" + std::string(text) + ")corvane\"";
}

// The converter that turns a Python argument into the C++ method's parameter.
std::string_view Converter(const ParamSpec& p) {
  switch (p.type) {
    case ParamType::kInteger:
      return "ArgInt16";
    case ParamType::kEnum:
      return "ArgInt32";
    case ParamType::kSingle:
      return "ArgSingle";
    case ParamType::kDouble:
      return "ArgDouble";
    case ParamType::kCurrency:
      return "ArgAmount";
    case ParamType::kString:
      return "ArgText";
  }
  return "";
}

// The default of an optional parameter as a C++ expression that makes the Python value.
std::string DefaultValue(const ParamSpec& p) {
  switch (p.type) {
    case ParamType::kCurrency:
      return "DecimalOf(" + StringLiteral(p.default_value) + ")";
    case ParamType::kString:
      return "std::string(" + StringLiteral(p.default_value) + ")";
    case ParamType::kSingle:
    case ParamType::kDouble:
      return "static_cast<double>(" + std::string(p.default_value) + ")";
    default:
      return "static_cast<long>(" + std::string(p.default_value) + ")";
  }
}

std::string RegisterConverter(const RegisterInfo& r) {
  switch (r.type) {
    case RegType::kCurrency:
      return "s.AmountOut(c." + std::string(r.name) + "())";
    case RegType::kDate:
      return "DateOut(c." + std::string(r.name) + "())";
    default:
      return "py::cast(c." + std::string(r.name) + "())";
  }
}

constexpr std::string_view kBanner =
    "// Written by corvane_write_python from the command tables and the register table; do not "
    "edit.\n";

// One command method: a fast-call function that binds its arguments to the row's parameters
// (MethodShape), converts and checks each, and runs the command without the GIL.
void CommandMethod(std::ostream& out, const CommandSpec& c, std::size_t index) {
  out << "    {" << StringLiteral(c.member)
      << ",\n     FastCall(+[](PyObject* self, PyObject* const* args, Py_ssize_t nargs,\n"
         "                  PyObject* kwnames) -> PyObject* {\n"
         "       return CallCommand<"
      << c.params.size() << ">(\n           self, args, nargs, kwnames, command_shapes[" << index
      << "],\n           [](PyControl& s, [[maybe_unused]] PyObject* const* v, bool check) {\n";
  for (std::size_t i = 0; i < c.params.size(); ++i) {
    const ParamSpec& p = c.params[i];
    out << "             const auto a" << i << " = " << Converter(p) << "(s, v[" << i << "], "
        << StringLiteral(p.name) << ");\n";
  }
  out << "             return s.Command(check, [&](corvane::Control& c) { return c." << c.member
      << "(";
  for (std::size_t i = 0; i < c.params.size(); ++i) out << (i > 0 ? ", " : "") << "a" << i;
  out << "); });\n           });\n     }),\n     METH_FASTCALL | METH_KEYWORDS,\n     "
      << CppLiteral(Docstring(c)) << "},\n";
}

// The shape of each command method: its name, its parameters' names and the Python value of each
// optional one's default.
void CommandShapes(std::ostream& out) {
  out << "void DescribeCommands() {\n";
  std::size_t index = 0;
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& c : family) {
      out << "  command_shapes[" << index++ << "] = MethodShape(" << StringLiteral(c.member)
          << ", {";
      for (std::size_t i = 0; i < c.params.size(); ++i) {
        out << (i > 0 ? ", " : "") << StringLiteral(c.params[i].name);
      }
      out << "}, {";
      for (std::size_t i = 0; i < c.params.size(); ++i) {
        const ParamSpec& p = c.params[i];
        out << (i > 0 ? ", " : "")
            << (p.optional ? "PyValue(" + DefaultValue(p) + ")" : "py::object()");
      }
      out << "});\n";
    }
  }
  out << "}\n";
}

std::string Bindings() {
  std::ostringstream out;
  out << kBanner;
  std::size_t count = 0;
  for (const auto family : CommandFamilies()) count += family.size();
  out << "std::array<MethodShape, " << count << "> command_shapes;\n\n";
  CommandShapes(out);
  out << "\nPyMethodDef command_methods[] = {\n";
  std::size_t index = 0;
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& c : family) CommandMethod(out, c, index++);
  }
  out << "    {nullptr, nullptr, 0, nullptr}};\n\nPyGetSetDef register_properties[] = {\n";
  for (const RegisterInfo& r : RegisterTable()) {
    out << "    {" << StringLiteral(r.name)
        << ",\n     +[](PyObject* self, void*) -> PyObject* {\n"
           "       return ReadRegister(self, []([[maybe_unused]] PyControl& s, const "
           "corvane::Control& c) {\n"
           "         return "
        << RegisterConverter(r) << ";\n       });\n     },\n     nullptr, "
        << CppLiteral(RegisterDocstring(r)) << ", nullptr},\n";
  }
  out << "    {nullptr, nullptr, nullptr, nullptr, nullptr}};\n";
  return out.str();
}

// The command methods and register properties of a class in the stub; `prefix` is "async " for
// the asyncio form.
void StubMembers(std::ostream& out, std::string_view prefix) {
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& c : family) {
      out << "    " << prefix << "def " << c.member << "(self, ";
      const std::string sig = Signature(c);
      out << sig.substr(1) << ":\n        \"\"\"" << c.meaning << "\"\"\"\n";
    }
  }
  for (const RegisterInfo& r : RegisterTable()) {
    out << "    @property\n    def " << r.name << "(self) -> " << RegisterAnnotation(r)
        << ":\n        \"\"\"" << RegisterDocstring(r) << "\"\"\"\n";
  }
}

constexpr std::string_view kStubHead =
    R"(# Written by corvane_write_python from the command tables and the register table; do not edit.
# The type stub of corvane._corvane, the extension module under the corvane package.
import datetime
from decimal import Decimal
from typing import Any, Callable, Mapping, Optional, Union

# An amount in the currency's own unit (euros or lire, as EuroSettings says): never a float.
Amount = Union[Decimal, int]
FPErrorCallback = Callable[[int, int], object]

EPS_EUROSETTINGS_UNKNOWN: int
EPS_EUROSETTINGS_LIRE: int
EPS_EUROSETTINGS_EURO: int

class Control:
    def __init__(self, device: Optional[str] = None, *, settings: Optional[str] = None,
                 com_port: Optional[int] = None, euro_settings: int = 0,
                 on_error: Optional[FPErrorCallback] = None) -> None: ...
    DevicePath: str
    COMPort: int
    Settings: str
    EuroSettings: int
    on_error: Optional[FPErrorCallback]
    @property
    def PortIsOpen(self) -> bool: ...
    @property
    def LastPortProbe(self) -> str: ...
    @property
    def AmountDecimals(self) -> int: ...
    @property
    def PendingCommand(self) -> str: ...
    def PortOpen(self) -> None: ...
    def PortClose(self) -> None: ...
    def PrinterAnswers(self) -> bool: ...
    def FormatAmount(self, amount: Amount) -> str: ...
    def GetLastErrorDescription(self, error_level: int, error_code: int) -> str: ...
)";

constexpr std::string_view kStubTail = R"(
class AsyncCommands:
    """The printer commands as coroutines (corvane.aio.Control); exists for type checkers only."""
)";

constexpr std::string_view kStubFunctions = R"(
def run_receipt(control: Control, document: Mapping[str, Any], progress: Optional[Mapping[str, Any]],
                mode: str, on_progress: Optional[Callable[[dict[str, Any]], object]],
                on_command: Optional[Callable[[str], object]],
                printer_known_idle: bool) -> dict[str, Any]: ...
def check_receipt(document: Mapping[str, Any]) -> str: ...
def summarize_steps(document: Mapping[str, Any]) -> list[dict[str, Any]]: ...
def error_texts(result: int, code: int) -> dict[str, str]: ...
)";

std::string Stub() {
  std::ostringstream out;
  out << kStubHead;
  StubMembers(out, "");
  out << kStubTail;
  StubMembers(out, "async ");
  out << kStubFunctions;
  return out.str();
}

std::string Json(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string_view TypeName(ParamType t) {
  switch (t) {
    case ParamType::kInteger:
      return "Integer";
    case ParamType::kEnum:
      return "Enum";
    case ParamType::kSingle:
      return "Single";
    case ParamType::kDouble:
      return "Double";
    case ParamType::kCurrency:
      return "Currency";
    case ParamType::kString:
      return "String";
  }
  return "";
}

std::string_view TypeName(RegType t) {
  switch (t) {
    case RegType::kInteger:
      return "Integer";
    case RegType::kLong:
      return "Long";
    case RegType::kSingle:
      return "Single";
    case RegType::kDouble:
      return "Double";
    case RegType::kCurrency:
      return "Currency";
    case RegType::kString:
      return "String";
    case RegType::kDate:
      return "Date";
  }
  return "";
}

// The rows themselves, not their Python forms: what the tests hold the module against.
std::string Rows() {
  std::ostringstream out;
  out << "{\"commands\": [";
  bool first = true;
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& c : family) {
      out << (first ? "\n" : ",\n") << "  {\"member\": " << Json(c.member)
          << ", \"meaning\": " << Json(c.meaning) << ", \"timeout\": " << c.timeout
          << ", \"params\": [";
      first = false;
      for (std::size_t i = 0; i < c.params.size(); ++i) {
        const ParamSpec& p = c.params[i];
        out << (i > 0 ? ", " : "") << "{\"name\": " << Json(p.name)
            << ", \"type\": " << Json(TypeName(p.type))
            << ", \"optional\": " << (p.optional ? "true" : "false")
            << ", \"default\": " << Json(p.default_value) << ", \"meaning\": " << Json(p.meaning)
            << "}";
      }
      out << "]}";
    }
  }
  out << "\n], \"registers\": [";
  first = true;
  for (const RegisterInfo& r : RegisterTable()) {
    out << (first ? "\n" : ",\n") << "  {\"name\": " << Json(r.name)
        << ", \"type\": " << Json(TypeName(r.type)) << ", \"meaning\": " << Json(r.meaning) << "}";
    first = false;
  }
  out << "\n]}\n";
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
}  // namespace corvane::python

int main(int argc, char** argv) {
  using namespace corvane::python;
  if (argc == 3 && std::string_view(argv[1]) == "--rows") {
    if (WriteIfChanged(argv[2], Rows())) return 0;
    std::cerr << "corvane_write_python: cannot write " << argv[2] << "\n";
    return 1;
  }
  if (argc != 3) {
    std::cerr << "usage: corvane_write_python <output directory> <stub file>\n"
                 "       corvane_write_python --rows FILE\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(std::filesystem::path(argv[2]).parent_path());
  if (!WriteIfChanged(dir + "/control_bindings.inc", Bindings()) ||
      !WriteIfChanged(argv[2], Stub())) {
    std::cerr << "corvane_write_python: cannot write to " << dir << " or " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
