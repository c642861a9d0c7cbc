// The receipt layer on corvane::Control: the same runner, on the control behind it.
#include <corvane/receipt.h>

#include "host/control_impl.h"
#include "receipts/nonfiscal.h"
#include "receipts/receipt.h"

namespace corvane::receipts {

ReceiptOutcome RunReceipt(Control& control, const Receipt& receipt, const RunOptions& options) {
  // The first argument picks the overload: ControlAccess::Core(control) yields the object behind
  // the control, so this call reaches the runner from receipts/receipt.h and does not come back to
  // this function.
  return RunReceipt(ControlAccess::Core(control), receipt, options);
}

// Receipt, progress and options go on unchanged and the runner's outcome comes back as it is; no
// check or default is added at this level.
ReceiptOutcome ResumeReceipt(Control& control, const Receipt& receipt, const Progress& progress,
                             const RunOptions& options) {
  return ResumeReceipt(ControlAccess::Core(control), receipt, progress, options);
}

// Resume, recover and abandon take identical argument lists, so a wrapper that forwarded to the
// wrong one would still compile.
ReceiptOutcome RecoverReceipt(Control& control, const Receipt& receipt, const Progress& progress,
                              const RunOptions& options) {
  return RecoverReceipt(ControlAccess::Core(control), receipt, progress, options);
}

ReceiptOutcome AbandonReceipt(Control& control, const Receipt& receipt, const Progress& progress,
                              const RunOptions& options) {
  return AbandonReceipt(ControlAccess::Core(control), receipt, progress, options);
}

// The non-fiscal wrappers follow the same route with their own document and outcome types, and end
// in the runner from receipts/nonfiscal.h.
NonFiscalOutcome RunNonFiscal(Control& control, const NonFiscalDocument& document,
                              const RunOptions& options) {
  return RunNonFiscal(ControlAccess::Core(control), document, options);
}

NonFiscalOutcome ResumeNonFiscal(Control& control, const NonFiscalDocument& document,
                                 const Progress& progress, const RunOptions& options) {
  return ResumeNonFiscal(ControlAccess::Core(control), document, progress, options);
}

NonFiscalOutcome AbandonNonFiscal(Control& control, const NonFiscalDocument& document,
                                  const Progress& progress, const RunOptions& options) {
  return AbandonNonFiscal(ControlAccess::Core(control), document, progress, options);
}

}  // namespace corvane::receipts
