/*
 * Turns the command tables into limits and checks for a document's values. FieldFor finds a
 * payload field by command and parameter name, and the width, maximum and bound functions derive
 * their numbers from that field's width and pattern. Limits gathers these once for the callers
 * that test ranges. The two check functions convert a value to its field's smallest units and
 * share CheckUnits for the verdict. A name the tables lack ends in std::logic_error, which can
 * surface from the first call to Limits.
 */
#include "receipts/field_limits.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "commands/families.h"
#include "engine/amounts.h"

namespace corvane::receipts {
namespace {

// The implied decimals of a number field: the digits after the point of its pattern.
int Decimals(const FieldSpec& field) {
  // In "#0.000" the point is at index 2 of 6 characters, which leaves 6 - 2 - 1 = 3 decimals.
  const std::size_t point = field.text.find('.');
  return point == std::string_view::npos ? 0 : static_cast<int>(field.text.size() - point - 1);
}

const FieldSpec& FieldOf(std::string_view member, std::string_view param) {
  return FieldFor(member, param);
}

// How many decimals a number field carries, and the largest magnitude that fits its width in
// those decimals' units.
struct NumberRange {
  int decimals = 0;
  std::int64_t most = 0;  // 0: not a number field, nothing to check
};

// An amount takes its decimals from the currency, a real number from its pattern, an integer has
// none. Other encodings return with `most` at 0, which CheckUnits reads as nothing to check.
NumberRange RangeOf(const FieldSpec& f, int currency_decimals) {
  NumberRange r;
  switch (f.enc) {
    case Enc::kAmount:
      r.decimals = currency_decimals;
      break;
    case Enc::kInt:
      break;
    case Enc::kReal4:
    case Enc::kReal8:
      r.decimals = Decimals(f);
      break;
    default:
      return r;
  }
  // The largest number of that many digits: a width of 4 gives 9999 units, which is 99.99 with two
  // decimals.
  r.most = PowerOfTen(f.width) - 1;
  return r;
}

// A value in the field's units (cents, thousandths...) must be whole and fit the field's width.
std::optional<DocumentProblem> CheckUnits(double units, const NumberRange& r,
                                          const std::string& name) {
  if (r.most == 0) return std::nullopt;
  // The tolerance absorbs binary rounding: 12.34 held as a float comes to about 1234.0000153
  // hundredths and must count as whole. It grows with the value, and std::max keeps it from
  // shrinking to nothing near zero.
  if (std::fabs(units - std::round(units)) > 1e-6 * std::max(1.0, std::fabs(units))) {
    const std::string n = std::to_string(r.decimals);
    return DocumentProblem{name, "has more decimals than its field (" + n + ")",
                           "ha più decimali di quanti ne abbia il campo (" + n + ")"};
  }
  if (std::fabs(units) > static_cast<double>(r.most)) {
    // The maximum is all nines, so its decimals can be written as nines: 9999 units with two
    // decimals give 99, a point and 99.
    const std::string most =
        std::to_string(r.most / PowerOfTen(r.decimals)) +
        (r.decimals > 0 ? "." + std::string(static_cast<std::size_t>(r.decimals), '9')
                        : std::string());
    return DocumentProblem{name, "too large for its field (" + most + " at most)",
                           "troppo grande per il campo (al massimo " + most + ")"};
  }
  return std::nullopt;
}

}  // namespace

const FieldSpec& FieldFor(std::string_view member, std::string_view param) {
  const CommandSpec* row = FindCommand(member);
  if (row == nullptr) throw std::logic_error("no command " + std::string(member));
  // A field refers to its parameter by position, so the name is first turned into an index. A
  // parameter that no field carries ends in the same exception as an unknown one.
  for (std::size_t i = 0; i < row->params.size(); ++i) {
    if (row->params[i].name != param) continue;
    if (const FieldSpec* field = ParamField(*row, i)) return *field;
  }
  throw std::logic_error(std::string(member) + " sends no field " + std::string(param));
}

const FieldSpec* ParamField(const CommandSpec& command, std::size_t param) {
  for (const FieldSpec& field : command.fields) {
    if (field.param == static_cast<int>(param)) return &field;
  }
  return nullptr;
}

std::optional<DocumentProblem> CheckNumberField(const FieldSpec& field, double value,
                                                const std::string& name) {
  const NumberRange r = RangeOf(field, 0);
  // Scaled to the field's units before the check: 1.5 with three decimals becomes 1500.
  return CheckUnits(value * static_cast<double>(PowerOfTen(r.decimals)), r, name);
}

std::optional<DocumentProblem> CheckAmountField(const FieldSpec& field, Currency amount,
                                                int decimals, const std::string& name) {
  // Tested on the integer, where the remainder is exact. The division below then comes out whole,
  // which leaves the width as the thing CheckUnits can still refuse.
  if (amount.raw % RawPerUnit(decimals) != 0) {
    const std::string n = std::to_string(decimals);
    return DocumentProblem{name, "has more decimals than the currency (" + n + ")",
                           "ha più decimali della valuta (" + n + ")"};
  }
  return CheckUnits(static_cast<double>(amount.raw) / static_cast<double>(RawPerUnit(decimals)),
                    RangeOf(field, decimals), name);
}

int FieldWidth(std::string_view member, std::string_view param) {
  return FieldOf(member, param).width;
}

double FieldMaximum(std::string_view member, std::string_view param) {
  const FieldSpec& field = FieldOf(member, param);
  return (std::pow(10.0, field.width) - 1) / std::pow(10.0, Decimals(field));
}

double FieldBound(std::string_view member, std::string_view param) {
  const FieldSpec& field = FieldOf(member, param);
  // The exponent is the count of digits before the point: 4 - 2 = 2 gives 100.
  return std::pow(10.0, field.width - Decimals(field));
}

std::int64_t Hundredths(float percent) {
  // Rounded rather than cut, so that a float just under its decimal value does not lose a
  // hundredth.
  return static_cast<std::int64_t>(std::llround(std::fabs(percent) * 100.0));
}

const FieldLimits& Limits() {
  // Filled on the first call, which C++ makes safe between threads, and constant afterwards. If a
  // lookup throws, nothing is kept and the next call starts again.
  static const FieldLimits limits = [] {
    auto width = [](std::string_view member, std::string_view param) {
      return static_cast<std::size_t>(FieldWidth(member, param));
    };
    FieldLimits l;
    l.operator_number = static_cast<int>(FieldMaximum("opReparto", "CodOpr"));
    l.department = static_cast<int>(FieldMaximum("opReparto", "Rep"));
    l.description = width("opReparto", "DescProd");
    l.product_code = width("opReparto", "CodProd");
    l.display_text = width("opMsgVisoreCortesia", "Descr");
    l.extra_description = width("opDescAgg", "Descr");
    l.trailer_text = width("opRigheAgg", "DescRiga");
    l.trailer_lines = static_cast<int>(FieldMaximum("opRigheAgg", "NRiga"));
    l.quantity = FieldMaximum("opRepartoQDec", "QtaDec");
    // Percentages keep the exclusive bound, which their checks compare with >=; the other numbers
    // keep the largest value allowed and compare with >. Swapping one for the other would shift
    // the limit.
    l.percent_bound = FieldBound("opRepartoPercPlus", "PercReparto");
    l.subtotal_percent_bound = FieldBound("opSubTotPercPlus", "Perc");
    return l;
  }();
  return limits;
}

}  // namespace corvane::receipts
