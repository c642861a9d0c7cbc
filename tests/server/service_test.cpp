// corvane-server's job service over a virtual printer: a receipt job runs once and reports its
// outcome, a request id never prints twice, a job that stops holds its printer until it is
// resumed or abandoned, the job's log, and replies the printer repeats.
#include "server/service.h"
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "commands/corvane_control.h"
#include "engine/serial_posix.h"
#include "server/documents.h"
#include "server/journal.h"

#include "server_rig.h"

namespace corvane::server {
namespace {

using nlohmann::json;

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

}  // namespace
}  // namespace corvane::server
