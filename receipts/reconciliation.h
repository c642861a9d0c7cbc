// The words of a reconciliation: why a step's outcome was unknown, what asking the printer
// showed and what the run did then. Each is an enumeration with one table of the texts the
// outcome carries (hosts journal and show them, so they stay as they are).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "receipts/receipt.h"

namespace corvane::receipts {

enum class Cause {
  kTimeout,              // "time-out"
  kCorruptReply,         // "corrupt reply"
  kLineFailure,          // "line failure: <what the line said>"
  kResumed,              // "resumed": a stopped run taken up with a step in flight
  kPrinterStopped,       // "printer stopped: <the printer's text>": refused until an operator acts
  kReplyWithoutFigures,  // "reply without figures": answered OP_OK in a form that tells nothing
};

enum class Finding {
  kBooked,         // "booked"
  kNotBooked,      // "not booked"
  kNotNeeded,      // "not needed": sending it again changes nothing
  kReceiptClosed,  // "receipt closed"
  kReceiptVoided,  // "receipt voided"
  kNotVoided,      // "not voided"
  kReceiptLost,    // "receipt lost": the printer dropped it (switched off and on)
  kUnknown,        // "unknown"
};

enum class Action {
  kContinued,         // "continued"
  kSentAgain,         // "sent again"
  kContinuedWithout,  // "continued without sending it again"
  kStopped,           // "stopped"
  kWaiting,           // "waiting for the printer"
};

// What the operator does about a run that needs attention: the outcome's `action`.
enum class Attention {
  kCheckReceipt,  // the printer's state is not settled: the paper says whether it is open
  kReachPrinter,  // the printer cannot be reached or owes a reply: the time-out's remedy
  kPaperDecides,  // the receipt vanished: closed by its payment, or dropped by the printer
  kReadPaper,     // the run had ended but its outcome was not recorded
  kVoidAgain,     // the void of an open receipt failed
  kFoundOpen,     // a receipt the run did not open is open: close it, or abandon to void it
  kRingAgain,     // the printer lost the receipt while switched off (kVoided): ring it up again
};

struct ActionText {
  std::string_view it;
  std::string_view en;
};

ActionText AttentionAction(Attention attention);

std::string_view CauseName(Cause cause);
std::string_view FindingName(Finding finding);
std::string_view ActionName(Action action);

// Why a step's outcome was unknown, with the detail of a line failure or a printer stop.
struct Why {
  Cause cause = Cause::kTimeout;
  std::string detail;
  std::string Text() const;
  // Whether the printer stayed on the line through it (a time-out or a corrupt reply): then an
  // open receipt it no longer shows was closed by the step, not dropped by a restart.
  bool PrinterStayedConnected() const {
    return cause == Cause::kTimeout || cause == Cause::kCorruptReply ||
           cause == Cause::kReplyWithoutFigures;
  }
};

Reconciliation MakeReconciliation(std::size_t step, std::string_view command, const Why& why,
                                  Finding finding, Action action);

}  // namespace corvane::receipts
