// corvane-server's service over virtual printers: jobs journaled before they run, a request id
// that never prints twice (across restarts too), requests refused before anything is sent, work
// in flight taken up again after the server was killed, and the HTTP API's guards.
#include <gtest/gtest.h>
#include <httplib.h>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "commands/corvane_control.h"
#include "engine/serial_posix.h"
#include "server/api.h"
#include "server/day.h"
#include "server/documents.h"
#include "server/http_server.h"
#include "server/listen.h"
#include "server/progress_codec.h"
#include "server/service.h"
#include "sim/pty.h"
#include "support/temp_dir.h"
#include "wait_job.h"

namespace corvane::server {
namespace {

using nlohmann::json;

int Count(const std::string& paper, const std::string& what) {
  int n = 0;
  for (auto at = paper.find(what); at != std::string::npos; at = paper.find(what, at + 1)) ++n;
  return n;
}

json PizzaReceipt(const std::string& request_id) {
  return json{{"request_id", request_id},
              {"items", {{{"department", 1}, {"description", "PIZZA"}, {"price", "8"}}}},
              {"payments", {{{"kind", "cash"}, {"amount", "10"}}}}};
}

class ServiceTest : public ::testing::Test {
 protected:
  std::string JournalPath() { return (dir_.path() / "journal.sqlite").string(); }
  std::unique_ptr<Service> NewService() {
    auto s = std::make_unique<Service>(JournalPath());
    s->AddPrinter({"cassa", printer_.path(), ""});
    return s;
  }
  std::string Paper() { return printer_.paper().Text(); }
  // What a job that stopped after its first sale's write left on the printer: the sale booked,
  // by a control of its own. Returns the sale's result.
  std::int16_t SellPizzaOnThePrinter() {
    auto line = std::make_unique<PosixSerialLine>();
    line->SetDevicePath(printer_.path());
    CorvaneControl control(std::move(line));
    control.InitNew();
    control.SetEuroSettings(EPS_EUROSETTINGS_EURO);
    control.PortOpen();
    return control.opReparto(1, "PIZZA", *Currency::Parse("8"), 1);
  }

  testing::TempDir dir_;
  sim::PtyPrinter printer_;
};

TEST_F(ServiceTest, ReceiptJobRunsAndReportsItsOutcome) {
  auto s = NewService();
  s->Start();
  bool existed = true;
  const Job job = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("a1"), existed);
  EXPECT_FALSE(existed);
  const std::optional<Job> done = WaitJob(*s, job.id, 10000);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, JobState::kDone);
  const json result = json::parse(done->result);
  EXPECT_EQ(result["status"], "printed");
  EXPECT_EQ(result["change"], "2.00");
  EXPECT_EQ(result["receipt_number"], 1);
  EXPECT_EQ(Count(Paper(), "PIZZA"), 1);
  // The journal holds every command sent and what came back, in order.
  const std::vector<std::string> log = s->journal().LogOf(job.id);
  std::string text;
  for (const std::string& line : log) text += line + "\n";
  const auto check = text.find("opSubTot 105101 -> EERR 11");
  const auto sale = text.find("opReparto 100301");
  const auto cash = text.find("opContante 103601");
  EXPECT_NE(check, std::string::npos) << text;
  EXPECT_NE(sale, std::string::npos) << text;
  EXPECT_NE(cash, std::string::npos) << text;
  EXPECT_LT(check, sale);
  EXPECT_LT(sale, cash);
  EXPECT_NE(text.find("-> 0, reply 1172"), std::string::npos) << text;
}

TEST_F(ServiceTest, SameRequestIdNeverPrintsTwiceEvenAfterARestart) {
  std::int64_t first_id = 0;
  {
    auto s = NewService();
    s->Start();
    bool existed = false;
    first_id = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("same"), existed).id;
    ASSERT_EQ(WaitJob(*s, first_id, 10000)->state, JobState::kDone);
    const Job again = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("same"), existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(again.id, first_id);
  }
  auto s = NewService();
  s->Start();
  bool existed = false;
  const Job again = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("same"), existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(again.id, first_id);
  EXPECT_EQ(again.state, JobState::kDone);
  // Another document under a used id is refused, not run.
  json other = PizzaReceipt("same");
  other["items"][0]["price"] = "9";
  try {
    s->Submit("cassa", JobKind::kReceipt, other, existed);
    ADD_FAILURE() << "accepted";
  } catch (const RequestError& e) {
    EXPECT_EQ(e.status, 409);
    EXPECT_EQ(e.field, "request_id");
  }
  s->Stop();
  EXPECT_EQ(Count(Paper(), "PIZZA"), 1);
}

struct BadBody {
  const char* name;
  JobKind kind;
  json body;
  const char* field;  // the message starts with it
};

void PrintTo(const BadBody& b, std::ostream* os) {
  *os << b.name;
}

class RejectedRequestTest : public ServiceTest, public ::testing::WithParamInterface<BadBody> {};

TEST_P(RejectedRequestTest, NamesTheFieldAndSendsNothing) {
  auto s = NewService();
  s->Start();
  bool existed = false;
  try {
    s->Submit("cassa", GetParam().kind, GetParam().body, existed);
    ADD_FAILURE() << "accepted";
  } catch (const BadRequest& e) {
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().field, 0), 0u) << e.what();
  }
  s->Stop();
  EXPECT_TRUE(s->journal().List("", std::nullopt, 10).empty());
  EXPECT_EQ(printer_.stats().frames, 0);  // the port was not even opened
}

json WithItem(json item) {
  json r = PizzaReceipt("");
  r["items"][0] = std::move(item);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RejectedRequestTest,
    ::testing::Values(
        BadBody{"NotAnObject", JobKind::kReceipt, json::array(), "body"},
        BadBody{"NoItems", JobKind::kReceipt, json{{"payments", json::array()}}, "items"},
        BadBody{"BadPrice", JobKind::kReceipt, WithItem({{"department", 1}, {"price", "otto"}}),
                "items[0].price"},
        BadBody{"UnknownField", JobKind::kReceipt, WithItem({{"department", 1}, {"colour", "red"}}),
                "items[0].colour"},
        BadBody{"ControlCharacter", JobKind::kReceipt,
                WithItem({{"department", 1}, {"description", "PIZ\u0002ZA"}}),
                "items[0].description"},
        BadBody{"UnknownMember", JobKind::kCall, json{{"member", "opStampaTutto"}}, "member"},
        BadBody{"TooManyArgs", JobKind::kCall, json{{"member", "opSubTot"}, {"args", {1, 2}}},
                "args"},
        BadBody{"WrongArgType", JobKind::kCall, json{{"member", "opSubTot"}, {"args", {"uno"}}},
                "args[0] (CodOpr)"},
        BadBody{"IntegerOutOfRange", JobKind::kCall,
                json{{"member", "opSubTot"}, {"args", {70000}}}, "args[0] (CodOpr)"}),
    [](const ::testing::TestParamInfo<BadBody>& info) { return std::string(info.param.name); });

TEST_F(ServiceTest, ReceiptInFlightWhenKilledIsReconciledNotRepeated) {
  // What a killed server leaves: the job running, its progress saying the first line was in
  // flight — and the printer did book it.
  {
    Journal journal(JournalPath());
    bool existed = false;
    const Job job =
        journal.Accept("k1", "cassa", JobKind::kReceipt, PizzaReceipt("k1").dump(), existed);
    journal.SetState(job.id, JobState::kRunning);
    receipts::Progress p;
    p.in_flight = true;
    p.sends = 1;
    journal.SetProgress(job.id, ProgressJson(p).dump());
    ASSERT_EQ(SellPizzaOnThePrinter(), OP_OK);
  }
  auto s = NewService();
  s->Start();
  const std::optional<Job> job = WaitJob(*s, 1, 10000);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, JobState::kDone) << job->result;
  const json result = json::parse(job->result);
  EXPECT_EQ(result["reconciliations"][0]["finding"], "booked");
  s->Stop();
  EXPECT_EQ(Count(Paper(), "PIZZA"), 1);
  EXPECT_EQ(Count(Paper(), "RESTO"), 1);
}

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

// What a restart goes by: while a payment waits for its reply, the journal holds the receipt's
// progress stored before the write, marked as being written, with the printer's last receipt
// number before the receipt; the job's end replaces it with a progress that is not.
TEST_F(ServiceTest, APaymentOnItsWayIsJournaledAsSuchBeforeItIsWritten) {
  auto s = NewService();
  s->Start();
  bool existed = false;
  const Job first = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("first"), existed);
  ASSERT_EQ(WaitJob(*s, first.id, 10000)->state, JobState::kDone);
  const json printed = json::parse(s->journal().Find(first.id)->result);
  ASSERT_TRUE(printed["receipt_number"].is_number_integer());
  ASSERT_TRUE(printer_.InjectFault("late-reply=2500@1036"));
  const Job job = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("second"), existed);
  json stored;
  for (int i = 0; i < 100; ++i) {
    const std::optional<Job> now = s->journal().Find(job.id);
    if (now && !now->progress.empty()) {
      stored = json::parse(now->progress);
      if (stored["next_step"] == 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(stored["next_step"], 1) << stored;
  EXPECT_EQ(stored["in_flight"], true);
  EXPECT_EQ(stored["writing"], true);
  EXPECT_EQ(stored["receipt_number_before"], printed["receipt_number"]);
  const std::optional<Job> done = WaitJob(*s, job.id, 10000);
  ASSERT_EQ(done->state, JobState::kDone) << done->result;
  const json end = json::parse(done->progress);
  EXPECT_FALSE(end.contains("writing")) << end;
  EXPECT_EQ(json::parse(done->result)["receipt_number"], printed["receipt_number"].get<int>() + 1);
  s->Stop();
}

TEST_F(ServiceTest, ReceiptThatNeedsAttentionHoldsThePrinterUntilAbandoned) {
  // A receipt left open on the printer by a job that needs attention.
  {
    Journal journal(JournalPath());
    bool existed = false;
    const Job job =
        journal.Accept("held", "cassa", JobKind::kReceipt, PizzaReceipt("held").dump(), existed);
    receipts::Progress p;
    p.phase = receipts::Progress::Phase::kOpen;
    p.next_step = 1;
    p.subtotal = 800;
    journal.SetProgress(job.id, ProgressJson(p).dump());
    journal.SetState(job.id, JobState::kNeedsAttention);
    ASSERT_EQ(SellPizzaOnThePrinter(), OP_OK);
  }
  auto s = NewService();
  s->Start();
  EXPECT_EQ(s->PrinterStatus("cassa")["held_by"], 1);
  bool existed = false;
  json next = PizzaReceipt("next");
  next["items"][0]["description"] = "FOCACCIA";
  const Job waiting = s->Submit("cassa", JobKind::kReceipt, next, existed);
  // It neither joins the open receipt nor voids it: it waits.
  EXPECT_EQ(WaitJob(*s, waiting.id, 300)->state, JobState::kAccepted);
  EXPECT_EQ(Count(Paper(), "FOCACCIA"), 0);

  s->Abandon(1);
  const std::optional<Job> abandoned = WaitJob(*s, 1, 10000);
  EXPECT_EQ(abandoned->state, JobState::kFailed);
  EXPECT_EQ(json::parse(abandoned->result)["status"], "voided");
  EXPECT_EQ(WaitJob(*s, waiting.id, 10000)->state, JobState::kDone);
  s->Stop();
  EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 1);
  EXPECT_EQ(Count(Paper(), "FOCACCIA"), 1);
}

// A receipt found open on the printer that this server did not open (one a person rings up at
// the printer, or another printer's behind the path) is never voided on its own: the job needs
// attention, holds the printer and says so; the operator closes that receipt at the printer and
// resumes, or abandons the job to void it.
TEST_F(ServiceTest, AReceiptFoundOpenIsLeftForTheOperatorToSettle) {
  ASSERT_EQ(SellPizzaOnThePrinter(), OP_OK);
  auto s = NewService();
  s->Start();
  bool existed = false;
  json focaccia = PizzaReceipt("found-1");
  focaccia["items"][0]["description"] = "FOCACCIA";
  const Job first = s->Submit("cassa", JobKind::kReceipt, focaccia, existed);
  std::optional<Job> job = WaitJob(*s, first.id, 10000);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, JobState::kNeedsAttention) << job->result;
  json result = json::parse(job->result);
  EXPECT_EQ(result["found_open"], true);
  EXPECT_EQ(result["voided_leftover"], false);
  EXPECT_EQ(result["action"],
            "Sulla stampante è aperto uno scontrino non di questo lavoro: chiuderlo alla stampante "
            "e premere Riprendi, oppure premere Abbandona per annullarlo");
  json status = s->PrinterStatus("cassa");
  EXPECT_EQ(status["state"], "needs-attention");
  EXPECT_EQ(status["held_by"], first.id);
  EXPECT_EQ(Count(Paper(), "ANNULLATO"), 0);
  EXPECT_EQ(Count(Paper(), "FOCACCIA"), 0);

  // Resumed while it is still open: it stays as it is.
  s->Resume(first.id);
  job = WaitJob(*s, first.id, 10000);
  EXPECT_EQ(job->state, JobState::kNeedsAttention);
  EXPECT_EQ(Count(Paper(), "ANNULLATO"), 0);

  // Abandoned on the operator's word: the receipt found open is voided, nothing else printed.
  s->Abandon(first.id);
  job = WaitJob(*s, first.id, 10000);
  EXPECT_EQ(job->state, JobState::kFailed);
  EXPECT_EQ(json::parse(job->result)["status"], "voided");
  EXPECT_EQ(s->PrinterStatus("cassa")["held_by"], nullptr);
  EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 1);
  EXPECT_EQ(Count(Paper(), "FOCACCIA"), 0);

  // Closed at the printer instead (the server away from the port meanwhile), the job prints
  // once resumed.
  s->Stop();
  s.reset();
  ASSERT_EQ(SellPizzaOnThePrinter(), OP_OK);
  s = NewService();
  s->Start();
  const Job second = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("found-2"), existed);
  EXPECT_EQ(WaitJob(*s, second.id, 10000)->state, JobState::kNeedsAttention);
  s->Stop();
  s.reset();
  {
    auto line = std::make_unique<PosixSerialLine>();
    line->SetDevicePath(printer_.path());
    CorvaneControl control(std::move(line));
    control.InitNew();
    control.SetEuroSettings(EPS_EUROSETTINGS_EURO);
    control.PortOpen();
    ASSERT_EQ(control.opContante(1), OP_OK);
  }
  s = NewService();
  s->Start();
  s->Resume(second.id);
  job = WaitJob(*s, second.id, 10000);
  EXPECT_EQ(job->state, JobState::kDone) << job->result;
  s->Stop();
  EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 1);
  // Two rung up at the printer (one voided, one closed there) and the job's own.
  EXPECT_EQ(Count(Paper(), "PIZZA"), 3);
}

TEST_F(ServiceTest, CallInFlightWhenKilledNeedsAttention) {
  {
    Journal journal(JournalPath());
    bool existed = false;
    const Job job =
        journal.Accept("", "cassa", JobKind::kCall,
                       json{{"member", "opZChiusuraFisc"}, {"args", {1}}}.dump(), existed);
    journal.SetState(job.id, JobState::kRunning);
  }
  auto s = NewService();
  s->Start();
  const std::optional<Job> job = WaitJob(*s, 1, 1000);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, JobState::kNeedsAttention);
  s->Stop();
  EXPECT_EQ(Count(Paper(), "CHIUSURA"), 0);
}

// A receipt of three lines, "ITEM1 " to "ITEM3 ": paper-out@1003+1 lets the first through and
// runs out of paper on the second.
json ThreeItemReceipt(const std::string& request_id) {
  json items = json::array();
  for (int i = 1; i <= 3; ++i) {
    items.push_back(
        {{"department", 1}, {"description", "ITEM" + std::to_string(i)}, {"price", "1"}});
  }
  return json{{"request_id", request_id},
              {"items", items},
              {"payments", {{{"kind", "cash"}, {"amount", "5"}}}}};
}

json Focaccia(const std::string& request_id) {
  json r = PizzaReceipt(request_id);
  r["items"][0]["description"] = "FOCACCIA";
  return r;
}

TEST_F(ServiceTest, ReceiptWaitingForPaperHoldsThePrinterUntilAbandoned) {
  ASSERT_TRUE(printer_.InjectFault("paper-out@1003+1"));
  auto s = NewService();
  s->Start();
  bool existed = false;
  const Job job = s->Submit("cassa", JobKind::kReceipt, ThreeItemReceipt("w1"), existed);
  const std::optional<Job> waiting = WaitJob(*s, job.id, 10000);
  ASSERT_EQ(waiting->state, JobState::kWaitingForPrinter);
  const json result = json::parse(waiting->result);
  EXPECT_EQ(result["status"], "waiting-for-printer");
  EXPECT_EQ(result["printer_text"], "CARTA SCONTRINO");
  EXPECT_EQ(result["progress"]["waiting_on"], 2);
  const Job behind = s->Submit("cassa", JobKind::kReceipt, Focaccia("w2"), existed);
  // It neither joins the open receipt nor voids it: it waits.
  EXPECT_EQ(WaitJob(*s, behind.id, 300)->state, JobState::kAccepted);
  EXPECT_EQ(s->PrinterStatus("cassa")["held_by"], job.id);
  EXPECT_EQ(Count(Paper(), "FOCACCIA"), 0);

  // Abandoning restarts printing and voids the open receipt; the printer is free again.
  s->Abandon(job.id);
  const std::optional<Job> abandoned = WaitJob(*s, job.id, 10000);
  EXPECT_EQ(abandoned->state, JobState::kFailed);
  EXPECT_EQ(json::parse(abandoned->result)["status"], "voided");
  EXPECT_EQ(WaitJob(*s, behind.id, 10000)->state, JobState::kDone);
  EXPECT_EQ(s->PrinterStatus("cassa")["held_by"], nullptr);
  s->Stop();
  EXPECT_EQ(Count(Paper(), "ITEM1 "), 1);
  EXPECT_EQ(Count(Paper(), "ITEM2 "), 0);
  EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 1);
  EXPECT_EQ(Count(Paper(), "FOCACCIA"), 1);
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

TEST_F(ServiceTest, JobLogShowsTextsAsTheyWereGiven) {
  auto s = NewService();
  s->Start();
  bool existed = false;
  json receipt = PizzaReceipt("utf8");
  receipt["items"][0]["description"] = "CAFFÈ";
  const Job job = s->Submit("cassa", JobKind::kReceipt, receipt, existed);
  ASSERT_EQ(WaitJob(*s, job.id, 10000)->state, JobState::kDone);
  const Job call =
      s->Submit("cassa", JobKind::kCall,
                json{{"member", "opReparto"}, {"args", {1, "CAFFÈ", "1", 1}}}, existed);
  ASSERT_TRUE(WaitJob(*s, call.id, 10000));
  s->Stop();
  for (const std::int64_t id : {job.id, call.id}) {
    std::string text;
    for (const std::string& line : s->journal().LogOf(id)) text += line + "\n";
    EXPECT_NE(text.find("CAFFÈ"), std::string::npos) << text;
    EXPECT_EQ(text.find("Ã"), std::string::npos) << text;
  }
}

TEST_F(ServiceTest, TheReceiptsOwnCheckRaisesNoPrinterErrorButACallsRefusalDoes) {
  auto s = NewService();
  s->Start();
  bool existed = false;
  const Job job = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("f1"), existed);
  ASSERT_EQ(WaitJob(*s, job.id, 10000)->state, JobState::kDone);
  auto fperrors = [&] {
    std::string text;
    for (const auto& [seq, data] : s->events().Since(0)) {
      if (data.find("\"fperror\"") != std::string::npos) text += data + "\n";
    }
    return text;
  };
  // The check before the receipt was answered "no receipt open" (the job's log shows it).
  EXPECT_EQ(fperrors(), "");
  // The same answer to a client's own command is the client's to see.
  const Job call =
      s->Submit("cassa", JobKind::kCall, json{{"member", "opSubTot"}, {"args", {1}}}, existed);
  ASSERT_EQ(WaitJob(*s, call.id, 10000)->state, JobState::kFailed);
  EXPECT_NE(fperrors().find("\"code\":11"), std::string::npos) << fperrors();
  s->Stop();
}

// Three sales (8,00 + 2 x 2,50 + 1,20 = 14,20) paid with 20,00 in cash.
json ThreeSales(const std::string& request_id) {
  return json{{"request_id", request_id},
              {"items",
               {{{"department", 1}, {"description", "PIZZA"}, {"price", "8"}},
                {{"department", 1}, {"description", "BIRRA"}, {"price", "2.50"}, {"quantity", 2}},
                {{"department", 1}, {"description", "CAFFE"}, {"price", "1.20"}}}},
              {"payments", {{{"kind", "cash"}, {"amount", "20"}}}}};
}

// Each earlier reply (the check's "no receipt open" refusal, each sale's reply, and replies of the
// jobs before), sent again by the printer after the ACK of each request of a receipt job under
// that request's counter, with the printer known idle (no check sent) and not: the job's result
// and the paper agree - printed means each line once and the change the paper shows, voided the
// void on paper, refused nothing on paper; a job that stops says what the paper shows and is
// voided when abandoned. The next receipt then prints on its own receipt, whatever came before.
TEST_F(ServiceTest, RepeatedRepliesLeavePaperAndJobInAgreement) {
  auto s = NewService();
  s->Start();
  const auto run = [&](const json& body) {
    bool existed = false;
    const Job job = s->Submit("cassa", JobKind::kReceipt, body, existed);
    EXPECT_FALSE(existed);
    std::optional<Job> done = WaitJob(*s, job.id, 20000);
    EXPECT_TRUE(done && IsJobEnded(done->state));
    return done.value_or(job);
  };
  const char* const lines[] = {"PIZZA", "BIRRA", "CAFFE"};
  ASSERT_EQ(run(ThreeSales("first")).state, JobState::kDone);
  for (const bool idle : {true, false}) {
    // Known idle after a printed receipt, the job sends its three sales and the payment; after a
    // refused call the server no longer knows, and the check for an open receipt goes first.
    const int requests = idle ? 4 : 5;
    for (int at = 1; at <= requests; ++at) {
      for (int back = 1; back <= at + 1; ++back) {
        SCOPED_TRACE(::testing::Message()
                     << (idle ? "known idle" : "not known idle") << ", request " << at
                     << ", the reply " << back << " back");
        const std::string name =
            std::to_string(idle) + "-" + std::to_string(at) + "-" + std::to_string(back);
        if (!idle) {
          bool existed = false;
          const Job call = s->Submit("cassa", JobKind::kCall,
                                     json{{"member", "opSubTot"}, {"args", {1}}}, existed);
          ASSERT_EQ(WaitJob(*s, call.id, 20000)->state, JobState::kFailed);
        }
        printer_.paper().Clear();
        ASSERT_TRUE(printer_.InjectFault("foreign-reply=" + std::to_string(back) + "+" +
                                         std::to_string(at - 1)));
        const Job job = run(ThreeSales("case-" + name));
        // The fault was used up: the request it aimed at went out, the first as planned.
        EXPECT_TRUE(printer_.session().faults().empty());
        printer_.ClearFaults();
        for (const std::string& line : s->journal().LogOf(job.id)) {
          if (line.starts_with("state ")) continue;
          EXPECT_EQ(line.starts_with("opSubTot "), !idle) << line;
          break;
        }
        const json result = json::parse(job.result);
        const std::string status = result["status"];
        std::string paper = Paper();
        if (status == "printed") {
          EXPECT_EQ(job.state, JobState::kDone);
          for (const char* line : {"PIZZA", "BIRRA", "CAFFE", "RESTO"}) {
            EXPECT_EQ(Count(paper, line), 1) << line << " in\n" << paper;
          }
          EXPECT_EQ(Count(paper, "SCONTRINO ANNULLATO"), 0) << paper;
          EXPECT_EQ(result["total"], "14.20");
          EXPECT_EQ(result["change"], "5.80");
          EXPECT_EQ(Count(paper, "5,80"), 1) << paper;
        } else if (status == "voided") {
          EXPECT_EQ(job.state, JobState::kFailed);
          EXPECT_EQ(Count(paper, "SCONTRINO ANNULLATO"), 1) << paper;
          EXPECT_EQ(Count(paper, "RESTO"), 0) << paper;
        } else if (status == "refused") {
          EXPECT_EQ(job.state, JobState::kFailed);
          for (const char* line : lines) EXPECT_EQ(Count(paper, line), 0) << line << "\n" << paper;
        } else {
          // Stopped: the lines it says were booked are on paper once, the others not at all,
          // and the receipt is still open. Abandoned, it is voided.
          EXPECT_TRUE(IsJobStopped(job.state)) << NameText(job.state);
          const std::size_t booked = result["lines_booked"];
          for (std::size_t i = 0; i < std::size(lines); ++i) {
            EXPECT_EQ(Count(paper, lines[i]), i < booked ? 1 : 0) << lines[i] << "\n" << paper;
          }
          EXPECT_EQ(Count(paper, "RESTO"), 0) << paper;
          EXPECT_EQ(Count(paper, "ANNULLATO"), 0) << paper;
          s->Abandon(job.id);
          const std::optional<Job> abandoned = WaitJob(*s, job.id, 20000);
          ASSERT_TRUE(abandoned);
          EXPECT_EQ(abandoned->state, JobState::kFailed) << abandoned->result;
          EXPECT_EQ(json::parse(abandoned->result)["status"], "voided") << abandoned->result;
          paper = Paper();
          EXPECT_EQ(Count(paper, "SCONTRINO ANNULLATO"), 1) << paper;
          EXPECT_EQ(Count(paper, "RESTO"), 0) << paper;
        }

        // The next customer's receipt prints on a receipt of its own.
        printer_.paper().Clear();
        const Job next = run(Focaccia("next-" + name));
        EXPECT_EQ(next.state, JobState::kDone) << next.result;
        EXPECT_EQ(json::parse(next.result)["change"], "2.00") << next.result;
        paper = Paper();
        EXPECT_EQ(Count(paper, "FOCACCIA"), 1) << paper;
        EXPECT_EQ(Count(paper, "RESTO"), 1) << paper;
        EXPECT_EQ(Count(paper, "2,00"), 1) << paper;
        for (const char* line : lines) EXPECT_EQ(Count(paper, line), 0) << line << "\n" << paper;
        EXPECT_EQ(Count(paper, "ANNULLATO"), 0) << paper;
      }
    }
  }
  s->Stop();
}

// The HTTP front: token, body limit, malformed JSON, the page.
class HttpTest : public ServiceTest {
 protected:
  void Serve(ApiOptions options, HttpLimits limits = {}) {
    service_ = NewService();
    api_ = std::make_unique<Api>(*service_, std::move(options));
    http_ = std::make_unique<HttpServer>(*api_, limits);
    port_ = http_->Bind("127.0.0.1", 0);
    service_->events().SetListener([this] { http_->Notify(); });
    service_->Start();
    http_->Start();
  }
  void TearDown() override {
    if (http_) http_->Stop();
    if (service_) {
      service_->events().SetListener(nullptr);
      service_->Stop();
    }
  }
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }
  // A POST as a program sends it: JSON.
  httplib::Result Post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers = {}) {
    return Client().Post(path, headers, body, "application/json");
  }

  std::unique_ptr<Service> service_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<HttpServer> http_;
  int port_ = 0;
};

TEST_F(HttpTest, TokenGuardsTheApi) {
  ApiOptions options;
  options.token = "0123456789abcdef0123";
  Serve(options);
  auto client = Client();
  EXPECT_EQ(client.Get("/api/printers")->status, 401);
  httplib::Headers wrong = {{"Authorization", "Bearer 0123456789abcdef0124"}};
  EXPECT_EQ(client.Get("/api/printers", wrong)->status, 401);
  httplib::Headers right = {{"Authorization", "Bearer 0123456789abcdef0123"}};
  const auto res = client.Get("/api/printers", right);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body)[0]["name"], "cassa");
  // The token never reaches the journal, whatever went through.
  const auto posted = client.Post("/api/printers/cassa/receipts", right, PizzaReceipt("t1").dump(),
                                  "application/json");
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 202);
  EXPECT_EQ(WaitJob(*service_, 1, 10000)->state, JobState::kDone);
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream in(JournalPath() + suffix, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("0123456789abcdef0123"), std::string::npos) << suffix;
  }
}

TEST_F(HttpTest, RefusesBadBodiesWithClearErrors) {
  Serve({});
  auto client = Client();
  auto res = client.Post("/api/printers/cassa/receipts", "{not json", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(json::parse(res->body)["code"], "invalid-request");
  EXPECT_EQ(json::parse(res->body)["field"], "body");
  EXPECT_EQ(json::parse(res->body)["detail_it"], "body: non è JSON valido");
  res =
      client.Post("/api/printers/cassa/receipts", std::string(70 * 1024, ' '), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  // The field named once, in both languages.
  json bad = PizzaReceipt("x");
  bad["items"][0]["department"] = "uno";
  res = client.Post("/api/printers/cassa/receipts", bad.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body)["detail"], "items[0].department: must be a whole number");
  EXPECT_EQ(json::parse(res->body)["detail_it"],
            "items[0].department: deve essere un numero intero");
  res = client.Post("/api/printers/banco/receipts", PizzaReceipt("x").dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(printer_.stats().frames, 0);
}

// A split bill through the API prints as the till sent it; one that cannot is refused before
// anything is sent, naming the payment, with the reason in English and in Italian.
TEST_F(HttpTest, SplitBillsPrintAsSentOrAreRefusedInBothLanguages) {
  Serve({});
  auto client = Client();
  json bill = PizzaReceipt("split-wrong");
  bill["items"][0]["price"] = "30";
  bill["payments"] = {{{"kind", "card"}, {"amount", "20"}, {"number", 1}},
                      {{"kind", "cash"}, {"amount", "10"}}};
  auto res = client.Post("/api/printers/cassa/receipts", bill.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  json problem = json::parse(res->body);
  EXPECT_EQ(problem["field"], "payments[0].kind");
  EXPECT_EQ(problem["detail"],
            "payments[0].kind: a card pays whatever is still due and closes the receipt: it must "
            "be the last payment");
  EXPECT_EQ(problem["detail_it"],
            "payments[0].kind: la carta paga tutto quanto resta da pagare e chiude lo scontrino: "
            "deve essere l'ultimo pagamento");

  bill["payments"] = {{{"kind", "card"}, {"amount", "0.50"}, {"number", 1}}};
  res = client.Post("/api/printers/cassa/receipts", bill.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  problem = json::parse(res->body);
  EXPECT_EQ(problem["field"], "payments[0].amount");
  EXPECT_EQ(problem["detail_it"],
            "payments[0].amount: la carta paga esattamente quanto resta da pagare (30,00), non "
            "0,50");
  EXPECT_EQ(printer_.stats().frames, 0);

  bill["request_id"] = "split-right";
  bill["payments"] = {{{"kind", "cash"}, {"amount", "10"}},
                      {{"kind", "card"}, {"amount", "20"}, {"number", 1}}};
  res = client.Post("/api/printers/cassa/receipts", bill.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  const auto id = json::parse(res->body)["id"].get<std::int64_t>();
  const std::optional<Job> done = WaitJob(*service_, id, 10000);
  ASSERT_TRUE(done);
  EXPECT_EQ(json::parse(done->result)["status"], "printed");
  const std::string paper = Paper();
  std::smatch cash;
  std::smatch card;
  ASSERT_TRUE(std::regex_search(paper, cash, std::regex("CONTANTE +10,00\n"))) << paper;
  ASSERT_TRUE(std::regex_search(paper, card, std::regex("CARTA CARTA DI CREDITO +20,00\n")))
      << paper;
  EXPECT_LT(cash.position(0), card.position(0));
  EXPECT_EQ(Count(paper, "CONTANTE"), 1) << paper;
  EXPECT_EQ(Count(paper, "CARTA CARTA"), 1) << paper;
}

// Every field the receipt layer's check refuses is named once, with its reason in Italian too,
// and nothing is sent.
TEST_F(HttpTest, FieldRefusalsSayWhyInItalianToo) {
  Serve({});
  auto client = Client();
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
    const char* detail_it;
  };
  const Case cases[] = {
      {"no items", [](json& b) { b["items"] = json::array(); },
       "items: uno scontrino ha almeno un articolo"},
      {"no payments", [](json& b) { b["payments"] = json::array(); },
       "payments: uno scontrino ha almeno un pagamento"},
      {"a description too long",
       [](json& b) { b["items"][0]["description"] = std::string(21, 'A'); },
       "items[0].description: più lungo di 20 caratteri"},
      {"a percentage on a void",
       [](json& b) {
         b["items"][0]["kind"] = "void";
         b["items"][0]["percent"] = 10;
       },
       "items[0].percent: solo una vendita ha una percentuale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json bill = PizzaReceipt(std::string("italian-") + c.what);
    c.spoil(bill);
    auto res = client.Post("/api/printers/cassa/receipts", bill.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body;
    EXPECT_EQ(json::parse(res->body).value("detail_it", ""), c.detail_it) << res->body;
  }
  EXPECT_EQ(printer_.stats().frames, 0);
}

TEST_F(HttpTest, PostThenWaitForTheJob) {
  Serve({});
  auto client = Client();
  auto res =
      client.Post("/api/printers/cassa/receipts", PizzaReceipt("h1").dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  const auto id = json::parse(res->body)["id"].get<std::int64_t>();
  res = client.Get("/api/jobs/" + std::to_string(id) + "?wait=10");
  ASSERT_TRUE(res);
  const json job = json::parse(res->body);
  EXPECT_EQ(job["state"], "done");
  EXPECT_EQ(job["result"]["status"], "printed");
  // The same request again: the stored job, 200, nothing printed.
  res = client.Post("/api/printers/cassa/receipts", PizzaReceipt("h1").dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body)["id"], id);
  EXPECT_EQ(Count(Paper(), "PIZZA"), 1);
  res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("<h1>Corvane</h1>"), std::string::npos);
}

TEST(Loopback, OnlyLoopbackAddressesGoWithoutAToken) {
  EXPECT_TRUE(IsLoopback("127.0.0.1"));
  EXPECT_TRUE(IsLoopback("::1"));
  EXPECT_FALSE(IsLoopback("0.0.0.0"));
  EXPECT_FALSE(IsLoopback("192.168.1.10"));
}

}  // namespace
}  // namespace corvane::server

namespace corvane::server {
namespace {

// --- Input: amounts and quantities against their fields, duplicate keys, unknown members ---

json WithPayment(json payment) {
  json r = PizzaReceipt("");
  r["payments"][0] = std::move(payment);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Widths, RejectedRequestTest,
    ::testing::Values(
        BadBody{"PriceWiderThanItsField", JobKind::kReceipt,
                WithItem({{"department", 1}, {"price", "99999999.99"}}), "items[0].price"},
        BadBody{"PaymentWiderThanItsField", JobKind::kReceipt,
                WithPayment({{"kind", "cash"}, {"amount", 99999999999}}), "payments[0].amount"},
        BadBody{"PriceWithThreeDecimals", JobKind::kReceipt,
                WithItem({{"department", 1}, {"price", "1.005"}}), "items[0].price"},
        BadBody{"PriceNumberWithThreeDecimals", JobKind::kReceipt,
                WithItem({{"department", 1}, {"price", 1.005}}), "items[0].price"},
        BadBody{"QuantityFinerThanItsField", JobKind::kReceipt,
                WithItem({{"department", 1}, {"price", "1"}, {"quantity", 1.0005}}),
                "items[0].quantity"},
        BadBody{"CallAmountWiderThanItsField", JobKind::kCall,
                json{{"member", "opContante"}, {"args", {1, "99999999999"}}}, "args[1] (Importo)"},
        BadBody{"CallIntegerWiderThanItsField", JobKind::kCall,
                json{{"member", "opSubTot"}, {"args", {100}}}, "args[0] (CodOpr)"}),
    [](const ::testing::TestParamInfo<BadBody>& info) { return std::string(info.param.name); });

TEST(ParseBody, RefusesAMemberNamedTwiceAtAnyDepth) {
  EXPECT_THROW(ParseBody(R"({"price":"1","price":"900"})"), BadRequest);
  EXPECT_THROW(ParseBody(R"({"items":[{"price":"1","price":"900"}]})"), BadRequest);
  EXPECT_THROW(ParseBody("{not json"), BadRequest);
  // The same name in two different objects is no duplicate.
  EXPECT_EQ(ParseBody(R"({"a":{"b":1},"b":2})")["b"], 2);
  EXPECT_EQ(ReadIdOnlyBody("").size(), 0u);
  EXPECT_EQ(ReadIdOnlyBody(R"({"request_id":"z1"})")["request_id"], "z1");
  try {
    ReadIdOnlyBody(R"({"request_id":"z1","args":[2]})");
    ADD_FAILURE() << "accepted";
  } catch (const BadRequest& e) {
    EXPECT_EQ(e.field, "args");
  }
}

TEST(ListenAddress, TakesAddressOrAddressAndPort) {
  struct Case {
    const char* text;
    const char* address;  // nullptr: refused
    std::optional<int> port;
  };
  for (const Case& c :
       {Case{"127.0.0.1", "127.0.0.1", std::nullopt}, Case{"127.0.0.1:8750", "127.0.0.1", 8750},
        Case{"localhost:9000", "127.0.0.1", 9000}, Case{"::1", "::1", std::nullopt},
        Case{"[::1]", "::1", std::nullopt}, Case{"[::1]:8750", "::1", 8750},
        Case{"0.0.0.0:0", "0.0.0.0", 0}, Case{"127.0.0.1:99999", nullptr, {}},
        Case{"127.0.0.1:", nullptr, {}}, Case{"[::1", nullptr, {}},
        Case{"[127.0.0.1]:80", nullptr, {}}, Case{"evil.example", nullptr, {}}}) {
    const auto got = ParseListen(c.text);
    if (c.address == nullptr) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->address, c.address) << c.text;
    EXPECT_EQ(got->port, c.port) << c.text;
  }
  EXPECT_EQ(BrowserUrl("::1", 8750), "http://[::1]:8750/");
  EXPECT_EQ(BrowserUrl("127.0.0.1", 8750), "http://127.0.0.1:8750/");
  EXPECT_EQ(BrowserUrl("0.0.0.0", 80), "http://127.0.0.1:80/");
}

// --- Journal: one server per journal, private files, event numbers across restarts ---

TEST_F(ServiceTest, SecondServerOnOneJournalRefusesNamingTheFirst) {
  auto first = NewService();
  try {
    Service second(JournalPath());
    ADD_FAILURE() << "a second server opened the journal";
  } catch (const JournalError& e) {
    EXPECT_NE(std::string(e.what()).find("pid " + std::to_string(::getpid())), std::string::npos)
        << e.what();
  }
  first.reset();
  EXPECT_NO_THROW(Service again(JournalPath()));
}

TEST_F(ServiceTest, JournalFilesAreTheOwnersOnly) {
  auto s = NewService();
  s->Start();
  bool existed = false;
  const Job job = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("p1"), existed);
  ASSERT_EQ(WaitJob(*s, job.id, 10000)->state, JobState::kDone);
  for (const char* suffix : {"", "-wal", "-shm", ".lock"}) {
    struct stat st {};
    ASSERT_EQ(::stat((JournalPath() + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
}

TEST_F(ServiceTest, EventNumbersGoOnAcrossARestart) {
  std::int64_t last = 0;
  {
    auto s = NewService();
    s->events().Publish({{"type", "test"}});
    s->events().Publish({{"type", "test"}});
    last = s->events().Since(0).back().first;
  }
  auto s = NewService();
  s->events().Publish({{"type", "after"}});
  // A client that saw `last` before the restart gets what came after it.
  const auto missed = s->events().Since(last);
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_GT(missed[0].first, last);
  EXPECT_NE(missed[0].second.find("after"), std::string::npos);
}

// --- A journal that cannot be written: the job ends there, the server goes on ---

TEST_F(ServiceTest, JournalFullEndsTheJobAndTheServerRecovers) {
  auto s = NewService();
  bool existed = false;
  const Job job = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("full1"), existed);
  s->journal().RefuseWrites(true);
  try {
    s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("full2"), existed);
    ADD_FAILURE() << "accepted with a full journal";
  } catch (const RequestError& e) {
    EXPECT_EQ(e.status, 503);
    EXPECT_EQ(e.code, "journal-unavailable");
  }
  s->Start();
  // The job cannot even be marked running: nothing is sent, and it waits to be written. (The
  // worker's first try may come late on a loaded machine: wait for it to have failed.)
  std::string last_error;
  for (int tries = 0; tries < 400 && last_error.find("journal") == std::string::npos; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    last_error = s->PrinterStatus("cassa")["last_error"].get<std::string>();
  }
  EXPECT_NE(last_error.find("journal"), std::string::npos) << last_error;
  EXPECT_EQ(WaitJob(*s, job.id, 0)->state, JobState::kAccepted);
  EXPECT_EQ(Count(Paper(), "PIZZA"), 0);
  s->journal().RefuseWrites(false);  // the disk frees
  const std::optional<Job> ended = WaitJob(*s, job.id, 10000);
  EXPECT_EQ(ended->state, JobState::kFailed)
      << ended->result << ::testing::PrintToString(s->journal().LogOf(job.id));
  EXPECT_EQ(json::parse(ended->result)["status"], "refused");
  const Job next = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("full3"), existed);
  EXPECT_EQ(WaitJob(*s, next.id, 10000)->state, JobState::kDone);
  s->Stop();
  EXPECT_EQ(Count(Paper(), "PIZZA"), 1);
}

TEST_F(ServiceTest, JournalFullInTheMiddleOfAReceiptSendsNothingUnjournaled) {
  auto s = NewService();
  s->Start();
  json big = PizzaReceipt("mid");
  big["items"] = json::array();
  for (int i = 0; i < 40; ++i) {
    big["items"].push_back({{"department", 1},
                            {"description", "ITEM" + std::to_string(i)},
                            {"price", "1"},
                            {"descriptions", {"A LONG LINE OF TEXT", "ANOTHER LINE OF TEXT"}}});
  }
  big["payments"][0]["amount"] = "100";
  bool existed = false;
  const Job job = s->Submit("cassa", JobKind::kReceipt, big, existed);
  // The journal may not grow any more: the receipt's log fills the pages it has within a few
  // lines, and the next progress write fails.
  s->journal().LimitSize(1);
  bool failed = false;
  for (int i = 0; i < 200 && !failed; ++i) {
    failed = s->PrinterStatus("cassa")["last_error"].get<std::string>().find("journal") !=
             std::string::npos;
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(IsJobEnded(s->journal().Find(job.id)->state));  // its end is not written yet
  s->journal().LimitSize(0);
  std::optional<Job> ended = WaitJob(*s, job.id, 10000);
  ASSERT_TRUE(ended && IsJobEnded(ended->state)) << (ended ? NameText(ended->state) : "none");
  EXPECT_NE(ended->result.find("journal could not be written"), std::string::npos);
  // Every line on paper had its step journaled before it went out.
  int printed = 0;
  for (int i = 0; i < 40; ++i) printed += Count(Paper(), "ITEM" + std::to_string(i) + " ") > 0;
  const std::vector<std::string> log = s->journal().LogOf(job.id);
  int announced = 0;
  for (const std::string& line : log) announced += line.rfind("opReparto", 0) == 0;
  EXPECT_LE(printed, announced + 1);
  // A receipt left open says what the operator does about it, as every one that needs
  // attention does.
  const json result = json::parse(ended->result);
  EXPECT_EQ(result["status"],
            ended->state == JobState::kNeedsAttention ? "needs-attention" : "refused");
  if (ended->state == JobState::kNeedsAttention) {
    EXPECT_FALSE(result.value("action", "").empty()) << ended->result;
    EXPECT_FALSE(result.value("action_en", "").empty()) << ended->result;
  }
  // The server goes on: the printer is freed and the next receipt prints.
  if (ended->state == JobState::kNeedsAttention) {
    s->Abandon(job.id);
    WaitJob(*s, job.id, 10000);
  }
  const Job next = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("after"), existed);
  EXPECT_EQ(WaitJob(*s, next.id, 20000)->state, JobState::kDone);
  s->Stop();
}

TEST_F(ServiceTest, AReceiptLeftOpenByAJournalFailureSaysWhatTheOperatorDoes) {
  // Every reply comes late: the receipt is still going when the journal fails.
  ASSERT_TRUE(printer_.InjectFault("late-reply=300*always"));
  auto s = NewService();
  s->Start();
  json big = PizzaReceipt("open");
  big["items"] = json::array();
  for (int i = 0; i < 30; ++i) {
    big["items"].push_back(
        {{"department", 1}, {"description", "ITEM" + std::to_string(i)}, {"price", "1"}});
  }
  big["payments"][0]["amount"] = "100";
  bool existed = false;
  const Job job = s->Submit("cassa", JobKind::kReceipt, big, existed);
  // Once the first line is on paper the receipt is open; then the journal cannot be written.
  for (int i = 0; i < 600 && Count(Paper(), "ITEM0 ") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(Count(Paper(), "ITEM0 "), 1) << Paper();
  s->journal().RefuseWrites(true);
  bool failed = false;
  for (int i = 0; i < 600 && !failed; ++i) {
    failed = s->PrinterStatus("cassa")["last_error"].get<std::string>().find("journal") !=
             std::string::npos;
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(failed);
  s->journal().RefuseWrites(false);
  const std::optional<Job> ended = WaitJob(*s, job.id, 20000);
  ASSERT_TRUE(ended);
  ASSERT_EQ(ended->state, JobState::kNeedsAttention) << ended->result;
  const json result = json::parse(ended->result);
  EXPECT_EQ(result["status"], "needs-attention");
  EXPECT_NE(result["message"].get<std::string>().find("journal"), std::string::npos);
  EXPECT_NE(result.value("action", "").find("Abbandona"), std::string::npos) << ended->result;
  EXPECT_NE(result.value("action_en", "").find("Abandon"), std::string::npos) << ended->result;
  printer_.ClearFaults();
  s->Abandon(job.id);
  EXPECT_TRUE(IsJobEnded(WaitJob(*s, job.id, 30000)->state));
  s->Stop();
}

}  // namespace
}  // namespace corvane::server

namespace corvane::server {
namespace {

// --- The browser gate and the problem bodies, over HTTP ---

struct GateCase {
  const char* name;
  const char* method;
  const char* path;
  httplib::Headers headers;
  const char* content_type;  // nullptr: none sent
  std::string body;
  int status;
  const char* code;   // the problem's code; nullptr for a success
  const char* field;  // the problem's field; nullptr for none
};

void PrintTo(const GateCase& c, std::ostream* os) {
  *os << c.name;
}

class GateTest : public HttpTest, public ::testing::WithParamInterface<GateCase> {};

constexpr const char* kAllowedOrigin = "http://till.local:8080";
constexpr const char* kToken = "0123456789abcdef0123";

TEST_P(GateTest, AnswersAsTheRulesSay) {
  const GateCase& c = GetParam();
  ApiOptions options;
  options.origins = {kAllowedOrigin};
  options.hosts = {"till.local"};
  if (std::string(c.name).rfind("Token", 0) == 0) options.token = kToken;
  Serve(options);
  httplib::Request req;
  req.method = c.method;
  req.path = c.path;
  req.headers = c.headers;
  if (c.content_type != nullptr) req.headers.emplace("Content-Type", c.content_type);
  req.body = c.body;
  auto client = Client();
  const auto res = client.send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, c.status) << res->body;
  if (c.code != nullptr) {
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/problem+json");
    const json problem = json::parse(res->body);
    EXPECT_EQ(problem["status"], c.status);
    EXPECT_EQ(problem["code"], c.code);
    EXPECT_FALSE(problem["detail"].get<std::string>().empty());
    if (c.field != nullptr) {
      EXPECT_EQ(problem["field"], c.field);
    } else {
      EXPECT_FALSE(problem.contains("field"));
    }
    // Refused before anything reached the printer or the journal.
    EXPECT_EQ(printer_.stats().frames, 0);
    EXPECT_TRUE(service_->journal().List("", std::nullopt, 10).empty());
  }
  // CORS headers only for an origin named with --allow-origin.
  const bool allowed = req.get_header_value("Origin") == kAllowedOrigin;
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), allowed ? kAllowedOrigin : "");
}

const std::string kPizza = PizzaReceipt("g1").dump();
const char* const kJson = "application/json";
const char* const kReceipts = "/api/printers/cassa/receipts";

INSTANTIATE_TEST_SUITE_P(
    Rules, GateTest,
    ::testing::Values(
        // Cross-site requests a page can make without asking: a form, a no-cors fetch.
        GateCase{"FormPost",
                 "POST",
                 kReceipts,
                 {},
                 "application/x-www-form-urlencoded",
                 kPizza,
                 415,
                 "unsupported-media-type",
                 "Content-Type"},
        GateCase{"TextPlainPost",
                 "POST",
                 "/api/printers/cassa/closure",
                 {},
                 "text/plain",
                 "{}",
                 415,
                 "unsupported-media-type",
                 "Content-Type"},
        GateCase{"NoContentType",
                 "POST",
                 "/api/printers/cassa/reports/x",
                 {},
                 nullptr,
                 "",
                 415,
                 "unsupported-media-type",
                 "Content-Type"},
        GateCase{"OtherOrigin",
                 "POST",
                 kReceipts,
                 {{"Origin", "http://127.0.0.1:9999"}},
                 kJson,
                 kPizza,
                 403,
                 "origin-not-allowed",
                 "Origin"},
        GateCase{"NullOrigin",
                 "GET",
                 "/api/printers",
                 {{"Origin", "null"}},
                 nullptr,
                 "",
                 403,
                 "origin-not-allowed",
                 "Origin"},
        // DNS rebinding: the page's own origin, but a Host the server is not.
        GateCase{"ReboundHost",
                 "GET",
                 "/api/printers",
                 {{"Host", "evil.example"}},
                 nullptr,
                 "",
                 421,
                 "host-not-allowed",
                 "Host"},
        GateCase{"ReboundHostAndOrigin",
                 "POST",
                 kReceipts,
                 {{"Host", "evil.example:8750"}, {"Origin", "http://evil.example:8750"}},
                 kJson,
                 kPizza,
                 421,
                 "host-not-allowed",
                 "Host"},
        GateCase{"AllowedHost",
                 "GET",
                 "/api/printers",
                 {{"Host", "till.local:8750"}},
                 nullptr,
                 "",
                 200,
                 nullptr,
                 nullptr},
        GateCase{"AllowedOrigin",
                 "GET",
                 "/api/printers",
                 {{"Origin", kAllowedOrigin}},
                 nullptr,
                 "",
                 200,
                 nullptr,
                 nullptr},
        GateCase{"AllowedOriginPreflight",
                 "OPTIONS",
                 kReceipts,
                 {{"Origin", kAllowedOrigin}},
                 nullptr,
                 "",
                 204,
                 nullptr,
                 nullptr},
        GateCase{"NotFound", "GET", "/api/nothing", {}, nullptr, "", 404, "not-found", nullptr},
        GateCase{"MethodNotAllowed",
                 "DELETE",
                 "/api/printers",
                 {},
                 nullptr,
                 "",
                 405,
                 "method-not-allowed",
                 nullptr},
        GateCase{"TooLarge",
                 "POST",
                 kReceipts,
                 {},
                 kJson,
                 std::string(70 * 1024, ' '),
                 413,
                 "body-too-large",
                 nullptr},
        GateCase{
            "NotJson", "POST", kReceipts, {}, kJson, "{not json", 400, "invalid-request", "body"},
        GateCase{"DuplicateKey",
                 "POST",
                 kReceipts,
                 {},
                 kJson,
                 R"({"items":[{"department":1,"price":"1","price":"900"}],"payments":[]})",
                 400,
                 "invalid-request",
                 "body"},
        GateCase{"UnknownMemberInReport",
                 "POST",
                 "/api/printers/cassa/reports/z",
                 {},
                 kJson,
                 R"({"request_id":"r1","member":"opZChiusuraFisc"})",
                 400,
                 "invalid-request",
                 "member"},
        GateCase{"UnknownPrinter",
                 "POST",
                 "/api/printers/banco/receipts",
                 {},
                 kJson,
                 kPizza,
                 404,
                 "no-such-printer",
                 "printer"},
        GateCase{
            "NoSuchJob", "POST", "/api/jobs/99/resume", {}, kJson, "", 404, "no-such-job", "id"},
        GateCase{"BadJobId", "GET", "/api/jobs/x1", {}, nullptr, "", 400, "invalid-request", "id"},
        GateCase{"BadState",
                 "GET",
                 "/api/jobs?state=lost",
                 {},
                 nullptr,
                 "",
                 400,
                 "invalid-request",
                 "state"},
        GateCase{"TokenMissing",
                 "GET",
                 "/api/printers",
                 {},
                 nullptr,
                 "",
                 401,
                 "unauthorized",
                 "Authorization"},
        GateCase{"TokenWrong",
                 "GET",
                 "/api/printers",
                 {{"Authorization", "Bearer 0123456789abcdef0124"}},
                 nullptr,
                 "",
                 401,
                 "unauthorized",
                 "Authorization"},
        GateCase{"TokenSchemeInLowerCase",
                 "GET",
                 "/api/printers",
                 {{"Authorization", std::string("bearer ") + kToken}},
                 nullptr,
                 "",
                 200,
                 nullptr,
                 nullptr},
        GateCase{"TokenNotNeededForThePage", "GET", "/", {}, nullptr, "", 200, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST_F(HttpTest, ConflictsAndAJournalThatCannotBeWrittenAreProblemsToo) {
  Serve({});
  auto res = Post(kReceipts, PizzaReceipt("c1").dump());
  ASSERT_EQ(res->status, 202);
  json other = PizzaReceipt("c1");
  other["items"][0]["price"] = "9";
  res = Post(kReceipts, other.dump());
  EXPECT_EQ(res->status, 409);
  EXPECT_EQ(json::parse(res->body)["code"], "request-id-reused");
  EXPECT_EQ(json::parse(res->body)["field"], "request_id");
  ASSERT_EQ(json::parse(Client().Get("/api/jobs/1?wait=10")->body)["state"], "done");
  res = Post("/api/jobs/1/resume", "");
  EXPECT_EQ(res->status, 409);
  EXPECT_EQ(json::parse(res->body)["code"], "job-not-waiting");
  service_->journal().RefuseWrites(true);
  res = Post(kReceipts, PizzaReceipt("c2").dump());
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/problem+json");
  EXPECT_EQ(json::parse(res->body)["code"], "journal-unavailable");
  // Still serving.
  EXPECT_EQ(Client().Get("/api/printers")->status, 200);
  service_->journal().RefuseWrites(false);
  EXPECT_EQ(Post(kReceipts, PizzaReceipt("c2").dump())->status, 202);
}

// --- Connections: open, streaming and slow clients do not keep a new one waiting ---

// A raw connection to the server, for what an HTTP client library would not do.
class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool connected() const { return connected_; }
  void Send(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // What arrives within `ms`; stops at the end of the stream.
  std::string Read(int ms, bool until_closed = false) {
    std::string got;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0) {
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
      if (!until_closed) ms = 50;
    }
    return got;
  }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

TEST_F(HttpTest, ManyOpenStreamingAndSlowClientsDoNotStopANewOne) {
  HttpLimits limits;
  limits.header_time = std::chrono::seconds(1);
  Serve({}, limits);
  std::vector<std::unique_ptr<Socket>> held;
  // More of each than the old server had threads: idle, event streams, long-polls, slow headers.
  for (int i = 0; i < 50; ++i) held.push_back(std::make_unique<Socket>(port_));
  for (int i = 0; i < 20; ++i) {
    held.push_back(std::make_unique<Socket>(port_));
    held.back()->Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  ASSERT_EQ(Post(kReceipts, PizzaReceipt("w").dump())->status, 202);
  ASSERT_EQ(json::parse(Client().Get("/api/jobs/1?wait=10")->body)["state"], "done");
  Post("/api/printers/cassa/reports/x", "");  // a job a long-poll can wait on
  for (int i = 0; i < 20; ++i) {
    held.push_back(std::make_unique<Socket>(port_));
    held.back()->Send("GET /api/jobs/1?wait=30 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  std::vector<std::unique_ptr<Socket>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<Socket>(port_));
    slow.back()->Send("GET /api/printers HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  for (const auto& s : held) ASSERT_TRUE(s->connected());
  // A new client is answered at once (generous time: a loaded machine).
  auto client = Client();
  client.set_read_timeout(20, 0);
  const auto res = client.Get("/api/printers");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The event streams got the events so far.
  EXPECT_NE(held[50]->Read(10000).find("data: "), std::string::npos);
  // A header not finished within its time ends its connection.
  for (const auto& s : slow) {
    s->Read(20000, true);
    EXPECT_TRUE(s->closed());
  }
  EXPECT_EQ(http_->counts().streams, 20u);
}

TEST_F(HttpTest, EventStreamsPerClientAreBounded) {
  HttpLimits limits;
  limits.max_streams_per_client = 2;
  Serve({}, limits);
  Socket a(port_), b(port_), c(port_);
  for (Socket* s : {&a, &b}) {
    s->Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(s->Read(10000).find("200 OK"), std::string::npos);
  }
  c.Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string refused = c.Read(10000);
  EXPECT_NE(refused.find("503"), std::string::npos) << refused;
  EXPECT_NE(refused.find("too-many-streams"), std::string::npos) << refused;
}

TEST_F(HttpTest, LongPollsPerClientAreBoundedAndHoldNoThread) {
  // A receipt that needs attention holds the printer: a job behind it stays accepted.
  {
    Journal journal(JournalPath());
    bool existed = false;
    const Job held =
        journal.Accept("held", "cassa", JobKind::kReceipt, PizzaReceipt("held").dump(), existed);
    receipts::Progress p;
    p.phase = receipts::Progress::Phase::kOpen;
    p.next_step = 1;
    journal.SetProgress(held.id, ProgressJson(p).dump());
    journal.SetState(held.id, JobState::kNeedsAttention);
  }
  HttpLimits limits;
  limits.max_polls_per_client = 8;
  limits.handler_threads = 1;  // the waits below would take every thread if they held one
  Serve({}, limits);
  ASSERT_EQ(Post(kReceipts, PizzaReceipt("behind").dump())->status, 202);
  std::vector<std::unique_ptr<Socket>> polls;
  for (int i = 0; i < 8; ++i) {
    polls.push_back(std::make_unique<Socket>(port_));
    polls.back()->Send("GET /api/jobs/2?wait=60 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  for (int i = 0; i < 200 && http_->counts().polls < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(http_->counts().polls, 8u);
  // The ninth from the same client is refused; other requests are served meanwhile.
  Socket ninth(port_);
  ninth.Send("GET /api/jobs/2?wait=60 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string refused = ninth.Read(10000);
  EXPECT_NE(refused.find("503"), std::string::npos) << refused;
  EXPECT_NE(refused.find("too-many-waits"), std::string::npos) << refused;
  EXPECT_EQ(Client().Get("/api/printers")->status, 200);
  // Abandoning the holder lets the job run; every waiting poll gets its end.
  ASSERT_EQ(Post("/api/jobs/1/abandon", "")->status, 202);
  for (const auto& p : polls) {
    const std::string got = p->Read(20000);
    EXPECT_NE(got.find("\"state\":\"done\""), std::string::npos) << got;
  }
}

TEST_F(HttpTest, ReceiptWaitingForPaperIsResumedOnRequest) {
  ASSERT_TRUE(printer_.InjectFault("paper-out@1003+1"));
  Serve({});
  ASSERT_EQ(Post(kReceipts, ThreeItemReceipt("h1").dump())->status, 202);
  auto res = Client().Get("/api/jobs/1?wait=30");
  ASSERT_EQ(res->status, 200);
  json job = json::parse(res->body);
  ASSERT_EQ(job["state"], "waiting-for-printer") << res->body;
  EXPECT_EQ(job["result"]["printer_text"], "CARTA SCONTRINO");
  EXPECT_FALSE(job["result"]["remedy"].get<std::string>().empty());
  EXPECT_FALSE(job["result"]["remedy_en"].get<std::string>().empty());
  res = Client().Get("/api/jobs?state=waiting-for-printer");
  ASSERT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("\"id\":1"), std::string::npos) << res->body;
  ASSERT_EQ(Post(kReceipts, Focaccia("h2").dump())->status, 202);
  res = Client().Get("/api/printers");
  EXPECT_NE(res->body.find("\"receipt_open\":true"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("\"held_by\":1"), std::string::npos) << res->body;
  EXPECT_EQ(json::parse(Client().Get("/api/jobs/2?wait=0")->body)["state"], "accepted");

  // The operator changed the roll.
  printer_.ClearFaults();
  ASSERT_EQ(Post("/api/jobs/1/resume", "")->status, 202);
  job = json::parse(Client().Get("/api/jobs/1?wait=30")->body);
  EXPECT_EQ(job["state"], "done");
  EXPECT_EQ(job["result"]["status"], "printed");
  EXPECT_EQ(json::parse(Client().Get("/api/jobs/2?wait=30")->body)["state"], "done");
  // A job that ended cannot be resumed again.
  EXPECT_EQ(Post("/api/jobs/1/resume", "")->status, 409);
  for (const char* line : {"ITEM1 ", "ITEM2 ", "ITEM3 ", "FOCACCIA"}) {
    EXPECT_EQ(Count(Paper(), line), 1) << line << "\n" << Paper();
  }
}

TEST_F(HttpTest, JobsAreFoundByTheirRequestId) {
  Serve({});
  ASSERT_EQ(Post(kReceipts, PizzaReceipt("till-7").dump())->status, 202);
  ASSERT_EQ(Post(kReceipts, PizzaReceipt("till-8").dump())->status, 202);
  struct Lookup {
    const char* query;
    std::vector<int> ids;
  };
  for (const Lookup& l : {Lookup{"request_id=till-8", {2}}, Lookup{"request_id=till-7", {1}},
                          Lookup{"request_id=till-9", {}}, Lookup{"request_id=", {}},
                          Lookup{"request_id=till-7&printer=banco", {}},
                          Lookup{"request_id=till-7&printer=cassa", {1}}}) {
    const auto res = Client().Get(std::string("/api/jobs?") + l.query);
    ASSERT_EQ(res->status, 200) << l.query;
    std::vector<int> ids;
    for (const json& job : json::parse(res->body)) ids.push_back(job["id"].get<int>());
    EXPECT_EQ(ids, l.ids) << l.query;
  }
}

TEST_F(HttpTest, EventStreamReplaysWhatALastEventIdMissed) {
  Serve({});
  ASSERT_EQ(Post(kReceipts, PizzaReceipt("e1").dump())->status, 202);
  ASSERT_EQ(json::parse(Client().Get("/api/jobs/1?wait=10")->body)["state"], "done");
  const auto events = service_->events().Since(0);
  ASSERT_GE(events.size(), 3u);
  Socket s(port_);
  s.Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nLast-Event-ID: " +
         std::to_string(events[events.size() - 2].first) + "\r\n\r\n");
  const std::string got = s.Read(10000);
  EXPECT_EQ(got.find("id: " + std::to_string(events[events.size() - 2].first) + "\n"),
            std::string::npos);
  EXPECT_NE(got.find("id: " + std::to_string(events.back().first) + "\n"), std::string::npos)
      << got;
}

// --- One unit for every amount: the currency's, with its decimals ---

struct CurrencyCase {
  const char* name;
  sim::CurrencyMode mode;      // of the virtual printer
  std::int32_t euro_settings;  // of the server's control
  const char* price;           // as a till sends them
  const char* cash;
  const char* total;  // as the server answers them
  const char* change;
  const char* zero;
  const char* too_fine;  // a price with more decimals than the currency has
};

void PrintTo(const CurrencyCase& c, std::ostream* os) {
  *os << c.name;
}

class CurrencyTest : public ::testing::TestWithParam<CurrencyCase> {};

TEST_P(CurrencyTest, AmountsInAndOutAreInTheCurrencysUnits) {
  const CurrencyCase& c = GetParam();
  testing::TempDir dir;
  sim::PtyPrinter::Options options;
  options.currency = c.mode;
  sim::PtyPrinter printer(options);
  Service s((dir.path() / "journal.sqlite").string());
  s.AddPrinter({"cassa", printer.path(), "", c.euro_settings});
  s.Start();
  json receipt = PizzaReceipt("c1");
  receipt["items"][0]["price"] = c.price;
  receipt["payments"][0]["amount"] = c.cash;
  bool existed = false;
  const std::optional<Job> done =
      WaitJob(s, s.Submit("cassa", JobKind::kReceipt, receipt, existed).id, 10000);
  ASSERT_EQ(done->state, JobState::kDone) << done->result;
  const json result = json::parse(done->result);
  EXPECT_EQ(result["total"], c.total);
  EXPECT_EQ(result["change"], c.change);
  EXPECT_EQ(result["progress"]["due"], c.zero);
  // The journal keeps its own form: what a resume reads is unchanged.
  const json stored = json::parse(s.journal().Find(done->id)->progress);
  EXPECT_TRUE(stored["due"].is_number_integer()) << stored;
  // A call's amount registers, in the same unit: the sale of one item books its price.
  const std::optional<Job> called =
      WaitJob(s,
              s.Submit("cassa", JobKind::kCall,
                       json{{"member", "opReparto"}, {"args", {1, "PIZZA", c.price, 1}}}, existed)
                  .id,
              10000);
  ASSERT_EQ(called->state, JobState::kDone) << called->result;
  EXPECT_EQ(json::parse(called->result)["registers"]["LastImp"], c.total) << called->result;
  // Finer than the currency is refused before anything is sent, never rounded.
  receipt["request_id"] = "c2";
  receipt["items"][0]["price"] = c.too_fine;
  try {
    s.Submit("cassa", JobKind::kReceipt, receipt, existed);
    ADD_FAILURE() << "accepted " << c.too_fine;
  } catch (const BadRequest& e) {
    EXPECT_EQ(std::string(e.what()).rfind("items[0].price: has more decimals", 0), 0u) << e.what();
  }
  s.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CurrencyTest,
    ::testing::Values(CurrencyCase{"Euro", sim::CurrencyMode::kEuro, EPS_EUROSETTINGS_EURO, "8",
                                   "10", "8.00", "2.00", "0.00", "8.001"},
                      CurrencyCase{"Lire", sim::CurrencyMode::kLire, EPS_EUROSETTINGS_LIRE, "8000",
                                   "10000", "8000", "2000", "0", "8000.5"}),
    [](const ::testing::TestParamInfo<CurrencyCase>& info) {
      return std::string(info.param.name);
    });

// A price sent as a JSON number is taken when it is exactly an amount of the currency, and refused
// when its binary value is not (never rounded on the way in).
TEST(JsonNumberAmounts, AreTakenExactlyOrRefused) {
  struct Case {
    const char* number;  // the JSON text
    int decimals;
    const char* taken;  // nullptr: refused
  };
  const Case cases[] = {
      {"1.2", 2, "1.20"},      {"8", 2, "8.00"},
      {"0.07", 2, "0.07"},     {"9999999.99", 2, "9999999.99"},
      {"1.005", 2, nullptr},   {"0.30000000000000004", 2, nullptr},
      {"1.00001", 2, nullptr}, {"1e300", 2, nullptr},
      {"8000", 0, "8000"},     {"8000.5", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const json body = json::parse(std::string(R"({"items": [{"department": 1, "price": )") +
                                  c.number + R"(}], "payments": [{"kind": "cash"}]})");
    if (c.taken == nullptr) {
      try {
        ReadReceipt(body, c.decimals);
        ADD_FAILURE() << "taken";
      } catch (const BadRequest& e) {
        EXPECT_EQ(std::string(e.what()).rfind("items[0].price: ", 0), 0u) << e.what();
      }
    } else {
      EXPECT_EQ(AmountText(ReadReceipt(body, c.decimals).items[0].price, c.decimals), c.taken);
    }
  }
}

TEST(AmountText, GivesTheCurrencysDecimals) {
  struct Case {
    std::int64_t units;
    int decimals;
    const char* text;
  };
  for (const Case& c : {Case{750, 2, "7.50"}, Case{5, 2, "0.05"}, Case{-5, 2, "-0.05"},
                        Case{0, 2, "0.00"}, Case{7500, 0, "7500"}, Case{-7500, 0, "-7500"}}) {
    EXPECT_EQ(AmountText(c.units, c.decimals), c.text) << c.units;
  }
  EXPECT_EQ(AmountText(*Currency::Parse("26"), 2), "26.00");
  EXPECT_EQ(AmountText(*Currency::Parse("-0.5"), 2), "-0.50");
  EXPECT_EQ(AmountText(*Currency::Parse("7500"), 0), "7500");
}

// --- Events for tills ---

std::vector<json> Events(Service& s) {
  std::vector<json> out;
  for (const auto& [seq, data] : s.events().Since(0)) out.push_back(json::parse(data));
  return out;
}

TEST_F(ServiceTest, EventsTellATillEachLineAndTheEnd) {
  auto s = NewService();
  s->Start();
  json receipt = PizzaReceipt("ev1");
  receipt["items"].push_back(
      {{"department", 1}, {"description", "BIRRA"}, {"price", "3.50"}, {"quantity", 2}});
  // Paid in two: the due after the first.
  receipt["payments"] = {{{"kind", "cash"}, {"amount", "10"}},
                         {{"kind", "cash"}, {"amount", "10"}}};
  bool existed = false;
  const Job job = s->Submit("cassa", JobKind::kReceipt, receipt, existed);
  ASSERT_EQ(WaitJob(*s, job.id, 10000)->state, JobState::kDone);
  s->Stop();  // every event of the job is out
  const std::vector<json> events = Events(*s);
  // Each item line is told as it goes out and once it is booked, with the subtotal then.
  const auto booked = [&](std::size_t item) -> json {
    for (const json& e : events) {
      if (e["type"] == "progress" && e["booked"] == true && e["line"].is_object() &&
          e["line"]["item"] == item) {
        return e;
      }
    }
    return nullptr;
  };
  const json pizza = booked(0);
  const json beer = booked(1);
  ASSERT_TRUE(pizza.is_object()) << json(events).dump();
  ASSERT_TRUE(beer.is_object()) << json(events).dump();
  EXPECT_EQ(pizza["line"]["command"], "opReparto");
  EXPECT_EQ(pizza["line"]["text"], "PIZZA");
  EXPECT_EQ(pizza["amount"], "8.00");
  EXPECT_EQ(pizza["subtotal"], "8.00");
  EXPECT_EQ(beer["line"]["text"], "BIRRA");
  EXPECT_EQ(beer["amount"], "7.00");
  EXPECT_EQ(beer["subtotal"], "15.00");
  EXPECT_LT(pizza["step"].get<int>(), beer["step"].get<int>());
  EXPECT_EQ(beer["steps"], 4);
  const json* first_cash = nullptr;
  for (const json& e : events) {
    if (e["type"] == "progress" && e["booked"] == true && e["step"] == 2) first_cash = &e;
  }
  ASSERT_NE(first_cash, nullptr);
  EXPECT_EQ((*first_cash)["line"]["command"], "opContante");
  EXPECT_EQ((*first_cash)["amount"], "10.00");
  EXPECT_EQ((*first_cash)["due"], "5.00");
  for (const json& e : events) {
    if (e["type"] != "progress") continue;
    EXPECT_EQ(e["steps"], beer["steps"]);
    EXPECT_TRUE(e["due"].is_string()) << e;
  }
  // The end carries the outcome, as GET /api/jobs/{id} gives it; the status after it says the
  // printer runs nothing.
  std::size_t end = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i]["type"] == "job" && events[i]["state"] == "done") end = i;
  }
  ASSERT_LT(end, events.size());
  EXPECT_EQ(events[end]["result"], json::parse(s->journal().Find(job.id)->result));
  EXPECT_EQ(events[end]["result"]["change"], "5.00");
  EXPECT_EQ(events[end]["result"]["lines_booked"], 2);
  EXPECT_EQ(events[end]["result"]["action"], "");
  const json* status = nullptr;
  for (std::size_t i = end; i < events.size(); ++i) {
    if (events[i]["type"] == "status") status = &events[i];
  }
  ASSERT_NE(status, nullptr);
  EXPECT_EQ((*status)["running_job"], nullptr);
  EXPECT_EQ((*status)["state"], "idle");
  json now = s->PrinterStatus("cassa");
  now["type"] = "status";
  now["seq"] = (*status)["seq"];
  EXPECT_EQ(*status, now);
}

// A split bill with a line discount, a void and a subtotal discount, paid in cash and by card:
// each line's event carries its amount as the till shows it (negative where it takes money off)
// and the due follows the payments down to nothing.
TEST_F(ServiceTest, EventsCarrySignedAmountsAndADueThatFollowsThePayments) {
  auto s = NewService();
  s->Start();
  const json receipt = {
      {"request_id", "split1"},
      {"items",
       {{{"department", 1}, {"description", "PIZZA"}, {"price", "8"}, {"percent", -10}},
        {{"department", 1}, {"description", "BIRRA"}, {"price", 3.5}, {"quantity", 2}},
        {{"kind", "void"}, {"department", 1}, {"description", "BIRRA"}, {"price", "3.50"}}}},
      {"adjustments", {{{"kind", "discount"}, {"amount", 0.7}}}},
      {"payments",
       {{{"kind", "cash"}, {"amount", "4"}}, {{"kind", "card"}, {"amount", "6"}, {"number", 1}}}}};
  bool existed = false;
  const Job job = s->Submit("cassa", JobKind::kReceipt, receipt, existed);
  const std::optional<Job> done = WaitJob(*s, job.id, 10000);
  ASSERT_EQ(done->state, JobState::kDone) << done->result;
  s->Stop();
  EXPECT_EQ(json::parse(done->result)["total"], "10.00");
  struct Expected {
    const char* command;
    const char* amount;  // of the booked step
    const char* subtotal;
    const char* due;
  };
  const Expected expected[] = {
      {"opReparto", "8.00", "8.00", "8.00"},
      {"opRepartoPercMinus", "-0.80", "7.20", "7.20"},
      {"opRepartoQInt", "7.00", "14.20", "14.20"},
      {"opRepartoStorno", "-3.50", "10.70", "10.70"},
      {"opSubTotAbbuono", "-0.70", "10.00", "10.00"},
      {"opContante", "4.00", "10.00", "6.00"},
      {"opCredCC", "6.00", "10.00", "0.00"},
  };
  std::vector<json> booked;
  std::vector<json> going_out;
  for (const json& e : Events(*s)) {
    if (e["type"] != "progress") continue;
    (e["booked"] == true ? booked : going_out).push_back(e);
  }
  ASSERT_EQ(booked.size(), std::size(expected)) << json(booked).dump();
  for (std::size_t i = 0; i < booked.size(); ++i) {
    SCOPED_TRACE(expected[i].command);
    EXPECT_EQ(booked[i]["line"]["command"], expected[i].command);
    EXPECT_EQ(booked[i]["amount"], expected[i].amount);
    EXPECT_EQ(booked[i]["subtotal"], expected[i].subtotal);
    EXPECT_EQ(booked[i]["due"], expected[i].due);
  }
  // The card closed the receipt: no change.
  EXPECT_EQ(booked.back()["change"], "0.00");
  EXPECT_FALSE(booked[5].contains("change"));
  // Going out, a void and a discount are already negative; a percentage is not known yet; the
  // card shows what it will pay, the due then.
  ASSERT_EQ(going_out.size(), std::size(expected));
  EXPECT_EQ(going_out[1]["amount"], nullptr);
  EXPECT_EQ(going_out[3]["amount"], "-3.50");
  EXPECT_EQ(going_out[4]["amount"], "-0.70");
  EXPECT_EQ(going_out[6]["amount"], "6.00");
  EXPECT_EQ(going_out[6]["due"], "6.00");
  EXPECT_EQ(Count(Paper(), "BIRRA"), 2);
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

// The day's figures from a journal seeded with a day before a Z report and one after it.
TEST(DayFigures, CountReceiptsVoidsAndEachKindOfPaymentSinceTheLastZ) {
  testing::TempDir dir;
  Journal journal((dir.path() / "journal.sqlite").string());
  const auto add = [&journal](const std::string& printer, const std::string& kind, const json& body,
                              const std::string& state, const json& result) {
    bool existed = false;
    const Job job = journal.Accept(body.value("request_id", ""), printer, *Parse<JobKind>(kind),
                                   body.dump(), existed);
    journal.SetState(job.id, *Parse<JobState>(state), result.dump());
  };
  const auto printed = [](const char* total) {
    return json{{"status", "printed"}, {"total", total}, {"receipt_number", 1}};
  };
  const auto sale = [](const char* price) { return json{{"department", 1}, {"price", price}}; };
  const json voided = json{{"status", "voided"}, {"total", "12.00"}};
  // Yesterday, then the Z report that closed it.
  add("cassa", "receipt", {{"items", {sale("99")}}, {"payments", {{{"amount", "99"}}}}}, "done",
      printed("99.00"));
  add("cassa", "call", {{"member", "opZTotFinGior"}, {"args", {1}}}, "done", {{"result", 0}});
  // Today: card and cash split; a void and change given; ticket then cash for the rest; a
  // receipt voided; one refused; an X report, which ends nothing; another printer's receipt.
  add("cassa", "receipt",
      {{"items", {sale("30")}},
       {"payments",
        {{{"kind", "cash"}, {"amount", "10"}},
         {{"kind", "card"}, {"amount", "20"}, {"number", 1}}}}},
      "done", printed("30.00"));
  add("cassa", "receipt",
      {{"items", {sale("8"), sale("5"), {{"kind", "void"}, {"department", 1}, {"price", "5"}}}},
       {"payments", {{{"kind", "cash"}, {"amount", "10"}}}}},
      "done", printed("8.00"));
  add("cassa", "call", {{"member", "opXTotFinGior"}, {"args", {1}}}, "done", {{"result", 0}});
  add("cassa", "receipt",
      {{"items", {sale("12")}},
       {"payments", {{{"kind", "ticket"}, {"amount", "5"}, {"number", 1}}, {{"kind", "cash"}}}}},
      "done", printed("12.00"));
  add("cassa", "receipt",
      {{"items", {sale("12")}}, {"payments", {{{"kind", "cheque"}, {"amount", "12"}}}}}, "failed",
      voided);
  add("cassa", "receipt", {{"items", {sale("1")}}, {"payments", json::array()}}, "failed",
      {{"status", "refused"}, {"total", "0.00"}});
  add("bar", "receipt", {{"items", {sale("3")}}, {"payments", {{{"amount", "3"}}}}}, "done",
      printed("3.00"));
  const json day = DayFigures(journal, "cassa", 2);
  EXPECT_EQ(day["since_job"], 2) << day;
  EXPECT_TRUE(day["since_ms"].is_number_integer()) << day;
  EXPECT_EQ(day["receipts"], 3) << day;
  EXPECT_EQ(day["total"], "50.00");
  EXPECT_EQ(day["voided_receipts"], 1);
  EXPECT_EQ(day["voided_total"], "12.00");
  EXPECT_EQ(day["void_lines"], 1);
  EXPECT_EQ(day["void_amount"], "-5.00");
  EXPECT_EQ(day["payments"], (json{{"cash", "25.00"},
                                   {"cheque", "0.00"},
                                   {"card", "20.00"},
                                   {"ticket", "5.00"},
                                   {"currency", "0.00"}}));
  // Another printer's day, which no Z report started yet; one with no jobs at all.
  const json bar = DayFigures(journal, "bar", 2);
  EXPECT_EQ(bar["since_job"], nullptr);
  EXPECT_EQ(bar["receipts"], 1);
  EXPECT_EQ(bar["payments"]["cash"], "3.00");
  EXPECT_EQ(DayFigures(journal, "cucina", 0)["total"], "0");
}

TEST_F(ServiceTest, PrinterErrorsCarryTheOperatorsTexts) {
  auto s = NewService();
  s->Start();
  bool existed = false;
  // No receipt is open: the printer refuses the subtotal.
  const Job call =
      s->Submit("cassa", JobKind::kCall, json{{"member", "opSubTot"}, {"args", {1}}}, existed);
  ASSERT_EQ(WaitJob(*s, call.id, 10000)->state, JobState::kFailed);
  const json error = json::parse(s->journal().Find(call.id)->result)["error"];
  ASSERT_TRUE(error.is_object()) << error;
  for (const char* text : {"message", "remedy", "message_en", "remedy_en"}) {
    EXPECT_FALSE(error[text].get<std::string>().empty()) << text;
  }
  bool told = false;
  for (const json& e : Events(*s)) {
    if (e["type"] != "fperror") continue;
    told = true;
    EXPECT_EQ(e["code"], 11);
    EXPECT_EQ(e["message"], error["message"]);
    EXPECT_EQ(e["remedy_en"], error["remedy_en"]);
  }
  EXPECT_TRUE(told);
  // The error belongs to that job; the next job starts without it.
  EXPECT_EQ(s->PrinterStatus("cassa")["last_error_job"], call.id);
  const Job next = s->Submit("cassa", JobKind::kReceipt, PizzaReceipt("p1"), existed);
  ASSERT_EQ(WaitJob(*s, next.id, 10000)->state, JobState::kDone);
  EXPECT_EQ(s->PrinterStatus("cassa")["last_error"], "");
  EXPECT_EQ(s->PrinterStatus("cassa")["last_error_job"], nullptr);
  s->Stop();
}

TEST_F(HttpTest, AJobQueuedBehindAPausedReceiptSaysWhyItWaits) {
  ASSERT_TRUE(printer_.InjectFault("paper-out@1003+1"));
  Serve({});
  ASSERT_EQ(Post(kReceipts, ThreeItemReceipt("q1").dump())->status, 202);
  json job = json::parse(Client().Get("/api/jobs/1?wait=30")->body);
  ASSERT_EQ(job["state"], "waiting-for-printer");
  EXPECT_EQ(job["result"]["error"]["message"], "Carta dello scontrino esaurita") << job;
  // What is known of the receipt, and the one thing the operator does next.
  EXPECT_EQ(job["result"]["lines_booked"], 1);
  EXPECT_FALSE(job["result"]["action"].get<std::string>().empty()) << job;
  EXPECT_FALSE(job["result"]["action_en"].get<std::string>().empty()) << job;
  EXPECT_EQ(job["waiting_reason"], nullptr);
  ASSERT_EQ(Post(kReceipts, Focaccia("q2").dump())->status, 202);
  job = json::parse(Client().Get("/api/jobs/2")->body);
  EXPECT_EQ(job["state"], "accepted");
  EXPECT_EQ(job["waiting_reason"],
            "In coda: la stampante attende l'operatore per il lavoro 1 (Carta dello scontrino "
            "esaurita)");
  EXPECT_EQ(job["waiting_reason_en"].get<std::string>().rfind(
                "Queued: the printer waits for an operator for job 1 (", 0),
            0u)
      << job;
  // The printer says why too, not just that it is not online.
  const json printer = json::parse(Client().Get("/api/printers")->body)[0];
  EXPECT_EQ(printer["state"], "waiting-for-printer");
  EXPECT_EQ(printer["online"], false);
  EXPECT_EQ(printer["held_by"], 1);
  EXPECT_EQ("In coda: " + printer["held_reason"].get<std::string>(), job["waiting_reason"]);
  EXPECT_EQ(printer["queue"], 1);
  // The last status event is what the printer list says (once the worker published the end
  // of job 1, which it may still be doing as the job is read).
  json last;
  for (int tries = 0; tries < 200 && last != printer; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    for (const json& e : Events(*service_)) {
      if (e["type"] == "status") last = e;
    }
    last.erase("type");
    last.erase("seq");
  }
  EXPECT_EQ(last, printer);

  ASSERT_EQ(Post("/api/jobs/1/abandon", "")->status, 202);
  job = json::parse(Client().Get("/api/jobs/2?wait=30")->body);
  EXPECT_EQ(job["state"], "done");
  EXPECT_EQ(job["waiting_reason"], nullptr);
  // The journal says done a moment before the worker lets the printer go.
  std::string state;
  for (int tries = 0; tries < 200 && state != "idle"; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    state = json::parse(Client().Get("/api/printers")->body)[0]["state"];
  }
  EXPECT_EQ(state, "idle");
}

}  // namespace
}  // namespace corvane::server

namespace corvane::server {
namespace {

// --- The OpenAPI file and the routes served agree ---

// The (METHOD, path) pairs under the file's `paths:`, read from its layout: a path at two
// spaces, its methods at four.
std::set<std::pair<std::string, std::string>> DocumentedRoutes(const std::string& file) {
  std::ifstream in(file);
  std::set<std::pair<std::string, std::string>> routes;
  std::string line;
  bool in_paths = false;
  std::string path;
  static const std::regex kPath(R"(^  (/\S*):\s*$)");
  static const std::regex kMethod(R"(^    (get|post|put|delete|patch|options|head):)");
  while (std::getline(in, line)) {
    if (line.rfind("paths:", 0) == 0) in_paths = true;
    if (!in_paths) continue;
    std::smatch m;
    if (std::regex_search(line, m, kPath)) path = m[1];
    if (std::regex_search(line, m, kMethod)) {
      std::string method = m[1];
      for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      routes.emplace(method, path);
    }
  }
  return routes;
}

TEST_F(HttpTest, TheDaysFiguresAreServedForAPrinter) {
  Serve({});
  json receipt = PizzaReceipt("d1");
  receipt["payments"] = {{{"kind", "cash"}, {"amount", 3}},
                         {{"kind", "card"}, {"amount", "5.00"}, {"number", 1}}};
  ASSERT_EQ(Post(kReceipts, receipt.dump())->status, 202);
  ASSERT_EQ(json::parse(Client().Get("/api/jobs/1?wait=10")->body)["state"], "done");
  const auto day = Client().Get("/api/printers/cassa/day");
  ASSERT_EQ(day->status, 200) << day->body;
  const json figures = json::parse(day->body);
  EXPECT_EQ(figures["receipts"], 1);
  EXPECT_EQ(figures["total"], "8.00");
  EXPECT_EQ(figures["payments"]["cash"], "3.00");
  EXPECT_EQ(figures["payments"]["card"], "5.00");
  const auto unknown = Client().Get("/api/printers/nessuna/day");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(json::parse(unknown->body)["code"], "no-such-printer");
}

TEST_F(HttpTest, EventStreamStartsFromNowUnlessAskedForHistory) {
  Serve({});
  ASSERT_EQ(Post(kReceipts, PizzaReceipt("e1").dump())->status, 202);
  ASSERT_EQ(json::parse(Client().Get("/api/jobs/1?wait=10")->body)["state"], "done");
  const auto before = service_->events().Since(0);
  ASSERT_GE(before.size(), 3u);
  const std::string first = "id: " + std::to_string(before.front().first) + "\n";
  Socket now(port_), history(port_);
  now.Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  history.Send("GET /api/events?since=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string from_now = now.Read(10000);
  EXPECT_NE(from_now.find("200 OK"), std::string::npos) << from_now;
  const std::string all = history.Read(10000);
  EXPECT_NE(all.find(first), std::string::npos) << all;
  service_->events().Publish({{"type", "later"}});
  from_now += now.Read(10000);
  EXPECT_EQ(from_now.find(first), std::string::npos) << from_now;
  EXPECT_EQ(from_now.find("\"state\":\"done\""), std::string::npos) << from_now;
  EXPECT_NE(from_now.find("\"type\":\"later\""), std::string::npos) << from_now;
  Socket bad(port_);
  bad.Send("GET /api/events?since=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(bad.Read(10000).find("400"), std::string::npos);
}

TEST(OpenApi, EveryRouteServedIsDocumentedAndEveryDocumentedOneServed) {
  const auto documented = DocumentedRoutes(CORVANE_SOURCE_DIR "/docs/server-openapi.yaml");
  std::set<std::pair<std::string, std::string>> served;
  for (const RouteInfo& r : Api::Routes()) served.emplace(r.method, r.path);
  EXPECT_GE(served.size(), 12u);
  for (const auto& r : served) {
    EXPECT_TRUE(documented.count(r)) << r.first << " " << r.second << " is not in the file";
  }
  for (const auto& r : documented) {
    EXPECT_TRUE(served.count(r)) << r.first << " " << r.second << " is not served";
  }
}

}  // namespace
}  // namespace corvane::server
