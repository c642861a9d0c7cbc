// Non-fiscal documents on the virtual printer's protocol core (support/sim_rig.h): a pre-bill
// whose paper and total are the receipt's that follows it, a kitchen ticket, documents refused
// before anything is written, and runs that never print a second copy on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <corvane/nonfiscal_types.h>
#include "receipts/nonfiscal.h"
#include "receipts/receipt.h"
#include "rig.h"
#include "sim/printer.h"
#include "support/sim_rig.h"

namespace corvane::receipts {
namespace {

using integration::Eur;
using Rig = corvane::testing::SimRig;
using Status = NonFiscalOutcome::Status;

// Advances one character after a hit, so overlapping matches count too. An empty string would
// match at every position, giving the paper's length plus one.
int Count(const std::string& paper, const std::string& what) {
  int n = 0;
  for (auto at = paper.find(what); at != std::string::npos; at = paper.find(what, at + 1)) ++n;
  return n;
}

// Strips the padding on the right, so a line built to full width still matches paper text that
// lacks the trailing spaces.
std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The price is a decimal string with a dot, as Eur takes it. The percent is signed: -10 takes ten
// per cent off and prints as "Sconto 10%".
Item Line(Item::Kind kind, std::int16_t department, const char* description, const char* price,
          double quantity = 1, float percent = 0) {
  Item it;
  it.kind = kind;
  it.department = department;
  it.description = description;
  it.price = Eur(price);
  it.quantity = quantity;
  it.percent = percent;
  return it;
}

Item Sale(const char* description, const char* price, double quantity = 1, float percent = 0) {
  return Line(Item::Kind::kSale, 1, description, price, quantity, percent);
}

// Table 7: two pizzas at 8,00 with 10 % off, a beer 3,50, water returned 1,00, 2,00 off the
// subtotal: 16,00 - 1,60 + 3,50 - 1,00 - 2,00 = 14,90.
Prebill Table7() {
  Prebill p;
  p.table = "7";
  p.covers = 2;
  p.items = {Sale("PIZZA MARGHERITA", "8", 2, -10), Sale("BIRRA", "3.50")};
  p.items.push_back(Line(Item::Kind::kReturn, 2, "ACQUA", "1"));
  p.adjustments.push_back({SubtotalAdjustment::Kind::kDiscount, Eur("2"), 0});
  return p;
}

// Covers the variants a ticket line can have: a whole quantity with a note, a quantity of one
// without, and a fraction. The fault tests below rely on the document starting with its title,
// then the table, then the covers.
KitchenTicket Order() {
  KitchenTicket t;
  t.table = "12";
  t.covers = 4;
  t.notes = {"Allergia: arachidi"};
  t.lines = {{2, "PIZZA MARGHERITA", "senza basilico"}, {1, "TAGLIATA", ""}, {0.5, "VINO", ""}};
  return t;
}

// The fiscal figures of the day the non-fiscal documents must leave alone.
struct Fiscal {
  int receipt_number;
  std::int64_t receipts;
  std::int64_t total;
  friend bool operator==(const Fiscal&, const Fiscal&) = default;
};

// Each test gets its own rig with an empty paper, so counts on the paper and differences in the
// counters belong to that test alone.
class NonFiscalTest : public ::testing::Test {
 protected:
  // Clearing has to come after Open, so that nothing printed while opening is counted as part of a
  // document.
  void SetUp() override {
    rig_.Open();
    rig_.printer().paper().Clear();
  }
  std::string Paper() { return rig_.printer().paper().Text(); }
  // The figures are copied out inside the callback, because the reference to the day's totals is
  // used only there. Tests call this before and after a run and compare the two copies.
  Fiscal FiscalFigures() {
    return rig_.printer().WithPrinter([](sim::Printer& p) {
      const sim::Totals& day = p.state().totals[sim::kDaily];
      return Fiscal{p.state().receipt_number, day.fin[sim::kFinReceipts], day.fin[sim::kFinTotal]};
    });
  }
  int NonFiscalNumber() {
    return rig_.printer().WithPrinter([](sim::Printer& p) { return p.state().nonfiscal_number; });
  }
  // Every text line of the document is on the paper once (the rules aside).
  void ExpectEachLineOnce(const NonFiscalDocument& d) {
    // One copy of the paper serves the whole loop. The check suits documents whose plain lines are
    // distinct and not blank: a line contained in another would count twice, and a blank one would
    // match everywhere.
    const std::string paper = Paper();
    for (const TextLine& line : d.lines) {
      // Rules may repeat, and lines in another font are left out of the comparison as well.
      if (line.font != 0 || line.text.starts_with("---")) continue;
      EXPECT_EQ(Count(paper, TrimRight(line.text)), 1) << line.text << " in\n" << paper;
    }
    EXPECT_EQ(Count(paper, "SCONTRINO NON FISCALE"), 1) << paper;
  }

  Rig rig_;
};

TEST_F(NonFiscalTest, PrebillPrintsTheLinesAndTheTotalTheReceiptCharges) {
  const Prebill prebill = Table7();
  const NonFiscalDocument doc = PrebillDocument(prebill, 2);
  // Amount lines are compared with their exact padding: text on the left, amount flush right at
  // column 40. "PIZZA MARGHERITA" takes 16 characters and "16,00" takes 5, which leaves 19 spaces.
  const std::vector<std::string> expected = {"Tavolo 7",
                                             "Coperti 2",
                                             "PIZZA MARGHERITA                   16,00",
                                             "2 x 8,00",
                                             "Sconto 10%                         -1,60",
                                             "BIRRA                               3,50",
                                             "RESO ACQUA                         -1,00",
                                             "Abbuono                            -2,00",
                                             "TOTALE EURO                        14,90"};
  for (const std::string& line : expected) {
    EXPECT_EQ(std::count(doc.lines.begin(), doc.lines.end(), TextLine{line, 0}), 1) << line;
  }
  // The total is a whole number of cents, so 14,90 is 1490.
  EXPECT_EQ(PrebillTotal(prebill, 2), 1490);
  const Fiscal before = FiscalFigures();
  const int number = NonFiscalNumber();

  const NonFiscalOutcome out = RunNonFiscal(rig_.control(), doc);
  ASSERT_EQ(out.status, Status::kPrinted) << out.message;
  // Counts text lines only; the opening and the closing of the document are steps of the run but
  // not lines.
  EXPECT_EQ(out.lines_printed, doc.lines.size());
  EXPECT_EQ(out.progress.phase, Progress::Phase::kClosed);
  ExpectEachLineOnce(doc);
  EXPECT_EQ(FiscalFigures(), before);
  EXPECT_EQ(NonFiscalNumber(), number + 1);

  // The receipt of the same items charges the pre-bill's total.
  Receipt receipt;
  receipt.items = prebill.items;
  receipt.adjustments = prebill.adjustments;
  // Paying 20 against 14,90 leaves 5,10 over, so the total checked below cannot be confused with
  // the amount paid.
  receipt.payments.push_back({Payment::Kind::kCash, Eur("20"), 0});
  const ReceiptOutcome paid = RunReceipt(rig_.control(), receipt);
  ASSERT_EQ(paid.status, ReceiptOutcome::Status::kPrinted) << paid.message;
  EXPECT_EQ(paid.total, Eur("14.90"));
}

TEST_F(NonFiscalTest, KitchenTicketPrintsQuantitiesDescriptionsAndNotesWithoutPrices) {
  const NonFiscalDocument doc = KitchenTicketDocument(Order());
  const Fiscal before = FiscalFigures();
  const NonFiscalOutcome out = RunNonFiscal(rig_.control(), doc);
  ASSERT_EQ(out.status, Status::kPrinted) << out.message;
  const std::string paper = Paper();
  // Quantities print without needless decimals and with a comma: 2 becomes "2 x" and 0.5 becomes
  // "0,5 x". The note goes on a line of its own behind a dash.
  for (const char* line : {"Tavolo 12", "Coperti 4", "Allergia: arachidi", "2 x PIZZA MARGHERITA",
                           "- senza basilico", "1 x TAGLIATA", "0,5 x VINO"}) {
    EXPECT_EQ(Count(paper, line), 1) << line << " in\n" << paper;
  }
  for (const TextLine& line : doc.lines) {
    EXPECT_EQ(line.text.find("EURO"), std::string::npos) << line.text;
  }
  EXPECT_EQ(FiscalFigures(), before);
}

TEST_F(NonFiscalTest, TestPagePrintsItsAccentsAndCountsNothingFiscal) {
  const Fiscal before = FiscalFigures();
  const NonFiscalOutcome out = RunNonFiscal(rig_.control(), TestPageDocument());
  ASSERT_EQ(out.status, Status::kPrinted) << out.message;
  // Count compares bytes, so the accents and the euro sign must come back from the paper in the
  // same encoding as this literal.
  EXPECT_EQ(Count(Paper(), "Caratteri: àèéìòù €"), 1) << Paper();
  EXPECT_EQ(FiscalFigures(), before);
}

// One broken document: check builds and examines it when the loop gets there, and field is the
// path the problem must name, with indexes from zero.
struct RefusedCase {
  const char* name;
  std::function<std::optional<DocumentProblem>()> check;
  const char* field;
};

TEST_F(NonFiscalTest, DocumentsOutsideTheFieldsAreRefusedBeforeAnythingIsWritten) {
  // One character over the 40 that fit on a line.
  const std::string wide(41, 'X');
  // Every case spoils one thing in an otherwise acceptable document, so the field reported can
  // only be the spoiled one. In the short braces the first number is the operator, followed by
  // pairs of text and font.
  const std::vector<RefusedCase> cases = {
      {"line too wide",
       [&] {
         return CheckNonFiscal({1, {{wide, 0}}});
       },
       "lines[0].text"},
      {"control character",
       [] {
         return CheckNonFiscal({1, {{"A\tB", 0}}});
       },
       "lines[0].text"},
      {"no Windows-1252 form",
       [] {
         return CheckNonFiscal({1, {{"OK ✓", 0}}});
       },
       "lines[0].text"},
      {"font of two digits",
       [] {
         return CheckNonFiscal({1, {{"A", 10}}});
       },
       "lines[0].font"},
      {"no lines",
       [] {
         return CheckNonFiscal({1, {}});
       },
       "lines"},
      {"operator 0",
       [] {
         return CheckNonFiscal({0, {{"A", 0}}});
       },
       "operator"},
      {"pre-bill item without a price",
       [] {
         Prebill p = Table7();
         p.items[1].price = Currency{};
         return CheckPrebill(p, 2);
       },
       "items[1].price"},
      {"pre-bill price finer than a cent",
       [] {
         Prebill p = Table7();
         // Half a cent cannot be printed or charged exactly, so the price is refused rather than
         // rounded.
         p.items[1].price = Eur("1.005");
         return CheckPrebill(p, 2);
       },
       "items[1].price"},
      {"pre-bill table too long",
       [] {
         Prebill p = Table7();
         // "Tavolo " takes 7 characters, and with 34 more the line would be 41 wide; 33 is the
         // longest name that fits.
         p.table = std::string(34, 'T');
         return CheckPrebill(p, 2);
       },
       "table"},
      {"ticket description too long",
       [] {
         KitchenTicket t = Order();
         t.lines[1].description = std::string(37, 'D');  // "1 x " leaves 36
         return CheckKitchenTicket(t);
       },
       "lines[1].description"},
      {"ticket note with a line feed",
       [] {
         KitchenTicket t = Order();
         t.lines[0].note = "senza\nbasilico";
         return CheckKitchenTicket(t);
       },
       "lines[0].note"},
      {"ticket quantity 0",
       [] {
         KitchenTicket t = Order();
         t.lines[2].quantity = 0;
         return CheckKitchenTicket(t);
       },
       "lines[2].quantity"},
      {"ticket without lines",
       [] {
         KitchenTicket t = Order();
         t.lines.clear();
         return CheckKitchenTicket(t);
       },
       "lines"},
      {"covers beyond three digits",
       [] {
         KitchenTicket t = Order();
         t.covers = 1000;
         return CheckKitchenTicket(t);
       },
       "covers"},
  };
  for (const RefusedCase& c : cases) {
    // The check returns the problem as a value, and an empty optional means the document is
    // acceptable. The assertion after it must stop the test before the problem is dereferenced.
    const std::optional<DocumentProblem> problem = c.check();
    ASSERT_TRUE(problem.has_value()) << c.name;
    EXPECT_EQ(problem->field, c.field) << c.name << ": " << problem->Text();
    EXPECT_FALSE(problem->reason_it.empty()) << c.name;
  }
  // The run checks the same: nothing goes out.
  rig_.tap().Clear();
  // The first line is good and the second is not, which shows that the whole document is checked
  // before the opening goes out; checking line by line would leave "ok" on the paper.
  const NonFiscalOutcome out = RunNonFiscal(rig_.control(), {1, {{"ok", 0}, {wide, 0}}});
  EXPECT_EQ(out.status, Status::kRefused);
  // A result of 0 from rfind with position 0 means the message starts with this text.
  EXPECT_EQ(out.message.rfind("lines[1].text: longer than 40 characters", 0), 0) << out.message;
  EXPECT_TRUE(rig_.tap().writes().empty());
  // Building from a ticket without lines throws, while the check functions above return the
  // problem.
  EXPECT_THROW(KitchenTicketDocument(KitchenTicket{}), std::invalid_argument);
}

TEST_F(NonFiscalTest, ARunTakenUpAgainNeverPrintsASecondCopy) {
  const NonFiscalDocument doc = KitchenTicketDocument(Order());
  std::vector<Progress> reported;
  RunOptions options;
  // The callback stores a copy of each progress, giving the test the same states a host could have
  // saved to resume from.
  options.on_progress = [&](const Progress& p) { reported.push_back(p); };
  const NonFiscalOutcome out = RunNonFiscal(rig_.control(), doc, options);
  ASSERT_EQ(out.status, Status::kPrinted) << out.message;
  // Each step was on record as in flight before it went out.
  ASSERT_GE(reported.size(), 2 * (doc.lines.size() + 2));
  EXPECT_TRUE(reported.front().in_flight);

  // Cleared once for both resumes below, so the empty tap at the end proves that neither of them
  // wrote anything.
  rig_.tap().Clear();
  // Taken up from where it ended: printed, nothing sent.
  const NonFiscalOutcome again = ResumeNonFiscal(rig_.control(), doc, out.progress);
  EXPECT_EQ(again.status, Status::kPrinted);
  // Taken up from a progress stored mid-way (the host stopped there): never sent again.
  const Progress midway = reported[4];  // the second text line in flight
  // Each step reports twice, in flight and then done: entries 0 and 1 are the opening, 2 and 3 the
  // first line, so 4 is the second line before its reply.
  ASSERT_TRUE(midway.in_flight);
  // From this progress alone nobody can tell whether the line was printed. Here it was, so sending
  // it again would duplicate it; the run hands the decision to the operator instead.
  const NonFiscalOutcome cut = ResumeNonFiscal(rig_.control(), doc, midway);
  EXPECT_EQ(cut.status, Status::kNeedsAttention);
  EXPECT_FALSE(cut.action.empty());
  EXPECT_TRUE(rig_.tap().writes().empty());
  EXPECT_EQ(Count(Paper(), "2 x PIZZA MARGHERITA"), 1);
  EXPECT_EQ(Count(Paper(), "SCONTRINO NON FISCALE"), 1);
}

TEST_F(NonFiscalTest, ALostReplyStopsTheRunAndAbandoningClosesTheDocument) {
  const NonFiscalDocument doc = KitchenTicketDocument(Order());
  // The third text line is printed, its reply lost.
  ASSERT_TRUE(rig_.printer().InjectFault("drop-reply@1064+2"));
  // The number after the plus in the fault lets that many matching commands pass first, so +2
  // strikes the third text line.
  const NonFiscalOutcome out = RunNonFiscal(rig_.control(), doc);
  ASSERT_EQ(out.status, Status::kNeedsAttention) << out.message;
  EXPECT_TRUE(out.progress.in_flight);
  // Step 0 is the opening, so step 3 is the third text line. It stays the next step because its
  // reply never came, and only the two lines before it count as printed.
  EXPECT_EQ(out.progress.next_step, 3U);
  EXPECT_EQ(out.lines_printed, 2U);
  EXPECT_NE(out.message.find("whether line 3 printed is not known"), std::string::npos)
      << out.message;
  // That line is on the paper once; the rest never went out.
  EXPECT_EQ(Count(Paper(), "Coperti 4"), 1) << Paper();
  EXPECT_EQ(Count(Paper(), "Allergia"), 0) << Paper();

  // Abandoning closes the open document without sending the doubtful line or the rest, so the
  // outcome is incomplete rather than printed.
  const NonFiscalOutcome abandoned = AbandonNonFiscal(rig_.control(), doc, out.progress);
  EXPECT_EQ(abandoned.status, Status::kIncomplete) << abandoned.message;
  EXPECT_EQ(Count(Paper(), "Coperti 4"), 1);
  // The printer is free: a fiscal receipt prints.
  Receipt r;
  r.items.push_back(Sale("CAFFE", "1.20"));
  r.payments.push_back({Payment::Kind::kCash, Eur("2"), 0});
  EXPECT_EQ(RunReceipt(rig_.control(), r).status, ReceiptOutcome::Status::kPrinted);
  // Abandoning again finds nothing open, and says so.
  const NonFiscalOutcome none = AbandonNonFiscal(rig_.control(), doc, out.progress);
  EXPECT_EQ(none.status, Status::kIncomplete);
  EXPECT_NE(none.message.find("no non-fiscal document was open"), std::string::npos)
      << none.message;
}

TEST_F(NonFiscalTest, ALineThePrinterRefusesCutsTheDocumentShortAndClosesIt) {
  const NonFiscalDocument doc = KitchenTicketDocument(Order());
  // With +1 the first text line passes and the second is refused with error 22.
  ASSERT_TRUE(rig_.printer().InjectFault("error=22@1064+1"));
  const NonFiscalOutcome out = RunNonFiscal(rig_.control(), doc);
  EXPECT_EQ(out.status, Status::kIncomplete) << out.message;
  EXPECT_EQ(out.printer_error, 22);
  EXPECT_EQ(out.lines_printed, 1U);
  // A refusal is a definite answer, unlike a lost reply, so the run can close the document itself
  // and leaves nothing to take up or abandon.
  EXPECT_EQ(out.progress.phase, Progress::Phase::kClosed);
  EXPECT_EQ(Count(Paper(), "NON FISCALE N."), 1) << Paper();
}

TEST_F(NonFiscalTest, TheOpeningRefusedWhileAReceiptIsOpenPrintsNothing) {
  // A sale without a payment leaves the receipt open, which is the state that makes the printer
  // refuse a non-fiscal opening.
  ASSERT_EQ(rig_.control().opReparto(1, "PANE", Eur("1"), 1, 1, std::string(40, '0')), OP_OK);
  // The sale may have printed, so the paper is emptied before the run under test.
  rig_.printer().paper().Clear();
  const NonFiscalOutcome out = RunNonFiscal(rig_.control(), TestPageDocument());
  EXPECT_EQ(out.status, Status::kRefused);
  EXPECT_EQ(out.result, EERR);
  // The opening itself was turned down, so no document exists and the progress stays as it was
  // before the run.
  EXPECT_EQ(out.progress.phase, Progress::Phase::kNotStarted);
  EXPECT_EQ(Count(Paper(), "PAGINA"), 0) << Paper();
}

}  // namespace
}  // namespace corvane::receipts
