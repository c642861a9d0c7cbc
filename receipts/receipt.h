// The receipt layer on the library's own control, CorvaneControl: what the server and the
// library's tests call. The documents, outcomes and rules are in <corvane/receipt_types.h>;
// <corvane/receipt.h> is the same on the public corvane::Control.
#pragma once

#include <corvane/receipt_types.h>

namespace corvane {
class CorvaneControl;
}

namespace corvane::receipts {

// Runs the document on an open control. Never throws for the printer's or the line's sake: every
// outcome is in the result.
ReceiptOutcome RunReceipt(CorvaneControl& control, const Receipt& receipt,
                          const RunOptions& options = {});

// Continues a run from stored progress (after a crash, after kNeedsAttention once the printer
// is reachable again, or after kWaitingForPrinter once the operator cleared the stop: the
// printer's restart command goes first when paper ran out). The document must be the same one.
ReceiptOutcome ResumeReceipt(CorvaneControl& control, const Receipt& receipt,
                             const Progress& progress, const RunOptions& options = {});

// Takes up a run its host was cut off in (the process killed, the machine stopped): `progress` is
// the last one the host stored, the step it names possibly written just before the host
// stopped. It goes on as ResumeReceipt does, with one difference. When that step is the payment
// that closes the receipt and the printer has no receipt open, the receipt is settled as
// printed: the payment was on its way, and the figures follow from the document and the
// printer's replies (the total, and the change where the amount paid is known: not for a foreign
// currency, which stays kNeedsAttention). The receipt number was in the lost reply:
// `expected_receipt_number` is the one after `options.last_receipt_number`. The printer may also
// have been switched off and on meanwhile and dropped the receipt; only a later closing reply
// tells (CheckExpectedNumber), and the paper.
ReceiptOutcome RecoverReceipt(CorvaneControl& control, const Receipt& receipt,
                              const Progress& progress, const RunOptions& options = {});

// Gives up a run that needs attention, on a person's word: whatever receipt is open on the
// printer now (nothing else may have run on it since) is voided. kVoided when a receipt was
// voided; kNeedsAttention, with the reason, when none was open (the receipt was closed or the
// printer dropped it: the paper tells which) or the void failed. A run waiting for the printer
// before anything was booked is given up without asking the printer (kRefused).
ReceiptOutcome AbandonReceipt(CorvaneControl& control, const Receipt& receipt,
                              const Progress& progress, const RunOptions& options = {});

}  // namespace corvane::receipts
