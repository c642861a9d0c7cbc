#include "receipts/field_limits.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "commands/families.h"

namespace corvane::receipts {
namespace {

const FieldSpec& FieldOf(std::string_view member, std::string_view param) {
  const CommandSpec* row = FindCommand(member);
  if (row == nullptr) throw std::logic_error("no command " + std::string(member));
  for (std::size_t i = 0; i < row->params.size(); ++i) {
    if (row->params[i].name != param) continue;
    for (const FieldSpec& field : row->fields) {
      if (field.param == static_cast<int>(i)) return field;
    }
  }
  throw std::logic_error(std::string(member) + " sends no field " + std::string(param));
}

// The implied decimals of a number field: the digits after the point of its pattern.
int Decimals(const FieldSpec& field) {
  const std::size_t point = field.text.find('.');
  return point == std::string_view::npos ? 0 : static_cast<int>(field.text.size() - point - 1);
}

}  // namespace

int FieldWidth(std::string_view member, std::string_view param) {
  return FieldOf(member, param).width;
}

double FieldMaximum(std::string_view member, std::string_view param) {
  const FieldSpec& field = FieldOf(member, param);
  return (std::pow(10.0, field.width) - 1) / std::pow(10.0, Decimals(field));
}

double FieldBound(std::string_view member, std::string_view param) {
  const FieldSpec& field = FieldOf(member, param);
  return std::pow(10.0, field.width - Decimals(field));
}

const FieldLimits& Limits() {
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
    l.percent_bound = FieldBound("opRepartoPercPlus", "PercReparto");
    l.subtotal_percent_bound = FieldBound("opSubTotPercPlus", "Perc");
    return l;
  }();
  return limits;
}

}  // namespace corvane::receipts
