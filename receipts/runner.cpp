#include "receipts/runner.h"

#include <exception>
#include <utility>

#include <corvane/values.h>
#include "commands/corvane_control.h"
#include "engine/amounts.h"

namespace corvane::receipts {
namespace {

using Phase = Progress::Phase;

bool IsClosingOpcode(std::int16_t opcode) {
  return opcode == OP_CODE_CONT_REST || opcode == OP_CODE_CONTVAL_REST ||
         opcode == OP_CODE_ASSEG_REST || opcode == OP_CODE_TICKET_REST;
}

bool Ended(Phase phase) {
  return phase == Phase::kClosed || phase == Phase::kVoided;
}

// Whether the receipt goes on from the figures of the step's reply: the amount a booking adds,
// what a payment leaves due or the closing it reports.
bool NeedsFigures(const Step& step) {
  return step.effect() == Effect::kBooking || step.effect() == Effect::kPayment;
}

}  // namespace

std::optional<std::int32_t> ReceiptNumber(std::int32_t number) {
  if (number <= 0) return std::nullopt;
  return number;
}

std::int64_t Units(Currency amount) {
  return RegisterCount(amount);
}

Runner::Runner(CorvaneControl& control, const Receipt& receipt, const RunOptions& options,
               Progress progress)
    : c_(control),
      options_(options),
      operator_number_(receipt.operator_number),
      euro_(control.EuroSettings()),
      steps_(BuildSteps(receipt, euro_)),
      payments_(receipt.payments),
      fiscal_steps_(steps_.size() - (receipt.open_drawer ? 1 : 0)),
      printer_was_silent_(progress.waiting_on == kPrinterSilent) {
  out_.progress = progress;
  // A run taken up while paying reports the total it had when payment started.
  if (progress.phase == Phase::kPaying) out_.total = FromPrinterUnits(progress.total, euro_);
}

void Runner::Run(bool fresh, bool cut_off) {
  cut_off_ = cut_off;
  Progress& p = out_.progress;
  if (Ended(p.phase)) {
    // The run had ended, but what it ended with (number, change) is not in the progress: say
    // so rather than report an outcome without them. A closed receipt still gets its drawer,
    // unless the drawer may have been opened already.
    attention_ = Attention::kReadPaper;
    Settle(Status::kNeedsAttention, 0,
           std::string("the run had already ended with the receipt ") +
               (p.phase == Phase::kClosed ? "closed" : "voided") +
               "; its outcome was not recorded");
    if (p.phase == Phase::kClosed) OpenDrawer();
    return;
  }
  if (p.waiting_on != 0 && !RestartPrinter()) return;
  // A host that ran every command since the port opened knows no receipt is open: no check.
  if (fresh && !options_.printer_known_idle && !CheckNoReceiptOpen()) return;
  if (p.in_flight && !Reconcile({Cause::kResumed, {}})) return;
  while (!Ended(p.phase) && p.next_step < fiscal_steps_) {
    if (!RunStep()) return;
  }
  if (p.phase == Phase::kVoided) return;
  if (p.phase != Phase::kClosed) {
    if (p.phase == Phase::kNotStarted) {
      Settle(Status::kRefused, 0, "the receipt has no item lines");
    } else {
      VoidReceipt("the payments did not cover the total");
    }
    return;
  }
  if (p.next_step < fiscal_steps_) {
    out_.message = "the receipt closed before its last payments: " +
                   std::to_string(fiscal_steps_ - p.next_step) + " not sent";
  }
  out_.status = Status::kPrinted;
  OpenDrawer();
}

// The cash drawer, once the receipt closed, when the document asks for it. It is not fiscal:
// it goes out once, and an outcome that is not known is reported rather than sent again (a
// drawer opened twice is a till left open) or asked through opSubTot (which cannot tell). The
// receipt's status stays what it is.
void Runner::OpenDrawer() {
  Progress& p = out_.progress;
  const std::size_t at = fiscal_steps_;
  if (at == steps_.size() || p.next_step > at) return;  // none asked, or already done
  const Step& step = steps_[at];
  if (p.next_step == at && p.in_flight) {
    Reconcile({Cause::kResumed, {}});
    return;
  }
  p.next_step = at;
  p.in_flight = true;
  p.sends = 1;
  Report();
  std::int16_t result = OP_ERR_TIMEOUT;
  try {
    result = step.send(c_);
    Sent(step.command(), result);
  } catch (const std::exception& e) {
    out_.line_failed = true;
    const Why why{Cause::kLineFailure, e.what()};
    Sent(step.command(), result, why.Text());
    Reconcile(why);
    return;
  }
  switch (result) {
    case OP_OK:
      out_.drawer_opened = true;
      break;
    case OP_ERR_TIMEOUT:
      Reconcile({Cause::kTimeout, {}});
      return;
    case OP_ERR_CHKS:
      Reconcile({Cause::kCorruptReply, {}});
      return;
    default: {
      const std::int32_t code = result == EERR ? c_.LastValues().Integer(Reg::LastEERR) : 0;
      out_.drawer_problem = step.command() +
                            (result == EERR ? " refused by the printer: " : " not sent: ") +
                            c_.GetLastErrorDescription(result, code);
      Note("the drawer did not open");
      break;
    }
  }
  Next();
}

// A remark on an outcome whose status stands: added to the message.
void Runner::Note(const std::string& note) {
  out_.message = out_.message.empty() ? note : out_.message + "; " + note;
}

// Before a new receipt: the printer must have none open, or the first line would join it.
bool Runner::CheckNoReceiptOpen() {
  const PrinterView view = ReadPrinter();
  switch (view.kind) {
    case PrinterView::Kind::kNoReceipt:
      return true;
    case PrinterView::Kind::kOpen:
    case PrinterView::Kind::kPaying:
      // A receipt left open by an earlier run or another program: it is not this one's to
      // finish. Voiding it is what the printer would do on its own at power-up; a host that
      // leaves that to a person gets it as it is.
      if (!options_.void_leftover) {
        out_.found_open = true;
        attention_ = Attention::kFoundOpen;
        return Settle(Status::kNeedsAttention, 0,
                      "a receipt this run did not open is open on the printer: left as it is");
      }
      reporting_ = false;
      if (!VoidReceipt("a receipt was already open")) return false;
      reporting_ = true;
      out_.voided_leftover = true;
      out_.progress = Progress{};
      out_.reconciliations.clear();
      out_.status = Status::kRefused;
      out_.message.clear();
      out_.receipt_number.reset();
      out_.total = Currency{};
      return true;
    case PrinterView::Kind::kUnknown:
      break;
  }
  // Paper out, off line or switched off before the first line: nothing is booked, and the
  // receipt goes on once the operator has seen to the printer.
  if (view.stop != 0) return Pause(view.stop, "the printer cannot print: " + view.why);
  return Settle(Status::kRefused, out_.result,
                "cannot tell whether a receipt is open: " + view.why);
}

// One line of the command log: what went out and what came back. The pending command is the
// payload as the control holds it, in UTF-8 already.
void Runner::Sent(const std::string& command, std::int16_t result, const std::string& failure) {
  if (!options_.on_command) return;
  std::string line = command + " " + c_.PendingCommand() + " -> ";
  if (!failure.empty()) {
    line += failure;
  } else if (result == OP_OK) {
    line += "0, reply " + std::to_string(c_.LastValues().Integer(Reg::LastOPCode));
  } else if (result == EERR) {
    line += "EERR " + std::to_string(c_.LastValues().Integer(Reg::LastEERR));
  } else {
    line += std::to_string(result) + " (" + c_.GetLastErrorDescription(result, 0) + ")";
  }
  options_.on_command(line);
}

void Runner::Report() {
  if (reporting_ && options_.on_progress) options_.on_progress(out_.progress);
}

// Sends the next step once and settles it; false when the run must stop.
bool Runner::RunStep() {
  Progress& p = out_.progress;
  const Step& step = steps_[p.next_step];
  if (p.sends >= options_.max_sends) {
    const std::string why =
        step.command() + " was not booked after " + std::to_string(p.sends) + " sends";
    if (p.phase == Phase::kNotStarted) return Settle(Status::kRefused, out_.result, why);
    VoidReceipt(why);
    return false;
  }
  if (!PaymentFits(step)) return false;
  p.in_flight = true;
  ++p.sends;
  Report();
  std::int16_t result = OP_ERR_TIMEOUT;
  std::optional<Why> unknown;
  try {
    result = step.send(c_);
    Sent(step.command(), result);
  } catch (const CorvaneError& e) {
    const bool argument = e.kind() == ErrorKind::kTypeMismatch || e.kind() == ErrorKind::kOverflow;
    if (argument && !c_.LastRequestWritten()) {
      // The control refused an argument before writing anything (a text it cannot send on
      // this line, an amount that rounds to zero): nothing went out, as with a refusal.
      return ArgumentRefused(step, e.what());
    }
    unknown = Why{Cause::kLineFailure, e.what()};
  } catch (const std::exception& e) {
    unknown = Why{Cause::kLineFailure, e.what()};
  }
  if (unknown) {
    out_.line_failed = true;
    Sent(step.command(), result, unknown->Text());
    out_.result = result;
    return Reconcile(*unknown);
  }
  out_.result = result;
  switch (result) {
    case OP_OK:
      if (NeedsFigures(step) && !c_.LastReplyReadWhole()) {
        // The printer answered in a form that carries none of the figures the receipt goes on
        // from (another opcode, another length): what it did is asked, never assumed.
        return Reconcile({Cause::kReplyWithoutFigures, {}});
      }
      Confirm(step);
      return true;
    case EERR:
      return Refused(step);
    case OP_ERR_TIMEOUT:
      return Reconcile({Cause::kTimeout, {}});
    case OP_ERR_CHKS:
      return Reconcile({Cause::kCorruptReply, {}});
    default:
      // The control refused to send (port closed, no CTS, no currency set): nothing went out.
      p.in_flight = false;
      Report();
      return Unreachable(step.command() + ": " + c_.GetLastErrorDescription(result, 0));
  }
}

// The step was booked and its reply read: the registers say what it did.
void Runner::Confirm(const Step& step) {
  Progress& p = out_.progress;
  const Registers& r = c_.LastValues();
  const StepTraits& traits = step.traits();
  if (traits.effect == Effect::kBooking) {
    const std::int64_t amount = Units(r.Money(Reg::LastImp));
    if (traits.update == Update::kReplace) {
      p.subtotal = Units(r.Money(Reg::LastSubT));
    } else {
      p.subtotal += traits.update == Update::kAdd ? amount : -amount;
    }
    if (traits.sale) p.last_sale = amount;
    if (p.phase == Phase::kNotStarted) p.phase = Phase::kOpen;
  } else if (traits.effect == Effect::kPayment) {
    const bool card = step.kind == StepKind::kCard;
    StartPaying();
    if (card || IsClosingOpcode(r.Integer(Reg::LastOPCode))) {
      Closed(ReceiptNumber(r.Long(Reg::LastNumSF)), card ? 0 : Units(r.Money(Reg::LastRest)));
    } else {
      p.due = Units(r.Money(Reg::LastRim));
      p.phase = Phase::kPaying;
    }
  }
  Next();
}

// The first payment ends the booking: the subtotal is the receipt's total from then on.
void Runner::StartPaying() {
  Progress& p = out_.progress;
  if (p.phase != Phase::kOpen) return;
  p.total = p.subtotal;
  out_.total = FromPrinterUnits(p.total, euro_);
}

void Runner::Closed(std::optional<std::int32_t> number, std::optional<std::int64_t> change) {
  out_.progress.phase = Phase::kClosed;
  if (number) out_.receipt_number = *number;
  if (change) {
    out_.change = FromPrinterUnits(*change, euro_);
  } else {
    out_.message = "the receipt closed; the change could not be read back";
  }
}

void Runner::Next() {
  Progress& p = out_.progress;
  p.in_flight = false;
  p.sends = 0;
  ++p.next_step;
  Report();
}

bool Runner::Refused(const Step& step) {
  Progress& p = out_.progress;
  p.in_flight = false;
  out_.printer_error = c_.LastValues().Integer(Reg::LastEERR);
  const std::string why = step.command() + " refused by the printer: " +
                          c_.GetLastErrorDescription(EERR, out_.printer_error);
  if (FindPrinterStop(out_.printer_error) != nullptr) {
    // The printer stopped before doing it, or so the refusal says: a refusal repeated from an
    // earlier request looks the same, and the step may then have been booked. A booking or a
    // payment therefore stays in flight, and the resumed run asks the printer before it sends
    // it again; the other steps go out again once the operator has cleared the stop. The
    // refused send does not count.
    --p.sends;
    p.in_flight = NeedsFigures(step);
    out_.reconciliations.push_back(MakeReconciliation(
        p.next_step, step.traits().command,
        {Cause::kPrinterStopped, c_.GetLastErrorDescription(EERR, out_.printer_error)},
        p.in_flight ? Finding::kUnknown : Finding::kNotBooked, Action::kWaiting));
    return Pause(out_.printer_error, why);
  }
  if (step.effect() == Effect::kDisplay || step.effect() == Effect::kTrailer) {
    // Nothing fiscal hangs on these; the receipt goes on without them.
    Next();
    return true;
  }
  if (NeedsFigures(step) && p.phase != Phase::kNotStarted &&
      out_.printer_error == EERR_SEQUENZA_ERRATA) {
    // "No receipt open" while this run's receipt is open: the answer of an earlier request
    // repeated, or the receipt closed by this very step. The printer is asked.
    p.in_flight = true;
    return Reconcile({Cause::kReplyWithoutFigures, {}});
  }
  if (p.phase == Phase::kNotStarted) return Settle(Status::kRefused, EERR, why);
  Report();
  VoidReceipt(why);
  return false;
}

bool Runner::ArgumentRefused(const Step& step, const std::string& why) {
  Progress& p = out_.progress;
  p.in_flight = false;
  --p.sends;
  if (step.effect() == Effect::kDisplay || step.effect() == Effect::kTrailer) {
    Next();
    return true;
  }
  Report();
  if (p.phase == Phase::kNotStarted) return Settle(Status::kRefused, 0, why);
  VoidReceipt(why);
  return false;
}

bool Runner::Unreachable(const std::string& why) {
  if (out_.progress.phase == Phase::kNotStarted) return Settle(Status::kRefused, out_.result, why);
  attention_ = Attention::kReachPrinter;
  return Settle(Status::kNeedsAttention, out_.result,
                "a receipt is open on the printer and it cannot be reached: " + why);
}

// The run waits for the operator: the receipt stays as it is and the progress says what to do
// on resuming.
bool Runner::Pause(std::int32_t stop, const std::string& why) {
  out_.progress.waiting_on = stop;
  Report();
  const PrinterStop* found = FindPrinterStop(stop);
  if (stop != kPrinterSilent) {
    // The printer's refusal decided it, whichever command it came on.
    out_.result = EERR;
    out_.printer_error = stop;
  }
  out_.printer_text = stop == kPrinterSilent ? "the printer does not answer"
                                             : c_.GetLastErrorDescription(EERR, stop);
  out_.remedy = std::string(found->remedy);
  out_.remedy_en = std::string(found->remedy_en);
  const Phase phase = out_.progress.phase;
  // What is booked follows when the outcome is finished (Known).
  return Settle(Status::kWaitingForPrinter, out_.result,
                why + (phase == Phase::kNotStarted ? "; " : "; the receipt stays open, ") +
                    "waiting for the printer");
}

// Taking up a run that waited for the printer: after paper ran out the printer wants its
// restart command before it prints again.
bool Runner::RestartPrinter() {
  Progress& p = out_.progress;
  const PrinterStop* stop = FindPrinterStop(p.waiting_on);
  if (stop != nullptr && stop->restart) {
    std::int16_t result = OP_ERR_TIMEOUT;
    std::string failure;
    try {
      result = c_.opRiavvioStampaDaFineCarta(operator_number_);
      Sent("opRiavvioStampaDaFineCarta", result);
    } catch (const std::exception& e) {
      failure = e.what();
      out_.line_failed = true;
      Sent("opRiavvioStampaDaFineCarta", result, failure);
    }
    out_.result = result;
    const std::string what = "opRiavvioStampaDaFineCarta: " +
                             (failure.empty() ? c_.GetLastErrorDescription(result, 0) : failure);
    if (result == EERR) {
      const std::int32_t code = c_.LastValues().Integer(Reg::LastEERR);
      // Still out of paper: wait again. Any other refusal is left to the steps to meet.
      if (FindPrinterStop(code) != nullptr) {
        out_.printer_error = code;
        return Pause(code,
                     "the printer did not restart: " + c_.GetLastErrorDescription(EERR, code));
      }
    } else if (result == OP_ERR_TIMEOUT || result == OP_ERR_CHKS || !failure.empty()) {
      return Pause(kPrinterSilent, what);
    } else if (result != OP_OK) {
      return Unreachable(what);
    }
  }
  p.waiting_on = 0;
  Report();
  return true;
}

// A payment goes out only when the paper will show it as the document says: the ones before the
// last leave something due, a card's amount is what is due (the printer charges the card with
// whatever is due). The amount due is the printer's own, from its replies, so a document whose
// total was not known in advance (a department's programmed price) is held to it as well. A
// payment that would not print as sent voids the receipt rather than put other money on it.
bool Runner::PaymentFits(const Step& step) {
  const Progress& p = out_.progress;
  if (!step.payment || p.in_flight) return true;
  if (p.phase != Phase::kOpen && p.phase != Phase::kPaying) return true;
  if (euro_ != EPS_EUROSETTINGS_EURO && euro_ != EPS_EUROSETTINGS_LIRE) return true;
  const int decimals = euro_ == EPS_EUROSETTINGS_EURO ? 2 : 0;
  const std::int64_t due = p.phase == Phase::kOpen ? p.subtotal : p.due;
  const auto problem = CheckPaymentsAgainst(payments_, *step.payment, due, decimals);
  if (!problem) return true;
  VoidReceipt(problem->Text());
  return false;
}

bool Runner::Settle(Status status, std::int16_t result, std::string why) {
  out_.status = status;
  out_.result = result;
  out_.message = std::move(why);
  return false;
}

}  // namespace corvane::receipts
