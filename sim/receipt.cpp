// The fiscal receipt: item lines, percentages, corrections, subtotal, discounts, void, payments;
// and the non-fiscal receipt.
#include <algorithm>

#include "sim/printer.h"
#include "sim/printer_internal.h"

namespace corvane::sim {
namespace {

using Kind = ReceiptLine::Kind;

// Percentages and subtotal adjustments pass this test as well as sales, returns and voids.
// DepartmentPercent and Correct search backwards with it, so a description printed after a sale
// does not hide that sale.
bool IsItem(const ReceiptLine& l) {
  return l.kind != Kind::kText;
}

std::string Dashes() {
  return std::string(kReceiptWidth, '-');
}

// A receipt holds at most kMaxReceiptLines lines of any kind.
void CheckRoom(const Receipt& r) {
  // Must run before a line is pushed: AddSubtotalAdjustment pushes without checking and relies on
  // its callers. Corrected lines stay in the list, so they still take up room.
  if (r.lines.size() >= kMaxReceiptLines) Refuse(EERR_OLTRE_PROGRAMMAZ);
}

const char* CurrencyName(CurrencyMode m) {
  return m == CurrencyMode::kEuro ? "EURO" : "LIRE";
}

}  // namespace

// The sum is signed: sales and surcharges count up, voids, returns and discounts count down. The
// corrected flag is not looked at here, so code that adds up lines has to skip corrected ones
// itself.
std::int64_t ReceiptLine::Amount() const {
  std::int64_t sum = 0;
  for (std::int64_t v : effect) sum += v;
  return sum;
}

// Worked out from the lines on each call, so marking a line corrected is enough to change it. It
// can fall below zero, because a void is checked by quantity and not against the total: a sale of
// 1000, a discount of 800 and a void of that sale leave -800.
std::int64_t Receipt::Total() const {
  std::int64_t sum = 0;
  for (const ReceiptLine& l : lines) {
    if (!l.corrected) sum += l.Amount();
  }
  return sum;
}

std::int64_t Receipt::Paid() const {
  std::int64_t sum = 0;
  for (const Payment& p : payments) sum += p.amount;
  return sum;
}

// Skips the same corrected lines as Total, so the groups add up to that total. A single group can
// be negative even when the total is not.
std::array<std::int64_t, kVatSlots> Receipt::VatGroups() const {
  std::array<std::int64_t, kVatSlots> groups{};
  for (const ReceiptLine& l : lines) {
    if (l.corrected) continue;
    for (int s = 0; s < kVatSlots; ++s) groups[s] += l.effect[s];
  }
  return groups;
}

// Overwrites receipt_ and document_ and starts printing at once, so it must be called only when
// the first item is certain to be accepted.
void Printer::OpenFiscalReceipt(int operator_number) {
  receipt_ = Receipt{};
  receipt_.operator_number = operator_number;
  phase_ = Phase::kFiscal;
  document_.clear();
  PrintHeader();
  PrintLine(TwoColumns("", CurrencyName(state_.currency)));
}

// An item line has its whole effect in one VAT slot, so the non-zero slot found by the loop is the
// one whose rate is printed. VAT label and amount together take kReceiptWidth - 21 columns, which
// leaves 21 for the label.
void Printer::PrintItemLine(const ReceiptLine& line, std::string_view label) {
  int slot = 0;
  for (int s = 0; s < kVatSlots; ++s) {
    if (line.effect[s] != 0) slot = s;
  }
  const std::string right = PadLeft(VatLabel(slot, VatRate(slot)), 6) +
                            PadLeft(Money(line.Amount()), kReceiptWidth - 6 - 21);
  PrintLine(TwoColumns(label, right));
}

// Sale (1003-1005), return (1009-1011) and void (1015-1017) of an item in a department.
Reply Printer::SellItem(Request& r) {
  const int op = static_cast<int>(r.fields.Number(2));
  const std::string code(r.fields.Text(40));
  const std::string desc(TrimRight(r.fields.Text(20)));
  const std::int64_t quantity = r.fields.Number(7);
  const std::int64_t price_type = r.fields.Number(1);
  std::int64_t price = r.fields.Number(9);
  const int dep = static_cast<int>(r.fields.Number(2));
  const Kind kind = r.opcode <= 1005 ? Kind::kSale : r.opcode <= 1011 ? Kind::kReturn : Kind::kVoid;

  const Table& deps = state_.table(kDepartmentTable);
  if (quantity == 0 || price_type < 1 || price_type > 3 || !deps.Has(dep)) {
    Refuse(EERR_VALORE_ERRATO);
  }
  if (!deps.Programmed(dep)) Refuse(EERR_NON_PROGRAMMATO);
  // A zero price asks for a programmed one: price type 1 reads field kDepPrice1, type 3 the field
  // two places on. It is resolved this early so that the limit, the void match, the stored line
  // and the reply all use the same price.
  if (price == 0) {
    price = deps.Number(dep, kDepPrice1 + static_cast<int>(price_type) - 1);
    if (price == 0) Refuse(EERR_VALORE_ERRATO);
  }
  // A limit of zero means no limit. It is held against the unit price, not against price times
  // quantity.
  const std::int64_t limit = deps.Number(dep, kDepLimit);
  if (limit > 0 && price > limit) Refuse(EERR_SUPERA_LIMITE);
  // Quantity counts thousandths of a unit: a price of 250 with quantity 1500 gives 375000 / 1000 =
  // 375. A nine-digit price times a seven-digit quantity stays below 10^16, so the product fits in
  // 64 bits.
  const std::int64_t amount = RoundDiv(price * quantity, 1000);
  if (amount > kMaxAmount) Refuse(EERR_SUPERA_VALORE);
  if (phase_ == Phase::kFiscal) CheckRoom(receipt_);
  // With no receipt open the total counts as zero, so a return with a non-zero amount cannot be
  // the first line of a receipt.
  const std::int64_t total = phase_ == Phase::kFiscal ? receipt_.Total() : 0;
  if (kind == Kind::kSale && total + amount > kMaxAmount) Refuse(EERR_SUPERA_VALORE);
  if (kind == Kind::kReturn && total - amount < 0) Refuse(EERR_CASSA_INFERIORE);
  if (kind == Kind::kVoid) {
    // Only what is on the receipt can be voided: the same department at the same price.
    std::int64_t on_receipt = 0;
    if (phase_ == Phase::kFiscal) {
      for (const ReceiptLine& l : receipt_.lines) {
        if (l.corrected || l.department != dep || l.price != price) continue;
        // Sales add and earlier voids take away: after 3000 sold and 1000 voided, 2000 can still
        // be voided and a request for 2500 is refused. Returns do not enter the count.
        if (l.kind == Kind::kSale) on_receipt += l.quantity;
        if (l.kind == Kind::kVoid) on_receipt -= l.quantity;
      }
    }
    if (quantity > on_receipt) Refuse(EERR_DATI_INESISTENTI);
  }

  // All checks come before this point, so a refused first item leaves the printer idle, with no
  // receipt opened and nothing printed.
  if (phase_ == Phase::kIdle) OpenFiscalReceipt(op);
  ReceiptLine line;
  line.kind = kind;
  line.department = dep;
  line.code = code;
  line.quantity = quantity;
  line.price = price;
  const int slot = static_cast<int>(deps.Number(dep, kDepVat));
  // The sign is fixed here once, which lets Total and VatGroups simply add lines without looking
  // at their kind.
  line.effect[slot] = kind == Kind::kSale ? amount : -amount;
  line.booked_as = kind == Kind::kSale ? kFinSales : kind == Kind::kVoid ? kFinVoids : kFinReturns;
  receipt_.lines.push_back(line);

  if (kind == Kind::kVoid) PrintLine("STORNO");
  if (kind == Kind::kReturn) PrintLine("RESO");
  if (quantity != 1000) PrintLine("  " + FormatQuantity(quantity) + " x " + Money(price));
  PrintItemLine(line, desc.empty() ? std::string(TrimRight(deps.Field(dep, kDepDesc))) : desc);

  return Data(Digits(r.opcode, 4) + r.echo + code + Digits(quantity, 7) + Digits(price_type, 1) +
              Digits(price, 9) + Digits(amount, 9) + Digits(dep, 2));
}

// Percentage increase (1022) or decrease (1023) of the item line just sold.
Reply Printer::DepartmentPercent(Request& r) {
  r.fields.Number(2);
  const std::int64_t perc = r.fields.Number(4);
  if (perc == 0) Refuse(EERR_VALORE_ERRATO);
  const auto last = std::find_if(receipt_.lines.rbegin(), receipt_.lines.rend(), IsItem);
  // Only an uncorrected sale qualifies. After one percentage the latest item is that percentage
  // line, so a second one on the same sale is refused, even if the first has been corrected.
  if (last == receipt_.lines.rend() || last->kind != Kind::kSale || last->corrected) {
    Refuse(EERR_SEQUENZA_ERRATA);
  }
  CheckRoom(receipt_);
  // A copy, not a reference: the push_back below may move the lines in memory, and the sale is
  // still read afterwards for the reply.
  const ReceiptLine sale = *last;
  const bool plus = r.opcode == 1022;
  const std::int64_t net = sale.Amount();
  // The percentage is in hundredths of a percent: 1000 means 10%, so a sale of 1250 gives 1250 *
  // 1000 / 10000 = 125. Four digits reach 99.99% at most, so a decrease cannot exceed the sale.
  const std::int64_t delta = RoundDiv(net * perc, 10000);
  if (plus && receipt_.Total() + delta > kMaxAmount) Refuse(EERR_SUPERA_VALORE);

  ReceiptLine line;
  line.kind = Kind::kDeptPercent;
  line.department = sale.department;
  line.code = sale.code;
  for (int s = 0; s < kVatSlots; ++s) {
    if (sale.effect[s] != 0) line.effect[s] = plus ? delta : -delta;
  }
  line.booked_as = plus ? kFinSurcharges : kFinDiscounts;
  receipt_.lines.push_back(line);
  PrintItemLine(line, (plus ? "MAGGIORAZIONE " : "SCONTO ") + FormatPercent(perc));

  return Data(Digits(r.opcode, 4) + r.echo + sale.code + Digits(net, 9) + Digits(perc, 4) +
              Digits(delta, 9) + Digits(sale.department, 2));
}

// Spreads a subtotal adjustment over the VAT groups in proportion to their amounts, so that the
// VAT printed at the end stays right.
void Printer::AddSubtotalAdjustment(std::int64_t amount, FinField booked_as,
                                    std::string_view label) {
  const auto groups = receipt_.VatGroups();
  std::int64_t base = 0;
  int last_slot = -1;
  for (int s = 0; s < kVatSlots; ++s) {
    // Only groups above zero take a share. If there are none, last_slot stays -1, which skips both
    // the loop and the remainder below, so base is never used as a zero divisor.
    if (groups[s] > 0) {
      base += groups[s];
      last_slot = s;
    }
  }
  ReceiptLine line;
  line.kind = Kind::kSubtotalAdjust;
  line.booked_as = booked_as;
  std::int64_t assigned = 0;
  for (int s = 0; s < last_slot; ++s) {
    if (groups[s] <= 0) continue;
    // Integer division drops the fraction, and the last positive group makes up for it. Spreading
    // -100 over three groups of 100 gives -33, -33 and then -34, so the effects add up to exactly
    // the amount printed.
    line.effect[s] = amount * groups[s] / base;
    assigned += line.effect[s];
  }
  if (last_slot >= 0) line.effect[last_slot] = amount - assigned;
  receipt_.lines.push_back(line);
  PrintLine(TwoColumns(label, Money(amount)));
}

Reply Printer::SubtotalDiscount(Request& r) {
  r.fields.Number(2);
  const std::int64_t amount = r.fields.Number(9);
  if (amount == 0) Refuse(EERR_VALORE_ERRATO);
  // A discount equal to the total is accepted and brings the receipt to zero.
  if (amount > receipt_.Total()) Refuse(EERR_SUPERA_VALORE);
  CheckRoom(receipt_);
  AddSubtotalAdjustment(-amount, kFinDiscounts, "ABBUONO");
  return Data(Digits(r.opcode, 4) + r.echo + Digits(receipt_.Total(), 9) + Digits(amount, 9));
}

Reply Printer::SubtotalPercent(Request& r) {
  r.fields.Number(2);
  const std::int64_t perc = r.fields.Number(4);
  if (perc == 0) Refuse(EERR_VALORE_ERRATO);
  CheckRoom(receipt_);
  const bool plus = r.opcode == 1025;
  const std::int64_t total = receipt_.Total();
  // The base already includes earlier adjustments, so percentages compound: 10000 less 10% is
  // 9000, and a further 10% takes off 900, leaving 8100.
  const std::int64_t delta = RoundDiv(total * perc, 10000);
  if (plus && total + delta > kMaxAmount) Refuse(EERR_SUPERA_VALORE);
  AddSubtotalAdjustment(plus ? delta : -delta, plus ? kFinSurcharges : kFinDiscounts,
                        (plus ? "MAGG. SUBTOTALE " : "SCONTO SUBTOTALE ") + FormatPercent(perc));
  return Data(Digits(r.opcode, 4) + r.echo + Digits(receipt_.Total(), 9) + Digits(perc, 4) +
              Digits(delta, 9));
}

// Correction: cancels the last line entered (item, percentage or adjustment).
Reply Printer::Correct(Request& r) {
  const auto last = std::find_if(receipt_.lines.rbegin(), receipt_.lines.rend(), IsItem);
  // An already corrected last item is refused rather than passed over, so corrections cannot walk
  // back through the receipt one line after another.
  if (last == receipt_.lines.rend() || last->corrected) Refuse(EERR_SEQUENZA_ERRATA);
  const std::int64_t total_after = receipt_.Total() - last->Amount();
  // Can happen when a void had taken the total below zero and a later sale raised it: cancelling
  // that sale would bring the negative total back.
  if (total_after < 0) Refuse(EERR_CASSA_INFERIORE);
  if (total_after > kMaxAmount) Refuse(EERR_SUPERA_VALORE);
  // The line is flagged, not removed. Total, VatGroups, the void check in SellItem and BookReceipt
  // each skip it by this flag.
  last->corrected = true;
  PrintLine(TwoColumns("CORREZIONE", Money(-last->Amount())));
  return Data(Status(r));
}

// The voided receipt still uses up a receipt number, but BookReceipt is not called: its lines and
// payments reach no sales, department or VAT totals, only the voided count and amount of each
// period.
Reply Printer::VoidReceipt(Request& r) {
  const std::int64_t total = receipt_.Total();
  const std::tm now = Now();
  PrintLine(Dashes());
  PrintLine(Centered("SCONTRINO ANNULLATO"));
  PrintLine(TwoColumns("TOTALE ANNULLATO", Money(total)));
  // Numbers run from 1 to 9999 and then start over: 0 gives 1, and 9999 % 9999 + 1 gives 1 again.
  state_.receipt_number = state_.receipt_number % 9999 + 1;
  PrintFooter("SCONTRINO", state_.receipt_number);
  PrintLine(Centered("MF " + state_.serial));
  for (Totals& t : state_.totals) {
    ++t.fin[kFinVoidedCount];
    t.fin[kFinVoidedAmount] += total;
  }
  state_.last_receipt = document_;
  EndDocument();
  phase_ = Phase::kIdle;
  receipt_ = Receipt{};
  MarkChanged();
  return Data(Digits(r.opcode, 4) + r.echo + Digits(total, 9) + Digits(0, 9) + DateFields(now) +
              Digits(state_.receipt_number, 4));
}

// Subtotal: the fiscal and non-fiscal subtotals before any payment (1051), the amount still due
// once payment has started (1181).
Reply Printer::Subtotal(Request& r) {
  const std::int64_t total = receipt_.Total();
  // The phase, not the request's opcode, decides which reply is sent.
  if (phase_ == Phase::kPayment) {
    const std::int64_t due = total - receipt_.Paid();
    PrintLine(TwoColumns("DA PAGARE", Money(due)));
    return Data("1181" + r.echo + Digits(due, 9));
  }
  PrintLine(TwoColumns("SUBTOTALE", Money(total)));
  return Data("1051" + r.echo + Digits(total, 9) + Digits(0, 9));
}

Reply Printer::ExtraDescription(Request& r) {
  r.fields.Number(2);
  const std::string text(TrimRight(r.fields.Text(20)));
  CheckRoom(receipt_);
  // An empty line is stored so that the description uses one of the kMaxReceiptLines places. The
  // text itself goes only to print.
  receipt_.lines.push_back(ReceiptLine{});
  PrintLine(text);
  return Data(Status(r));
}

// Additional numbered lines are printed at the foot of the receipt, in number order.
Reply Printer::ExtraLine(Request& r) {
  r.fields.Number(2);
  const int number = static_cast<int>(r.fields.Number(1));
  const std::string text(TrimRight(r.fields.Text(40)));
  if (number == 0) Refuse(EERR_VALORE_ERRATO);
  // Sending the same number again replaces the earlier text.
  receipt_.trailer[number] = text;
  return Data(Status(r));
}

// The sign of the result tells callers what happened: negative is the amount still due, zero or
// more is the change of a receipt now closed. With a total of 1250, paying 1000 returns -250;
// paying 500 next closes the receipt and returns 250.
std::int64_t Printer::TakePayment(FinField kind, std::int64_t amount, std::string_view label) {
  // A receipt whose total is below zero cannot be paid nor closed: it must be corrected or voided.
  if (receipt_.Total() < 0) Refuse(EERR_SEQUENZA_ERRATA);
  // True for the first payment only, so the total is printed once however many payments follow.
  if (phase_ == Phase::kFiscal) {
    PrintLine(Dashes());
    PrintLine(TwoColumns(std::string("TOTALE ") + CurrencyName(state_.currency),
                         Money(receipt_.Total())));
    phase_ = Phase::kPayment;
  }
  receipt_.payments.push_back(Payment{kind, amount});
  PrintLine(TwoColumns(label, Money(amount)));
  // Computed before closing, because CloseFiscalReceipt empties receipt_.
  const std::int64_t due = receipt_.Total() - receipt_.Paid();
  if (due > 0) return -due;
  CloseFiscalReceipt(-due);
  return -due;
}

void Printer::CloseFiscalReceipt(std::int64_t change) {
  const std::tm now = Now();
  // Kept in a member because the payment replies need the closing time after receipt_ has been
  // reset.
  closed_at_ = now;
  PrintLine(TwoColumns("RESTO", Money(change)));
  PrintLine(Dashes());
  const auto groups = receipt_.VatGroups();
  std::array<std::int64_t, kVatSlots> tax{};
  for (int s = 0; s < kVatSlots; ++s) tax[s] = VatIncluded(groups[s], VatRate(s));
  PrintVat(groups, tax);
  for (const auto& [number, text] : receipt_.trailer) PrintLine(Centered(text));
  state_.receipt_number = state_.receipt_number % 9999 + 1;
  PrintFooter("SCONTRINO", state_.receipt_number);
  PrintLine(Centered("MF " + state_.serial));
  // Has to come before receipt_ is reset below, since it reads the lines, payments and operator
  // from there.
  BookReceipt(now, change);
  state_.last_receipt = document_;
  EndDocument();
  phase_ = Phase::kIdle;
  receipt_ = Receipt{};
  MarkChanged();
}

void Printer::BookReceipt(const std::tm& now, std::int64_t change) {
  const std::int64_t total = receipt_.Total();
  const auto groups = receipt_.VatGroups();
  for (Totals& t : state_.totals) {
    for (const ReceiptLine& l : receipt_.lines) {
      if (l.corrected || l.kind == Kind::kText) continue;
      const std::int64_t amount = l.Amount();
      // Line amounts are signed, but voids, returns and discounts are booked as positive figures.
      // A return of 500 has amount -500: it adds 500 to kFinReturns and takes 500 off its
      // department.
      const bool adds = l.booked_as == kFinSales || l.booked_as == kFinSurcharges;
      t.fin[l.booked_as] += adds ? amount : -amount;
      // A subtotal adjustment belongs to no single department, so department amounts do not
      // include it.
      if (l.kind == Kind::kSubtotalAdjust || l.department <= 0) continue;
      CountAmount& dep = t.departments[l.department];
      dep.amount += amount;
      // Percentage lines change a department's amount but not its count. The count is in
      // thousandths, like the quantity.
      if (l.kind == Kind::kSale) dep.count += l.quantity;
      if (l.kind == Kind::kVoid || l.kind == Kind::kReturn) dep.count -= l.quantity;
    }
    ++t.fin[kFinReceipts];
    t.fin[kFinTotal] += total;
    // Payments are booked as handed over, with change in its own field: 1500 in cash for a total
    // of 1250 adds 1500 to cash and 250 to change.
    for (const Payment& p : receipt_.payments) t.fin[p.kind] += p.amount;
    t.fin[kFinChange] += change;
    for (int s = 0; s < kVatSlots; ++s) {
      t.vat_gross[s] += groups[s];
      // Tax is rounded per receipt and then added up, so the totals match the sum of the taxes
      // printed on the receipts.
      t.vat_tax[s] += VatIncluded(groups[s], VatRate(s));
    }
    t.hours[now.tm_hour].count += 1;
    t.hours[now.tm_hour].amount += total;
    if (receipt_.operator_number > 0 && receipt_.operator_number <= kOperators) {
      t.operators[receipt_.operator_number].count += 1;
      t.operators[receipt_.operator_number].amount += total;
    }
  }
  // Outside the loop over periods, otherwise the receipt would count once per period.
  state_.grand_total += total;
}

// Cash (1036) and cheque (1044). An amount of zero pays exactly what is due.
Reply Printer::PayCashOrCheque(Request& r) {
  r.fields.Number(2);
  std::int64_t amount = r.fields.Number(9);
  const bool cash = r.opcode == 1036;
  const std::int64_t due = receipt_.Total() - receipt_.Paid();
  if (amount == 0) amount = due;
  if (receipt_.Paid() + amount > kMaxAmount) Refuse(EERR_SUPERA_VALORE);
  const std::int64_t result =
      TakePayment(cash ? kFinCash : kFinCheque, amount, cash ? "CONTANTE" : "ASSEGNO");
  if (result < 0)
    return Data(Digits(cash ? 1171 : 1175, 4) + r.echo + Digits(amount, 9) + Digits(-result, 9));
  // The receipt has been reset by now, so the date and number come from closed_at_ and state_,
  // which outlive it.
  return Data(Digits(cash ? 1172 : 1176, 4) + r.echo + Digits(amount, 9) + Digits(result, 9) +
              DateFields(closed_at_) + Digits(state_.receipt_number, 4));
}

// Cash in a foreign currency, converted at the programmed rate (national units per foreign
// unit, nine decimals). An amount of zero pays what is due, rounded up in the foreign currency.
Reply Printer::PayForeign(Request& r) {
  r.fields.Number(2);
  const int n = static_cast<int>(r.fields.Number(1));
  std::int64_t foreign = r.fields.Number(9);
  const Table& cur = state_.table(kCurrencyTable);
  if (!cur.Programmed(n) || cur.Number(n, kCurrencyRate) == 0) Refuse(EERR_NON_PROGRAMMATO);
  const __int128 rate = cur.Number(n, kCurrencyRate);
  constexpr __int128 kUnit = 1'000'000'000;
  const std::int64_t due = receipt_.Total() - receipt_.Paid();
  if (foreign == 0) {
    // Rounds up. At a rate of 1.5 a due of 1000 needs 667 foreign units, which convert to 1000.5
    // and round to 1001, so the due is covered with 1 in change. Rounding down to 666 would give
    // 999 and leave the receipt open.
    const __int128 needed = (static_cast<__int128>(due) * kUnit + rate - 1) / rate;
    if (needed > kMaxAmount) Refuse(EERR_SUPERA_VALORE);
    foreign = static_cast<std::int64_t>(needed);
  }
  const __int128 national128 = (static_cast<__int128>(foreign) * rate * 2 + kUnit) / (2 * kUnit);
  // Compared while still in 128 bits, so the narrowing below cannot lose digits.
  if (national128 + receipt_.Paid() > kMaxAmount) Refuse(EERR_SUPERA_VALORE);
  const auto national = static_cast<std::int64_t>(national128);

  const std::string label =
      "VALUTA " + std::string(TrimRight(cur.Field(n, kCurrencyDesc))) + " " + Money(foreign);
  const std::int64_t result = TakePayment(kFinForeign, national, label);
  const std::string head = r.echo + Digits(n, 1) + Digits(foreign, 9) + Digits(national, 9);
  if (result < 0) return Data("1173" + head + Digits(-result, 9));
  return Data("1174" + head + Digits(result, 9) + DateFields(closed_at_) +
              Digits(state_.receipt_number, 4));
}

// Credit card: pays exactly what is due and closes the receipt.
Reply Printer::PayCard(Request& r) {
  r.fields.Number(2);
  const int n = static_cast<int>(r.fields.Number(2));
  const Table& cards = state_.table(kCardTable);
  if (!cards.Programmed(n)) Refuse(EERR_NON_PROGRAMMATO);
  const std::int64_t due = receipt_.Total() - receipt_.Paid();
  // The result can be ignored: paying exactly the due leaves zero, which closes the receipt. The
  // due was read beforehand because closing empties receipt_.
  TakePayment(kFinCard, due, "CARTA " + std::string(TrimRight(cards.Field(n, 0))));
  return Data("1177" + r.echo + Digits(n, 2) + Digits(due, 9) + DateFields(closed_at_) +
              Digits(state_.receipt_number, 4));
}

// Meal ticket; a value of zero takes the ticket type's programmed face value.
Reply Printer::PayTicket(Request& r) {
  r.fields.Number(2);
  const int n = static_cast<int>(r.fields.Number(2));
  std::int64_t value = r.fields.Number(9);
  const Table& tickets = state_.table(kTicketTable);
  if (!tickets.Programmed(n)) Refuse(EERR_NON_PROGRAMMATO);
  if (value == 0) value = tickets.Number(n, kTicketValue);
  // Still zero means that the ticket type has no programmed value to fall back on.
  if (value == 0) Refuse(EERR_VALORE_ERRATO);
  if (receipt_.Paid() + value > kMaxAmount) Refuse(EERR_SUPERA_VALORE);
  const std::int64_t result =
      TakePayment(kFinTicket, value, "TICKET " + std::string(TrimRight(tickets.Field(n, 0))));
  const std::string head = r.echo + Digits(n, 2) + Digits(value, 9);
  if (result < 0) return Data("1179" + head + Digits(-result, 9));
  return Data("1180" + head + Digits(result, 9) + DateFields(closed_at_) +
              Digits(state_.receipt_number, 4));
}

// ---- Non-fiscal receipt ----

Reply Printer::OpenNonFiscal(Request& r) {
  // The same receipt_ object serves here for the operator number and the text_lines counter, which
  // starts again from a fresh object.
  receipt_ = Receipt{};
  receipt_.operator_number = static_cast<int>(r.fields.Number(2));
  phase_ = Phase::kNonFiscal;
  document_.clear();
  PrintHeader();
  PrintLine(Centered("SCONTRINO NON FISCALE"));
  return Data(Status(r));
}

// Fonts: 0 and 1 normal, 2 double width, 3 double height, 4 double width and height.
Reply Printer::NonFiscalLine(Request& r) {
  r.fields.Number(2);
  const std::int64_t font = r.fields.Number(1);
  const std::string text(TrimRight(r.fields.Text(40)));
  if (font > 4) Refuse(EERR_VALORE_ERRATO);
  if (receipt_.text_lines >= static_cast<int>(kMaxReceiptLines)) Refuse(EERR_OLTRE_PROGRAMMAZ);
  ++receipt_.text_lines;
  PrintLine(font == 2 || font == 4 ? DoubleWidth(text) : text);
  return Data(Status(r));
}

Reply Printer::CloseNonFiscal(Request& r) {
  // Non-fiscal documents draw on their own numbering and leave receipt_number and last_receipt as
  // they are.
  const int number = NextDocumentNumber();
  PrintFooter("NON FISCALE", number);
  EndDocument();
  phase_ = Phase::kIdle;
  receipt_ = Receipt{};
  return Data(Status(r));
}

}  // namespace corvane::sim
