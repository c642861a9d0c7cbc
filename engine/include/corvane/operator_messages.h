// What to tell the operator at the till when a command fails: for each of the printer's error
// codes and for each of the control's own result codes, a short message in plain words and the
// one action that clears it, in Italian and in English. The printer's own terse text (the one
// GetLastErrorDescription gives, "CARTA SCONTRINO") stays what it is; these go beside it.
// Standard library only, like <corvane/values.h>.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

struct OperatorMessage {
  std::int32_t code;
  std::string_view text;  // short Italian message for the operator: what happened, plain words
  std::string_view
      remedy;  // Italian: the one action to take, e.g. "Cambiare il rotolo, poi premere Riprendi"
  std::string_view text_en;  // the same in English
  std::string_view remedy_en;
};

// The printer's error codes (ErrorLevel EERR, codes 1-31 of enumEPS_INT_ERR in <corvane/values.h>);
// nullptr for a code the printer does not define.
const OperatorMessage* PrinterErrorMessage(std::int32_t code);

// The control's own result codes (enumEPS_OP_RETVALUE 1-5: not connected, port closed, time-out,
// checksum, euro/lire not set); nullptr for OP_OK, EERR and any other value. The time-out's row
// is the one for a printer that does not answer at all (switched off, cable out).
const OperatorMessage* ResultCodeMessage(std::int16_t result);

}  // namespace corvane
