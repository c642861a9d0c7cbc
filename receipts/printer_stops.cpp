#include "receipts/printer_stops.h"

#include <array>

#include <corvane/values.h>

namespace corvane::receipts {
namespace {

constexpr std::array<PrinterStop, 4> kStops = {{
    {EERR_CARTA_SCONTRINO, true, "Cambiare il rotolo, poi premere Riprendi",
     "Replace the receipt roll, then press Resume"},
    {EERR_CARTA_GIORNALE, true, "Cambiare il rotolo del giornale, poi premere Riprendi",
     "Replace the journal roll, then press Resume"},
    {EERR_OFFLINE, false,
     "Rimettere in linea la stampante (coperchio chiuso), poi premere Riprendi",
     "Put the printer back on line (cover closed), then press Resume"},
    {kPrinterSilent, false,
     "Controllare che la stampante sia accesa e collegata, poi premere Riprendi",
     "Check that the printer is switched on and connected, then press Resume"},
}};

}  // namespace

const PrinterStop* FindPrinterStop(std::int32_t code) {
  for (const PrinterStop& stop : kStops) {
    if (stop.code == code) return &stop;
  }
  return nullptr;
}

}  // namespace corvane::receipts
