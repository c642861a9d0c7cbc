/*
 * Turns a receipt document into an ordered list of steps, each carrying a callable that sends one
 * printer command and the facts needed to judge its outcome later. BuildSteps walks the document
 * and hands its parts to small builders, which pick a step kind, copy what the call needs into a
 * lambda and fill in the summary. A constant table indexed by step kind then supplies the command
 * name and the effect on the receipt. Nothing is sent while the list is built; a command goes out
 * when a step's send is called with a control. Conversions between amounts and printer units are
 * here too.
 */
#include "receipts/steps.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include <corvane/values.h>
#include "commands/corvane_control.h"
#include "commands/families.h"
#include "engine/amounts.h"
#include "receipts/field_limits.h"

namespace corvane::receipts {
namespace {

using K = StepKind;
using E = Effect;
using U = Update;

// A step that books or pays: which of the two is what the command table says its command does
// to the receipt, the fact the print server reads too.
StepTraits FromTable(StepKind kind, std::string_view command, Update update, bool sale = false) {
  const ReceiptEffect effect = ReceiptEffectOf(command);
  // A command that does neither has no place in a booking or payment row. The table is built
  // during static initialization, where an exception ends the program, so a wrong row shows at
  // startup and not in the middle of a receipt.
  if (!BooksIntoReceipt(effect) && !PaysIntoReceipt(effect)) {
    throw std::logic_error(std::string(command) + " neither books nor pays");
  }
  // Booking is tested first, so it wins should a command do both. The row keeps only a view of the
  // name, so command must outlive the table, as the string literals below do.
  return {kind, command, BooksIntoReceipt(effect) ? E::kBooking : E::kPayment, update, sale};
}

// TraitsOf indexes this by the numeric value of StepKind, so the rows must stand in exactly the
// enum's order. A new kind needs its row at the same position, or each later kind would get its
// neighbour's command and effect.
const std::vector<StepTraits> kTraits = {
    {K::kDisplay, "opMsgVisoreCortesia", E::kDisplay, U::kAdd},
    FromTable(K::kSale, "opReparto", U::kAdd, true),
    FromTable(K::kSaleWhole, "opRepartoQInt", U::kAdd, true),
    FromTable(K::kSaleDecimal, "opRepartoQDec", U::kAdd, true),
    FromTable(K::kReturn, "opRepartoReso", U::kSubtract),
    FromTable(K::kReturnWhole, "opRepartoResoQInt", U::kSubtract),
    FromTable(K::kReturnDecimal, "opRepartoResoQDec", U::kSubtract),
    FromTable(K::kVoid, "opRepartoStorno", U::kSubtract),
    FromTable(K::kVoidWhole, "opRepartoStornoQInt", U::kSubtract),
    FromTable(K::kVoidDecimal, "opRepartoStornoQDec", U::kSubtract),
    FromTable(K::kLineSurcharge, "opRepartoPercPlus", U::kAdd),
    FromTable(K::kLineDiscount, "opRepartoPercMinus", U::kSubtract),
    {K::kDescription, "opDescAgg", E::kText, U::kAdd},
    FromTable(K::kSubtotalDiscount, "opSubTotAbbuono", U::kReplace),
    FromTable(K::kSubtotalSurcharge, "opSubTotPercPlus", U::kReplace),
    FromTable(K::kSubtotalPercentDiscount, "opSubTotPercMinus", U::kReplace),
    {K::kTrailer, "opRigheAgg", E::kTrailer, U::kAdd},
    FromTable(K::kCash, "opContante", U::kAdd),
    FromTable(K::kCheque, "opAssegno", U::kAdd),
    FromTable(K::kCard, "opCredCC", U::kAdd),
    FromTable(K::kTicket, "opTicket", U::kAdd),
    FromTable(K::kForeignCash, "opContanteVal", U::kAdd),
    {K::kDrawer, "opApriCassetto", E::kDrawer, U::kAdd},
};

// Rounds to the nearest whole, halves up, for a non-negative a and a positive b: with b = 10000,
// 4999 gives 0 and 5000 gives 1.
std::int64_t RoundDiv(std::int64_t a, std::int64_t b) {
  return (a + b / 2) / b;
}

// A percentage as a till shows it: "10%", "12,5%".
std::string PercentText(float percent) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(std::fabs(percent)));
  // Two decimals are always written, so stripping zeros stops at the separator at the latest:
  // "10.00" becomes "10." and then "10", while "12.50" becomes "12.5".
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  for (char& ch : text) {
    if (ch == '.') ch = ',';
  }
  return text + "%";
}

// Price x quantity, the quantity taken to the three decimals it goes out with, rounded half away
// from zero to the amounts' four decimals.
Currency LineAmount(Currency price, double quantity) {
  // Rounding the quantity first keeps the amount in line with what is sent: 1.99 x 0.4567 takes
  // 457 thousandths, and 19900 x 457 / 1000 = 9094.3 gives raw 9094, or 0.9094.
  const double milli = static_cast<double>(std::llround(quantity * 1000));
  return Currency::FromRaw(std::llround(static_cast<double>(price.raw) * milli / 1000));
}

// The text a payment kind is shown with.
const char* PaymentText(Payment::Kind kind) {
  switch (kind) {
    case Payment::Kind::kCheque:
      return "Assegno";
    case Payment::Kind::kCard:
      return "Carta";
    case Payment::Kind::kTicket:
      return "Ticket";
    case Payment::Kind::kCurrency:
      return "Valuta";
    case Payment::Kind::kCash:
      break;
  }
  return "Contanti";
}

// The commands that book an item of each kind: a quantity of one, a whole one, a decimal one.
struct LineCommands {
  // Only the kind for a quantity of one is held; ItemStep reaches the other two by adding 1 or 2.
  // The pointer types come from the sale commands, so the return and void commands must have the
  // same signatures.
  StepKind one_kind;
  decltype(&CorvaneControl::opReparto) one;
  decltype(&CorvaneControl::opRepartoQInt) whole;
  decltype(&CorvaneControl::opRepartoQDec) decimal;
};

// The sets are function statics because the send lambda of ItemStep keeps a reference to the one
// returned and runs long after this call.
const LineCommands& LineCommandsFor(Item::Kind kind) {
  static const LineCommands kSale{K::kSale, &CorvaneControl::opReparto,
                                  &CorvaneControl::opRepartoQInt, &CorvaneControl::opRepartoQDec};
  static const LineCommands kReturn{K::kReturn, &CorvaneControl::opRepartoReso,
                                    &CorvaneControl::opRepartoResoQInt,
                                    &CorvaneControl::opRepartoResoQDec};
  static const LineCommands kVoid{K::kVoid, &CorvaneControl::opRepartoStorno,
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

Step ItemStep(const Item& item, std::int16_t op, std::int32_t euro) {
  const LineCommands& commands = LineCommandsFor(item.kind);
  const bool one = item.quantity == 1;
  const bool whole = std::floor(item.quantity) == item.quantity;
  // The one, whole and decimal kinds of each line follow each other in StepKind.
  const int form = one ? 0 : whole ? 1 : 2;
  Step s;
  // A sale of 3 gives kSale + 1, kSaleWhole; a sale of 2.5 gives kSale + 2, kSaleDecimal. The same
  // form must drive the call in send, or the traits would describe another command than the one
  // sent.
  s.kind = static_cast<StepKind>(static_cast<int>(commands.one_kind) + form);
  const std::string code = item.product_code.empty() ? std::string(40, '0') : item.product_code;
  // The item is captured by value, so the step stays usable after the receipt it was built from is
  // gone.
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
  // True when a priced line rounds to nothing in the printer's unit: 1 cent x 0.4 rounds to 0,
  // whereas 1 cent x 0.5 rounds to 1.
  s.may_be_zero = [price, quantity](const Progress&) {
    return price != 0 && std::llround(static_cast<double>(price) * quantity) == 0;
  };
  s.summary.text =
      item.description.empty() ? "Reparto " + std::to_string(item.department) : item.description;
  // This amount carries no sign: a return or a void shows the same positive figure as a sale, and
  // the step kind tells them apart.
  s.summary.amount = LineAmount(item.price, item.quantity);
  return s;
}

// The sign of the percentage only chooses the command; the printer gets the absolute value. Zero
// would come out as a discount, so BuildSteps adds no step for it.
Step LinePercentStep(float percent, std::int16_t op) {
  const bool plus = percent > 0;
  const float perc = std::fabs(percent);
  Step p;
  p.kind = plus ? K::kLineSurcharge : K::kLineDiscount;
  p.send = [op, plus, perc](CorvaneControl& c) {
    return plus ? c.opRepartoPercPlus(op, perc) : c.opRepartoPercMinus(op, perc);
  };
  // The base is read from the progress when asked, since the last sale is not known while the
  // steps are built. At 0.5%, or 50 hundredths, 90 units give (4500 + 5000) / 10000 = 0, but 100
  // units give 1.
  p.may_be_zero = [hundredths = Hundredths(perc)](const Progress& progress) {
    return RoundDiv(progress.last_sale * hundredths, 10000) == 0;
  };
  p.summary.text = (plus ? "Maggiorazione " : "Sconto ") + PercentText(perc);
  return p;
}

Step AdjustmentStep(const SubtotalAdjustment& a, std::int16_t op) {
  Step s;
  if (a.kind == SubtotalAdjustment::Kind::kDiscount) {
    s.kind = K::kSubtotalDiscount;
    s.send = [op, amount = a.amount](CorvaneControl& c) { return c.opSubTotAbbuono(op, amount); };
    s.may_be_zero = [](const Progress&) { return false; };
    s.summary.text = "Abbuono";
    s.summary.amount = a.amount;
    return s;
  }
  // Here the direction comes from the adjustment's kind, not from the sign, and the percentage is
  // passed on as it stands.
  const bool plus = a.kind == SubtotalAdjustment::Kind::kPercentSurcharge;
  s.kind = plus ? K::kSubtotalSurcharge : K::kSubtotalPercentDiscount;
  s.send = [op, plus, perc = a.percent](CorvaneControl& c) {
    return plus ? c.opSubTotPercPlus(op, perc) : c.opSubTotPercMinus(op, perc);
  };
  // Same rounding as for a line, but on the running subtotal: 1% of 49 units gives 0, of 50 units
  // gives 1.
  s.may_be_zero = [hundredths = Hundredths(a.percent)](const Progress& p) {
    return RoundDiv(p.subtotal * hundredths, 10000) == 0;
  };
  s.summary.text =
      std::string(plus ? "Maggiorazione" : "Sconto") + " subtotale " + PercentText(a.percent);
  return s;
}

Step PaymentStep(const Payment& pay, std::int16_t op, std::int32_t euro) {
  Step s;
  switch (pay.kind) {
    case Payment::Kind::kCash:
      s.kind = K::kCash;
      s.send = [op, pay](CorvaneControl& c) { return c.opContante(op, pay.amount); };
      // Cash of zero leaves pays empty, meaning not known in advance, rather than claiming that
      // nothing is paid.
      if (pay.amount.raw != 0) s.pays = ToPrinterUnits(pay.amount, euro);
      break;
    case Payment::Kind::kCheque:
      s.kind = K::kCheque;
      s.send = [op, pay](CorvaneControl& c) { return c.opAssegno(op, pay.amount); };
      s.pays = ToPrinterUnits(pay.amount, euro);
      break;
    case Payment::Kind::kCard:
      s.kind = K::kCard;
      // The command takes no amount, so what the card pays is not known beforehand and pays stays
      // empty.
      s.send = [op, pay](CorvaneControl& c) { return c.opCredCC(op, pay.number); };
      break;
    case Payment::Kind::kTicket:
      s.kind = K::kTicket;
      s.send = [op, pay](CorvaneControl& c) { return c.opTicket(op, pay.number, pay.amount); };
      s.pays = ToPrinterUnits(pay.amount, euro);
      break;
    case Payment::Kind::kCurrency:
      // pays stays empty here as well: the amount is not converted to the printer's own unit.
      s.kind = K::kForeignCash;
      s.send = [op, pay](CorvaneControl& c) { return c.opContanteVal(op, pay.number, pay.amount); };
      break;
  }
  s.summary.text = PaymentText(pay.kind);
  // A card pays whatever is due: its amount is the till's, 0 when the till left it to the printer.
  s.summary.amount = pay.amount;
  return s;
}

Step SimpleStep(StepKind kind, std::string text,
                std::function<std::int16_t(CorvaneControl&)> send) {
  // may_be_zero stays empty, as it does for payments. Calling an empty std::function throws
  // std::bad_function_call, so it may be asked of booking steps only.
  Step s;
  s.kind = kind;
  s.send = std::move(send);
  s.summary.text = std::move(text);
  return s;
}

}  // namespace

const StepTraits& TraitsOf(StepKind kind) {
  return kTraits[static_cast<std::size_t>(kind)];
}

// Kinds inserted between these two bounds count as item lines at once; an item kind placed outside
// them would be missed.
bool IsItemLine(StepKind kind) {
  // The item lines' kinds follow each other in StepKind, from the sale to the decimal void.
  return kind >= K::kSale && kind <= K::kVoidDecimal;
}

const std::vector<StepTraits>& AllStepTraits() {
  return kTraits;
}

std::int64_t ToPrinterUnits(Currency amount, std::int32_t euro) {
  // In euro 1.50 becomes 150; any other setting counts whole units, with no decimals.
  return ToSmallestUnits(amount, euro == EPS_EUROSETTINGS_EURO ? 2 : 0);
}

Currency FromPrinterUnits(std::int64_t units, std::int32_t euro) {
  return FromSmallestUnits(units, euro == EPS_EUROSETTINGS_EURO ? 2 : 0);
}

std::vector<Step> BuildSteps(const Receipt& r, std::int32_t euro) {
  const std::int16_t op = r.operator_number;
  std::vector<Step> steps;
  if (!r.display_text.empty()) {
    steps.push_back(
        SimpleStep(K::kDisplay, r.display_text, [op, text = r.display_text](CorvaneControl& c) {
          return c.opMsgVisoreCortesia(op, text);
        }));
  }
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    const Item& item = r.items[i];
    // Marks where this item's steps begin, so that the loop below can give its percentage and
    // description lines the same item index.
    const std::size_t first = steps.size();
    steps.push_back(ItemStep(item, op, euro));
    // The percentage must come straight after its item, because it is worked out on the last sale.
    if (item.percent != 0) steps.push_back(LinePercentStep(item.percent, op));
    for (const std::string& text : item.descriptions) {
      steps.push_back(SimpleStep(K::kDescription, text,
                                 [op, text](CorvaneControl& c) { return c.opDescAgg(op, text); }));
    }
    for (std::size_t s = first; s < steps.size(); ++s) steps[s].summary.item = i;
  }
  for (const SubtotalAdjustment& a : r.adjustments) steps.push_back(AdjustmentStep(a, op));
  for (std::size_t i = 0; i < r.trailer_lines.size(); ++i) {
    // Trailer lines are numbered from 1, in document order.
    const auto number = static_cast<std::int16_t>(i + 1);
    steps.push_back(SimpleStep(K::kTrailer, r.trailer_lines[i],
                               [op, number, text = r.trailer_lines[i]](CorvaneControl& c) {
                                 return c.opRigheAgg(op, number, text);
                               }));
  }
  for (std::size_t i = 0; i < r.payments.size(); ++i) {
    steps.push_back(PaymentStep(r.payments[i], op, euro));
    steps.back().payment = i;
  }
  // The drawer step has to stay last: the runner counts the receipt's own steps apart from it and
  // expects it after them.
  if (r.open_drawer) {
    steps.push_back(SimpleStep(K::kDrawer, "Apertura cassetto",
                               [op](CorvaneControl& c) { return c.opApriCassetto(op); }));
  }
  // Command names are filled in here for all kinds at once, so a step appended after this loop
  // would have none in its summary.
  for (Step& s : steps) s.summary.command = s.command();
  return steps;
}

std::vector<StepSummary> SummarizeSteps(const Receipt& receipt) {
  // The steps do not depend on the unit beyond rounding checks, so any unit gives the same list.
  std::vector<StepSummary> summaries;
  for (Step& s : BuildSteps(receipt, EPS_EUROSETTINGS_EURO)) {
    // Moving is fine because the list is a temporary that lives until the loop ends and is then
    // dropped.
    summaries.push_back(std::move(s.summary));
  }
  return summaries;
}

}  // namespace corvane::receipts
