// corvane-server after it was killed: what the journal left in flight is taken up again by the
// restarted server, reconciled with what the printer says rather than sent again.
#include <gtest/gtest.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "commands/corvane_control.h"
#include "engine/serial_posix.h"
#include "server/documents.h"
#include "server/journal.h"
#include "server/progress_codec.h"
#include "server/service.h"

#include "server_rig.h"

namespace corvane::server {
namespace {

using nlohmann::json;

// What a killed server left: job 1 in the journal in the state it had, with the receipt's stored
// progress, and what the printer holds. The restarted server takes the job up from there.
struct LeftByAKill {
  const char* name;
  JobKind kind;
  json body;
  JobState state;  // job 1's state when the server was killed
  std::optional<receipts::Progress> progress;
  bool booked;  // the printer booked the receipt's first line before the kill
  // Once the restarted server took job 1 up:
  JobState state_after;
  const char* finding;  // what the first reconciliation found; nullptr: none is looked at
  // Job 1 holds the printer: a receipt submitted after it neither joins the receipt open on the
  // printer nor voids it, but waits until job 1 is abandoned, which voids that receipt.
  bool holds;
  std::vector<std::pair<const char*, int>> paper;  // how often each text is on paper at the end
};

void PrintTo(const LeftByAKill& c, std::ostream* os) {
  *os << c.name;
}

// The first line stored as in flight: sent once, its outcome not known.
receipts::Progress FirstLineInFlight() {
  receipts::Progress p;
  p.in_flight = true;
  p.sends = 1;
  return p;
}

// The receipt open after its first line, booked at 8,00.
receipts::Progress OpenAfterTheFirstLine() {
  receipts::Progress p;
  p.phase = receipts::Progress::Phase::kOpen;
  p.next_step = 1;
  p.subtotal = 800;
  return p;
}

class RestartTest : public ServiceTest, public ::testing::WithParamInterface<LeftByAKill> {};

TEST_P(RestartTest, TakesUpWhatTheJournalLeft) {
  const LeftByAKill& c = GetParam();
  {
    Journal journal(JournalPath());
    bool existed = false;
    const Job job =
        journal.Accept(c.body.value("request_id", ""), "cassa", c.kind, c.body.dump(), existed);
    ASSERT_EQ(job.id, 1);
    if (c.progress) journal.SetProgress(job.id, ProgressJson(*c.progress).dump());
    journal.SetState(job.id, c.state);
    if (c.booked) {
      ASSERT_EQ(SellPizzaOnThePrinter(), OP_OK);
    }
  }
  auto s = NewService();
  s->Start();
  const std::optional<Job> job = WaitJob(*s, 1, 10000);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, c.state_after) << job->result;
  if (c.finding != nullptr) {
    EXPECT_EQ(json::parse(job->result)["reconciliations"][0]["finding"], c.finding) << job->result;
  }
  if (c.holds) {
    EXPECT_EQ(s->PrinterStatus("cassa")["held_by"], 1);
    bool existed = false;
    const Job waiting = s->Submit("cassa", JobKind::kReceipt, Focaccia("next"), existed);
    EXPECT_EQ(WaitJob(*s, waiting.id, 300)->state, JobState::kAccepted);
    EXPECT_EQ(Count(Paper(), "FOCACCIA"), 0);
    s->Abandon(1);
    const std::optional<Job> abandoned = WaitJob(*s, 1, 10000);
    EXPECT_EQ(abandoned->state, JobState::kFailed);
    EXPECT_EQ(json::parse(abandoned->result)["status"], "voided");
    EXPECT_EQ(WaitJob(*s, waiting.id, 10000)->state, JobState::kDone);
  }
  s->Stop();
  for (const auto& [text, times] : c.paper) {
    EXPECT_EQ(Count(Paper(), text), times) << text << "\n" << Paper();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Killed, RestartTest,
    ::testing::Values(
        // The first line in flight, and the printer did book it: reconciled, not sent again.
        LeftByAKill{"ReceiptInFlightWhenKilledIsReconciledNotRepeated",
                    JobKind::kReceipt,
                    PizzaReceipt("k1"),
                    JobState::kRunning,
                    FirstLineInFlight(),
                    true,
                    JobState::kDone,
                    "booked",
                    false,
                    {{"PIZZA", 1}, {"RESTO", 1}}},
        // A receipt left open on the printer by a job that needs attention.
        LeftByAKill{"ReceiptThatNeedsAttentionHoldsThePrinterUntilAbandoned",
                    JobKind::kReceipt,
                    PizzaReceipt("held"),
                    JobState::kNeedsAttention,
                    OpenAfterTheFirstLine(),
                    true,
                    JobState::kNeedsAttention,
                    nullptr,
                    true,
                    {{"SCONTRINO ANNULLATO", 1}, {"FOCACCIA", 1}}},
        // Only a person can tell whether the printer ran a call: it is not sent again.
        LeftByAKill{"CallInFlightWhenKilledNeedsAttention",
                    JobKind::kCall,
                    json{{"member", "opZChiusuraFisc"}, {"args", {1}}},
                    JobState::kRunning,
                    std::nullopt,
                    false,
                    JobState::kNeedsAttention,
                    nullptr,
                    false,
                    {{"CHIUSURA", 0}}}),
    [](const ::testing::TestParamInfo<LeftByAKill>& info) { return std::string(info.param.name); });

// The server killed between writing a payment and reading its reply: the journal holds the
// receipt's progress stored right before the write (marked as being written, with the last
// receipt number the printer gave before it), and the printer holds what reached it. The
// restarted server settles the job from that evidence: a closing payment that went out, with no
// receipt open now, is a printed receipt with its figures and the number it should have taken,
// which the next receipt confirms; a receipt still open goes on; and a closed receipt holds no
// printer, so nothing offers to void it.
TEST_F(ServiceTest, AReceiptPaidWhenTheServerWasKilledIsKnownAsPaid) {
  struct Case {
    const char* name;
    json payments;
    std::size_t payment;  // the payment stored as being written
    bool items_booked;    // the printer has the pizza (else it lost the receipt meanwhile)
    int written;          // how many payments reached the printer
    const char* change;
    bool expected;           // settled without the closing reply: the number is the expected one
    const char* check;       // what the next receipt says of that number
    bool restarted = false;  // the server is restarted once more before the next receipt
  };
  const json cash = {{{"kind", "cash"}, {"amount", "10"}}};
  const json card = {{{"kind", "card"}, {"amount", "8"}, {"number", 1}}};
  const json split = {{{"kind", "cash"}, {"amount", "5"}}, {{"kind", "cash"}, {"amount", "5"}}};
  const std::vector<Case> cases = {
      {"CashWithChange", cash, 0, true, 1, "2.00", true, "confirmed"},
      {"Card", card, 0, true, 1, "0.00", true, "confirmed"},
      {"CashRestartedBeforeTheNextReceipt", cash, 0, true, 1, "2.00", true, "confirmed", true},
      {"SplitBillLastPayment", split, 1, true, 2, "2.00", true, "confirmed"},
      // Still open on the printer: the receipt goes on and closes with its own reply.
      {"SplitBillFirstPayment", split, 0, true, 1, "2.00", false, nullptr},
      {"BeforeTheWrite", cash, 0, true, 0, "2.00", false, nullptr},
      // The printer lost the receipt (switched off and on) before the payment: nothing tells
      // it from a closed receipt but the next number the printer gives.
      {"ReceiptLostByThePrinter", cash, 0, false, 0, "2.00", true, "refuted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(JournalPath());
    printer_.paper().Clear();
    // A receipt printed before: the server knows the printer's last number.
    std::int32_t before = 0;
    std::int64_t id = 0;
    {
      auto s = NewService();
      s->Start();
      bool existed = false;
      const Job first = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("before"), existed);
      const std::optional<Job> done = WaitJob(*s, first.id, 10000);
      ASSERT_TRUE(done);
      ASSERT_EQ(done->state, JobState::kDone) << done->result;
      before = json::parse(done->result)["receipt_number"].get<std::int32_t>();
      json body = PizzaReceipt("killed");
      body["items"][0]["description"] = "MARGHERITA";
      body["payments"] = c.payments;
      id = s->journal().Accept("killed", "cassa", JobKind::kReceipt, body.dump(), existed).id;
      s->Stop();
      // What the killed server left: the job running, the payment stored as on its way.
      s->journal().SetState(id, JobState::kRunning);
      receipts::Progress p;
      p.phase =
          c.payment == 0 ? receipts::Progress::Phase::kOpen : receipts::Progress::Phase::kPaying;
      p.next_step = 1 + c.payment;
      p.in_flight = true;
      p.sends = 1;
      p.subtotal = 800;
      p.total = c.payment == 0 ? 0 : 800;
      p.due = c.payment == 0 ? 0 : 300;
      json stored = ProgressJson(p);
      stored["writing"] = true;
      stored["receipt_number_before"] = before;
      s->journal().SetProgress(id, stored.dump());
    }
    {
      auto line = std::make_unique<PosixSerialLine>();
      line->SetDevicePath(printer_.path());
      CorvaneControl control(std::move(line));
      control.InitNew();
      control.SetEuroSettings(EPS_EUROSETTINGS_EURO);
      control.PortOpen();
      if (c.items_booked) {
        ASSERT_EQ(control.opReparto(1, "MARGHERITA", *Currency::Parse("8"), 1), OP_OK);
      }
      for (int i = 0; i < c.written; ++i) {
        const json& pay = c.payments[i];
        const std::int16_t r =
            pay["kind"] == "card"
                ? control.opCredCC(1, 1)
                : control.opContante(1, *Currency::Parse(pay["amount"].get<std::string>()));
        ASSERT_EQ(r, OP_OK);
      }
    }
    auto s = NewService();
    s->Start();
    std::optional<Job> job = WaitJob(*s, id, 10000);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, JobState::kDone) << job->result;
    json result = json::parse(job->result);
    EXPECT_EQ(result["status"], "printed");
    EXPECT_EQ(result["lines_booked"], 1);
    EXPECT_EQ(result["total"], "8.00");
    EXPECT_EQ(result["change"], c.change);
    // Nothing holds the printer: no resume, no abandon (which would void) is offered.
    json status = s->PrinterStatus("cassa");
    EXPECT_EQ(status["held_by"], nullptr);
    EXPECT_EQ(status["receipt_open"], false);
    try {
      s->Abandon(id);
      ADD_FAILURE() << "a printed receipt was offered for abandoning";
    } catch (const RequestError& e) {
      EXPECT_EQ(e.status, 409);
    }
    if (c.expected) {
      EXPECT_EQ(result["receipt_number"], nullptr);
      EXPECT_EQ(result["expected_receipt_number"], before + 1);
      EXPECT_NE(result["message"].get<std::string>().find("expected " + std::to_string(before + 1)),
                std::string::npos)
          << result["message"];
    } else {
      EXPECT_EQ(result["receipt_number"], before + 1);
      EXPECT_EQ(result["expected_receipt_number"], nullptr);
    }
    if (c.restarted) {
      s->Stop();
      s.reset();
      s = NewService();
      s->Start();
    }
    // The next receipt's closing reply carries the printer's next number.
    bool existed = false;
    const Job next = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("after"), existed);
    ASSERT_EQ(WaitJob(*s, next.id, 10000)->state, JobState::kDone);
    job = s->journal().Find(id);
    result = json::parse(job->result);
    EXPECT_EQ(job->state, JobState::kDone);
    if (c.check == nullptr) {
      EXPECT_FALSE(result.contains("receipt_number_check")) << result;
    } else if (std::string(c.check) == "confirmed") {
      EXPECT_EQ(result["receipt_number_check"], "confirmed");
      EXPECT_EQ(result["receipt_number"], before + 1);
      EXPECT_FALSE(result.contains("warning"));
    } else {
      EXPECT_EQ(result["receipt_number_check"], "refuted");
      EXPECT_EQ(result["receipt_number"], nullptr);
      EXPECT_EQ(result["warning"],
                "Lo scontrino del lavoro " + std::to_string(id) +
                    " non risulta emesso: il numero " + std::to_string(before + 1) +
                    " è andato al documento successivo. Controllare la carta e, se manca, "
                    "ripetere la vendita");
      EXPECT_EQ(s->PrinterStatus("cassa")["last_error"], result["warning"]);
    }
    s->Stop();
    const std::string paper = Paper();
    EXPECT_EQ(Count(paper, "MARGHERITA"), c.items_booked ? 1 : 0) << paper;
    EXPECT_EQ(Count(paper, "SCONTRINO ANNULLATO"), 0) << paper;
    EXPECT_EQ(Count(paper, "RESTO"), c.items_booked ? 3 : 2) << paper;
  }
}

TEST_F(ServiceTest, ReceiptWaitingForPaperIsResumedAfterARestart) {
  ASSERT_TRUE(printer_.InjectFault("paper-out@1003+1"));
  std::int64_t id = 0;
  {
    auto s = NewService();
    s->Start();
    bool existed = false;
    id = s->Submit("cassa", JobKind::kReceipt, ThreeItemReceipt("r1"), existed).id;
    ASSERT_EQ(WaitJob(*s, id, 10000)->state, JobState::kWaitingForPrinter);
  }
  printer_.ClearFaults();
  auto s = NewService();
  s->Start();
  // Still waiting, and still holding the printer.
  EXPECT_EQ(WaitJob(*s, id, 0)->state, JobState::kWaitingForPrinter);
  EXPECT_EQ(s->PrinterStatus("cassa")["held_by"], id);
  bool existed = false;
  const Job behind = s->Submit("cassa", JobKind::kReceipt, Focaccia("r2"), existed);
  EXPECT_EQ(WaitJob(*s, behind.id, 300)->state, JobState::kAccepted);
  // The stored progress says paper ran out: the resume restarts printing first.
  s->Resume(id);
  const std::optional<Job> done = WaitJob(*s, id, 10000);
  ASSERT_EQ(done->state, JobState::kDone) << done->result;
  EXPECT_EQ(json::parse(done->result)["status"], "printed");
  EXPECT_EQ(WaitJob(*s, behind.id, 10000)->state, JobState::kDone);
  s->Stop();
  for (const char* line : {"ITEM1 ", "ITEM2 ", "ITEM3 ", "FOCACCIA"}) {
    EXPECT_EQ(Count(Paper(), line), 1) << line << "\n" << Paper();
  }
  EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 0);
}

TEST_F(ServiceTest, TheLastReceiptNumberSurvivesARestart) {
  {
    auto s = NewService();
    s->Start();
    bool existed = false;
    for (const char* id : {"n1", "n2"}) {
      ASSERT_EQ(
          WaitJob(*s, s->Submit("cassa", JobKind::kReceipt, PizzaReceipt(id), existed).id, 10000)
              ->state,
          JobState::kDone);
    }
    // A call after it does not hide it.
    ASSERT_EQ(
        WaitJob(*s,
                s->Submit("cassa", JobKind::kCall, json{{"member", "opReadDataOra"}}, existed).id,
                10000)
            ->state,
        JobState::kDone);
    EXPECT_EQ(s->PrinterStatus("cassa")["last_receipt_number"], 2);
  }
  auto s = NewService();
  EXPECT_EQ(s->PrinterStatus("cassa")["last_receipt_number"], nullptr);
  s->Start();
  EXPECT_EQ(s->PrinterStatus("cassa")["last_receipt_number"], 2);
  s->Stop();
}

}  // namespace
}  // namespace corvane::server
