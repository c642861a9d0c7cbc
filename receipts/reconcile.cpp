// Asking the printer where the receipt stands (opSubTot), settling a step whose outcome was
// unknown from that answer, and voiding the receipt.
#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include <corvane/values.h>
#include "commands/corvane_control.h"
#include "commands/families.h"
#include "receipts/runner.h"

namespace corvane::receipts {
namespace {

using Phase = Progress::Phase;

// The longest time-out of any command: how long a reply owed to one can still take.
std::chrono::milliseconds LongestTimeout() {
  std::int16_t longest = 0;
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& command : family) longest = std::max(longest, command.timeout);
  }
  return std::chrono::seconds(longest);
}

}  // namespace

void Runner::Abandon() {
  const Progress& p = out_.progress;
  if (p.waiting_on != 0 && p.phase == Phase::kNotStarted && !p.in_flight) {
    // Waiting for the printer before the first line was booked: there is nothing to void.
    out_.progress.waiting_on = 0;
    Settle(Status::kRefused, 0, "abandoned while waiting for the printer: nothing was booked");
    return;
  }
  // The first line, refused because the printer stopped: the refusal may have been an earlier
  // one repeated, so the printer is asked; with no receipt open nothing was booked.
  const bool paused_on_first_line = p.waiting_on != 0 && p.phase == Phase::kNotStarted;
  // After paper ran out the printer prints the void only once restarted.
  if (p.waiting_on != 0 && !RestartPrinter()) return;
  const PrinterView view = ReadPrinter();
  switch (view.kind) {
    case PrinterView::Kind::kOpen:
    case PrinterView::Kind::kPaying:
      VoidReceipt("abandoned: the open receipt was voided");
      break;
    case PrinterView::Kind::kNoReceipt:
      if (paused_on_first_line) {
        out_.progress.in_flight = false;
        Settle(Status::kRefused, 0,
               "abandoned while waiting for the printer: no receipt is open, nothing was booked");
        break;
      }
      attention_ = Attention::kPaperDecides;
      Settle(Status::kNeedsAttention, out_.result,
             "abandoned with no receipt open: it was closed or the printer dropped it; the "
             "paper tells which");
      out_.progress.phase = Phase::kNotStarted;
      out_.progress.in_flight = false;
      break;
    case PrinterView::Kind::kUnknown:
      Settle(Status::kNeedsAttention, out_.result,
             "cannot abandon: the printer could not be asked: " + view.why);
      break;
  }
}

// opSubTot, tried a few times: the printer's own view of the receipt.
PrinterView Runner::ReadPrinter(const std::vector<KnownFigure>& known) {
  PrinterView view;
  bool silent = true;  // every try went unanswered
  for (int i = 0; i < options_.subtotal_reads; ++i) {
    if (!NoReplyOwed()) {
      view.why =
          "a reply to an earlier request is still owed, so an answer now could be that one's";
      return view;
    }
    std::int16_t result = OP_ERR_TIMEOUT;
    try {
      c_.ExpectFigures(known);
      result = c_.opSubTot(operator_number_);
      Sent("opSubTot", result);
    } catch (const std::exception& e) {
      view.why = std::string("opSubTot: ") + e.what();
      out_.line_failed = true;
      Sent("opSubTot", result, e.what());
      continue;
    }
    const Registers& r = c_.LastValues();
    if (result == OP_OK) {
      const std::int16_t opcode = r.Integer(Reg::LastOPCode);
      if (opcode == OP_CODE_SUBT) {
        view.kind = PrinterView::Kind::kOpen;
        view.amount = Units(r.Money(Reg::LastSubTotFisc));
        return view;
      }
      if (opcode == OP_CODE_SUBT_RIM) {
        view.kind = PrinterView::Kind::kPaying;
        view.amount = Units(r.Money(Reg::LastRim));
        return view;
      }
      view.why = "opSubTot answered with opcode " + std::to_string(opcode);
      return view;
    }
    if (result == EERR) {
      // The subtotal is refused as out of sequence exactly when no receipt is open.
      if (r.Integer(Reg::LastEERR) == EERR_SEQUENZA_ERRATA) {
        view.kind = PrinterView::Kind::kNoReceipt;
      } else {
        out_.printer_error = r.Integer(Reg::LastEERR);
        view.why = "opSubTot refused: " + c_.GetLastErrorDescription(EERR, out_.printer_error);
        if (FindPrinterStop(out_.printer_error) != nullptr) view.stop = out_.printer_error;
      }
      return view;
    }
    view.why = "opSubTot: " + c_.GetLastErrorDescription(result, 0);
    if (result != OP_ERR_TIMEOUT && result != OP_ERR_CHKS) return view;
    if (result == OP_ERR_CHKS) silent = false;
  }
  if (silent) view.stop = kPrinterSilent;
  return view;
}

// Whether no reply to an earlier request is owed, after waiting for those that are: only then
// is the answer to the next request its own, not a late one that passes for it.
bool Runner::NoReplyOwed() {
  if (!c_.ReplyOwed()) return true;
  const std::chrono::milliseconds wait = options_.owed_reply_wait.value_or(LongestTimeout());
  attention_ = Attention::kReachPrinter;  // unless the reply comes
  try {
    if (!c_.SettleOwedReplies(wait)) return false;
  } catch (const std::exception&) {
    out_.line_failed = true;
    return false;
  }
  attention_ = Attention::kCheckReceipt;
  return true;
}

bool Runner::Record(const Step& step, const Why& why, Finding finding, Action action) {
  out_.reconciliations.push_back(
      MakeReconciliation(out_.progress.next_step, step.traits().command, why, finding, action));
  return true;
}

bool Runner::NotBooked(const Step& step, const Why& why) {
  out_.progress.in_flight = false;
  Record(step, why, Finding::kNotBooked, Action::kSentAgain);
  Report();
  return true;
}

// The printer lost the receipt this run had open (switched off while it was): nothing of it
// stands, and there is nothing to void. The sale is rung up again, as a new receipt.
bool Runner::Lost(const Step& step, const Why& why) {
  Progress& p = out_.progress;
  Record(step, why, Finding::kReceiptLost, Action::kStopped);
  p.phase = Phase::kVoided;
  p.in_flight = false;
  Report();
  attention_ = Attention::kRingAgain;
  return Settle(Status::kVoided, out_.result,
                "the printer lost the open receipt while it was switched off: nothing of it "
                "stands");
}

bool Runner::Mismatch(const Step& step, const Why& why, const std::string& what,
                      Attention attention) {
  Record(step, why, Finding::kUnknown, Action::kStopped);
  attention_ = attention;
  return Settle(Status::kNeedsAttention, out_.result,
                step.command() + " may or may not have been booked (" + why.Text() + "): " + what);
}

// The step next_step may or may not have been booked: ask the printer and go on from there.
bool Runner::Reconcile(const Why& why) {
  Progress& p = out_.progress;
  const Step& step = steps_[p.next_step];
  switch (step.effect()) {
    case Effect::kDisplay:
    case Effect::kTrailer:
      // Sending these again changes nothing on the receipt.
      p.in_flight = false;
      Record(step, why, Finding::kNotNeeded, Action::kSentAgain);
      Report();
      return true;
    case Effect::kText:
      // A description changes no amount, so the printer cannot say whether it was printed; a
      // second copy would be a doubled line, a missing one is only a missing remark.
      Record(step, why, Finding::kUnknown, Action::kContinuedWithout);
      if (out_.message.empty()) out_.message = "a description line may be missing";
      Next();
      return true;
    case Effect::kDrawer:
      // Nothing the printer reports tells whether the drawer opened, and opening it twice is
      // worse than not at all: it is not sent again, and the outcome says so.
      Record(step, why, Finding::kUnknown, Action::kContinuedWithout);
      out_.drawer_problem = step.command() + ": " + why.Text() +
                            "; the drawer may or may not have opened, not sent again";
      Note("the drawer may not have opened");
      Next();
      return true;
    case Effect::kBooking:
    case Effect::kPayment:
      break;
  }
  const PrinterView view = ReadPrinter(PossibleSubtotals(step, why));
  if (view.kind == PrinterView::Kind::kUnknown && view.stop != 0) {
    // The printer stopped (paper, off line, no answer): the step stays in flight and is
    // settled by asking again once the operator has cleared the stop.
    Record(step, why, Finding::kUnknown, Action::kWaiting);
    return Pause(view.stop, step.command() + " may or may not have been booked (" + why.Text() +
                                ") and the printer could not be asked: " + view.why);
  }
  if (view.kind == PrinterView::Kind::kUnknown) {
    Record(step, why, Finding::kUnknown, Action::kStopped);
    return Settle(Status::kNeedsAttention, out_.result,
                  step.command() + " may or may not have been booked (" + why.Text() +
                      ") and the printer could not be asked: " + view.why);
  }
  if (step.effect() == Effect::kBooking) return ReconcileBooking(step, why, view);
  return ReconcilePayment(step, why, view);
}

std::vector<KnownFigure> Runner::PossibleSubtotals(const Step& step, const Why& why) const {
  const Progress& p = out_.progress;
  // Known only within this run: a resumed one may start from a subtotal the printer no longer
  // shows (a run stopped on a mismatch).
  if (why.cause == Cause::kResumed || p.phase != Phase::kOpen) return {};
  if (step.effect() == Effect::kPayment) {
    // A payment leaves the subtotal as it was: booked, the printer answers in the due form.
    return {{Reg::LastSubTotFisc, {p.subtotal}}};
  }
  // An item line of a whole quantity changes it by exactly its amount; anything else by an
  // amount the printer rounds, which is not known here.
  const bool whole = IsItemLine(step.kind) && step.kind != StepKind::kSaleDecimal &&
                     step.kind != StepKind::kReturnDecimal && step.kind != StepKind::kVoidDecimal;
  if (step.effect() != Effect::kBooking || !whole) return {};
  const std::int64_t amount = ToPrinterUnits(step.summary.amount, euro_);
  const std::int64_t booked =
      step.traits().update == Update::kAdd ? p.subtotal + amount : p.subtotal - amount;
  return {{Reg::LastSubTotFisc, {p.subtotal, booked}}};
}

bool Runner::ReconcileBooking(const Step& step, const Why& why, const PrinterView& view) {
  Progress& p = out_.progress;
  if (view.kind == PrinterView::Kind::kNoReceipt) {
    if (p.phase == Phase::kNotStarted) return NotBooked(step, why);
    // A line cannot close a receipt: one that vanished while the printer was silent went with
    // the power, as a printer loses an open receipt when switched off.
    if (printer_was_silent_ && p.phase == Phase::kOpen) return Lost(step, why);
    return Mismatch(step, why, "the printer has no receipt open any more",
                    Attention::kPaperDecides);
  }
  if (view.kind == PrinterView::Kind::kPaying) {
    return Mismatch(step, why, "the printer is taking payment");
  }
  if (p.phase == Phase::kNotStarted || view.amount != p.subtotal) {
    // Only this step can have changed the subtotal since it was last known.
    const std::int64_t before = p.subtotal;
    p.subtotal = view.amount;
    if (p.phase == Phase::kNotStarted) p.phase = Phase::kOpen;
    if (step.traits().sale) p.last_sale = view.amount - before;
    Record(step, why, Finding::kBooked, Action::kContinued);
    Next();
    return true;
  }
  if (step.may_be_zero && step.may_be_zero(p)) {
    return Mismatch(step, why, "its amount rounds to nothing, so the subtotal cannot tell");
  }
  return NotBooked(step, why);
}

bool Runner::ReconcilePayment(const Step& step, const Why& why, const PrinterView& view) {
  Progress& p = out_.progress;
  const std::int64_t due_before = p.phase == Phase::kPaying ? p.due : p.subtotal;
  if (view.kind == PrinterView::Kind::kNoReceipt) {
    // A printer that stayed connected does not drop an open receipt, so there the payment
    // closed it. After the line failed, or when a stopped run is taken up again, the printer
    // may have been switched off and on in between and dropped the receipt itself: the two
    // cannot be told apart from here.
    if (!why.PrinterStayedConnected()) {
      if (cut_off_ && why.cause == Cause::kResumed) {
        return SettleCutOffPayment(step, why, due_before);
      }
      return Mismatch(step, why,
                      "the receipt is no longer open: either this payment closed it, or the "
                      "printer was restarted and dropped it; the paper tells which",
                      Attention::kPaperDecides);
    }
    // Only a payment that covered what was due closes the receipt.
    StartPaying();
    std::optional<std::int64_t> change;
    if (step.pays) {
      change = *step.pays - due_before;
    } else if (step.kind == StepKind::kCard || step.kind == StepKind::kCash) {
      change = 0;  // a card, and cash of 0, pay exactly what is due
    }
    if (change && *change < 0)
      return Mismatch(step, why, "the receipt closed on a partial payment");
    Record(step, why, Finding::kReceiptClosed, Action::kContinued);
    Closed(std::nullopt, change);
    Note("the printer's reply to the closing payment was lost, so the receipt number is not known");
    Next();
    return true;
  }
  if (view.kind == PrinterView::Kind::kOpen) {
    if (p.phase == Phase::kOpen && view.amount == p.subtotal) return NotBooked(step, why);
    return Mismatch(step, why, "the printer is not taking payment");
  }
  if (p.phase == Phase::kOpen || view.amount < p.due) {
    StartPaying();
    p.due = view.amount;
    p.phase = Phase::kPaying;
    Record(step, why, Finding::kBooked, Action::kContinued);
    Next();
    return true;
  }
  if (view.amount == p.due) return NotBooked(step, why);
  return Mismatch(step, why, "the amount due went up");
}

// The host stopped with this payment about to be written, and the printer has no receipt open
// now. Where the payment was the document's last and covered what was due, it is what closed
// the receipt (a printer that kept its power does not drop one): the receipt is reported printed
// with the figures the run knows, and the number it should have taken, for a later closing reply
// to bear out. A payment that could not close it, or one whose amount only the printer knows (a
// foreign currency), leaves it to the paper.
bool Runner::SettleCutOffPayment(const Step& step, const Why& why, std::int64_t due_before) {
  const bool last = step.payment && *step.payment + 1 == payments_.size();
  std::optional<std::int64_t> change;
  if (step.pays) {
    change = *step.pays - due_before;
  } else if (step.kind == StepKind::kCard || step.kind == StepKind::kCash) {
    change = 0;  // a card, and cash of 0, pay exactly what is due
  }
  if (!last || !change || *change < 0) {
    return Mismatch(step, why,
                    "the receipt is no longer open, and this payment " +
                        std::string(!last || (change && *change < 0)
                                        ? "did not cover what was due"
                                        : "paid an amount only the printer knows") +
                        ": either it closed the receipt or the printer dropped it; the paper "
                        "tells which",
                    Attention::kPaperDecides);
  }
  StartPaying();
  Record(step, why, Finding::kReceiptClosed, Action::kContinued);
  Closed(std::nullopt, change);
  if (options_.last_receipt_number && *options_.last_receipt_number >= 0 &&
      *options_.last_receipt_number <= 9999) {
    out_.expected_receipt_number = NextReceiptNumber(*options_.last_receipt_number);
  }
  Note(
      "the run stopped with the closing payment on its way and the printer has no receipt open: "
      "settled as printed; the receipt number was in the lost reply" +
      (out_.expected_receipt_number
           ? ": expected " + std::to_string(*out_.expected_receipt_number) +
                 ", confirmed when the printer's next receipt closes"
           : std::string(", not known")));
  Next();
  return true;
}

// Voids the open receipt; true when the printer confirmed it.
bool Runner::VoidReceipt(const std::string& why) {
  Progress& p = out_.progress;
  const Why timeout{Cause::kTimeout, {}};
  for (int attempt = 0; attempt < options_.max_sends; ++attempt) {
    std::int16_t result = OP_ERR_TIMEOUT;
    try {
      result = c_.opVoidTot(operator_number_);
      Sent("opVoidTot", result);
    } catch (const std::exception& e) {
      result = OP_ERR_TIMEOUT;
      out_.line_failed = true;
      Sent("opVoidTot", result, e.what());
    }
    if (result == OP_OK) {
      const Registers& r = c_.LastValues();
      out_.total = FromPrinterUnits(Units(r.Money(Reg::LastTotFisc)), euro_);
      out_.receipt_number = ReceiptNumber(r.Long(Reg::LastNumSF));
      break;
    }
    if (result == EERR || (result != OP_ERR_TIMEOUT && result != OP_ERR_CHKS)) {
      if (result == EERR) out_.printer_error = c_.LastValues().Integer(Reg::LastEERR);
      attention_ = Attention::kVoidAgain;
      return Settle(Status::kNeedsAttention, result,
                    why + "; voiding the receipt failed: " +
                        c_.GetLastErrorDescription(result, out_.printer_error));
    }
    const PrinterView view = ReadPrinter();
    if (view.kind == PrinterView::Kind::kNoReceipt) {
      out_.reconciliations.push_back(MakeReconciliation(
          p.next_step, "opVoidTot", timeout, Finding::kReceiptVoided, Action::kContinued));
      break;
    }
    if (view.kind == PrinterView::Kind::kUnknown) {
      // Whether it was voided is not known: the paper shows it.
      return Settle(Status::kNeedsAttention, result,
                    why + "; the void may or may not have been done: " + view.why);
    }
    out_.reconciliations.push_back(MakeReconciliation(p.next_step, "opVoidTot", timeout,
                                                      Finding::kNotVoided, Action::kSentAgain));
    if (attempt + 1 == options_.max_sends) {
      attention_ = Attention::kVoidAgain;
      return Settle(Status::kNeedsAttention, result,
                    why + "; the printer did not void the receipt");
    }
  }
  p.phase = Phase::kVoided;
  p.in_flight = false;
  Report();
  Settle(Status::kVoided, out_.result, why);
  return true;
}

}  // namespace corvane::receipts
