// Non-fiscal documents on the library's own control, CorvaneControl: what the server and the
// library's tests call. The documents, outcomes and rules are in <corvane/nonfiscal_types.h>.
#pragma once

#include <corvane/nonfiscal_types.h>

namespace corvane {
class CorvaneControl;
}

namespace corvane::receipts {

// Prints the document on an open control: opens the non-fiscal receipt, sends each line, closes
// it. Checked first (CheckNonFiscal); never throws for the printer's or the line's sake. Of the
// options, on_progress and on_command are used.
NonFiscalOutcome RunNonFiscal(CorvaneControl& control, const NonFiscalDocument& document,
                              const RunOptions& options = {});

// Takes up a run from stored progress (after the host was stopped). A run that had sent nothing
// runs; one that had ended closed reports kPrinted; any other is never sent again on its own: it
// reports kNeedsAttention with what is known, sending nothing.
NonFiscalOutcome ResumeNonFiscal(CorvaneControl& control, const NonFiscalDocument& document,
                                 const Progress& progress, const RunOptions& options = {});

// Gives up a run that needs attention, on a person's word: closes the non-fiscal document open
// on the printer, if any (nothing else may have run on it since). kIncomplete when it was closed
// or none was open (the paper tells what printed); kNeedsAttention when the printer could not be
// asked.
NonFiscalOutcome AbandonNonFiscal(CorvaneControl& control, const NonFiscalDocument& document,
                                  const Progress& progress, const RunOptions& options = {});

}  // namespace corvane::receipts
