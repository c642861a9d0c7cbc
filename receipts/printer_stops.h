// The printer conditions an operator clears by hand, after which a receipt goes on where it
// stopped: paper out, journal paper out, the printer off line, and a printer that no longer
// answers (switched off, cable out). While one lasts the run waits rather than voids.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::receipts {

// The stop of a printer that does not answer at all: no printer error code to go with it.
inline constexpr std::int32_t kPrinterSilent = -1;

struct PrinterStop {
  std::int32_t code;  // the printer's error code (LastEERR), or kPrinterSilent
  // Whether the printer wants opRiavvioStampaDaFineCarta before it prints again.
  bool restart;
  // For the operator, in Italian and in English: the remedy of <corvane/operator_messages.h>,
  // the time-out's for a silent printer.
  std::string_view remedy;
  std::string_view remedy_en;
};

// The stop of a printer error code, or nullptr when the error is not one an operator clears.
const PrinterStop* FindPrinterStop(std::int32_t code);

}  // namespace corvane::receipts
