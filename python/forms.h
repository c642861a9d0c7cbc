// How a command row reads in Python: the parameter types and defaults of the `corvane` module's
// methods, and the one-line signature that its docstrings, its type stub and docs/reference.md
// show. The module's bindings, its stub and the reference are all written from these, so the
// three cannot disagree.
#pragma once

#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "engine/registers.h"

namespace corvane::python {

// The annotation of a parameter: int, float, str, or Amount (a decimal.Decimal or an int, in
// the currency's own unit; never a float).
std::string_view ParamAnnotation(const ParamSpec& param);
// The default of an optional parameter as a Python expression: 1, 0.0, Decimal("0"), "text".
std::string DefaultLiteral(const ParamSpec& param);
// A Python string literal of a UTF-8 text, in double quotes.
std::string StringLiteral(std::string_view text);
// The method's signature without `self`: "(CodOpr: int, ..., *, check: bool = True) -> int".
std::string Signature(const CommandSpec& row);
// The docstring of a command's method: its signature line, the row's meaning, time-out and
// parameters.
std::string Docstring(const CommandSpec& row);

// The type of a register's property: int, float, str, Decimal or datetime.datetime.
std::string_view RegisterAnnotation(const RegisterInfo& reg);
// The docstring of a register's property: the row's meaning, amounts in the currency's unit.
std::string RegisterDocstring(const RegisterInfo& reg);

}  // namespace corvane::python
