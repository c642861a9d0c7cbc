// Checking a receipt document before anything is sent: every field within what its command's
// payload field holds (the limits come from the command tables), every amount and count sound.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "engine/amounts.h"
#include "engine/codepage.h"
#include "engine/text.h"
#include "receipts/field_limits.h"
#include "receipts/receipt.h"

namespace corvane::receipts {
namespace {

// Card, ticket and foreign-currency numbers name an entry of the printer's tables of nine.
constexpr int kTableEntries = 9;

// The limits are doubles, so their decimals are fixed here to keep the digits in a message steady:
// 9999.999 with 3 decimals prints as 9999.999.
std::string Decimal(double value, int decimals) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Collects the first problem found, its field named and its reason in English and Italian; later
// ones are not reported.
class Checker {
 public:
  // Callers carry on after a failure, so the order in which checks run decides which problem is
  // reported. Move a check and a document with two problems may name the other one.
  void Fail(std::string field, std::string reason, std::string reason_it) {
    if (!problem_)
      problem_ = DocumentProblem{std::move(field), std::move(reason), std::move(reason_it)};
  }
  // The width is compared with a count of characters, not bytes, so an accented letter that takes
  // two bytes in UTF-8 does not use up two places. A text with both problems is reported for its
  // control character.
  void Text(const std::string& value, std::size_t width, const std::string& name) {
    if (HasControlCharacter(value)) {
      Fail(name, "holds a control character", "contiene un carattere di controllo");
    }
    if (Utf8Length(value) > width) {
      Fail(name, "longer than " + std::to_string(width) + " characters",
           "più lungo di " + std::to_string(width) + " caratteri");
    }
  }
  // Both ends are allowed and 0 is not, so a number left at zero is reported rather than sent.
  void Range(int value, int max, const std::string& name) {
    if (value < 1 || value > max) {
      Fail(name, "must be 1 to " + std::to_string(max),
           "deve essere da 1 a " + std::to_string(max));
    }
  }
  const std::optional<DocumentProblem>& problem() const { return problem_; }

 private:
  std::optional<DocumentProblem> problem_;
};

// The prefix in `at` ends in a dot, so "items[2]." plus "price" names the field as
// "items[2].price".
void CheckItem(Checker& c, const Item& it, const std::string& at) {
  const FieldLimits& l = Limits();
  c.Range(it.department, l.department, at + "department");
  c.Text(it.description, l.description, at + "description");
  c.Text(it.product_code, l.product_code, at + "product_code");
  // Zero is let through: it asks for the department's programmed price, and DocumentTotal then
  // gives no total.
  if (it.price.raw < 0) c.Fail(at + "price", "must not be negative", "non deve essere negativo");
  // The finiteness test is needed because NaN compares false with both limits and would otherwise
  // pass.
  if (!std::isfinite(it.quantity) || it.quantity <= 0 || it.quantity > l.quantity) {
    c.Fail(at + "quantity", "must be above 0 and at most " + Decimal(l.quantity, 3),
           "deve essere maggiore di 0 e al più " + Decimal(l.quantity, 3));
  }
  // DocumentTotal applies the percentage with the sign that suits a line being added. On a line
  // that is subtracted the same sign would work the wrong way round, so it relies on this check.
  if (it.percent != 0 && it.kind != Item::Kind::kSale) {
    c.Fail(at + "percent", "only a sale takes a percentage", "solo una vendita ha una percentuale");
  }
  // The bound is the first value that does not fit, hence >=: with a bound of 100, both 100 and
  // -100 are refused.
  if (!std::isfinite(it.percent) || std::fabs(it.percent) >= l.percent_bound) {
    // One hundredth below the bound is the largest two-decimal value allowed: 100 gives 99.99.
    const std::string most = Decimal(l.percent_bound - 0.01, 2);
    c.Fail(at + "percent", "must be between -" + most + " and " + most,
           "deve essere tra -" + most + " e " + most);
  }
  for (std::size_t d = 0; d < it.descriptions.size(); ++d) {
    c.Text(it.descriptions[d], l.extra_description, at + "descriptions[" + std::to_string(d) + "]");
  }
}

// Only the member that the kind uses is checked here: the amount for a discount, the percentage
// for the other kinds. DocumentTotal reads them by the same split.
void CheckAdjustment(Checker& c, const SubtotalAdjustment& a, const std::string& at) {
  using Kind = SubtotalAdjustment::Kind;
  if (a.kind == Kind::kDiscount && a.amount.raw <= 0) {
    c.Fail(at + "amount", "must be above 0", "deve essere maggiore di 0");
  }
  // The percentage is given without a sign because the kind says whether it adds or takes away, so
  // zero and negative values are refused.
  if (a.kind != Kind::kDiscount && (!std::isfinite(a.percent) || a.percent <= 0 ||
                                    a.percent >= Limits().subtotal_percent_bound)) {
    // The cast makes the message read 100; std::to_string of the double would give 100.000000.
    const std::string bound = std::to_string(static_cast<int>(Limits().subtotal_percent_bound));
    c.Fail(at + "percent", "must be above 0 and below " + bound,
           "deve essere maggiore di 0 e minore di " + bound);
  }
}

void CheckPayment(Checker& c, const Payment& p, const std::string& at) {
  using Kind = Payment::Kind;
  if (p.amount.raw < 0) c.Fail(at + "amount", "must not be negative", "non deve essere negativo");
  // Cash and card may leave the amount at 0, which means whatever is still due. The other three
  // kinds have no such meaning for 0 and must state an amount.
  if ((p.kind == Kind::kCheque || p.kind == Kind::kTicket || p.kind == Kind::kCurrency) &&
      p.amount.raw == 0) {
    c.Fail(at + "amount", "must be above 0", "deve essere maggiore di 0");
  }
  // Cash and cheques are not looked up in a printer table, so their number is not checked.
  if (p.kind != Kind::kCash && p.kind != Kind::kCheque)
    c.Range(p.number, kTableEntries, at + "number");
}

// An amount in the printer's smallest unit as a till shows it: "7.50" and, in Italian, "7,50".
std::string Money(std::int64_t units, int decimals) {
  return FromSmallestUnits(units, decimals).ToString(decimals);
}

std::string MoneyIt(std::int64_t units, int decimals) {
  std::string text = Money(units, decimals);
  for (char& ch : text) {
    if (ch == '.') ch = ',';
  }
  return text;
}

// For the checks that return at their first problem, where Checker would note it and go on.
DocumentProblem Problem(std::string field, std::string reason, std::string reason_it) {
  return {std::move(field), std::move(reason), std::move(reason_it)};
}

// The fields of the commands that send a document's numbers, from the command tables.
struct NumberFields {
  const FieldSpec& price = FieldFor("opReparto", "Prezzo");
  const FieldSpec& quantity = FieldFor("opRepartoQDec", "QtaDec");
  const FieldSpec& line_percent = FieldFor("opRepartoPercPlus", "PercReparto");
  const FieldSpec& discount = FieldFor("opSubTotAbbuono", "Importo");
  const FieldSpec& subtotal_percent = FieldFor("opSubTotPercPlus", "Perc");
  // Every payment command carries its amount in a field as wide as cash's.
  const FieldSpec& payment = FieldFor("opContante", "Importo");
};

// Each number of the document against the field it goes out in: amounts in the currency's
// decimals and their field's width, quantities and percentages in their fields' decimals.
std::optional<DocumentProblem> CheckNumbers(const Receipt& r, int decimals) {
  // Looked up on the first call and kept. It holds references into the command tables, which must
  // stay in place as long as it does. A name the tables lack makes FieldFor throw std::logic_error
  // here, and the next call tries the lookup again.
  static const NumberFields f;
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    const Item& it = r.items[i];
    const std::string at = "items[" + std::to_string(i) + "].";
    if (auto p = CheckAmountField(f.price, it.price, decimals, at + "price")) return p;
    // CheckItem has tested the range; this adds the decimals. With three of them, 1.2345 becomes
    // 1234.5 thousandths, which is not whole, and is refused.
    if (auto p = CheckNumberField(f.quantity, it.quantity, at + "quantity")) return p;
    if (auto p = CheckNumberField(f.line_percent, it.percent, at + "percent")) return p;
  }
  for (std::size_t i = 0; i < r.adjustments.size(); ++i) {
    const SubtotalAdjustment& a = r.adjustments[i];
    const std::string at = "adjustments[" + std::to_string(i) + "].";
    // Both numbers are checked whatever the kind, so the one a kind does not use must fit its
    // field as well; left at 0 it does.
    if (auto p = CheckAmountField(f.discount, a.amount, decimals, at + "amount")) return p;
    if (auto p = CheckNumberField(f.subtotal_percent, a.percent, at + "percent")) return p;
  }
  for (std::size_t i = 0; i < r.payments.size(); ++i) {
    const std::string at = "payments[" + std::to_string(i) + "].amount";
    if (auto p = CheckAmountField(f.payment, r.payments[i].amount, decimals, at)) return p;
  }
  return std::nullopt;
}

// The payments that pay whatever is due, or whose worth only the printer knows, come last.
std::optional<DocumentProblem> CheckPaymentOrder(const std::vector<Payment>& payments) {
  // The last payment is left out because it may be of any kind. Writing i + 1 < size() also copes
  // with an empty list, where size() - 1 would wrap round to a huge number.
  for (std::size_t i = 0; i + 1 < payments.size(); ++i) {
    const Payment& p = payments[i];
    const std::string at = "payments[" + std::to_string(i) + "].";
    switch (p.kind) {
      // A stated amount makes no difference: a card before the end is refused with or without one.
      case Payment::Kind::kCard:
        return Problem(at + "kind",
                       "a card pays whatever is still due and closes the receipt: it must be the "
                       "last payment",
                       "la carta paga tutto quanto resta da pagare e chiude lo scontrino: deve "
                       "essere l'ultimo pagamento");
      case Payment::Kind::kCurrency:
        return Problem(at + "kind",
                       "a foreign currency is changed at the printer's rate, so what it leaves "
                       "due is not known: it must be the last payment",
                       "la valuta estera è cambiata al tasso della stampante e non si sa quanto "
                       "resta da pagare: deve essere l'ultimo pagamento");
      // Cash with an amount may stand anywhere in the list. Whether it would cover the due too
      // early is left to CheckPaymentsAgainst, which knows the total.
      case Payment::Kind::kCash:
        if (p.amount.raw == 0) {
          return Problem(at + "amount",
                         "cash without an amount pays whatever is still due and closes the "
                         "receipt: only the last payment may leave its amount out",
                         "i contanti senza importo pagano tutto quanto resta da pagare e chiudono "
                         "lo scontrino: solo l'ultimo pagamento può essere senza importo");
        }
        break;
      // CheckPayment has made sure these state an amount above 0, so what they leave due can be
      // worked out wherever they stand.
      case Payment::Kind::kCheque:
      case Payment::Kind::kTicket:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

// The result is in the currency's smallest unit. Each line and each adjustment is rounded on its
// own before it joins the total, so rounding once at the end could give a different sum.
std::optional<std::int64_t> DocumentTotal(const Receipt& r, int decimals) {
  const std::int64_t per_unit = RawPerUnit(decimals);
  std::int64_t total = 0;
  for (const Item& it : r.items) {
    // Price 0 takes the department's programmed price, which only the printer knows.
    if (it.price.raw == 0) return std::nullopt;
    const std::int64_t price = RoundDiv(it.price.raw, per_unit);
    // The quantity is turned into whole thousandths so that the product is integer arithmetic: a
    // price of 199 times 0.333 is 199 * 333 = 66267, which divided by 1000 rounds to 66.
    const std::int64_t milli = std::llround(it.quantity * 1000);
    const std::int64_t amount = RoundDiv(price * milli, 1000);
    // Kinds other than a sale are subtracted, so the total can end at zero or below; CheckDocument
    // allows for that.
    total += it.kind == Item::Kind::kSale ? amount : -amount;
    if (it.percent != 0) {
      // Hundredths of a percent are ten-thousandths of the amount: -12.5 on 400 gives 400 * 1250 /
      // 10000 = 50. Hundredths drops the sign, so the next line puts it back and the line counts
      // 350.
      const std::int64_t delta = RoundDiv(amount * Hundredths(it.percent), 10000);
      total += it.percent > 0 ? delta : -delta;
    }
  }
  // Each adjustment works on the total left by the one before, so their order matters: from 1000,
  // a discount of 100 and then 10 percent off leaves 810, the other way round 800.
  for (const SubtotalAdjustment& a : r.adjustments) {
    switch (a.kind) {
      case SubtotalAdjustment::Kind::kDiscount:
        total -= RoundDiv(a.amount.raw, per_unit);
        break;
      case SubtotalAdjustment::Kind::kPercentSurcharge:
        total += RoundDiv(total * Hundredths(a.percent), 10000);
        break;
      case SubtotalAdjustment::Kind::kPercentDiscount:
        total -= RoundDiv(total * Hundredths(a.percent), 10000);
        break;
    }
  }
  return total;
}

// `due` is what is still owed before payments[from], in the smallest unit. CheckPaymentOrder must
// have passed first: the early returns below skip whatever follows a card, a foreign currency or
// cash without an amount.
std::optional<DocumentProblem> CheckPaymentsAgainst(const std::vector<Payment>& payments,
                                                    std::size_t from, std::int64_t due,
                                                    int decimals) {
  const std::int64_t per_unit = RawPerUnit(decimals);
  for (std::size_t i = from; i < payments.size(); ++i) {
    const Payment& p = payments[i];
    // Last in the whole list, whatever `from` is.
    const bool last = i + 1 == payments.size();
    const std::string at = "payments[" + std::to_string(i) + "].amount";
    const std::int64_t amount = RoundDiv(p.amount.raw, per_unit);
    if (p.kind == Payment::Kind::kCurrency) return std::nullopt;  // the printer's rate decides
    if (p.kind == Payment::Kind::kCard) {
      // An amount of 0 leaves the sum to the card; one that is stated must match what is due
      // exactly, neither less nor more.
      if (amount != 0 && amount != due) {
        return Problem(at,
                       "the card pays exactly what is then due (" + Money(due, decimals) +
                           "), not " + Money(amount, decimals),
                       "la carta paga esattamente quanto resta da pagare (" +
                           MoneyIt(due, decimals) + "), non " + MoneyIt(amount, decimals));
      }
      return std::nullopt;
    }
    if (amount == 0) return std::nullopt;  // cash without an amount pays what is due
    // Covering the due exactly counts as closing too: with 1000 due, a first payment of 1000
    // followed by another is refused.
    if (!last && amount >= due) {
      const std::string next = "payments[" + std::to_string(i + 1) + "]";
      return Problem(at,
                     "pays " + Money(amount, decimals) + " of the " + Money(due, decimals) +
                         " still due and would close the receipt before " + next +
                         ": only the last payment may cover what is due",
                     "paga " + MoneyIt(amount, decimals) + " dei " + MoneyIt(due, decimals) +
                         " ancora da pagare e chiuderebbe lo scontrino prima di " + next +
                         ": solo l'ultimo pagamento può coprire il dovuto");
    }
    // Only a shortfall is a problem here, so a last payment above what is due passes. With 1000
    // due, 600 and then 300 are reported as leaving 100 unpaid.
    if (last && amount < due) {
      return Problem(at,
                     "the payments leave " + Money(due - amount, decimals) +
                         " unpaid: they must cover the total",
                     "i pagamenti lasciano " + MoneyIt(due - amount, decimals) +
                         " da pagare: devono coprire il totale");
    }
    // What remains is above 0 whenever another payment follows, since an earlier one that reached
    // the due has already returned.
    due -= amount;
  }
  return std::nullopt;
}

// The order matters. CheckFields refuses empty lists, infinities and NaN in the numbers a line or
// adjustment uses, CheckNumbers then makes sure that amounts are whole in the smallest unit, and
// CheckPaymentOrder sets up what CheckPaymentsAgainst relies on.
std::optional<DocumentProblem> CheckDocument(const Receipt& r, int decimals) {
  if (auto p = CheckFields(r)) return p;
  if (auto p = CheckNumbers(r, decimals)) return p;
  if (auto p = CheckPaymentOrder(r.payments)) return p;
  const std::optional<std::int64_t> total = DocumentTotal(r, decimals);
  // With no known total, or one of zero or less, there is no due to hold the payments against, and
  // the document passes on the checks already made.
  if (!total || *total <= 0) return std::nullopt;
  return CheckPaymentsAgainst(r.payments, 0, *total, decimals);
}

// An empty string means that no problem was found.
std::string CheckReceipt(const Receipt& r, int decimals) {
  const std::optional<DocumentProblem> p = CheckDocument(r, decimals);
  return p ? p->Text() : std::string();
}

// Needs no currency decimals, so it can run before they are known. It goes through the whole
// document even after a failure, and the first problem in the order below is the one returned.
std::optional<DocumentProblem> CheckFields(const Receipt& r) {
  const FieldLimits& l = Limits();
  Checker c;
  c.Range(r.operator_number, l.operator_number, "operator");
  c.Text(r.display_text, l.display_text, "display_text");
  // No early return is needed, as the loop over the items simply does not run.
  if (r.items.empty()) {
    c.Fail("items", "a receipt needs at least one item", "uno scontrino ha almeno un articolo");
  }
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    CheckItem(c, r.items[i], "items[" + std::to_string(i) + "].");
  }
  for (std::size_t i = 0; i < r.adjustments.size(); ++i) {
    CheckAdjustment(c, r.adjustments[i], "adjustments[" + std::to_string(i) + "].");
  }
  // The limit is the highest line number the one-digit field can hold, so a tenth line could not
  // be numbered.
  if (r.trailer_lines.size() > static_cast<std::size_t>(l.trailer_lines)) {
    c.Fail("trailer_lines", "at most " + std::to_string(l.trailer_lines),
           "al più " + std::to_string(l.trailer_lines));
  }
  for (std::size_t i = 0; i < r.trailer_lines.size(); ++i) {
    c.Text(r.trailer_lines[i], l.trailer_text, "trailer_lines[" + std::to_string(i) + "]");
  }
  if (r.payments.empty()) {
    c.Fail("payments", "a receipt needs at least one payment",
           "uno scontrino ha almeno un pagamento");
  }
  for (std::size_t i = 0; i < r.payments.size(); ++i) {
    CheckPayment(c, r.payments[i], "payments[" + std::to_string(i) + "].");
  }
  // The return copies the problem out, which it must, as the Checker ends with this function.
  return c.problem();
}

// Without the currency's decimals only the single fields are checked: neither decimals, payment
// order nor totals are looked at.
std::string CheckReceipt(const Receipt& r) {
  const std::optional<DocumentProblem> p = CheckFields(r);
  return p ? p->Text() : std::string();
}

}  // namespace corvane::receipts
