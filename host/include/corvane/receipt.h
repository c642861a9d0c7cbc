// Receipts run exactly once on a corvane::Control: a receipt document in, what the printer did
// out, with every unknown outcome settled by asking the printer rather than by sending again.
//
//   #include <corvane/receipt.h>
//
//   corvane::Control printer;   // opened, EuroSettings set (see <corvane/control.h>)
//   corvane::receipts::Receipt r;
//   r.items.push_back({corvane::receipts::Item::Kind::kSale, 1, "PIZZA",
//                      *corvane::Currency::Parse("8"), 1, "", 0, {}});
//   r.payments.push_back({corvane::receipts::Payment::Kind::kCash, *corvane::Currency::Parse("20"),
//   0}); corvane::receipts::ReceiptOutcome out = corvane::receipts::RunReceipt(printer, r); while
//   (out.status == corvane::receipts::ReceiptOutcome::Status::kWaitingForPrinter) {
//     // show out.printer_text and out.remedy ("Cambiare il rotolo, poi premere Riprendi"),
//     // wait for the operator, then:
//     out = corvane::receipts::ResumeReceipt(printer, r, out.progress);
//   }
//
// The documents, outcomes, progress and options are the plain types of
// <corvane/receipt_types.h>. Amounts are in the currency's own unit, as corvane::Control takes
// them: euros in Euro mode, whole lire in Lire mode. The functions block the calling thread
// while they run and use the Control as its one user (no other command may run on it meanwhile).
#pragma once

#include <corvane/control.h>
#include <corvane/nonfiscal_types.h>
#include <corvane/receipt_types.h>

namespace corvane::receipts {

// Runs the document on an open control. Never throws for the printer's or the line's sake: every
// outcome is in the result.
ReceiptOutcome RunReceipt(Control& control, const Receipt& receipt, const RunOptions& options = {});

// Continues a run from its progress: after kWaitingForPrinter once the operator cleared the stop
// (the printer's restart command goes first when paper ran out), after kNeedsAttention once the
// printer is reachable again, or after the host was stopped mid-run. The document must be the
// same one.
ReceiptOutcome ResumeReceipt(Control& control, const Receipt& receipt, const Progress& progress,
                             const RunOptions& options = {});

// Takes up a run the host was cut off in (killed between storing the progress and the step's
// end): as ResumeReceipt, and a closing payment that may have been written, with no receipt open
// now, settles the receipt as printed; see <corvane/receipt_types.h> and receipts/receipt.h.
ReceiptOutcome RecoverReceipt(Control& control, const Receipt& receipt, const Progress& progress,
                              const RunOptions& options = {});

// Gives up a run that waits or needs attention, on a person's word: the receipt open on the
// printer is voided (kVoided); see <corvane/receipt_types.h> for the other outcomes.
ReceiptOutcome AbandonReceipt(Control& control, const Receipt& receipt, const Progress& progress,
                              const RunOptions& options = {});

// Non-fiscal documents (<corvane/nonfiscal_types.h>): a pre-bill made with PrebillDocument, a
// kitchen ticket with KitchenTicketDocument, a test page, or any lines of text, printed once as
// the printer's non-fiscal receipt. They book nothing. A command whose outcome is not known is
// never sent again: the run stops kNeedsAttention; AbandonNonFiscal then closes the document.
NonFiscalOutcome RunNonFiscal(Control& control, const NonFiscalDocument& document,
                              const RunOptions& options = {});
NonFiscalOutcome ResumeNonFiscal(Control& control, const NonFiscalDocument& document,
                                 const Progress& progress, const RunOptions& options = {});
NonFiscalOutcome AbandonNonFiscal(Control& control, const NonFiscalDocument& document,
                                  const Progress& progress, const RunOptions& options = {});

}  // namespace corvane::receipts
