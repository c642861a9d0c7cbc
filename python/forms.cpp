/*
 * Turns command and register rows into Python source text. Signature joins the results of
 * ParamAnnotation and DefaultLiteral, and Docstring opens with Signature's line, so a change to an
 * annotation or default reaches the stub and the docstrings alike. The functions share no state
 * and can be called in any order.
 */
#include "python/forms.h"

namespace corvane::python {

std::string_view ParamAnnotation(const ParamSpec& param) {
  switch (param.type) {
    case ParamType::kInteger:
    case ParamType::kEnum:
      return "int";
    case ParamType::kSingle:
    case ParamType::kDouble:
      return "float";
    case ParamType::kCurrency:
      return "Amount";
    case ParamType::kString:
      return "str";
  }
  return "object";
}

std::string StringLiteral(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // A backslash goes before each quote or backslash, so a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string DefaultLiteral(const ParamSpec& param) {
  std::string text(param.default_value);
  switch (param.type) {
    case ParamType::kString:
      return StringLiteral(text);
    case ParamType::kCurrency:
      // Quoted, so Decimal parses the decimal text itself and not a rounded binary float.
      return "Decimal(" + StringLiteral(text) + ")";
    case ParamType::kSingle:
    case ParamType::kDouble:
      // A whole number gains ".0" to read as a float: "0" becomes "0.0", while "0.5" stays.
      return text.find('.') == std::string::npos ? text + ".0" : text;
    default:
      return text;
  }
}

// The stub writer drops the first character to insert "self, ", so the result must begin with a
// single "(". Python needs the row's optional parameters to come last.
std::string Signature(const CommandSpec& row) {
  std::string out = "(";
  for (const ParamSpec& p : row.params) {
    out += std::string(p.name) + ": " + std::string(ParamAnnotation(p));
    if (p.optional) out += " = " + DefaultLiteral(p);
    // The comma leads into "*", so a row without parameters gives "(*, check: bool = True) ->
    // int".
    out += ", ";
  }
  return out + "*, check: bool = True) -> int";
}

std::string Docstring(const CommandSpec& row) {
  std::string out = std::string(row.member) + Signature(row) + "\n\n" + std::string(row.meaning) +
                    " Time-out " + std::to_string(row.timeout) + " s.\n";
  if (!row.params.empty()) {
    out += "\nParameters:\n";
    for (const ParamSpec& p : row.params) {
      out += "    " + std::string(p.name) + ": " + std::string(p.meaning) + "\n";
    }
  }
  out +=
      "\nReturns the result code, 0 on success. A failure raises a corvane.Error "
      "(corvane.PrinterError with the printer's code and the operator's texts, "
      "corvane.TimeoutError, ...); with check=False the result code is returned instead.\n";
  return out;
}

std::string_view RegisterAnnotation(const RegisterInfo& reg) {
  switch (reg.type) {
    case RegType::kInteger:
    case RegType::kLong:
      return "int";
    case RegType::kSingle:
    case RegType::kDouble:
      return "float";
    case RegType::kCurrency:
      return "Decimal";
    case RegType::kString:
      return "str";
    case RegType::kDate:
      return "datetime.datetime";
  }
  return "object";
}

std::string RegisterDocstring(const RegisterInfo& reg) {
  std::string out(reg.meaning);
  // Goes in before the full stop, which the row's meaning therefore leaves out.
  if (reg.type == RegType::kCurrency) out += ", in the currency's own unit (euros or lire)";
  return out + ".";
}

}  // namespace corvane::python
