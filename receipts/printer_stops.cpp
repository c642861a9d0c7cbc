#include "receipts/printer_stops.h"

#include <array>
#include <cstddef>

#include <corvane/operator_messages.h>
#include <corvane/values.h>

namespace corvane::receipts {
namespace {

struct StopRow {
  std::int32_t code;
  bool restart;
};

constexpr std::array<StopRow, 4> kStopRows = {{
    {EERR_CARTA_SCONTRINO, true},
    {EERR_CARTA_GIORNALE, true},
    {EERR_OFFLINE, false},
    {kPrinterSilent, false},
}};

// The operator's texts live once, in the table of operator messages; a printer that does not
// answer is what a time-out says.
const OperatorMessage& MessageOf(std::int32_t code) {
  return code == kPrinterSilent ? *ResultCodeMessage(OP_ERR_TIMEOUT) : *PrinterErrorMessage(code);
}

std::array<PrinterStop, kStopRows.size()> MakeStops() {
  std::array<PrinterStop, kStopRows.size()> stops{};
  for (std::size_t i = 0; i < kStopRows.size(); ++i) {
    const OperatorMessage& m = MessageOf(kStopRows[i].code);
    stops[i] = {kStopRows[i].code, kStopRows[i].restart, m.remedy, m.remedy_en};
  }
  return stops;
}

}  // namespace

const PrinterStop* FindPrinterStop(std::int32_t code) {
  static const std::array<PrinterStop, kStopRows.size()> stops = MakeStops();
  for (const PrinterStop& stop : stops) {
    if (stop.code == code) return &stop;
  }
  return nullptr;
}

}  // namespace corvane::receipts
