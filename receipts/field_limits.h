// The limits of a receipt document's fields, read from the command tables that carry them: a
// text's width is its payload field's, a number's largest value is what its zero pattern holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <corvane/receipt_types.h>

namespace corvane {
struct CommandSpec;
struct FieldSpec;
}  // namespace corvane

namespace corvane::receipts {

struct FieldLimits {
  int operator_number = 0;            // opReparto's CodOpr: two digits
  int department = 0;                 // opReparto's Rep: two digits
  std::size_t description = 0;        // opReparto's DescProd
  std::size_t product_code = 0;       // opReparto's CodProd
  std::size_t display_text = 0;       // opMsgVisoreCortesia's Descr
  std::size_t extra_description = 0;  // opDescAgg's Descr
  std::size_t trailer_text = 0;       // opRigheAgg's DescRiga
  int trailer_lines = 0;              // opRigheAgg's NRiga: one digit
  double quantity = 0;                // opRepartoQDec's QtaDec: 9999.999
  // The first percentage the fields cannot hold (opRepartoPercPlus's PercReparto and
  // opSubTotPercPlus's Perc, "#0.00" in four digits): 100.
  double percent_bound = 0;
  double subtotal_percent_bound = 0;
};

// Read once from the tables.
const FieldLimits& Limits();

// The width of the payload field a parameter of a command goes to; throws std::logic_error when
// the command, the parameter or its field is not in the tables.
int FieldWidth(std::string_view member, std::string_view param);
// The largest value a numeric parameter's field holds: 10^width - 1, scaled by the decimals of
// its pattern ("#0.00" in four digits: 99.99).
double FieldMaximum(std::string_view member, std::string_view param);
// The first value above that maximum: 10^width, scaled the same way (100 for "#0.00").
double FieldBound(std::string_view member, std::string_view param);

// The payload field a parameter of a command goes out in; FieldFor throws std::logic_error, as
// FieldWidth does, ParamField returns nullptr when no field carries the parameter.
const FieldSpec& FieldFor(std::string_view member, std::string_view param);
const FieldSpec* ParamField(const CommandSpec& command, std::size_t param);

// A number against the field it goes out in, the problem naming `name`: whole in the field's
// decimals (the three of a "#0.000" pattern) and within its width, so that the printer neither
// rounds it nor takes its digits for another field's. nullopt when it fits, and for a field that
// carries no number.
std::optional<DocumentProblem> CheckNumberField(const FieldSpec& field, double value,
                                                const std::string& name);
// An amount the same way, in a currency of `decimals` decimals: first no more decimals than the
// currency has, then within the field's width in the currency's smallest unit.
std::optional<DocumentProblem> CheckAmountField(const FieldSpec& field, Currency amount,
                                                int decimals, const std::string& name);

// A percentage as the hundredths its "#0.00" field sends, without its sign: 12.5 is 1250.
std::int64_t Hundredths(float percent);

}  // namespace corvane::receipts
