// The receipt layer's entry points: check the document, then run, resume or abandon it.
#include "receipts/receipt.h"

#include <utility>

#include "commands/corvane_control.h"
#include "receipts/runner.h"

namespace corvane::receipts {
namespace {

// The caller's progress goes back unchanged, so a refused resume does not lose the place of a
// receipt that may be open.
ReceiptOutcome RefusedDocument(std::string problem, const Progress& progress) {
  ReceiptOutcome out;
  out.status = ReceiptOutcome::Status::kRefused;
  out.message = std::move(problem);
  out.progress = progress;
  return out;
}

}  // namespace

ReceiptOutcome RunReceipt(CorvaneControl& control, const Receipt& receipt,
                          const RunOptions& options) {
  if (std::string problem = CheckReceipt(receipt); !problem.empty()) {
    return RefusedDocument(std::move(problem), Progress{});
  }
  // With the currency set, the amounts and payments are held to it before anything is sent.
  const std::int32_t euro = control.EuroSettings();
  // With any other setting the number of decimals is not known here, and only the check above
  // applies.
  if (euro == EPS_EUROSETTINGS_EURO || euro == EPS_EUROSETTINGS_LIRE) {
    const int decimals = euro == EPS_EUROSETTINGS_EURO ? 2 : 0;
    if (std::string problem = CheckReceipt(receipt, decimals); !problem.empty()) {
      return RefusedDocument(std::move(problem), Progress{});
    }
  }
  Runner runner(control, receipt, options, Progress{});
  runner.Run(true);
  return runner.Finish();
}

ReceiptOutcome ResumeReceipt(CorvaneControl& control, const Receipt& receipt,
                             const Progress& progress, const RunOptions& options) {
  if (std::string problem = CheckReceipt(receipt); !problem.empty()) {
    return RefusedDocument(std::move(problem), progress);
  }
  // All three conditions are needed: with a step in flight, the first command may have reached the
  // printer although no phase was recorded.
  const bool fresh = progress.phase == Progress::Phase::kNotStarted && !progress.in_flight &&
                     progress.next_step == 0;
  Runner runner(control, receipt, options, progress);
  runner.Run(fresh);
  return runner.Finish();
}

ReceiptOutcome RecoverReceipt(CorvaneControl& control, const Receipt& receipt,
                              const Progress& progress, const RunOptions& options) {
  if (std::string problem = CheckReceipt(receipt); !problem.empty()) {
    return RefusedDocument(std::move(problem), progress);
  }
  const bool fresh = progress.phase == Progress::Phase::kNotStarted && !progress.in_flight &&
                     progress.next_step == 0;
  Runner runner(control, receipt, options, progress);
  // The second argument is the only difference from ResumeReceipt.
  runner.Run(fresh, true);
  return runner.Finish();
}

ReceiptOutcome AbandonReceipt(CorvaneControl& control, const Receipt& receipt,
                              const Progress& progress, const RunOptions& options) {
  // The document is not checked here, so one that fails the checks does not keep an open receipt
  // from being given up.
  Runner runner(control, receipt, options, progress);
  runner.Abandon();
  return runner.Finish();
}

std::int32_t NextReceiptNumber(std::int32_t number) {
  // Numbers run from 1 to 9999 and never reach 0: 9998 gives 9999, and 9999 gives 1.
  return number % 9999 + 1;
}

// With 41 expected, a reply that takes a number itself confirms with 42 and refutes with 41; one
// that takes none confirms with 41 and refutes with 40. Any other number proves nothing.
NumberCheck CheckExpectedNumber(std::int32_t expected, std::int32_t reported, bool takes_number) {
  if (expected < 1 || expected > 9999 || reported < 1 || reported > 9999) {
    return NumberCheck::kUnknown;
  }
  if (takes_number) {
    if (reported == NextReceiptNumber(expected)) return NumberCheck::kConfirmed;
    if (reported == expected) return NumberCheck::kRefuted;
    return NumberCheck::kUnknown;
  }
  if (reported == expected) return NumberCheck::kConfirmed;
  // Stepping forward from `reported` keeps the wrap right: 9999 reported refutes an expected 1.
  if (NextReceiptNumber(reported) == expected) return NumberCheck::kRefuted;
  return NumberCheck::kUnknown;
}

bool MayHoldPrinter(const Progress& p) {
  using Phase = Progress::Phase;
  // A run not yet started counts too when a step is in flight, as the receipt may have been opened
  // without the reply arriving.
  return p.phase == Phase::kOpen || p.phase == Phase::kPaying ||
         (p.phase == Phase::kNotStarted && p.in_flight);
}

}  // namespace corvane::receipts
