// The outcome as a host shows it: the item lines known booked, the last amount known, what the
// printer said and the one thing the operator does next.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <corvane/operator_messages.h>
#include <corvane/values.h>
#include "commands/corvane_control.h"
#include "engine/amounts.h"
#include "receipts/runner.h"

namespace corvane::receipts {

using Phase = Progress::Phase;

// Settled item lines: every one before the next step was booked (a refused one ends the run
// before the step after it), the one in flight is not known.
std::size_t Runner::LinesBooked() const {
  const Progress& p = out_.progress;
  if (p.phase == Phase::kNotStarted) return 0;
  const std::size_t settled = std::min(p.next_step, fiscal_steps_);
  return static_cast<std::size_t>(
      std::count_if(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(settled),
                    [](const Step& s) { return IsItemLine(s.kind); }));
}

// An amount in the printer's smallest unit as the currency writes it: "7.50" in euro, "7500" in
// lire.
std::string Runner::Amount(std::int64_t units) const {
  const int decimals = euro_ == EPS_EUROSETTINGS_EURO ? 2 : 0;
  return FromSmallestUnits(units, decimals).ToString(decimals);
}

// What is known of the receipt on the printer, for the message of a run that stopped.
std::string Runner::Known() const {
  const Progress& p = out_.progress;
  const std::size_t lines = LinesBooked();
  std::string known = "known: ";
  if (p.phase == Phase::kNotStarted) {
    known += "nothing booked yet";
  } else {
    known += std::to_string(lines) + (lines == 1 ? " item line" : " item lines") + " booked";
    switch (p.phase) {
      case Phase::kOpen:
        known += ", subtotal " + Amount(p.subtotal);
        break;
      case Phase::kPaying:
        known += ", total " + Amount(p.total) + ", " + Amount(p.due) + " still due";
        break;
      case Phase::kClosed:
        known += ", the receipt closed with total " + Amount(p.total);
        break;
      case Phase::kVoided:
        known += ", the receipt voided";
        break;
      case Phase::kNotStarted:
        break;
    }
  }
  if (p.in_flight && p.next_step < fiscal_steps_) {
    const Step& step = steps_[p.next_step];
    if (step.effect() == Effect::kBooking || step.effect() == Effect::kPayment) {
      known += "; " + step.command() + " (step " + std::to_string(p.next_step) + ") in doubt";
    }
  }
  return known;
}

ReceiptOutcome Runner::Finish() {
  const Progress& p = out_.progress;
  out_.lines_booked = LinesBooked();
  // A receipt left open reports the last amount known of it, never 0.
  if (p.phase == Phase::kOpen) out_.total = FromPrinterUnits(p.subtotal, euro_);
  if (p.phase == Phase::kPaying) out_.total = FromPrinterUnits(p.total, euro_);
  const bool printed = out_.status == Status::kPrinted;
  if (!printed && out_.printer_error > 0 && out_.remedy.empty()) {
    // The printer refused: its text and the remedy of its error, from the operator messages.
    if (const OperatorMessage* m = PrinterErrorMessage(out_.printer_error)) {
      out_.printer_text = c_.GetLastErrorDescription(EERR, out_.printer_error);
      out_.remedy = std::string(m->remedy);
      out_.remedy_en = std::string(m->remedy_en);
    }
  }
  if (out_.status == Status::kWaitingForPrinter) {
    out_.action = out_.remedy;
    out_.action_en = out_.remedy_en;
  } else if (out_.status == Status::kNeedsAttention ||
             (out_.status == Status::kVoided && attention_ == Attention::kRingAgain)) {
    const ActionText action = AttentionAction(attention_);
    out_.action = std::string(action.it);
    out_.action_en = std::string(action.en);
    if (out_.status == Status::kVoided) return out_;
  } else {
    return out_;
  }
  // Where the receipt vanished, the paper alone tells what is on it.
  out_.no_receipt_open =
      out_.status == Status::kNeedsAttention && attention_ == Attention::kPaperDecides;
  if (attention_ != Attention::kPaperDecides) Note(Known());
  return out_;
}

}  // namespace corvane::receipts
