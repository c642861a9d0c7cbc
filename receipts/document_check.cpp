// Checking a receipt document before anything is sent: every field within what its command's
// payload field holds (the limits come from the command tables), every amount and count sound.
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/codepage.h"
#include "receipts/field_limits.h"
#include "receipts/receipt.h"

namespace corvane::receipts {
namespace {

// Card, ticket and foreign-currency numbers name an entry of the printer's tables of nine.
constexpr int kTableEntries = 9;

bool HasControlCharacter(const std::string& text) {
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7F) return true;
  }
  return false;
}

std::string Decimal(double value, int decimals) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Collects the first problem found; later ones are not reported.
class Checker {
 public:
  void Fail(std::string problem) {
    if (problem_.empty()) problem_ = std::move(problem);
  }
  void Text(const std::string& value, std::size_t width, const std::string& name) {
    if (HasControlCharacter(value)) Fail(name + ": holds a control character");
    if (Utf8Length(value) > width) {
      Fail(name + ": longer than " + std::to_string(width) + " characters");
    }
  }
  void Range(int value, int max, const std::string& name) {
    if (value < 1 || value > max) Fail(name + ": must be 1 to " + std::to_string(max));
  }
  std::string problem() const { return problem_; }

 private:
  std::string problem_;
};

void CheckItem(Checker& c, const Item& it, const std::string& at) {
  const FieldLimits& l = Limits();
  c.Range(it.department, l.department, at + "department");
  c.Text(it.description, l.description, at + "description");
  c.Text(it.product_code, l.product_code, at + "product_code");
  if (it.price.raw < 0) c.Fail(at + "price: must not be negative");
  if (!std::isfinite(it.quantity) || it.quantity <= 0 || it.quantity > l.quantity) {
    c.Fail(at + "quantity: must be above 0 and at most " + Decimal(l.quantity, 3));
  }
  if (it.percent != 0 && it.kind != Item::Kind::kSale) {
    c.Fail(at + "percent: only a sale takes a percentage");
  }
  if (!std::isfinite(it.percent) || std::fabs(it.percent) >= l.percent_bound) {
    const std::string most = Decimal(l.percent_bound - 0.01, 2);
    c.Fail(at + "percent: must be between -" + most + " and " + most);
  }
  for (std::size_t d = 0; d < it.descriptions.size(); ++d) {
    c.Text(it.descriptions[d], l.extra_description, at + "descriptions[" + std::to_string(d) + "]");
  }
}

void CheckAdjustment(Checker& c, const SubtotalAdjustment& a, const std::string& at) {
  using Kind = SubtotalAdjustment::Kind;
  if (a.kind == Kind::kDiscount && a.amount.raw <= 0) c.Fail(at + "amount: must be above 0");
  if (a.kind != Kind::kDiscount && (!std::isfinite(a.percent) || a.percent <= 0 ||
                                    a.percent >= Limits().subtotal_percent_bound)) {
    c.Fail(at + "percent: must be above 0 and below " +
           std::to_string(static_cast<int>(Limits().subtotal_percent_bound)));
  }
}

void CheckPayment(Checker& c, const Payment& p, const std::string& at) {
  using Kind = Payment::Kind;
  if (p.amount.raw < 0) c.Fail(at + "amount: must not be negative");
  if ((p.kind == Kind::kCheque || p.kind == Kind::kTicket || p.kind == Kind::kCurrency) &&
      p.amount.raw == 0) {
    c.Fail(at + "amount: must be above 0");
  }
  if (p.kind != Kind::kCash && p.kind != Kind::kCheque)
    c.Range(p.number, kTableEntries, at + "number");
}

}  // namespace

std::string CheckReceipt(const Receipt& r) {
  const FieldLimits& l = Limits();
  Checker c;
  c.Range(r.operator_number, l.operator_number, "operator");
  c.Text(r.display_text, l.display_text, "display_text");
  if (r.items.empty()) c.Fail("items: a receipt needs at least one item");
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    CheckItem(c, r.items[i], "items[" + std::to_string(i) + "].");
  }
  for (std::size_t i = 0; i < r.adjustments.size(); ++i) {
    CheckAdjustment(c, r.adjustments[i], "adjustments[" + std::to_string(i) + "].");
  }
  if (r.trailer_lines.size() > static_cast<std::size_t>(l.trailer_lines)) {
    c.Fail("trailer_lines: at most " + std::to_string(l.trailer_lines));
  }
  for (std::size_t i = 0; i < r.trailer_lines.size(); ++i) {
    c.Text(r.trailer_lines[i], l.trailer_text, "trailer_lines[" + std::to_string(i) + "]");
  }
  if (r.payments.empty()) c.Fail("payments: a receipt needs at least one payment");
  for (std::size_t i = 0; i < r.payments.size(); ++i) {
    CheckPayment(c, r.payments[i], "payments[" + std::to_string(i) + "].");
  }
  return c.problem();
}

}  // namespace corvane::receipts
