// The receipt layer on the virtual printer's protocol core, on the scripted line and its clock
// (support/sim_rig.h), so that the printer's time-outs cost no real time: a receipt runs once, and
// an unknown outcome (a lost ACK, a corrupt reply, a run cut off) is settled by asking the
// printer, never by sending again blindly. The paper is the judge: every line appears exactly
// once.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <corvane/operator_messages.h>
#include "receipts/receipt.h"
#include "rig.h"
#include "sim/printer.h"
#include "support/sim_rig.h"

namespace corvane::receipts {
namespace {

using integration::Eur;
using Rig = corvane::testing::SimRig;
using Status = ReceiptOutcome::Status;

int Count(const std::string& paper, const std::string& what) {
  int n = 0;
  for (auto at = paper.find(what); at != std::string::npos; at = paper.find(what, at + 1)) ++n;
  return n;
}

// Pizza 8,00, two beers at 2,50 with 10 % off the pizza, a coffee 1,20 with a note; 3,00 off the
// subtotal; paid with 20,00 in cash: total 8,00 - 0,80 + 5,00 + 1,20 - 3,00 = 10,40, change 9,60.
Receipt Dinner() {
  Receipt r;
  r.items.push_back({Item::Kind::kSale, 1, "PIZZA", Eur("8"), 1, "", -10, {}});
  r.items.push_back({Item::Kind::kSale, 2, "BIRRA", Eur("2.50"), 2, "", 0, {}});
  r.items.push_back({Item::Kind::kSale, 1, "CAFFE", Eur("1.20"), 1, "", 0, {"SENZA ZUCCHERO"}});
  r.adjustments.push_back({SubtotalAdjustment::Kind::kDiscount, Eur("3"), 0});
  r.trailer_lines = {"GRAZIE E ARRIVEDERCI"};
  r.payments.push_back({Payment::Kind::kCash, Eur("20"), 0});
  return r;
}

class ReceiptLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.Open();
    rig_.printer().paper().Clear();
  }
  std::string Paper() { return rig_.printer().paper().Text(); }

  // The dinner appears once, whole, and closed.
  void ExpectDinnerPrintedOnce(int voided_before = 0) {
    const std::string paper = Paper();
    for (const char* line : {"PIZZA", "BIRRA", "CAFFE", "SENZA ZUCCHERO", "ABBUONO", "RESTO",
                             "GRAZIE E ARRIVEDERCI"}) {
      EXPECT_EQ(Count(paper, line), 1) << line << " in\n" << paper;
    }
    EXPECT_EQ(Count(paper, "SCONTRINO ANNULLATO"), voided_before) << paper;
  }

  Rig rig_;
};

TEST_F(ReceiptLayerTest, PrintsTheDocumentAndReportsTotalChangeAndNumber) {
  const ReceiptOutcome out = RunReceipt(rig_.control(), Dinner());
  EXPECT_EQ(out.status, Status::kPrinted) << out.message;
  EXPECT_EQ(out.total, Eur("10.40"));
  EXPECT_EQ(out.change, Eur("9.60"));
  ASSERT_TRUE(out.receipt_number.has_value());
  EXPECT_GT(*out.receipt_number, 0);
  EXPECT_TRUE(out.reconciliations.empty());
  EXPECT_FALSE(out.voided_leftover);
  EXPECT_EQ(out.progress.phase, Progress::Phase::kClosed);
  ExpectDinnerPrintedOnce();
}

TEST_F(ReceiptLayerTest, SecondReceiptGetsTheNextNumber) {
  const ReceiptOutcome first = RunReceipt(rig_.control(), Dinner());
  const ReceiptOutcome second = RunReceipt(rig_.control(), Dinner());
  ASSERT_EQ(first.status, Status::kPrinted);
  ASSERT_EQ(second.status, Status::kPrinted);
  EXPECT_EQ(*second.receipt_number, *first.receipt_number + 1);
}

// The summary of a document's steps is what the run sends: the same commands, numbered as the
// progress counts them, each with its text, its item and its amount.
TEST_F(ReceiptLayerTest, TheStepSummaryIsWhatTheRunSends) {
  Receipt coffee;
  coffee.display_text = "BENVENUTI";
  coffee.items.push_back({Item::Kind::kSale, 3, "", Eur("1.10"), 0.5, "", 12.5f, {}});
  coffee.items.push_back({Item::Kind::kSale, 1, "TAZZA", Eur("4"), 2, "", 0, {}});
  coffee.items.push_back({Item::Kind::kReturn, 1, "TAZZA", Eur("4"), 1, "", 0, {}});
  coffee.adjustments.push_back({SubtotalAdjustment::Kind::kPercentDiscount, {}, 5});
  coffee.payments.push_back({Payment::Kind::kCheque, Eur("1"), 0});
  coffee.payments.push_back({Payment::Kind::kCash, Eur("0"), 0});
  coffee.open_drawer = true;
  using S = StepSummary;
  const struct {
    const char* name;
    Receipt receipt;
    std::vector<StepSummary> steps;
  } cases[] = {
      {"dinner",
       Dinner(),
       {S{"opReparto", "PIZZA", 0, Eur("8")}, S{"opRepartoPercMinus", "Sconto 10%", 0, {}},
        S{"opRepartoQInt", "BIRRA", 1, Eur("5")}, S{"opReparto", "CAFFE", 2, Eur("1.20")},
        S{"opDescAgg", "SENZA ZUCCHERO", 2, {}}, S{"opSubTotAbbuono", "Abbuono", {}, Eur("3")},
        S{"opRigheAgg", "GRAZIE E ARRIVEDERCI", {}, {}},
        S{"opContante", "Contanti", {}, Eur("20")}}},
      // Half a coffee under the department's name with 12,5 % on it; two cups, one taken back;
      // the drawer.
      {"display, decimal quantity, return, subtotal percentage, two payments",
       coffee,
       {S{"opMsgVisoreCortesia", "BENVENUTI", {}, {}},
        S{"opRepartoQDec", "Reparto 3", 0, Eur("0.55")},
        S{"opRepartoPercPlus", "Maggiorazione 12,5%", 0, {}},
        S{"opRepartoQInt", "TAZZA", 1, Eur("8")}, S{"opRepartoReso", "TAZZA", 2, Eur("4")},
        S{"opSubTotPercMinus", "Sconto subtotale 5%", {}, {}},
        S{"opAssegno", "Assegno", {}, Eur("1")}, S{"opContante", "Contanti", {}, {}},
        S{"opApriCassetto", "Apertura cassetto", {}, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<StepSummary> summary = SummarizeSteps(c.receipt);
    ASSERT_EQ(summary.size(), c.steps.size());
    for (std::size_t i = 0; i < summary.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(summary[i].command, c.steps[i].command);
      EXPECT_EQ(summary[i].text, c.steps[i].text);
      EXPECT_EQ(summary[i].item, c.steps[i].item);
      EXPECT_EQ(summary[i].amount, c.steps[i].amount);
    }
    // What went out for each step number the progress reported as in flight.
    std::vector<std::string> sent(summary.size());
    std::optional<std::size_t> in_flight;
    RunOptions options;
    options.on_progress = [&](const Progress& p) {
      in_flight.reset();
      if (p.in_flight) in_flight = p.next_step;
    };
    options.on_command = [&](const std::string& line) {
      if (!in_flight) return;
      ASSERT_LT(*in_flight, sent.size());
      sent[*in_flight] = line.substr(0, line.find(' '));
    };
    const ReceiptOutcome out = RunReceipt(rig_.control(), c.receipt, options);
    ASSERT_EQ(out.status, Status::kPrinted) << out.message;
    for (std::size_t i = 0; i < summary.size(); ++i) {
      EXPECT_EQ(sent[i], summary[i].command) << "step " << i;
    }
  }
}

// One fault on one command of the dinner; whatever it does to the outcome the control sees, the
// paper must show the dinner exactly once.
struct FaultCase {
  const char* name;
  const char* fault;    // in the virtual printer's fault syntax
  const char* command;  // the command whose outcome was unknown
  const char* finding;  // what asking the printer showed
  bool number_known;    // whether the closing reply (and its receipt number) arrived
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultedReceiptTest : public ReceiptLayerTest,
                           public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultedReceiptTest, EveryLineIsBookedOnce) {
  const FaultCase& tc = GetParam();
  ASSERT_TRUE(rig_.printer().InjectFault(tc.fault));
  const ReceiptOutcome out = RunReceipt(rig_.control(), Dinner());
  EXPECT_EQ(out.status, Status::kPrinted) << out.message;
  EXPECT_EQ(out.total, Eur("10.40"));
  EXPECT_EQ(out.change, Eur("9.60"));
  EXPECT_EQ(out.receipt_number.has_value(), tc.number_known) << out.message;
  ASSERT_EQ(out.reconciliations.size(), 1u);
  EXPECT_EQ(out.reconciliations[0].command, tc.command);
  EXPECT_EQ(out.reconciliations[0].finding, tc.finding);
  ExpectDinnerPrintedOnce();
}

INSTANTIATE_TEST_SUITE_P(
    OneFault, FaultedReceiptTest,
    ::testing::Values(
        // The printer booked the sale but its reply was corrupt.
        FaultCase{"SaleBookedReplyCorrupt", "bad-checksum@1003", "opReparto", "booked", true},
        // The sale of two beers never reached the printer.
        FaultCase{"SaleNotReceived", "no-ack@1004", "opRepartoQInt", "not booked", true},
        // The first line of the receipt lost: no receipt open when asked.
        FaultCase{"FirstLineNotReceived", "no-ack@1003", "opReparto", "not booked", true},
        FaultCase{"PercentBookedReplyCorrupt", "bad-checksum@1023", "opRepartoPercMinus", "booked",
                  true},
        FaultCase{"DiscountNotReceived", "no-ack@1024", "opSubTotAbbuono", "not booked", true},
        // The closing payment was taken but its reply, with the receipt number, was lost.
        FaultCase{"ClosingPaymentReplyCorrupt", "bad-checksum@1036", "opContante", "receipt closed",
                  false},
        FaultCase{"ClosingPaymentNotReceived", "no-ack@1036", "opContante", "not booked", true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(ReceiptLayerTest, PartialPaymentWithCorruptReplyIsCountedOnce) {
  Receipt r = Dinner();
  r.payments = {{Payment::Kind::kCash, Eur("5"), 0}, {Payment::Kind::kCash, Eur("10"), 0}};
  ASSERT_TRUE(rig_.printer().InjectFault("bad-checksum@1036"));
  const ReceiptOutcome out = RunReceipt(rig_.control(), r);
  ASSERT_EQ(out.status, Status::kPrinted) << out.message;
  ASSERT_EQ(out.reconciliations.size(), 1u);
  EXPECT_EQ(out.reconciliations[0].finding, "booked");
  EXPECT_EQ(out.change, Eur("4.60"));  // 15,00 paid for 10,40
}

TEST_F(ReceiptLayerTest, RefusedFirstLineLeavesNothingOpen) {
  ASSERT_TRUE(rig_.printer().InjectFault("error=22@1003"));
  const ReceiptOutcome out = RunReceipt(rig_.control(), Dinner());
  EXPECT_EQ(out.status, Status::kRefused);
  EXPECT_EQ(out.printer_error, 22);
  EXPECT_NE(out.message.find("opReparto"), std::string::npos) << out.message;
  // The printer's text and the remedy of its error, from the operator messages; no action, as
  // nothing waits.
  ASSERT_NE(PrinterErrorMessage(22), nullptr);
  EXPECT_EQ(out.remedy, PrinterErrorMessage(22)->remedy);
  EXPECT_EQ(out.remedy_en, PrinterErrorMessage(22)->remedy_en);
  EXPECT_EQ(out.printer_text, rig_.control().GetLastErrorDescription(EERR, 22));
  EXPECT_EQ(out.action, "");
  EXPECT_EQ(out.lines_booked, 0u);
  EXPECT_EQ(Count(Paper(), "PIZZA"), 0);
  EXPECT_EQ(out.progress.phase, Progress::Phase::kNotStarted);
}

TEST_F(ReceiptLayerTest, RefusedLaterLineVoidsTheReceipt) {
  ASSERT_TRUE(rig_.printer().InjectFault("error=21@1004"));
  const ReceiptOutcome out = RunReceipt(rig_.control(), Dinner());
  EXPECT_EQ(out.status, Status::kVoided) << out.message;
  EXPECT_EQ(out.printer_error, 21);
  EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 1);
  EXPECT_EQ(Count(Paper(), "BIRRA"), 0);
  ASSERT_TRUE(out.receipt_number.has_value());
  // The next receipt starts clean.
  EXPECT_EQ(RunReceipt(rig_.control(), Dinner()).status, Status::kPrinted);
}

TEST_F(ReceiptLayerTest, PaymentsShortOfTheTotalAreRefusedBeforeAnythingIsSent) {
  Receipt r = Dinner();
  r.payments = {{Payment::Kind::kCash, Eur("5"), 0}};
  const ReceiptOutcome out = RunReceipt(rig_.control(), r);
  EXPECT_EQ(out.status, Status::kRefused);
  EXPECT_EQ(out.message,
            "payments[0].amount: the payments leave 5.40 unpaid: they must cover the total");
  EXPECT_EQ(Paper(), "");
}

// A split bill of 30,00 (a pizza 20,00, wine 10,00), paid in every shape the printer takes:
// each payment appears on the paper as the till sent it, in its order, and nothing else does.
struct SplitBill {
  const char* name;
  std::vector<Payment> payments;
  std::vector<std::string> paper;  // the payment lines and the change, in order
  const char* change;
};

Receipt Bill(std::vector<Payment> payments) {
  Receipt r;
  r.items.push_back({Item::Kind::kSale, 1, "PIZZA", Eur("20"), 1, "", 0, {}});
  r.items.push_back({Item::Kind::kSale, 2, "VINO", Eur("10"), 1, "", 0, {}});
  r.payments = std::move(payments);
  return r;
}

const std::vector<SplitBill>& SplitBills() {
  using K = Payment::Kind;
  static const std::vector<SplitBill> bills = {
      {"CashThenCard",
       {{K::kCash, Eur("10"), 0}, {K::kCard, Eur("20"), 1}},
       {"CONTANTE 10,00", "CARTA CARTA DI CREDITO 20,00", "RESTO 0,00"},
       "0"},
      {"CashChequeThenCard",
       {{K::kCash, Eur("5"), 0}, {K::kCheque, Eur("10"), 0}, {K::kCard, Eur("15"), 2}},
       {"CONTANTE 5,00", "ASSEGNO 10,00", "CARTA BANCOMAT 15,00", "RESTO 0,00"},
       "0"},
      {"ThreeCashShares",
       {{K::kCash, Eur("10"), 0}, {K::kCash, Eur("10"), 0}, {K::kCash, Eur("10"), 0}},
       {"CONTANTE 10,00", "CONTANTE 10,00", "CONTANTE 10,00", "RESTO 0,00"},
       "0"},
      {"TwoTicketsThenCashWithChange",
       {{K::kTicket, Eur("7"), 1}, {K::kTicket, Eur("7"), 1}, {K::kCash, Eur("20"), 0}},
       {"TICKET TICKET RESTAURANT 7,00", "TICKET TICKET RESTAURANT 7,00", "CONTANTE 20,00",
        "RESTO 4,00"},
       "4"},
      {"ChequeThenCashForTheRest",
       {{K::kCheque, Eur("12.50"), 0}, {K::kCash, Eur("0"), 0}},
       {"ASSEGNO 12,50", "CONTANTE 17,50", "RESTO 0,00"},
       "0"},
      {"TicketThenCardWithoutAmount",
       {{K::kTicket, Eur("7"), 1}, {K::kCard, Eur("0"), 2}},
       {"TICKET TICKET RESTAURANT 7,00", "CARTA BANCOMAT 23,00", "RESTO 0,00"},
       "0"},
      {"CardForTheWholeBill",
       {{K::kCard, Eur("30"), 1}},
       {"CARTA CARTA DI CREDITO 30,00", "RESTO 0,00"},
       "0"},
      {"CashThenForeignCurrency",
       {{K::kCash, Eur("20.80"), 0}, {K::kCurrency, Eur("10"), 1}},
       {"CONTANTE 20,80", "VALUTA US 10,00 9,20", "RESTO 0,00"},
       "0"},
  };
  return bills;
}

class SplitBillTest : public ReceiptLayerTest, public ::testing::WithParamInterface<SplitBill> {};

TEST_P(SplitBillTest, PrintsEveryPaymentAsSent) {
  const SplitBill& bill = GetParam();
  const ReceiptOutcome out = RunReceipt(rig_.control(), Bill(bill.payments));
  ASSERT_EQ(out.status, Status::kPrinted) << out.message;
  EXPECT_EQ(out.message, "");
  EXPECT_EQ(out.total, Eur("30"));
  EXPECT_EQ(out.change, Eur(bill.change));
  const std::string paper = Paper();
  EXPECT_TRUE(integration::PrintsInOrder(paper, bill.paper));
  // No payment line but the document's.
  int payments = 0;
  for (const std::string& line : integration::SqueezedLines(paper)) {
    for (const char* kind : {"CONTANTE ", "ASSEGNO ", "CARTA ", "TICKET ", "VALUTA "}) {
      if (line.rfind(kind, 0) == 0) ++payments;
    }
  }
  EXPECT_EQ(payments, static_cast<int>(bill.payments.size())) << paper;
}

INSTANTIATE_TEST_SUITE_P(Bills, SplitBillTest, ::testing::ValuesIn(SplitBills()),
                         [](const auto& info) { return std::string(info.param.name); });

// A split bill that cannot print as sent is refused before anything goes out: the field is
// named, the reason given in English and in Italian, and the paper stays blank.
struct WrongBill {
  const char* name;
  std::vector<Payment> payments;
  const char* field;
  const char* reason;
  const char* reason_it;
};

TEST_F(ReceiptLayerTest, ASplitBillThatCannotPrintAsSentIsRefused) {
  using K = Payment::Kind;
  const std::vector<WrongBill> bills = {
      {"card first",
       {{K::kCard, Eur("20"), 1}, {K::kCash, Eur("10"), 0}},
       "payments[0].kind",
       "a card pays whatever is still due and closes the receipt: it must be the last payment",
       "la carta paga tutto quanto resta da pagare e chiude lo scontrino: deve essere l'ultimo "
       "pagamento"},
      {"card short",
       {{K::kCard, Eur("0.50"), 1}},
       "payments[0].amount",
       "the card pays exactly what is then due (30.00), not 0.50",
       "la carta paga esattamente quanto resta da pagare (30,00), non 0,50"},
      {"card over",
       {{K::kCash, Eur("10"), 0}, {K::kCard, Eur("30"), 1}},
       "payments[1].amount",
       "the card pays exactly what is then due (20.00), not 30.00",
       "la carta paga esattamente quanto resta da pagare (20,00), non 30,00"},
      {"cash covers before the card",
       {{K::kCash, Eur("30"), 0}, {K::kCard, Eur("0"), 1}},
       "payments[0].amount",
       "pays 30.00 of the 30.00 still due and would close the receipt before payments[1]: only "
       "the last payment may cover what is due",
       "paga 30,00 dei 30,00 ancora da pagare e chiuderebbe lo scontrino prima di payments[1]: "
       "solo l'ultimo pagamento può coprire il dovuto"},
      {"cash without amount first",
       {{K::kCash, Eur("0"), 0}, {K::kCash, Eur("5"), 0}},
       "payments[0].amount",
       "cash without an amount pays whatever is still due and closes the receipt: only the last "
       "payment may leave its amount out",
       "i contanti senza importo pagano tutto quanto resta da pagare e chiudono lo scontrino: "
       "solo l'ultimo pagamento può essere senza importo"},
      {"foreign currency first",
       {{K::kCurrency, Eur("10"), 1}, {K::kCash, Eur("25"), 0}},
       "payments[0].kind",
       "a foreign currency is changed at the printer's rate, so what it leaves due is not known: "
       "it must be the last payment",
       "la valuta estera è cambiata al tasso della stampante e non si sa quanto resta da pagare: "
       "deve essere l'ultimo pagamento"},
      {"short",
       {{K::kCash, Eur("10"), 0}, {K::kCheque, Eur("15"), 0}},
       "payments[1].amount",
       "the payments leave 5.00 unpaid: they must cover the total",
       "i pagamenti lasciano 5,00 da pagare: devono coprire il totale"},
      {"finer than cents",
       {{K::kCash, Eur("30.005"), 0}},
       "payments[0].amount",
       "has more decimals than the currency (2)",
       "ha più decimali della valuta (2)"},
  };
  for (const WrongBill& bill : bills) {
    SCOPED_TRACE(bill.name);
    const Receipt r = Bill(bill.payments);
    const std::optional<DocumentProblem> problem = CheckDocument(r, 2);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->field, bill.field);
    EXPECT_EQ(problem->reason, bill.reason);
    EXPECT_EQ(problem->reason_it, bill.reason_it);
    const ReceiptOutcome out = RunReceipt(rig_.control(), r);
    EXPECT_EQ(out.status, Status::kRefused);
    EXPECT_EQ(out.message, std::string(bill.field) + ": " + bill.reason);
    EXPECT_EQ(Paper(), "");
  }
}

// Where only the printer knows the total (a department's programmed price), each payment is held
// to the amount the printer reports due before it goes out: a card whose amount is not what is
// due voids the receipt rather than charge another amount.
TEST_F(ReceiptLayerTest, APaymentHeldToWhatThePrinterSaysIsDue) {
  ASSERT_EQ(rig_.control().opProgReparto(3, "COPERTO", Eur("2.50"), Eur("0"), Eur("0"), 1, 1,
                                         Eur("0"), 1, 1, "00"),
            OP_OK);
  rig_.printer().paper().Clear();
  Receipt r;
  r.items.push_back({Item::Kind::kSale, 3, "", Eur("0"), 4, "", 0, {}});
  r.payments = {{Payment::Kind::kCash, Eur("2"), 0}, {Payment::Kind::kCard, Eur("7"), 1}};
  EXPECT_EQ(CheckDocument(r, 2), std::nullopt);  // the total is the printer's
  ReceiptOutcome out = RunReceipt(rig_.control(), r);
  EXPECT_EQ(out.status, Status::kVoided);
  EXPECT_EQ(out.message,
            "payments[1].amount: the card pays exactly what is then due (8.00), not 7.00");
  EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 1);
  EXPECT_EQ(Count(Paper(), "CARTA"), 0);

  rig_.printer().paper().Clear();
  r.payments[1].amount = Eur("8");
  out = RunReceipt(rig_.control(), r);
  EXPECT_EQ(out.status, Status::kPrinted) << out.message;
  EXPECT_TRUE(
      integration::PrintsInOrder(Paper(), {"CONTANTE 2,00", "CARTA CARTA DI CREDITO 8,00"}));
}

TEST_F(ReceiptLayerTest, ReceiptLeftOpenIsVoidedBeforeTheNewOne) {
  ASSERT_EQ(rig_.control().opReparto(1, "AVANZO", Eur("3"), 1), OP_OK);
  const ReceiptOutcome out = RunReceipt(rig_.control(), Dinner());
  EXPECT_EQ(out.status, Status::kPrinted) << out.message;
  EXPECT_TRUE(out.voided_leftover);
  EXPECT_EQ(out.total, Eur("10.40"));  // the leftover's 3,00 is not in it
  ExpectDinnerPrintedOnce(1);
}

TEST_F(ReceiptLayerTest, UnreachablePrinterMidReceiptNeedsAttentionThenResumes) {
  // The line's port closes after the second line is booked: the receipt stays open.
  Receipt r = Dinner();
  RunOptions options;
  options.on_progress = [&](const Progress& p) {
    if (p.next_step == 3 && p.in_flight) rig_.control().PortClose();
  };
  const ReceiptOutcome out = RunReceipt(rig_.control(), r, options);
  ASSERT_EQ(out.status, Status::kNeedsAttention) << out.message;
  EXPECT_EQ(out.progress.phase, Progress::Phase::kOpen);
  EXPECT_FALSE(out.progress.in_flight);  // the control refused to send: nothing went out

  rig_.control().PortOpen();
  const ReceiptOutcome resumed = ResumeReceipt(rig_.control(), r, out.progress);
  EXPECT_EQ(resumed.status, Status::kPrinted) << resumed.message;
  EXPECT_EQ(resumed.change, Eur("9.60"));
  ExpectDinnerPrintedOnce();
}

// A crash is a progress report after which nothing more happens; what was stored is resumed.
struct Crash {};

// Stops the run when the given step is about to go out, after optionally sending it anyway (the
// process died after the write).
Progress RunUntilCrash(Rig& rig, const Receipt& r, std::size_t step, bool written) {
  Progress stored;
  RunOptions options;
  options.on_progress = [&](const Progress& p) {
    stored = p;
    if (p.next_step == step && p.in_flight) {
      if (written) {
        // What the runner was about to send: the beers.
        rig.control().opRepartoQInt(1, "BIRRA", 2, Eur("2.50"), 2);
      }
      throw Crash{};
    }
  };
  EXPECT_THROW(RunReceipt(rig.control(), r, options), Crash);
  return stored;
}

TEST_F(ReceiptLayerTest, ResumeAfterCrashBeforeTheWriteSendsTheLine) {
  const Receipt r = Dinner();
  const Progress stored = RunUntilCrash(rig_, r, 2, false);
  const ReceiptOutcome out = ResumeReceipt(rig_.control(), r, stored);
  EXPECT_EQ(out.status, Status::kPrinted) << out.message;
  ASSERT_EQ(out.reconciliations.size(), 1u);
  EXPECT_EQ(out.reconciliations[0].finding, "not booked");
  ExpectDinnerPrintedOnce();
}

TEST_F(ReceiptLayerTest, ResumeAfterCrashAfterTheWriteDoesNotSendItAgain) {
  const Receipt r = Dinner();
  const Progress stored = RunUntilCrash(rig_, r, 2, true);
  const ReceiptOutcome out = ResumeReceipt(rig_.control(), r, stored);
  EXPECT_EQ(out.status, Status::kPrinted) << out.message;
  ASSERT_EQ(out.reconciliations.size(), 1u);
  EXPECT_EQ(out.reconciliations[0].finding, "booked");
  EXPECT_EQ(out.change, Eur("9.60"));
  ExpectDinnerPrintedOnce();
}

// A run stopped with a step in flight that never went out, and taken up again from the stored
// progress: what the step needs (the last sale's amount for a line percentage) and what the
// outcome reports (the total, once paying) come from the progress, exactly.
TEST_F(ReceiptLayerTest, ResumeKnowsTheLastSaleAndTheTotal) {
  // The dinner paid in two parts: 5,00 then 20,00, change 14,60. Steps: 0 pizza, 1 its 10 % off,
  // 2 beers, 3 coffee, 4 its note, 5 discount, 6 trailer line, 7 and 8 the payments.
  Receipt r = Dinner();
  r.payments = {{Payment::Kind::kCash, Eur("5"), 0}, {Payment::Kind::kCash, Eur("20"), 0}};
  const struct {
    const char* name;
    std::size_t step;
    Progress::Phase phase;  // where the stored progress stood, with the last sale and total
    std::int64_t last_sale;
    std::int64_t total;
  } cases[] = {
      {"before the line percentage", 1, Progress::Phase::kOpen, 800, 0},
      {"before the second payment", 8, Progress::Phase::kPaying, 120, 1040},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.printer().paper().Clear();
    Progress stored;
    RunOptions options;
    options.on_progress = [&](const Progress& p) {
      stored = p;
      if (p.next_step == c.step && p.in_flight) throw Crash{};
    };
    EXPECT_THROW(RunReceipt(rig_.control(), r, options), Crash);
    ASSERT_EQ(stored.phase, c.phase);
    EXPECT_EQ(stored.last_sale, c.last_sale);
    EXPECT_EQ(stored.total, c.total);

    const ReceiptOutcome out = ResumeReceipt(rig_.control(), r, stored);
    EXPECT_EQ(out.status, Status::kPrinted) << out.message;
    ASSERT_EQ(out.reconciliations.size(), 1u);
    EXPECT_EQ(out.reconciliations[0].finding, "not booked");
    EXPECT_EQ(out.total, Eur("10.40"));
    EXPECT_EQ(out.change, Eur("14.60"));
    ASSERT_TRUE(out.receipt_number.has_value());
    EXPECT_GT(*out.receipt_number, 0);
    ExpectDinnerPrintedOnce();
  }
}

// A printer that does not echo the counter: the control cannot tell a late reply by its header.
// The second sale is booked but its reply never comes (a power blip), so its reply is owed; an
// earlier subtotal reply (1,00) then arrives after the reconciling opSubTot's ACK. Taken as the
// answer, it read as "not booked" and the sale went out again (BBB twice on the paper). The
// runner must not ask the printer while a reply is owed: it waits for it, and when it does not
// come the run needs attention, with the sale on the paper once.
// (Needs the control to count a request whose wait ended without its reply as owing one.)
TEST_F(ReceiptLayerTest, AStaleSubtotalAnswerNeverBooksALineTwice) {
  ASSERT_TRUE(rig_.printer().InjectFault("no-echo*always"));
  rig_.control().PortClose();
  rig_.control().PortOpen();  // the probe now finds a printer that does not echo
  ASSERT_EQ(rig_.control().ReplyCounterEcho(), CounterEcho::kNotEchoed);
  ASSERT_TRUE(rig_.printer().InjectFault("drop-reply@1003+1"));
  // opSubTot: the run's first check, the host's own read below, then the reconciling read.
  ASSERT_TRUE(rig_.printer().InjectFault("foreign-reply=2@1051+2"));

  Receipt r;
  r.items.push_back({Item::Kind::kSale, 1, "AAA", Eur("1"), 1, "", 0, {}});
  r.items.push_back({Item::Kind::kSale, 1, "BBB", Eur("2"), 1, "", 0, {}});
  r.payments.push_back({Payment::Kind::kCash, Eur("0"), 0});
  RunOptions options;
  options.owed_reply_wait = std::chrono::seconds(2);
  bool read = false;
  options.on_progress = [&](const Progress& p) {
    // A host that reads the subtotal between the two sales: the printer's reply says 1,00.
    if (p.next_step == 1 && p.in_flight && !read) {
      read = true;
      EXPECT_EQ(rig_.control().opSubTot(1), OP_OK);
    }
  };
  const ReceiptOutcome out = RunReceipt(rig_.control(), r, options);
  const std::string paper = Paper();
  EXPECT_EQ(Count(paper, "BBB"), 1) << paper;
  if (out.status == Status::kPrinted) {
    EXPECT_EQ(out.total, Eur("3"));
  } else {
    EXPECT_EQ(out.status, Status::kNeedsAttention);
    EXPECT_NE(out.message.find("still owed"), std::string::npos) << out.message;
    EXPECT_TRUE(out.progress.in_flight);
  }
}

// An argument the control refuses before writing anything (a character a seven-bit line cannot
// carry, an amount that rounds to zero) is no line failure: nothing went out, so nothing is
// reconciled or sent again. On the first line nothing was booked; later, the receipt is voided.
// The sale is booked and acknowledged, and its reply never comes: the control owes it. The
// runner does not ask the printer meanwhile; it waits for the reply, and when it does not come
// the run needs attention with the sale in flight. Once the port is opened again (nothing is owed
// on a new connection) the stored progress finishes the receipt with the sale on paper once.
TEST_F(ReceiptLayerTest, NoReconcilingReadWhileAReplyIsOwed) {
  ASSERT_TRUE(rig_.printer().InjectFault("drop-reply@1003+1"));
  Receipt r;
  r.items.push_back({Item::Kind::kSale, 1, "AAA", Eur("1"), 1, "", 0, {}});
  r.items.push_back({Item::Kind::kSale, 1, "BBB", Eur("2"), 1, "", 0, {}});
  r.payments.push_back({Payment::Kind::kCash, Eur("0"), 0});
  RunOptions options;
  options.owed_reply_wait = std::chrono::milliseconds(500);
  std::vector<std::string> log;
  options.on_command = [&](const std::string& line) { log.push_back(line); };
  const ReceiptOutcome out = RunReceipt(rig_.control(), r, options);
  EXPECT_EQ(out.status, Status::kNeedsAttention) << out.message;
  EXPECT_NE(out.message.find("still owed"), std::string::npos) << out.message;
  EXPECT_TRUE(out.progress.in_flight);
  EXPECT_EQ(out.progress.next_step, 1u);
  // The check before the first line, AAA and BBB: no opSubTot after BBB's time-out.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].substr(0, 10), "opReparto ");

  rig_.control().PortClose();
  rig_.control().PortOpen();
  const ReceiptOutcome resumed = ResumeReceipt(rig_.control(), r, out.progress);
  EXPECT_EQ(resumed.status, Status::kPrinted) << resumed.message;
  ASSERT_EQ(resumed.reconciliations.size(), 1u);
  EXPECT_EQ(resumed.reconciliations[0].finding, "booked");
  EXPECT_EQ(resumed.total, Eur("3"));
  EXPECT_EQ(Count(Paper(), "BBB"), 1);
}

TEST_F(ReceiptLayerTest, ArgumentsTheControlRefusesAreNotSentAgain) {
  ASSERT_TRUE(rig_.printer().InjectFault("seven-bit"));
  rig_.control().SetSettings("9600,e,7,1");
  const struct {
    const char* name;
    Item second;  // after a first line of 1,00
    bool first;   // whether the refused item is the first line instead
    Status status;
    const char* says;
    int frames;  // the check for an open receipt, the first line and the void; or fewer
  } cases[] = {
      {"accented description on a seven-bit line",
       {Item::Kind::kSale, 1, "CAFF\xC3\x88", Eur("1"), 1, "", 0, {}},
       false,
       Status::kVoided,
       "DescProd: character U+00C8 at position 5",
       3},
      {"accented description as the first line",
       {Item::Kind::kSale, 1, "CAFF\xC3\x88", Eur("1"), 1, "", 0, {}},
       true,
       Status::kRefused,
       "DescProd: character U+00C8 at position 5",
       1},
      // A price finer than a cent never reaches the control: the document is refused first.
      {"price finer than a cent",
       {Item::Kind::kSale, 1, "X", Eur("0.004"), 1, "", 0, {}},
       false,
       Status::kRefused,
       "items[1].price: has more decimals than the currency (2)",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.printer().paper().Clear();
    const int frames = rig_.printer().stats().frames;
    Receipt r;
    if (!c.first) r.items.push_back({Item::Kind::kSale, 1, "AAA", Eur("1"), 1, "", 0, {}});
    r.items.push_back(c.second);
    r.payments.push_back({Payment::Kind::kCash, Eur("0"), 0});
    const ReceiptOutcome out = RunReceipt(rig_.control(), r);
    EXPECT_EQ(out.status, c.status) << out.message;
    EXPECT_NE(out.message.find(c.says), std::string::npos) << out.message;
    EXPECT_TRUE(out.reconciliations.empty());
    EXPECT_FALSE(out.line_failed);
    EXPECT_FALSE(out.progress.in_flight);
    EXPECT_EQ(rig_.printer().stats().frames - frames, c.frames);
    EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), c.status == Status::kVoided ? 1 : 0);
  }
}

// Paper that runs out, or a printer put off line, is a pause: the receipt stays as it is, the
// run says what the printer said and what the operator does, and resuming finishes the same
// receipt with every line once (the restart command first where paper ran out).
struct PauseCase {
  const char* name;
  const char* fault;
  Progress::Phase phase;  // where the run waits
  std::int32_t code;      // the printer's error
  const char* remedy;
  bool restart;  // whether resuming sends opRiavvioStampaDaFineCarta
};

void PrintTo(const PauseCase& c, std::ostream* os) {
  *os << c.name;
}

class PausedReceiptTest : public ReceiptLayerTest,
                          public ::testing::WithParamInterface<PauseCase> {};

// Three sales (8,00 + 2 x 2,50 + 1,20 = 14,20) and cash.
Receipt ThreeSales() {
  Receipt r;
  r.items.push_back({Item::Kind::kSale, 1, "PIZZA", Eur("8"), 1, "", 0, {}});
  r.items.push_back({Item::Kind::kSale, 2, "BIRRA", Eur("2.50"), 2, "", 0, {}});
  r.items.push_back({Item::Kind::kSale, 1, "CAFFE", Eur("1.20"), 1, "", 0, {}});
  r.payments.push_back({Payment::Kind::kCash, Eur("20"), 0});
  return r;
}

// Each earlier reply of a receipt (the check's "no receipt open" refusal, each sale's reply, and
// replies of the receipt before it), sent again by the printer after the ACK of each later
// request under its counter: the receipt's outcome and the paper agree - printed means each line
// once and the change the paper shows, voided means the void on paper, refused means nothing.
TEST_F(ReceiptLayerTest, RepeatedRepliesLeavePaperAndOutcomeInAgreement) {
  const Receipt r = ThreeSales();
  ASSERT_EQ(RunReceipt(rig_.control(), r).status, Status::kPrinted);
  // The requests of a receipt: the check for an open receipt, three sales, the payment.
  constexpr int kRequests = 5;
  for (int at = 2; at <= kRequests; ++at) {
    for (int back = 1; back <= at + 1; ++back) {
      SCOPED_TRACE(::testing::Message() << "request " << at << ", the reply " << back << " back");
      rig_.printer().paper().Clear();
      ASSERT_TRUE(rig_.printer().InjectFault("foreign-reply=" + std::to_string(back) + "+" +
                                             std::to_string(at - 1)));
      const ReceiptOutcome out = RunReceipt(rig_.control(), r);
      rig_.printer().ClearFaults();
      const std::string paper = Paper();
      switch (out.status) {
        case Status::kPrinted:
          for (const char* line : {"PIZZA", "BIRRA", "CAFFE", "RESTO"}) {
            EXPECT_EQ(Count(paper, line), 1) << line << " in\n" << paper;
          }
          EXPECT_EQ(Count(paper, "SCONTRINO ANNULLATO"), 0) << paper;
          EXPECT_EQ(out.total, Eur("14.20"));
          EXPECT_EQ(out.change, Eur("5.80"));
          EXPECT_NE(paper.find("5,80"), std::string::npos) << paper;
          break;
        case Status::kVoided:
          EXPECT_EQ(Count(paper, "SCONTRINO ANNULLATO"), 1) << paper;
          break;
        case Status::kRefused:
          EXPECT_EQ(Count(paper, "PIZZA"), 0) << paper;
          break;
        default:
          ADD_FAILURE() << "unsettled: " << out.message << "\n" << paper;
          break;
      }
    }
  }
}

TEST_P(PausedReceiptTest, WaitsForTheOperatorThenFinishesTheSameReceipt) {
  const PauseCase& tc = GetParam();
  ASSERT_TRUE(rig_.printer().InjectFault(tc.fault));
  const Receipt r = ThreeSales();
  std::vector<std::string> log;
  RunOptions options;
  options.on_command = [&](const std::string& line) { log.push_back(line); };
  const ReceiptOutcome out = RunReceipt(rig_.control(), r, options);
  ASSERT_EQ(out.status, Status::kWaitingForPrinter) << out.message;
  EXPECT_EQ(out.result, EERR);
  EXPECT_EQ(out.printer_error, tc.code);
  EXPECT_EQ(out.printer_text, tc.code == 2 ? "CARTA SCONTRINO" : "STAMPANTE OFF-LINE");
  EXPECT_EQ(out.remedy, tc.remedy);
  EXPECT_FALSE(out.remedy_en.empty());
  EXPECT_EQ(out.message.find("cannot tell"), std::string::npos) << out.message;
  EXPECT_EQ(out.progress.phase, tc.phase);
  EXPECT_EQ(out.progress.waiting_on, tc.code);
  // A line or a payment refused by a stopped printer stays in flight: the refusal may be an
  // earlier one repeated, so the resumed run asks the printer before sending it again.
  EXPECT_EQ(out.progress.in_flight, tc.phase != Progress::Phase::kNotStarted ||
                                        std::string_view(tc.name) != "PaperOutBeforeTheReceipt");
  // The first line in flight may have opened the receipt: the printer is held too.
  EXPECT_EQ(MayHoldPrinter(out.progress), std::string_view(tc.name) != "PaperOutBeforeTheReceipt");
  EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 0) << Paper();

  log.clear();
  const ReceiptOutcome resumed = ResumeReceipt(rig_.control(), r, out.progress, options);
  ASSERT_EQ(resumed.status, Status::kPrinted) << resumed.message;
  EXPECT_EQ(resumed.total, Eur("14.20"));
  EXPECT_EQ(resumed.change, Eur("5.80"));
  EXPECT_EQ(resumed.progress.waiting_on, 0);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].rfind("opRiavvioStampaDaFineCarta ", 0) == 0, tc.restart) << log[0];
  const std::string paper = Paper();
  for (const char* line : {"PIZZA", "BIRRA", "CAFFE", "RESTO"}) {
    EXPECT_EQ(Count(paper, line), 1) << line << " in\n" << paper;
  }
  EXPECT_EQ(Count(paper, "SCONTRINO ANNULLATO"), 0) << paper;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, PausedReceiptTest,
    ::testing::Values(
        // Out of paper before the receipt: the check for an open receipt is refused.
        PauseCase{"PaperOutBeforeTheReceipt", "paper-out", Progress::Phase::kNotStarted, 2,
                  "Cambiare il rotolo, poi premere Riprendi", true},
        PauseCase{"PaperOutOnTheFirstLine", "paper-out@1003", Progress::Phase::kNotStarted, 2,
                  "Cambiare il rotolo, poi premere Riprendi", true},
        PauseCase{"PaperOutOnTheSecondLine", "paper-out@1004", Progress::Phase::kOpen, 2,
                  "Cambiare il rotolo, poi premere Riprendi", true},
        PauseCase{"PaperOutOnTheThirdLine", "paper-out@1003+1", Progress::Phase::kOpen, 2,
                  "Cambiare il rotolo, poi premere Riprendi", true},
        PauseCase{"PaperOutOnThePayment", "paper-out@1036", Progress::Phase::kOpen, 2,
                  "Cambiare il rotolo, poi premere Riprendi", true},
        PauseCase{"OffLineOnTheSecondLine", "error=3@1004", Progress::Phase::kOpen, 3,
                  "Rimettere in linea la stampante (coperchio chiuso), poi premere Riprendi",
                  false}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

// A fault-free receipt sends its own commands and nothing else: its lines, its payment and the
// drawer when asked for, after the check for a receipt left open unless the host knows the
// printer idle. The drawer opens after the receipt closed.
TEST_F(ReceiptLayerTest, KnownIdleSkipsTheCheckAndTheDrawerOpensLast) {
  for (const bool idle : {false, true}) {
    for (const bool drawer : {false, true}) {
      SCOPED_TRACE(std::string(idle ? "known idle" : "not known idle") +
                   (drawer ? ", drawer" : ""));
      rig_.printer().paper().Clear();
      Receipt r = ThreeSales();
      r.open_drawer = drawer;
      RunOptions options;
      options.printer_known_idle = idle;
      std::vector<std::string> log;
      options.on_command = [&](const std::string& line) { log.push_back(line); };
      const int frames = rig_.printer().stats().frames;
      const int openings =
          rig_.printer().WithPrinter([](sim::Printer& p) { return p.drawer_openings(); });
      const ReceiptOutcome out = RunReceipt(rig_.control(), r, options);
      ASSERT_EQ(out.status, Status::kPrinted) << out.message;
      EXPECT_EQ(out.change, Eur("5.80"));
      EXPECT_EQ(out.drawer_opened, drawer);
      EXPECT_EQ(out.drawer_problem, "");
      const int sent = 4 + (drawer ? 1 : 0) + (idle ? 0 : 1);
      EXPECT_EQ(rig_.printer().stats().frames - frames, sent);
      ASSERT_EQ(log.size(), static_cast<std::size_t>(sent));
      EXPECT_EQ(log.front().rfind("opSubTot ", 0) == 0, !idle) << log.front();
      EXPECT_EQ(log.back().rfind("opApriCassetto ", 0) == 0, drawer) << log.back();
      EXPECT_EQ(rig_.printer().WithPrinter([](sim::Printer& p) { return p.drawer_openings(); }) -
                    openings,
                drawer ? 1 : 0);
      if (drawer) {
        EXPECT_TRUE(integration::PrintsInOrder(Paper(), {"RESTO 5,80", "[CASSETTO APERTO]"}));
      }
    }
  }
}

// Known idle, the first line's reply is corrupt: the line is still settled by asking the printer,
// and not sent again.
TEST_F(ReceiptLayerTest, KnownIdleStillReconcilesTheFirstLine) {
  ASSERT_TRUE(rig_.printer().InjectFault("bad-checksum@1003"));
  RunOptions options;
  options.printer_known_idle = true;
  const ReceiptOutcome out = RunReceipt(rig_.control(), ThreeSales(), options);
  ASSERT_EQ(out.status, Status::kPrinted) << out.message;
  ASSERT_EQ(out.reconciliations.size(), 1u);
  EXPECT_EQ(out.reconciliations[0].finding, "booked");
  EXPECT_EQ(Count(Paper(), "PIZZA"), 1);
  EXPECT_EQ(out.total, Eur("14.20"));
}

// The drawer is not fiscal: a drawer the printer refused, or whose outcome is not known, leaves
// the printed receipt printed; it is reported, never sent again and never asked through opSubTot.
TEST_F(ReceiptLayerTest, ADrawerThatDidNotOpenIsReportedNotSentAgain) {
  const struct {
    const char* fault;
    int openings;         // what the printer did
    const char* finding;  // the reconciliation, or "" when none
    const char* problem;
  } cases[] = {
      {"error=3@1050", 0, "", "opApriCassetto refused by the printer: STAMPANTE OFF-LINE"},
      {"bad-checksum@1050", 1, "unknown", "the drawer may or may not have opened"},
      {"no-ack@1050", 0, "unknown", "the drawer may or may not have opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    rig_.printer().paper().Clear();
    ASSERT_TRUE(rig_.printer().InjectFault(c.fault));
    Receipt r = ThreeSales();
    r.open_drawer = true;
    std::vector<std::string> log;
    RunOptions options;
    options.on_command = [&](const std::string& line) { log.push_back(line); };
    const int openings =
        rig_.printer().WithPrinter([](sim::Printer& p) { return p.drawer_openings(); });
    const ReceiptOutcome out = RunReceipt(rig_.control(), r, options);
    EXPECT_EQ(out.status, Status::kPrinted) << out.message;
    EXPECT_EQ(out.change, Eur("5.80"));
    EXPECT_TRUE(out.receipt_number.has_value());
    EXPECT_FALSE(out.drawer_opened);
    EXPECT_NE(out.drawer_problem.find(c.problem), std::string::npos) << out.drawer_problem;
    EXPECT_NE(out.message.find("drawer"), std::string::npos) << out.message;
    EXPECT_EQ(out.printer_error, 0);
    EXPECT_EQ(
        rig_.printer().WithPrinter([](sim::Printer& p) { return p.drawer_openings(); }) - openings,
        c.openings);
    // The drawer went out once, last.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("opApriCassetto ", 0), 0u) << log.back();
    EXPECT_EQ(log[log.size() - 2].rfind("opContante ", 0), 0u) << log[log.size() - 2];
    if (*c.finding == '\0') {
      EXPECT_TRUE(out.reconciliations.empty());
    } else {
      ASSERT_EQ(out.reconciliations.size(), 1u);
      EXPECT_EQ(out.reconciliations[0].command, "opApriCassetto");
      EXPECT_EQ(out.reconciliations[0].finding, c.finding);
      EXPECT_EQ(out.reconciliations[0].action, "continued without sending it again");
    }
  }
}

// A run stopped after the receipt closed: resumed, it opens a drawer that was not sent yet, and
// never one that may have gone out. The receipt is not touched again either way.
TEST_F(ReceiptLayerTest, ResumeAfterTheReceiptClosedOpensTheDrawerOnlyIfNotSent) {
  for (const bool in_flight : {false, true}) {
    SCOPED_TRACE(in_flight ? "drawer in flight" : "drawer not sent");
    Receipt r = ThreeSales();
    r.open_drawer = true;
    Progress stored;
    RunOptions options;
    options.on_progress = [&](const Progress& p) {
      stored = p;
      if (p.phase == Progress::Phase::kClosed && p.in_flight == in_flight) throw Crash{};
    };
    EXPECT_THROW(RunReceipt(rig_.control(), r, options), Crash);
    ASSERT_EQ(stored.next_step, 4u);  // three sales and the payment before it
    const int frames = rig_.printer().stats().frames;
    const int openings =
        rig_.printer().WithPrinter([](sim::Printer& p) { return p.drawer_openings(); });
    const ReceiptOutcome out = ResumeReceipt(rig_.control(), r, stored);
    EXPECT_EQ(out.progress.phase, Progress::Phase::kClosed);
    EXPECT_EQ(out.progress.next_step, 5u);
    EXPECT_FALSE(out.progress.in_flight);
    EXPECT_EQ(out.drawer_opened, !in_flight);
    EXPECT_EQ(out.drawer_problem.empty(), !in_flight) << out.drawer_problem;
    EXPECT_EQ(rig_.printer().stats().frames - frames, in_flight ? 0 : 1);
    EXPECT_EQ(
        rig_.printer().WithPrinter([](sim::Printer& p) { return p.drawer_openings(); }) - openings,
        in_flight ? 0 : 1);
  }
}

// A run that stops says what is known of the receipt (the item lines booked, the subtotal, or
// the total and what is still due) and the one thing the operator does; its total is the last
// amount known, not 0.
TEST_F(ReceiptLayerTest, AStoppedRunSaysWhatIsKnownAndTheOneAction) {
  const std::string check_receipt =
      "Controllare lo scontrino stampato: se è aperto premere Riprendi, altrimenti Abbandona";
  const std::string reach_printer =
      "Controllare che la stampante sia accesa e collegata, poi premere Riprendi";
  const struct {
    const char* name;
    std::vector<const char*> faults;
    std::vector<Payment> payments;  // the three sales' payments; none: 20,00 in cash
    std::size_t close_port_at;      // close the port as this step goes out; 0: never
    Status status;
    std::size_t lines;
    const char* total;
    const char* known;
    std::string action;
  } cases[] = {
      {"paper out before the receipt",
       {"paper-out"},
       {},
       0,
       Status::kWaitingForPrinter,
       0,
       "0",
       "known: nothing booked yet",
       "Cambiare il rotolo, poi premere Riprendi"},
      {"paper out on the second line",
       {"paper-out@1004"},
       {},
       0,
       Status::kWaitingForPrinter,
       1,
       "8",
       "known: 1 item line booked, subtotal 8.00",
       "Cambiare il rotolo, poi premere Riprendi"},
      {"paper out on the second payment",
       {"paper-out@1036+1"},
       {{Payment::Kind::kCash, Eur("5"), 0}, {Payment::Kind::kCash, Eur("20"), 0}},
       0,
       Status::kWaitingForPrinter,
       3,
       "14.20",
       "known: 3 item lines booked, total 14.20, 9.20 still due",
       "Cambiare il rotolo, poi premere Riprendi"},
      {"printer unreachable before the third line",
       {},
       {},
       2,
       Status::kNeedsAttention,
       2,
       "13",
       "known: 2 item lines booked, subtotal 13.00",
       reach_printer},
      {"second line in doubt, the printer cannot be asked",
       {"bad-checksum@1004", "bad-checksum@1051+1*3"},
       {},
       0,
       Status::kNeedsAttention,
       1,
       "8",
       "known: 1 item line booked, subtotal 8.00; opRepartoQInt (step 1) in doubt",
       check_receipt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.printer().ClearFaults();
    for (const char* fault : c.faults) ASSERT_TRUE(rig_.printer().InjectFault(fault));
    Receipt r = ThreeSales();
    if (!c.payments.empty()) r.payments = c.payments;
    RunOptions options;
    options.on_progress = [&](const Progress& p) {
      if (c.close_port_at != 0 && p.next_step == c.close_port_at && p.in_flight) {
        rig_.control().PortClose();
      }
    };
    const ReceiptOutcome out = RunReceipt(rig_.control(), r, options);
    ASSERT_EQ(out.status, c.status) << out.message;
    EXPECT_EQ(out.lines_booked, c.lines);
    EXPECT_EQ(out.total, Eur(c.total));
    EXPECT_NE(out.message.find(c.known), std::string::npos) << out.message;
    EXPECT_EQ(out.action, c.action);
    EXPECT_FALSE(out.action_en.empty());
    // Leave the printer with no receipt open for the next case.
    if (!rig_.control().PortIsOpen()) rig_.control().PortOpen();
    rig_.printer().ClearFaults();
    rig_.printer().WithPrinter([](sim::Printer& p) { p.SetPaperOut(false); });
    if (MayHoldPrinter(out.progress)) {
      EXPECT_EQ(AbandonReceipt(rig_.control(), r, out.progress).status, Status::kVoided);
    }
  }
}

// Resumed while the paper is still out: the run waits again, nothing is booked twice.
TEST_F(ReceiptLayerTest, ResumedBeforeThePaperIsChangedWaitsAgain) {
  ASSERT_TRUE(rig_.printer().InjectFault("paper-out@1004"));
  const Receipt r = ThreeSales();
  const ReceiptOutcome out = RunReceipt(rig_.control(), r);
  ASSERT_EQ(out.status, Status::kWaitingForPrinter) << out.message;
  ASSERT_TRUE(rig_.printer().InjectFault("error=2@1149"));  // the restart finds no paper
  const ReceiptOutcome again = ResumeReceipt(rig_.control(), r, out.progress);
  ASSERT_EQ(again.status, Status::kWaitingForPrinter) << again.message;
  EXPECT_EQ(again.progress.waiting_on, 2);
  const ReceiptOutcome resumed = ResumeReceipt(rig_.control(), r, again.progress);
  EXPECT_EQ(resumed.status, Status::kPrinted) << resumed.message;
  EXPECT_EQ(Count(Paper(), "PIZZA"), 1);
  EXPECT_EQ(Count(Paper(), "BIRRA"), 1);
}

// Given up while waiting: the open receipt is voided once the printer prints again. On the first
// line the printer is asked (its refusal may have been an earlier one repeated): with no receipt
// open there is nothing to void.
TEST_F(ReceiptLayerTest, AbandonedWhileWaitingVoidsWhatWasOpen) {
  ASSERT_TRUE(rig_.printer().InjectFault("paper-out@1004"));
  const Receipt r = ThreeSales();
  const ReceiptOutcome out = RunReceipt(rig_.control(), r);
  ASSERT_EQ(out.status, Status::kWaitingForPrinter) << out.message;
  const ReceiptOutcome abandoned = AbandonReceipt(rig_.control(), r, out.progress);
  EXPECT_EQ(abandoned.status, Status::kVoided) << abandoned.message;
  EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 1);

  rig_.printer().paper().Clear();
  ASSERT_TRUE(rig_.printer().InjectFault("paper-out@1003"));
  const ReceiptOutcome first = RunReceipt(rig_.control(), r);
  ASSERT_EQ(first.status, Status::kWaitingForPrinter) << first.message;
  const int frames = rig_.printer().stats().frames;
  const ReceiptOutcome dropped = AbandonReceipt(rig_.control(), r, first.progress);
  EXPECT_EQ(dropped.status, Status::kRefused) << dropped.message;
  EXPECT_EQ(rig_.printer().stats().frames, frames + 2) << "the restart and the subtotal";
  EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 0);
}

// A printer that stops answering in the middle of a receipt (switched off, cable out): the line
// in flight cannot be settled, so the run waits with it in flight; resumed once the printer
// answers, it asks the printer and goes on, or voids the receipt when abandoned.
TEST_F(ReceiptLayerTest, SilentPrinterMidReceiptWaitsThenResumesOrIsAbandoned) {
  for (const bool abandon : {false, true}) {
    SCOPED_TRACE(abandon ? "abandoned" : "resumed");
    rig_.printer().paper().Clear();
    // The second sale and every subtotal read after it go unanswered.
    ASSERT_TRUE(rig_.printer().InjectFault("no-ack@1004"));
    ASSERT_TRUE(rig_.printer().InjectFault("no-ack@1051+1"));
    const Receipt r = ThreeSales();
    RunOptions options;
    options.subtotal_reads = 1;  // one unanswered read is enough, and each costs a time-out
    const ReceiptOutcome out = RunReceipt(rig_.control(), r, options);
    ASSERT_EQ(out.status, Status::kWaitingForPrinter) << out.message;
    EXPECT_EQ(out.progress.waiting_on, -1);
    EXPECT_TRUE(out.progress.in_flight);
    EXPECT_EQ(out.progress.phase, Progress::Phase::kOpen);
    EXPECT_EQ(out.printer_text, "the printer does not answer");
    EXPECT_EQ(out.remedy,
              "Controllare che la stampante sia accesa e collegata, poi premere Riprendi");
    ASSERT_EQ(out.reconciliations.size(), 1u);
    EXPECT_EQ(out.reconciliations[0].action, "waiting for the printer");
    if (abandon) {
      EXPECT_EQ(AbandonReceipt(rig_.control(), r, out.progress).status, Status::kVoided);
      EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 1);
      continue;
    }
    const ReceiptOutcome resumed = ResumeReceipt(rig_.control(), r, out.progress);
    EXPECT_EQ(resumed.status, Status::kPrinted) << resumed.message;
    ASSERT_EQ(resumed.reconciliations.size(), 1u);
    EXPECT_EQ(resumed.reconciliations[0].finding, "not booked");
    EXPECT_EQ(resumed.total, Eur("14.20"));
    EXPECT_EQ(Count(Paper(), "BIRRA"), 1);
  }
}

// Switched off before the first line: the printer is not reached at all, and the receipt waits
// for it with nothing booked; switched on, it is taken up and printed once.
TEST_F(ReceiptLayerTest, APrinterSwitchedOffBeforeTheFirstLineIsWaitedFor) {
  rig_.printer().session().SetPowered(false);
  const Receipt r = ThreeSales();
  RunOptions options;
  options.subtotal_reads = 1;
  const ReceiptOutcome out = RunReceipt(rig_.control(), r, options);
  ASSERT_EQ(out.status, Status::kWaitingForPrinter) << out.message;
  EXPECT_EQ(out.progress.waiting_on, -1);
  EXPECT_EQ(out.progress.phase, Progress::Phase::kNotStarted);
  EXPECT_FALSE(out.progress.in_flight);
  EXPECT_EQ(out.lines_booked, 0u);
  EXPECT_EQ(out.action,
            "Controllare che la stampante sia accesa e collegata, poi premere Riprendi");
  rig_.printer().session().SetPowered(true);
  const ReceiptOutcome resumed = ResumeReceipt(rig_.control(), r, out.progress, options);
  EXPECT_EQ(resumed.status, Status::kPrinted) << resumed.message;
  EXPECT_EQ(Count(Paper(), "PIZZA"), 1);
}

// Switched off in the middle of a receipt and on again, the printer has lost the receipt: the
// resumed run finds none open, sends nothing more, and says the one thing left to do.
TEST_F(ReceiptLayerTest, AReceiptThePrinterLostWhileOffIsToBeRungUpAgain) {
  ASSERT_TRUE(rig_.printer().InjectFault("no-ack@1004"));
  ASSERT_TRUE(rig_.printer().InjectFault("no-ack@1051+1"));
  const Receipt r = ThreeSales();
  RunOptions options;
  options.subtotal_reads = 1;
  const ReceiptOutcome out = RunReceipt(rig_.control(), r, options);
  ASSERT_EQ(out.status, Status::kWaitingForPrinter) << out.message;
  ASSERT_EQ(out.progress.waiting_on, -1);
  rig_.printer().session().SetPowered(false);
  rig_.printer().session().SetPowered(true);
  rig_.printer().ClearFaults();
  const int frames = rig_.printer().stats().frames;
  const ReceiptOutcome lost = ResumeReceipt(rig_.control(), r, out.progress, options);
  EXPECT_EQ(lost.status, Status::kVoided) << lost.message;
  EXPECT_EQ(lost.action,
            "La stampante spenta ha perso lo scontrino aperto, che non vale: battere di nuovo lo "
            "scontrino");
  EXPECT_EQ(lost.action_en,
            "The printer lost the open receipt when it was switched off, and it does not stand: "
            "ring the receipt up again");
  EXPECT_EQ(lost.progress.phase, Progress::Phase::kVoided);
  ASSERT_EQ(lost.reconciliations.size(), 1u);
  EXPECT_EQ(lost.reconciliations[0].finding, "receipt lost");
  // Only the subtotal read went out: no void, no line of the receipt again.
  EXPECT_EQ(rig_.printer().stats().frames, frames + 1);
  EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 0);
  EXPECT_EQ(Count(Paper(), "SCONTRINO APERTO PERSO"), 1);
  EXPECT_EQ(Count(Paper(), "BIRRA"), 0);

  // The same answer without the printer having been silent (a receipt gone while the printer
  // stayed on the line) is not taken for a lost one: the paper decides.
  ASSERT_TRUE(rig_.printer().InjectFault("no-ack@1004"));
  ASSERT_TRUE(rig_.printer().InjectFault("no-ack@1051+1"));
  const ReceiptOutcome again = RunReceipt(rig_.control(), r, options);
  ASSERT_EQ(again.status, Status::kWaitingForPrinter) << again.message;
  rig_.printer().session().SetPowered(false);
  rig_.printer().session().SetPowered(true);
  rig_.printer().ClearFaults();
  Progress resumed_after_crash = again.progress;
  resumed_after_crash.waiting_on = 0;
  const ReceiptOutcome unsure = ResumeReceipt(rig_.control(), r, resumed_after_crash, options);
  EXPECT_EQ(unsure.status, Status::kNeedsAttention) << unsure.message;
  EXPECT_EQ(unsure.action,
            "Controllare lo scontrino stampato: se è chiuso è valido, altrimenti ripetere la "
            "vendita");
}

// The command log shows the texts as they were given: the pending command is UTF-8 already, so
// "CAFFÈ" is not converted a second time into "CAFFÃˆ".
TEST_F(ReceiptLayerTest, TheCommandLogKeepsAccentedTexts) {
  Receipt r;
  r.items.push_back({Item::Kind::kSale, 1, "CAFF\xC3\x88", Eur("1.20"), 1, "", 0, {}});
  r.payments.push_back({Payment::Kind::kCash, Eur("0"), 0});
  std::vector<std::string> log;
  RunOptions options;
  options.on_command = [&](const std::string& line) { log.push_back(line); };
  ASSERT_EQ(RunReceipt(rig_.control(), r, options).status, Status::kPrinted);
  ASSERT_EQ(log.size(), 3u);  // the check for an open receipt, the sale, the payment
  EXPECT_EQ(log[1].rfind("opReparto ", 0), 0u) << log[1];
  EXPECT_NE(log[1].find("CAFF\xC3\x88"), std::string::npos) << log[1];
  EXPECT_EQ(log[1].find("\xC3\x83"), std::string::npos) << log[1];
}

TEST_F(ReceiptLayerTest, PrinterThatCannotBeAskedIsReportedNotGuessed) {
  // The sale's reply is corrupt and every subtotal read after it is lost too.
  ASSERT_TRUE(rig_.printer().InjectFault("bad-checksum@1003"));
  ASSERT_TRUE(rig_.printer().InjectFault("bad-checksum@1051+1*3"));
  RunOptions options;
  const ReceiptOutcome out = RunReceipt(rig_.control(), Dinner(), options);
  EXPECT_EQ(out.status, Status::kNeedsAttention);
  EXPECT_TRUE(out.progress.in_flight);
  EXPECT_NE(out.message.find("may or may not"), std::string::npos) << out.message;
  // Once the printer answers again, the stored progress finishes the receipt.
  const ReceiptOutcome resumed = ResumeReceipt(rig_.control(), Dinner(), out.progress);
  EXPECT_EQ(resumed.status, Status::kPrinted) << resumed.message;
  EXPECT_EQ(Count(Paper(), "PIZZA"), 1);
  EXPECT_EQ(Count(Paper(), "RESTO"), 1);
}

TEST_F(ReceiptLayerTest, ResumingARunThatHadEndedClaimsNothing) {
  Progress ended;
  ended.phase = Progress::Phase::kClosed;
  ended.next_step = 6;
  const ReceiptOutcome out = ResumeReceipt(rig_.control(), Dinner(), ended);
  EXPECT_EQ(out.status, Status::kNeedsAttention);
  EXPECT_FALSE(out.receipt_number.has_value());
  EXPECT_EQ(rig_.printer().stats().frames, 1);  // the probe of the port's opening only
  EXPECT_EQ(out.action,
            "Leggere numero e resto sullo scontrino stampato: l'esito non è stato registrato");
  EXPECT_EQ(out.lines_booked, 3u);  // pizza, beers, coffee
}

// The host killed between writing a payment and reading its reply, then taken up again by
// RecoverReceipt from the progress it stored before the write. A closing payment that went out
// leaves no receipt open: the receipt is settled as printed with the figures the document and the
// printer's replies give, and the number it should have taken, which the next receipt bears out.
// Anything else goes on, or is left to the paper, as a resume would.
struct CutOff {
  const char* name;
  std::vector<Payment> payments;
  std::size_t payment;  // the payment in flight when the host stopped
  bool written;         // whether it reached the printer before the host stopped
  bool recover;         // RecoverReceipt (the host was cut off), or ResumeReceipt
  Status status;
  const char* change;  // kPrinted: the change reported
  bool expected;       // the number is the expected one (no closing reply was read)
};

TEST_F(ReceiptLayerTest, AClosingPaymentCutOffByTheHostIsSettledFromTheEvidence) {
  using K = Payment::Kind;
  // PIZZA 8,00 and two beers at 2,50: 13,00. Steps: 0 pizza, 1 beers, then the payments.
  const std::vector<CutOff> cases = {
      {"CashWithChangeWritten",
       {{K::kCash, Eur("20"), 0}},
       0,
       true,
       true,
       Status::kPrinted,
       "7",
       true},
      {"CardWritten", {{K::kCard, Eur("13"), 1}}, 0, true, true, Status::kPrinted, "0", true},
      {"ExactCashWritten", {{K::kCash, Eur("0"), 0}}, 0, true, true, Status::kPrinted, "0", true},
      {"SplitBillsLastPaymentWritten",
       {{K::kCash, Eur("5"), 0}, {K::kCheque, Eur("10"), 0}},
       1,
       true,
       true,
       Status::kPrinted,
       "2",
       true},
      // The receipt is still open: the run goes on with the rest of the bill and prints it.
      {"SplitBillsFirstPaymentWritten",
       {{K::kCash, Eur("5"), 0}, {K::kCash, Eur("10"), 0}},
       0,
       true,
       true,
       Status::kPrinted,
       "2",
       false},
      {"CashNotWritten", {{K::kCash, Eur("20"), 0}}, 0, false, true, Status::kPrinted, "7", false},
      // What only the printer knows (a foreign currency's rate) leaves it to the paper.
      {"ForeignCurrencyWritten",
       {{K::kCurrency, Eur("20"), 1}},
       0,
       true,
       true,
       Status::kNeedsAttention,
       "0",
       false},
      // A run stopped on its own and taken up again proves nothing of the sort.
      {"CashWrittenThenResumed",
       {{K::kCash, Eur("20"), 0}},
       0,
       true,
       false,
       Status::kNeedsAttention,
       "0",
       false},
  };
  for (const CutOff& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.printer().paper().Clear();
    Receipt r;
    r.items.push_back({Item::Kind::kSale, 1, "PIZZA", Eur("8"), 1, "", 0, {}});
    r.items.push_back({Item::Kind::kSale, 2, "BIRRA", Eur("2.50"), 2, "", 0, {}});
    r.payments = c.payments;
    const std::size_t step = 2 + c.payment;
    const std::int32_t before = rig_.printer().WithPrinter(
        [](const sim::Printer& p) { return static_cast<std::int32_t>(p.state().receipt_number); });
    Progress stored;
    RunOptions options;
    options.on_progress = [&](const Progress& p) {
      stored = p;
      if (p.next_step != step || !p.in_flight) return;
      if (c.written) {
        const Payment& pay = c.payments[c.payment];
        switch (pay.kind) {
          case K::kCash:
            rig_.control().opContante(1, pay.amount);
            break;
          case K::kCheque:
            rig_.control().opAssegno(1, pay.amount);
            break;
          case K::kCard:
            rig_.control().opCredCC(1, pay.number);
            break;
          case K::kCurrency:
            rig_.control().opContanteVal(1, pay.number, pay.amount);
            break;
          case K::kTicket:
            break;
        }
      }
      throw Crash{};
    };
    EXPECT_THROW(RunReceipt(rig_.control(), r, options), Crash);
    RunOptions again;
    again.last_receipt_number = before;
    const ReceiptOutcome out = c.recover ? RecoverReceipt(rig_.control(), r, stored, again)
                                         : ResumeReceipt(rig_.control(), r, stored, again);
    EXPECT_EQ(out.status, c.status) << out.message;
    EXPECT_EQ(out.lines_booked, 2u);
    EXPECT_EQ(out.total, Eur("13"));
    const std::string paper = Paper();
    EXPECT_EQ(Count(paper, "PIZZA"), 1) << paper;
    EXPECT_EQ(Count(paper, "SCONTRINO ANNULLATO"), 0) << paper;
    EXPECT_EQ(Count(paper, "RESTO"), 1) << paper;
    if (c.status != Status::kPrinted) {
      EXPECT_EQ(out.action,
                "Controllare lo scontrino stampato: se è chiuso è valido, altrimenti ripetere la "
                "vendita");
      EXPECT_FALSE(out.expected_receipt_number.has_value());
      EXPECT_TRUE(out.no_receipt_open);  // abandoning has nothing to void
      continue;
    }
    EXPECT_FALSE(out.no_receipt_open);
    EXPECT_EQ(out.change, Eur(c.change));
    EXPECT_EQ(out.progress.phase, Progress::Phase::kClosed);
    if (!c.expected) {
      // The closing reply was read: the number is the printer's own.
      EXPECT_EQ(out.receipt_number, before + 1);
      EXPECT_FALSE(out.expected_receipt_number.has_value());
      continue;
    }
    EXPECT_FALSE(out.receipt_number.has_value());
    EXPECT_EQ(out.expected_receipt_number, before + 1);
    ASSERT_EQ(out.reconciliations.size(), 1u);
    EXPECT_EQ(out.reconciliations[0].cause, "resumed");
    EXPECT_EQ(out.reconciliations[0].finding, "receipt closed");
    EXPECT_NE(out.message.find("expected " + std::to_string(before + 1)), std::string::npos)
        << out.message;
    // The next receipt's closing reply bears the number out.
    const ReceiptOutcome next = RunReceipt(rig_.control(), r);
    ASSERT_EQ(next.status, Status::kPrinted) << next.message;
    ASSERT_TRUE(next.receipt_number.has_value());
    EXPECT_EQ(CheckExpectedNumber(*out.expected_receipt_number, *next.receipt_number, true),
              NumberCheck::kConfirmed);
  }
}

TEST(CheckExpectedNumber, ConfirmsRefutesOrCannotTell) {
  const struct {
    std::int32_t expected;
    std::int32_t reported;
    bool takes_number;
    NumberCheck check;
  } cases[] = {
      // The next receipt, or a void, takes a number of its own.
      {42, 43, true, NumberCheck::kConfirmed},
      {42, 42, true, NumberCheck::kRefuted},
      {42, 44, true, NumberCheck::kUnknown},  // another document in between
      {42, 41, true, NumberCheck::kUnknown},
      {42, 1, true, NumberCheck::kUnknown},  // the numbering restarted
      {9999, 1, true, NumberCheck::kConfirmed},
      {1, 2, true, NumberCheck::kConfirmed},
      // The closure gives the last number taken.
      {42, 42, false, NumberCheck::kConfirmed},
      {42, 41, false, NumberCheck::kRefuted},
      {42, 43, false, NumberCheck::kUnknown},
      {1, 9999, false, NumberCheck::kRefuted},
      // Not a number a printer gives.
      {42, 0, true, NumberCheck::kUnknown},
      {0, 1, true, NumberCheck::kUnknown},
      {42, 10000, false, NumberCheck::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckExpectedNumber(c.expected, c.reported, c.takes_number), c.check)
        << c.expected << " then " << c.reported << (c.takes_number ? " taken" : " last");
  }
  EXPECT_EQ(NextReceiptNumber(0), 1);
  EXPECT_EQ(NextReceiptNumber(41), 42);
  EXPECT_EQ(NextReceiptNumber(9999), 1);
}

struct BadDocument {
  const char* name;
  std::function<void(Receipt&)> spoil;
  const char* field;
};

void PrintTo(const BadDocument& d, std::ostream* os) {
  *os << d.name;
}

class CheckReceiptTest : public ::testing::TestWithParam<BadDocument> {};

TEST_P(CheckReceiptTest, NamesTheField) {
  Receipt r = Dinner();
  GetParam().spoil(r);
  const std::string problem = CheckReceipt(r);
  EXPECT_EQ(problem.rfind(GetParam().field, 0), 0u) << problem;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, CheckReceiptTest,
    ::testing::Values(
        BadDocument{"ControlCharacter", [](Receipt& r) { r.items[1].description = "BIR\x02RA"; },
                    "items[1].description"},
        BadDocument{"LongDescription",
                    [](Receipt& r) { r.items[0].description = std::string(21, 'A'); },
                    "items[0].description"},
        BadDocument{"ZeroQuantity", [](Receipt& r) { r.items[2].quantity = 0; },
                    "items[2].quantity"},
        BadDocument{"NoItems", [](Receipt& r) { r.items.clear(); }, "items"},
        BadDocument{"NoPayments", [](Receipt& r) { r.payments.clear(); }, "payments"},
        BadDocument{"PercentOnReturn", [](Receipt& r) { r.items[0].kind = Item::Kind::kReturn; },
                    "items[0].percent"},
        BadDocument{"ZeroDiscount", [](Receipt& r) { r.adjustments[0].amount = Currency{}; },
                    "adjustments[0].amount"}),
    [](const ::testing::TestParamInfo<BadDocument>& info) { return std::string(info.param.name); });

TEST(CheckReceipt, AcceptsAWellFormedDocument) {
  EXPECT_EQ(CheckReceipt(Dinner()), "");
  EXPECT_EQ(CheckDocument(Dinner(), 2), std::nullopt);
}

// The field checks come first, with their field and their reason in English and Italian.
TEST(CheckReceipt, TheCurrencysCheckNamesTheFieldOfTheFirstProblem) {
  Receipt r = Dinner();
  r.items[0].quantity = 0;
  const std::optional<DocumentProblem> problem = CheckDocument(r, 2);
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->field, "items[0].quantity");
  EXPECT_EQ(problem->reason, "must be above 0 and at most 9999.999");
  EXPECT_EQ(problem->reason_it, "deve essere maggiore di 0 e al più 9999.999");
  EXPECT_EQ(CheckFields(r), problem);
  EXPECT_EQ(CheckReceipt(r, 2), CheckReceipt(r));
  // In lire an amount has no decimals at all.
  EXPECT_EQ(CheckReceipt(Dinner(), 0), "items[1].price: has more decimals than the currency (0)");
}

TEST_F(ReceiptLayerTest, RefusedDocumentSendsNothing) {
  Receipt r = Dinner();
  r.items[0].product_code = "SKU\x03";
  rig_.tap().Clear();
  const ReceiptOutcome out = RunReceipt(rig_.control(), r);
  EXPECT_EQ(out.status, Status::kRefused);
  EXPECT_TRUE(rig_.tap().writes().empty());
}

}  // namespace
}  // namespace corvane::receipts
