// The receipt layer's tables against the command tables: every step kind names a command that
// exists and acts as its reply says, and the document's field limits are those of the fields
// the commands send.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "commands/families.h"
#include "receipts/field_limits.h"
#include "receipts/reconciliation.h"
#include "receipts/steps.h"

namespace corvane::receipts {
namespace {

TEST(StepTraits, OneRowPerKindNamingACommandOfTheTables) {
  const auto& rows = AllStepTraits();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(StepKind::kDrawer) + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(std::string(rows[i].command));
    EXPECT_EQ(static_cast<std::size_t>(rows[i].kind), i);
    EXPECT_NE(FindCommand(rows[i].command), nullptr);
    // Only item sales set the amount a line percentage is taken of.
    EXPECT_EQ(rows[i].sale, rows[i].command.rfind("opReparto", 0) == 0 &&
                                rows[i].update == Update::kAdd &&
                                rows[i].command.find("Perc") == std::string_view::npos);
  }
}

TEST(StepTraits, ADocumentBecomesItsCommandsInOrder) {
  Receipt r;
  r.display_text = "BENVENUTI";
  r.items.push_back({Item::Kind::kSale, 1, "PIZZA", Currency::FromUnits(8), 1, "", -10, {"NOTA"}});
  r.items.push_back({Item::Kind::kReturn, 1, "BIRRA", Currency::FromUnits(2), 2, "", 0, {}});
  r.items.push_back({Item::Kind::kVoid, 1, "PANE", Currency::FromUnits(1), 0.5, "", 0, {}});
  r.adjustments.push_back({SubtotalAdjustment::Kind::kPercentSurcharge, {}, 5});
  r.trailer_lines = {"GRAZIE"};
  r.payments.push_back({Payment::Kind::kTicket, Currency::FromUnits(5), 1});
  r.payments.push_back({Payment::Kind::kCard, {}, 2});
  std::vector<std::string> commands;
  for (const Step& s : BuildSteps(r, EPS_EUROSETTINGS_EURO)) commands.push_back(s.command());
  EXPECT_EQ(commands,
            (std::vector<std::string>{"opMsgVisoreCortesia", "opReparto", "opRepartoPercMinus",
                                      "opDescAgg", "opRepartoResoQInt", "opRepartoStornoQDec",
                                      "opSubTotPercPlus", "opRigheAgg", "opTicket", "opCredCC"}));
}

TEST(FieldLimits, ComeFromTheCommandFields) {
  const FieldLimits& l = Limits();
  EXPECT_EQ(l.operator_number, 99);
  EXPECT_EQ(l.department, 99);
  EXPECT_EQ(l.description, 20u);
  EXPECT_EQ(l.product_code, 40u);
  EXPECT_EQ(l.display_text, 40u);
  EXPECT_EQ(l.extra_description, 20u);
  EXPECT_EQ(l.trailer_text, 40u);
  EXPECT_EQ(l.trailer_lines, 9);
  EXPECT_DOUBLE_EQ(l.quantity, 9999.999);
  EXPECT_DOUBLE_EQ(l.percent_bound, 100);
  EXPECT_DOUBLE_EQ(l.subtotal_percent_bound, 100);
  EXPECT_THROW(FieldWidth("opReparto", "NoSuchParameter"), std::logic_error);
}

// The edges of each limit: the last value that fits passes, the first one that does not is
// named with the limit.
TEST(FieldLimits, CheckReceiptHoldsTheEdges) {
  auto base = [] {
    Receipt r;
    r.items.push_back({Item::Kind::kSale, 1, "X", Currency::FromUnits(1), 1, "", 0, {}});
    r.payments.push_back({Payment::Kind::kCash, {}, 0});
    return r;
  };
  const struct {
    const char* name;
    std::function<void(Receipt&)> fits;
    std::function<void(Receipt&)> too_much;
    const char* problem;
  } cases[] = {
      {"operator", [](Receipt& r) { r.operator_number = 99; },
       [](Receipt& r) { r.operator_number = 100; }, "operator: must be 1 to 99"},
      {"department", [](Receipt& r) { r.items[0].department = 99; },
       [](Receipt& r) { r.items[0].department = 100; }, "items[0].department: must be 1 to 99"},
      {"description", [](Receipt& r) { r.items[0].description = std::string(20, 'A'); },
       [](Receipt& r) { r.items[0].description = std::string(21, 'A'); },
       "items[0].description: longer than 20 characters"},
      {"product code", [](Receipt& r) { r.items[0].product_code = std::string(40, '1'); },
       [](Receipt& r) { r.items[0].product_code = std::string(41, '1'); },
       "items[0].product_code: longer than 40 characters"},
      {"quantity", [](Receipt& r) { r.items[0].quantity = 9999.999; },
       [](Receipt& r) { r.items[0].quantity = 10000; },
       "items[0].quantity: must be above 0 and at most 9999.999"},
      {"percent", [](Receipt& r) { r.items[0].percent = -99.99f; },
       [](Receipt& r) { r.items[0].percent = 100; },
       "items[0].percent: must be between -99.99 and 99.99"},
      {"subtotal percent",
       [](Receipt& r) {
         r.adjustments.push_back({SubtotalAdjustment::Kind::kPercentDiscount, {}, 99.99f});
       },
       [](Receipt& r) {
         r.adjustments.push_back({SubtotalAdjustment::Kind::kPercentDiscount, {}, 100});
       },
       "adjustments[0].percent: must be above 0 and below 100"},
      {"trailer lines", [](Receipt& r) { r.trailer_lines.assign(9, "T"); },
       [](Receipt& r) { r.trailer_lines.assign(10, "T"); }, "trailer_lines: at most 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Receipt fits = base();
    c.fits(fits);
    EXPECT_EQ(CheckReceipt(fits), "");
    Receipt too_much = base();
    c.too_much(too_much);
    EXPECT_EQ(CheckReceipt(too_much), c.problem);
  }
}

// A booking step and a payment step are what the command table says their commands do to the
// receipt, the column the print server reads too.
TEST(StepTraits, BookingAndPaymentFollowTheCommandTable) {
  for (const StepTraits& row : AllStepTraits()) {
    SCOPED_TRACE(std::string(row.command));
    const ReceiptEffect effect = ReceiptEffectOf(row.command);
    EXPECT_EQ(row.effect == Effect::kBooking, BooksIntoReceipt(effect));
    EXPECT_EQ(row.effect == Effect::kPayment, PaysIntoReceipt(effect));
    // What a receipt sends opens or books into a receipt: none of it is harmless outside one.
    EXPECT_FALSE(CannotOpenReceipt(effect));
  }
  EXPECT_EQ(TraitsOf(StepKind::kReturnWhole).update, Update::kSubtract);
  EXPECT_EQ(ReceiptEffectOf(TraitsOf(StepKind::kReturnWhole).command), ReceiptEffect::kBooksOff);
  EXPECT_EQ(ReceiptEffectOf(TraitsOf(StepKind::kCard).command), ReceiptEffect::kPaysRest);
}

// Each number of a document against the field its command sends it in, in euro and in lire: an
// amount within the field's nine digits in the currency's smallest unit, a quantity and a
// percentage with no more decimals than their fields carry.
TEST(FieldLimits, CheckDocumentHoldsNumbersToTheirFields) {
  auto base = [] {
    Receipt r;
    r.items.push_back({Item::Kind::kSale, 1, "X", Currency::FromUnits(1), 1, "", 0, {}});
    r.payments.push_back({Payment::Kind::kCash, {}, 0});
    return r;
  };
  const struct {
    const char* name;
    int decimals;
    std::function<void(Receipt&)> spoil;
    const char* problem;  // "" when the document passes
    const char* problem_it;
  } cases[] = {
      {"widest price in euro", 2,
       [](Receipt& r) { r.items[0].price = *Currency::Parse("9999999.99"); }, "", ""},
      {"price too wide in euro", 2,
       [](Receipt& r) { r.items[0].price = *Currency::Parse("10000000"); },
       "items[0].price: too large for its field (9999999.99 at most)",
       "troppo grande per il campo (al massimo 9999999.99)"},
      {"widest price in lire", 0,
       [](Receipt& r) { r.items[0].price = Currency::FromUnits(999999999); }, "", ""},
      {"price too wide in lire", 0,
       [](Receipt& r) { r.items[0].price = Currency::FromUnits(1000000000); },
       "items[0].price: too large for its field (999999999 at most)",
       "troppo grande per il campo (al massimo 999999999)"},
      {"price finer than the currency", 2,
       [](Receipt& r) { r.items[0].price = *Currency::Parse("1.005"); },
       "items[0].price: has more decimals than the currency (2)",
       "ha più decimali della valuta (2)"},
      {"quantity of three decimals", 2, [](Receipt& r) { r.items[0].quantity = 1.125; }, "", ""},
      {"quantity of four decimals", 2, [](Receipt& r) { r.items[0].quantity = 1.0005; },
       "items[0].quantity: has more decimals than its field (3)",
       "ha più decimali di quanti ne abbia il campo (3)"},
      {"percent of three decimals", 2, [](Receipt& r) { r.items[0].percent = 10.125f; },
       "items[0].percent: has more decimals than its field (2)",
       "ha più decimali di quanti ne abbia il campo (2)"},
      {"discount too wide", 2,
       [](Receipt& r) {
         r.adjustments.push_back(
             {SubtotalAdjustment::Kind::kDiscount, *Currency::Parse("10000000"), 0});
       },
       "adjustments[0].amount: too large for its field (9999999.99 at most)",
       "troppo grande per il campo (al massimo 9999999.99)"},
      {"payment too wide", 2,
       [](Receipt& r) { r.payments[0].amount = *Currency::Parse("10000000"); },
       "payments[0].amount: too large for its field (9999999.99 at most)",
       "troppo grande per il campo (al massimo 9999999.99)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Receipt r = base();
    c.spoil(r);
    const std::optional<DocumentProblem> problem = CheckDocument(r, c.decimals);
    EXPECT_EQ(problem ? problem->Text() : "", c.problem);
    EXPECT_EQ(problem ? problem->reason_it : "", c.problem_it);
  }
}

TEST(Reconciliation, TheTextsHostsJournal) {
  const Reconciliation rec = MakeReconciliation(3, "opReparto", Why{Cause::kLineFailure, "EIO"},
                                                Finding::kNotBooked, Action::kSentAgain);
  EXPECT_EQ(rec, (Reconciliation{3, "opReparto", "line failure: EIO", "not booked", "sent again"}));
  EXPECT_EQ((Why{Cause::kCorruptReply, {}}.Text()), "corrupt reply");
  EXPECT_EQ(FindingName(Finding::kReceiptClosed), "receipt closed");
  EXPECT_EQ(ActionName(Action::kContinuedWithout), "continued without sending it again");
}

}  // namespace
}  // namespace corvane::receipts
