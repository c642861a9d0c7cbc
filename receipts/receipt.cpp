#include "receipts/receipt.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include <corvane/values.h>
#include "commands/corvane_control.h"
#include "commands/families.h"
#include "engine/codepage.h"

namespace corvane::receipts {
namespace {

using Phase = Progress::Phase;

// What a step does to the receipt, which decides how an unknown outcome is settled.
enum class Effect {
  kDisplay,  // the courtesy display: nothing on the receipt, safe to send again
  kText,     // a description line: printed, changes no amount, cannot be told from the printer
  kTrailer,  // a numbered line for the foot: sending it again replaces it, so it is safe
  kBooking,  // changes the running subtotal
  kPayment,  // lowers the amount due, or closes the receipt
};

// How the subtotal follows from the reply of a booking step.
enum class Update { kAdd, kSubtract, kReplace };

struct Step {
  std::string command;
  Effect effect = Effect::kDisplay;
  Update update = Update::kAdd;
  std::function<std::int16_t(CorvaneControl&)> send;
  // Booking: the change to the subtotal may be zero (a tiny percentage), so an unchanged
  // subtotal would prove nothing.
  std::function<bool(const Progress&, std::int64_t last_sale)> may_be_zero;
  // Payment: what it pays in the printer's unit, when that is known in advance (for the change
  // when the closing reply is lost); nullopt when it is not.
  std::optional<std::int64_t> pays;
  bool card = false;
};

std::int64_t Units(Currency amount) {
  return amount.raw / Currency::kScale;
}

// The printer's smallest unit of an amount the commands take: cents in euro, lire in lire.
std::int64_t ToPrinterUnits(Currency amount, std::int32_t euro) {
  // Rounded half away from zero, as the control rounds amounts finer than the printer's unit.
  const std::int64_t divisor =
      euro == EPS_EUROSETTINGS_EURO ? Currency::kScale / 100 : Currency::kScale;
  const std::int64_t half = divisor / 2;
  return amount.raw >= 0 ? (amount.raw + half) / divisor : -((-amount.raw + half) / divisor);
}

Currency FromPrinterUnits(std::int64_t units, std::int32_t euro) {
  return euro == EPS_EUROSETTINGS_EURO ? Currency::FromRaw(units * (Currency::kScale / 100))
                                       : Currency::FromUnits(units);
}

std::int64_t RoundDiv(std::int64_t a, std::int64_t b) {
  return (a + b / 2) / b;
}

// A receipt number as the registers hold it: 0 is the cleared register, never a receipt's.
std::optional<std::int32_t> ReceiptNumber(std::int32_t number) {
  if (number <= 0) return std::nullopt;
  return number;
}

// The longest time-out of any command: how long a reply owed to one can still take.
std::chrono::milliseconds LongestTimeout() {
  std::int16_t longest = 0;
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& command : family) longest = std::max(longest, command.timeout);
  }
  return std::chrono::seconds(longest);
}

bool IsClosingOpcode(std::int16_t opcode) {
  return opcode == OP_CODE_CONT_REST || opcode == OP_CODE_CONTVAL_REST ||
         opcode == OP_CODE_ASSEG_REST || opcode == OP_CODE_TICKET_REST;
}

// The commands that book a line of each kind, for one item, a whole quantity and a decimal one.
struct LineCommands {
  const char* name;
  decltype(&CorvaneControl::opReparto) one;
  decltype(&CorvaneControl::opRepartoQInt) whole;
  decltype(&CorvaneControl::opRepartoQDec) decimal;
};

const LineCommands& LineCommandsFor(Item::Kind kind) {
  static const LineCommands kSale{"opReparto", &CorvaneControl::opReparto,
                                  &CorvaneControl::opRepartoQInt, &CorvaneControl::opRepartoQDec};
  static const LineCommands kReturn{"opRepartoReso", &CorvaneControl::opRepartoReso,
                                    &CorvaneControl::opRepartoResoQInt,
                                    &CorvaneControl::opRepartoResoQDec};
  static const LineCommands kVoid{"opRepartoStorno", &CorvaneControl::opRepartoStorno,
                                  &CorvaneControl::opRepartoStornoQInt,
                                  &CorvaneControl::opRepartoStornoQDec};
  switch (kind) {
    case Item::Kind::kReturn:
      return kReturn;
    case Item::Kind::kVoid:
      return kVoid;
    case Item::Kind::kSale:
      break;
  }
  return kSale;
}

std::vector<Step> BuildSteps(const Receipt& r, std::int32_t euro) {
  const std::int16_t op = r.operator_number;
  std::vector<Step> steps;
  if (!r.display_text.empty()) {
    steps.push_back(
        {"opMsgVisoreCortesia",
         Effect::kDisplay,
         Update::kAdd,
         [op, text = r.display_text](CorvaneControl& c) { return c.opMsgVisoreCortesia(op, text); },
         {},
         {},
         false});
  }
  for (const Item& item : r.items) {
    Step s;
    s.effect = Effect::kBooking;
    s.update = item.kind == Item::Kind::kSale ? Update::kAdd : Update::kSubtract;
    const LineCommands& commands = LineCommandsFor(item.kind);
    const bool one = item.quantity == 1;
    const bool whole = std::floor(item.quantity) == item.quantity;
    s.command = std::string(commands.name) + (one ? "" : whole ? "QInt" : "QDec");
    const std::string code = item.product_code.empty() ? std::string(40, '0') : item.product_code;
    s.send = [&commands, op, item, code, one, whole](CorvaneControl& c) -> std::int16_t {
      if (one) return (c.*commands.one)(op, item.description, item.price, item.department, 1, code);
      if (whole) {
        return (c.*commands.whole)(op, item.description, static_cast<std::int16_t>(item.quantity),
                                   item.price, item.department, 1, code);
      }
      return (c.*commands.decimal)(op, item.description, static_cast<float>(item.quantity),
                                   item.price, item.department, 1, code);
    };
    const std::int64_t price = ToPrinterUnits(item.price, euro);
    const double quantity = item.quantity;
    s.may_be_zero = [price, quantity](const Progress&, std::int64_t) {
      return price != 0 && std::llround(static_cast<double>(price) * quantity) == 0;
    };
    steps.push_back(std::move(s));

    if (item.percent != 0) {
      const bool plus = item.percent > 0;
      const float perc = std::fabs(item.percent);
      Step p;
      p.command = plus ? "opRepartoPercPlus" : "opRepartoPercMinus";
      p.effect = Effect::kBooking;
      p.update = plus ? Update::kAdd : Update::kSubtract;
      p.send = [op, plus, perc](CorvaneControl& c) {
        return plus ? c.opRepartoPercPlus(op, perc) : c.opRepartoPercMinus(op, perc);
      };
      const auto hundredths = static_cast<std::int64_t>(std::llround(perc * 100.0));
      p.may_be_zero = [hundredths](const Progress&, std::int64_t last_sale) {
        return RoundDiv(last_sale * hundredths, 10000) == 0;
      };
      steps.push_back(std::move(p));
    }
    for (const std::string& text : item.descriptions) {
      steps.push_back({"opDescAgg",
                       Effect::kText,
                       Update::kAdd,
                       [op, text](CorvaneControl& c) { return c.opDescAgg(op, text); },
                       {},
                       {},
                       false});
    }
  }
  for (const SubtotalAdjustment& a : r.adjustments) {
    Step s;
    s.effect = Effect::kBooking;
    s.update = Update::kReplace;
    if (a.kind == SubtotalAdjustment::Kind::kDiscount) {
      s.command = "opSubTotAbbuono";
      s.send = [op, amount = a.amount](CorvaneControl& c) { return c.opSubTotAbbuono(op, amount); };
      s.may_be_zero = [](const Progress&, std::int64_t) { return false; };
    } else {
      const bool plus = a.kind == SubtotalAdjustment::Kind::kPercentSurcharge;
      s.command = plus ? "opSubTotPercPlus" : "opSubTotPercMinus";
      s.send = [op, plus, perc = a.percent](CorvaneControl& c) {
        return plus ? c.opSubTotPercPlus(op, perc) : c.opSubTotPercMinus(op, perc);
      };
      const auto hundredths = static_cast<std::int64_t>(std::llround(a.percent * 100.0));
      s.may_be_zero = [hundredths](const Progress& p, std::int64_t) {
        return RoundDiv(p.subtotal * hundredths, 10000) == 0;
      };
    }
    steps.push_back(std::move(s));
  }
  for (std::size_t i = 0; i < r.trailer_lines.size(); ++i) {
    const auto number = static_cast<std::int16_t>(i + 1);
    steps.push_back({"opRigheAgg",
                     Effect::kTrailer,
                     Update::kAdd,
                     [op, number, text = r.trailer_lines[i]](CorvaneControl& c) {
                       return c.opRigheAgg(op, number, text);
                     },
                     {},
                     {},
                     false});
  }
  for (const Payment& pay : r.payments) {
    Step s;
    s.effect = Effect::kPayment;
    switch (pay.kind) {
      case Payment::Kind::kCash:
        s.command = "opContante";
        s.send = [op, pay](CorvaneControl& c) { return c.opContante(op, pay.amount); };
        if (pay.amount.raw != 0) s.pays = ToPrinterUnits(pay.amount, euro);
        break;
      case Payment::Kind::kCheque:
        s.command = "opAssegno";
        s.send = [op, pay](CorvaneControl& c) { return c.opAssegno(op, pay.amount); };
        s.pays = ToPrinterUnits(pay.amount, euro);
        break;
      case Payment::Kind::kCard:
        s.command = "opCredCC";
        s.send = [op, pay](CorvaneControl& c) { return c.opCredCC(op, pay.number); };
        s.card = true;
        break;
      case Payment::Kind::kTicket:
        s.command = "opTicket";
        s.send = [op, pay](CorvaneControl& c) { return c.opTicket(op, pay.number, pay.amount); };
        s.pays = ToPrinterUnits(pay.amount, euro);
        break;
      case Payment::Kind::kCurrency:
        s.command = "opContanteVal";
        s.send = [op, pay](CorvaneControl& c) {
          return c.opContanteVal(op, pay.number, pay.amount);
        };
        break;
    }
    steps.push_back(std::move(s));
  }
  return steps;
}

// What opSubTot showed of the receipt.
struct PrinterView {
  enum class Kind { kNoReceipt, kOpen, kPaying, kUnknown };
  Kind kind = Kind::kUnknown;
  std::int64_t amount = 0;  // kOpen: the subtotal; kPaying: the amount due
  std::string why;          // kUnknown: what stood in the way
};

class Runner {
 public:
  Runner(CorvaneControl& control, const Receipt& receipt, const RunOptions& options,
         Progress progress)
      : c_(control),
        options_(options),
        euro_(control.EuroSettings()),
        steps_(BuildSteps(receipt, euro_)) {
    out_.progress = progress;
    // A run taken up while paying reports the total it had when payment started.
    if (progress.phase == Phase::kPaying) out_.total = FromPrinterUnits(progress.total, euro_);
  }

  ReceiptOutcome Abandon() {
    const PrinterView view = ReadPrinter();
    switch (view.kind) {
      case PrinterView::Kind::kOpen:
      case PrinterView::Kind::kPaying:
        VoidReceipt("abandoned: the open receipt was voided");
        break;
      case PrinterView::Kind::kNoReceipt:
        Settle(ReceiptOutcome::Status::kNeedsAttention, out_.result,
               "abandoned with no receipt open: it was closed or the printer dropped it; the "
               "paper tells which");
        out_.progress.phase = Phase::kNotStarted;
        out_.progress.in_flight = false;
        break;
      case PrinterView::Kind::kUnknown:
        Settle(ReceiptOutcome::Status::kNeedsAttention, out_.result,
               "cannot abandon: the printer could not be asked: " + view.why);
        break;
    }
    return Finish();
  }

  ReceiptOutcome Run(bool fresh) {
    Progress& p = out_.progress;
    if (p.phase == Phase::kClosed || p.phase == Phase::kVoided) {
      // The run had ended, but what it ended with (number, change) is not in the progress: say
      // so rather than report an outcome without them.
      return Settle(ReceiptOutcome::Status::kNeedsAttention, 0,
                    std::string("the run had already ended with the receipt ") +
                        (p.phase == Phase::kClosed ? "closed" : "voided") +
                        "; its outcome was not recorded");
    }
    if (fresh && !CheckNoReceiptOpen()) return Finish();
    if (p.in_flight) {
      if (!Reconcile("resumed")) return Finish();
    }
    while (p.phase != Phase::kClosed && p.phase != Phase::kVoided && p.next_step < steps_.size()) {
      if (!RunStep()) return Finish();
    }
    if (p.phase == Phase::kVoided) return Finish();
    if (p.phase != Phase::kClosed) {
      if (p.phase == Phase::kNotStarted) {
        return Settle(ReceiptOutcome::Status::kRefused, 0, "the receipt has no item lines");
      }
      VoidReceipt("the payments did not cover the total");
      return Finish();
    }
    if (p.next_step < steps_.size()) {
      out_.message = "the receipt closed before its last payments: " +
                     std::to_string(steps_.size() - p.next_step) + " not sent";
    }
    out_.status = ReceiptOutcome::Status::kPrinted;
    return Finish();
  }

 private:
  // Before a new receipt: the printer must have none open, or the first line would join it.
  bool CheckNoReceiptOpen() {
    const PrinterView view = ReadPrinter();
    switch (view.kind) {
      case PrinterView::Kind::kNoReceipt:
        return true;
      case PrinterView::Kind::kOpen:
      case PrinterView::Kind::kPaying:
        // A receipt left open by an earlier run or another program: it is not this one's to
        // finish. Voiding it is what the printer would do on its own at power-up.
        reporting_ = false;
        if (!VoidReceipt("a receipt was already open")) return false;
        reporting_ = true;
        out_.voided_leftover = true;
        out_.progress = Progress{};
        out_.reconciliations.clear();
        out_.status = ReceiptOutcome::Status::kRefused;
        out_.message.clear();
        out_.receipt_number.reset();
        out_.total = Currency{};
        return true;
      case PrinterView::Kind::kUnknown:
        break;
    }
    Settle(ReceiptOutcome::Status::kRefused, out_.result,
           "cannot tell whether a receipt is open: " + view.why);
    return false;
  }

  // One line of the command log: what went out and what came back.
  void Sent(const std::string& command, std::int16_t result, const std::string& failure = {}) {
    if (!options_.on_command) return;
    std::string line = command + " " + WireToUtf8(c_.PendingCommand()) + " -> ";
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

  void Report() {
    if (reporting_ && options_.on_progress) options_.on_progress(out_.progress);
  }

  // Sends the next step once and settles it; false when the run must stop.
  bool RunStep() {
    Progress& p = out_.progress;
    const Step& step = steps_[p.next_step];
    if (p.sends >= options_.max_sends) {
      if (p.phase == Phase::kNotStarted) {
        Settle(ReceiptOutcome::Status::kRefused, out_.result,
               step.command + " was not booked after " + std::to_string(p.sends) + " sends");
        return false;
      }
      VoidReceipt(step.command + " was not booked after " + std::to_string(p.sends) + " sends");
      return false;
    }
    p.in_flight = true;
    ++p.sends;
    Report();
    std::int16_t result = OP_ERR_TIMEOUT;
    std::string cause;
    const std::int16_t counter = c_.FrameCounter();
    try {
      result = step.send(c_);
      Sent(step.command, result);
    } catch (const CorvaneError& e) {
      const bool argument =
          e.kind() == ErrorKind::kTypeMismatch || e.kind() == ErrorKind::kOverflow;
      if (argument && c_.FrameCounter() == counter) {
        // The control refused an argument before writing anything (a text it cannot send on
        // this line, an amount that rounds to zero): nothing went out, as with a refusal.
        return ArgumentRefused(step, e.what());
      }
      cause = std::string("line failure: ") + e.what();
      out_.line_failed = true;
      Sent(step.command, result, cause);
    } catch (const std::exception& e) {
      cause = std::string("line failure: ") + e.what();
      out_.line_failed = true;
      Sent(step.command, result, cause);
    }
    out_.result = result;
    if (cause.empty()) {
      switch (result) {
        case OP_OK:
          Confirm(step);
          return true;
        case EERR:
          return Refused(step);
        case OP_ERR_TIMEOUT:
          cause = "time-out";
          break;
        case OP_ERR_CHKS:
          cause = "corrupt reply";
          break;
        default:
          // The control refused to send (port closed, no CTS, no currency set): nothing went out.
          p.in_flight = false;
          Report();
          return Unreachable(step.command + ": " + c_.GetLastErrorDescription(result, 0));
      }
    }
    return Reconcile(cause);
  }

  // The step was booked and its reply read: the registers say what it did.
  void Confirm(const Step& step) {
    Progress& p = out_.progress;
    const Registers& r = c_.LastValues();
    switch (step.effect) {
      case Effect::kBooking: {
        const std::int64_t amount = Units(r.Money(Reg::LastImp));
        if (step.update == Update::kReplace) {
          p.subtotal = Units(r.Money(Reg::LastSubT));
        } else {
          p.subtotal += step.update == Update::kAdd ? amount : -amount;
        }
        if (step.command.rfind("opReparto", 0) == 0 && step.update == Update::kAdd &&
            step.command.find("Perc") == std::string::npos) {
          p.last_sale = amount;
        }
        if (p.phase == Phase::kNotStarted) p.phase = Phase::kOpen;
        break;
      }
      case Effect::kPayment: {
        const std::int16_t opcode = r.Integer(Reg::LastOPCode);
        StartPaying();
        if (step.card || IsClosingOpcode(opcode)) {
          Closed(ReceiptNumber(r.Long(Reg::LastNumSF)),
                 step.card ? 0 : Units(r.Money(Reg::LastRest)));
        } else {
          p.due = Units(r.Money(Reg::LastRim));
          p.phase = Phase::kPaying;
        }
        break;
      }
      default:
        break;
    }
    Next();
  }

  // The first payment ends the booking: the subtotal is the receipt's total from then on.
  void StartPaying() {
    Progress& p = out_.progress;
    if (p.phase != Phase::kOpen) return;
    p.total = p.subtotal;
    out_.total = FromPrinterUnits(p.total, euro_);
  }

  void Closed(std::optional<std::int32_t> number, std::optional<std::int64_t> change) {
    out_.progress.phase = Phase::kClosed;
    if (number) out_.receipt_number = *number;
    if (change) {
      out_.change = FromPrinterUnits(*change, euro_);
    } else {
      out_.message = "the receipt closed; the change could not be read back";
    }
  }

  void Next() {
    Progress& p = out_.progress;
    p.in_flight = false;
    p.sends = 0;
    ++p.next_step;
    Report();
  }

  bool Refused(const Step& step) {
    Progress& p = out_.progress;
    p.in_flight = false;
    out_.printer_error = c_.LastValues().Integer(Reg::LastEERR);
    const std::string why = step.command + " refused by the printer: " +
                            c_.GetLastErrorDescription(EERR, out_.printer_error);
    if (step.effect == Effect::kDisplay || step.effect == Effect::kTrailer) {
      // Nothing fiscal hangs on these; the receipt goes on without them.
      Next();
      return true;
    }
    if (p.phase == Phase::kNotStarted) {
      Settle(ReceiptOutcome::Status::kRefused, EERR, why);
      return false;
    }
    Report();
    VoidReceipt(why);
    return false;
  }

  bool ArgumentRefused(const Step& step, const std::string& why) {
    Progress& p = out_.progress;
    p.in_flight = false;
    --p.sends;
    if (step.effect == Effect::kDisplay || step.effect == Effect::kTrailer) {
      Next();
      return true;
    }
    if (p.phase == Phase::kNotStarted) {
      Report();
      Settle(ReceiptOutcome::Status::kRefused, 0, why);
      return false;
    }
    Report();
    VoidReceipt(why);
    return false;
  }

  bool Unreachable(const std::string& why) {
    if (out_.progress.phase == Phase::kNotStarted) {
      Settle(ReceiptOutcome::Status::kRefused, out_.result, why);
    } else {
      Settle(ReceiptOutcome::Status::kNeedsAttention, out_.result,
             "a receipt is open on the printer and it cannot be reached: " + why);
    }
    return false;
  }

  // opSubTot, tried a few times: the printer's own view of the receipt.
  PrinterView ReadPrinter() {
    PrinterView view;
    for (int i = 0; i < options_.subtotal_reads; ++i) {
      if (!NoReplyOwed()) {
        view.why =
            "a reply to an earlier request is still owed, so an answer now could be that one's";
        return view;
      }
      std::int16_t result = OP_ERR_TIMEOUT;
      try {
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
        }
        return view;
      }
      view.why = "opSubTot: " + c_.GetLastErrorDescription(result, 0);
      if (result != OP_ERR_TIMEOUT && result != OP_ERR_CHKS) return view;
    }
    return view;
  }

  // Whether no reply to an earlier request is owed, after waiting for those that are: only then
  // is the answer to the next request its own, not a late one that passes for it.
  bool NoReplyOwed() {
    if (!c_.ReplyOwed()) return true;
    const std::chrono::milliseconds wait = options_.owed_reply_wait.value_or(LongestTimeout());
    try {
      return c_.SettleOwedReplies(wait);
    } catch (const std::exception&) {
      out_.line_failed = true;
      return false;
    }
  }

  // The step next_step may or may not have been booked: ask the printer and go on from there.
  bool Reconcile(const std::string& cause) {
    Progress& p = out_.progress;
    const Step& step = steps_[p.next_step];
    Reconciliation rec{p.next_step, step.command, cause, "unknown", "stopped"};
    auto record = [&](std::string finding, std::string action) {
      rec.finding = std::move(finding);
      rec.action = std::move(action);
      out_.reconciliations.push_back(rec);
    };

    switch (step.effect) {
      case Effect::kDisplay:
      case Effect::kTrailer:
        // Sending these again changes nothing on the receipt.
        p.in_flight = false;
        record("not needed", "sent again");
        Report();
        return true;
      case Effect::kText:
        // A description changes no amount, so the printer cannot say whether it was printed; a
        // second copy would be a doubled line, a missing one is only a missing remark.
        record("unknown", "continued without sending it again");
        if (out_.message.empty()) out_.message = "a description line may be missing";
        Next();
        return true;
      default:
        break;
    }

    const PrinterView view = ReadPrinter();
    if (view.kind == PrinterView::Kind::kUnknown) {
      record("unknown", "stopped");
      Settle(ReceiptOutcome::Status::kNeedsAttention, out_.result,
             step.command + " may or may not have been booked (" + cause +
                 ") and the printer could not be asked: " + view.why);
      return false;
    }

    auto not_booked = [&] {
      p.in_flight = false;
      record("not booked", "sent again");
      Report();
      return true;
    };
    auto mismatch = [&](const std::string& what) {
      record("unknown", "stopped");
      Settle(ReceiptOutcome::Status::kNeedsAttention, out_.result,
             step.command + " may or may not have been booked (" + cause + "): " + what);
      return false;
    };

    if (step.effect == Effect::kBooking) {
      if (view.kind == PrinterView::Kind::kNoReceipt) {
        if (p.phase == Phase::kNotStarted) return not_booked();
        return mismatch("the printer has no receipt open any more");
      }
      if (view.kind == PrinterView::Kind::kPaying) {
        return mismatch("the printer is taking payment");
      }
      if (p.phase == Phase::kNotStarted || view.amount != p.subtotal) {
        // Only this step can have changed the subtotal since it was last known.
        const std::int64_t before = p.subtotal;
        p.subtotal = view.amount;
        if (p.phase == Phase::kNotStarted) p.phase = Phase::kOpen;
        if (step.update == Update::kAdd && step.command.find("Perc") == std::string::npos) {
          p.last_sale = view.amount - before;
        }
        record("booked", "continued");
        Next();
        return true;
      }
      if (step.may_be_zero && step.may_be_zero(p, p.last_sale)) {
        return mismatch("its amount rounds to nothing, so the subtotal cannot tell");
      }
      return not_booked();
    }

    // A payment.
    const std::int64_t due_before = p.phase == Phase::kPaying ? p.due : p.subtotal;
    if (view.kind == PrinterView::Kind::kNoReceipt) {
      // A printer that stayed connected does not drop an open receipt, so there the payment
      // closed it. After the line failed, or when a stopped run is taken up again, the printer
      // may have been switched off and on in between and dropped the receipt itself: the two
      // cannot be told apart from here.
      if (cause != "time-out" && cause != "corrupt reply") {
        return mismatch(
            "the receipt is no longer open: either this payment closed it, or the printer was "
            "restarted and dropped it; the paper tells which");
      }
      // Only a payment that covered what was due closes the receipt.
      StartPaying();
      std::optional<std::int64_t> change;
      if (step.pays) {
        change = *step.pays - due_before;
      } else if (step.card || step.command == "opContante") {
        change = 0;  // a card, and cash of 0, pay exactly what is due
      }
      if (change && *change < 0) return mismatch("the receipt closed on a partial payment");
      record("receipt closed", "continued");
      Closed(std::nullopt, change);
      const std::string note =
          "the printer's reply to the closing payment was lost, so the "
          "receipt number is not known";
      out_.message = out_.message.empty() ? note : out_.message + "; " + note;
      Next();
      return true;
    }
    if (view.kind == PrinterView::Kind::kOpen) {
      if (p.phase == Phase::kOpen && view.amount == p.subtotal) return not_booked();
      return mismatch("the printer is not taking payment");
    }
    if (p.phase == Phase::kOpen || view.amount < p.due) {
      StartPaying();
      p.due = view.amount;
      p.phase = Phase::kPaying;
      record("booked", "continued");
      Next();
      return true;
    }
    if (view.amount == p.due) return not_booked();
    return mismatch("the amount due went up");
  }

  // Voids the open receipt; true when the printer confirmed it.
  bool VoidReceipt(const std::string& why) {
    Progress& p = out_.progress;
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
        Settle(ReceiptOutcome::Status::kNeedsAttention, result,
               why + "; voiding the receipt failed: " +
                   c_.GetLastErrorDescription(result, out_.printer_error));
        return false;
      }
      const PrinterView view = ReadPrinter();
      if (view.kind == PrinterView::Kind::kNoReceipt) {
        out_.reconciliations.push_back(
            {p.next_step, "opVoidTot", "time-out", "receipt voided", "continued"});
        break;
      }
      if (view.kind == PrinterView::Kind::kUnknown) {
        Settle(ReceiptOutcome::Status::kNeedsAttention, result,
               why + "; the void may or may not have been done: " + view.why);
        return false;
      }
      out_.reconciliations.push_back(
          {p.next_step, "opVoidTot", "time-out", "not voided", "sent again"});
      if (attempt + 1 == options_.max_sends) {
        Settle(ReceiptOutcome::Status::kNeedsAttention, result,
               why + "; the printer did not void the receipt");
        return false;
      }
    }
    p.phase = Phase::kVoided;
    p.in_flight = false;
    Report();
    Settle(ReceiptOutcome::Status::kVoided, out_.result, why);
    return true;
  }

  ReceiptOutcome Settle(ReceiptOutcome::Status status, std::int16_t result, std::string why) {
    out_.status = status;
    out_.result = result;
    out_.message = std::move(why);
    return out_;
  }

  ReceiptOutcome Finish() { return out_; }

 public:
  std::int16_t operator_number_ = 1;

 private:
  CorvaneControl& c_;
  RunOptions options_;
  std::int32_t euro_;
  std::vector<Step> steps_;
  bool reporting_ = true;
  ReceiptOutcome out_;
};

bool HasControlCharacter(const std::string& text) {
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string CheckReceipt(const Receipt& r) {
  auto text = [](const std::string& value, std::size_t width,
                 const std::string& name) -> std::string {
    if (HasControlCharacter(value)) return name + ": holds a control character";
    if (Utf8Length(value) > width) {
      return name + ": longer than " + std::to_string(width) + " characters";
    }
    return {};
  };
  std::string problem;
  auto first = [&](std::string p) {
    if (problem.empty()) problem = std::move(p);
  };
  if (r.operator_number < 1 || r.operator_number > 99) first("operator: must be 1 to 99");
  first(text(r.display_text, 40, "display_text"));
  if (r.items.empty()) first("items: a receipt needs at least one item");
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    const Item& it = r.items[i];
    const std::string at = "items[" + std::to_string(i) + "].";
    if (it.department < 1 || it.department > 99) first(at + "department: must be 1 to 99");
    first(text(it.description, 20, at + "description"));
    first(text(it.product_code, 40, at + "product_code"));
    if (it.price.raw < 0) first(at + "price: must not be negative");
    if (!std::isfinite(it.quantity) || it.quantity <= 0 || it.quantity > 9999.999) {
      first(at + "quantity: must be above 0 and at most 9999.999");
    }
    if (it.percent != 0 && it.kind != Item::Kind::kSale) {
      first(at + "percent: only a sale takes a percentage");
    }
    if (!std::isfinite(it.percent) || std::fabs(it.percent) >= 100) {
      first(at + "percent: must be between -99.99 and 99.99");
    }
    for (std::size_t d = 0; d < it.descriptions.size(); ++d) {
      first(text(it.descriptions[d], 20, at + "descriptions[" + std::to_string(d) + "]"));
    }
  }
  for (std::size_t i = 0; i < r.adjustments.size(); ++i) {
    const SubtotalAdjustment& a = r.adjustments[i];
    const std::string at = "adjustments[" + std::to_string(i) + "].";
    if (a.kind == SubtotalAdjustment::Kind::kDiscount && a.amount.raw <= 0) {
      first(at + "amount: must be above 0");
    }
    if (a.kind != SubtotalAdjustment::Kind::kDiscount &&
        (!std::isfinite(a.percent) || a.percent <= 0 || a.percent >= 100)) {
      first(at + "percent: must be above 0 and below 100");
    }
  }
  if (r.trailer_lines.size() > 9) first("trailer_lines: at most 9");
  for (std::size_t i = 0; i < r.trailer_lines.size(); ++i) {
    first(text(r.trailer_lines[i], 40, "trailer_lines[" + std::to_string(i) + "]"));
  }
  if (r.payments.empty()) first("payments: a receipt needs at least one payment");
  for (std::size_t i = 0; i < r.payments.size(); ++i) {
    const Payment& p = r.payments[i];
    const std::string at = "payments[" + std::to_string(i) + "].";
    if (p.amount.raw < 0) first(at + "amount: must not be negative");
    if ((p.kind == Payment::Kind::kCheque || p.kind == Payment::Kind::kTicket ||
         p.kind == Payment::Kind::kCurrency) &&
        p.amount.raw == 0) {
      first(at + "amount: must be above 0");
    }
    if (p.kind != Payment::Kind::kCash && p.kind != Payment::Kind::kCheque &&
        (p.number < 1 || p.number > 9)) {
      first(at + "number: must be 1 to 9");
    }
  }
  return problem;
}

ReceiptOutcome RunReceipt(CorvaneControl& control, const Receipt& receipt,
                          const RunOptions& options) {
  if (std::string problem = CheckReceipt(receipt); !problem.empty()) {
    ReceiptOutcome out;
    out.status = ReceiptOutcome::Status::kRefused;
    out.message = std::move(problem);
    return out;
  }
  Runner runner(control, receipt, options, Progress{});
  runner.operator_number_ = receipt.operator_number;
  return runner.Run(true);
}

ReceiptOutcome ResumeReceipt(CorvaneControl& control, const Receipt& receipt,
                             const Progress& progress, const RunOptions& options) {
  if (std::string problem = CheckReceipt(receipt); !problem.empty()) {
    ReceiptOutcome out;
    out.status = ReceiptOutcome::Status::kRefused;
    out.message = std::move(problem);
    out.progress = progress;
    return out;
  }
  Runner runner(control, receipt, options, progress);
  runner.operator_number_ = receipt.operator_number;
  const bool fresh =
      progress.phase == Phase::kNotStarted && !progress.in_flight && progress.next_step == 0;
  return runner.Run(fresh);
}

ReceiptOutcome AbandonReceipt(CorvaneControl& control, const Receipt& receipt,
                              const Progress& progress, const RunOptions& options) {
  Runner runner(control, receipt, options, progress);
  runner.operator_number_ = receipt.operator_number;
  return runner.Abandon();
}

bool MayHoldPrinter(const Progress& p) {
  return p.phase == Phase::kOpen || p.phase == Phase::kPaying ||
         (p.phase == Phase::kNotStarted && p.in_flight);
}

}  // namespace corvane::receipts
