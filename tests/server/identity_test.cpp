// corvane-server and the printer behind a printer's path: known by its fiscal serial number (kept
// in the journal, or pinned), another printer found there is held with nothing sent to it until
// the operator accepts it; a printer switched off makes a receipt wait, and the receipt goes on
// once it answers again, or says to ring it up again when the printer lost it. The printers are
// virtual ones in-process, on the scripted line and its clock: their time-outs cost no time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "server/journal.h"
#include "server/problem.h"
#include "server/service.h"
#include "support/fake_line.h"
#include "support/sim_rig.h"
#include "support/temp_dir.h"
#include "wait_job.h"

#include "server_rig.h"

namespace corvane::server {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::SimPrinter;

json Receipt(const std::string& request_id, const std::string& what = "PIZZA") {
  return json{{"request_id", request_id},
              {"items",
               {{{"department", 1}, {"description", what}, {"price", "8"}},
                {{"department", 2}, {"description", "BIRRA"}, {"price", "2.50"}}}},
              {"payments", {{{"kind", "cash"}, {"amount", "20"}}}}};
}

class IdentityTest : public ::testing::Test {
 protected:
  // A service whose printer "cassa" is whichever virtual printer is behind its line now.
  void Start(const std::string& pinned = {}, milliseconds presence = milliseconds(0)) {
    service_ = std::make_unique<Service>((dir_.path() / "journal.sqlite").string());
    clock_ = std::make_unique<testing::FakeClock>();
    auto line = std::make_unique<testing::FakeLine>(*clock_);
    line->on_write = [this](testing::FakeLine& on, const std::string& written) {
      std::chrono::milliseconds after{0};
      for (const sim::Output& out : behind_.load()->session().Feed(written)) {
        after += out.delay;
        on.Deliver(out.bytes, after);
      }
    };
    PrinterConfig config{"cassa", "/dev/ttyUSB0", ""};
    config.serial = pinned;
    service_->AddPrinter(config, std::move(line), clock_.get());
    service_->SetPresenceInterval(presence);
    service_->Start();
  }
  void Stop() {
    if (service_) service_->Stop();
    service_.reset();
  }
  void TearDown() override { Stop(); }

  Job Submit(const json& body) {
    bool existed = false;
    return service_->Submit("cassa", JobKind::kReceipt, body, existed);
  }
  Job Wait(const Job& job) { return *WaitJob(*service_, job.id, 30000); }
  json Status() { return service_->PrinterStatus("cassa"); }
  std::string State() { return Status()["state"].get<std::string>(); }
  JobState StateOf(std::int64_t id) { return service_->journal().Find(id)->state; }

  testing::TempDir dir_;
  SimPrinter first_;             // 970042
  SimPrinter second_{"123456"};  // the one put behind the path instead
  std::atomic<SimPrinter*> behind_{&first_};
  std::unique_ptr<testing::FakeClock> clock_;
  std::unique_ptr<Service> service_;
};

TEST_F(IdentityTest, APrinterSwappedBehindThePathIsHeldUntilAcceptedAndItsReceiptIsNotVoided) {
  Start();
  EXPECT_EQ(Wait(Submit(Receipt("a"))).state, JobState::kDone);
  EXPECT_EQ(Status()["serial"], "970042");
  EXPECT_EQ(service_->journal().PrinterSerial("cassa"), "970042");

  // Restarted, the server knows nothing of the printer's receipts; the printer goes silent
  // (switched off, unplugged): a receipt waits for it, nothing sent.
  Stop();
  Start();
  first_.session().SetPowered(false);
  const Job waiting = Wait(Submit(Receipt("b", "FOCACCIA")));
  ASSERT_EQ(waiting.state, JobState::kWaitingForPrinter) << waiting.result;
  EXPECT_EQ(Status()["receipt_open"], false);
  // Another printer answers behind the path, with a receipt of its own open.
  ASSERT_EQ(second_.WithPrinter([](sim::Printer& p) {
    return p.Execute("100301" + std::string(40, '0') + "PANE                0001000100000010001")
        .error;
  }),
            0);
  behind_ = &second_;
  const int frames = second_.stats().frames;
  service_->Resume(waiting.id);
  ASSERT_TRUE(WaitUntil([&] { return State() == "other-printer"; })) << Status();
  json status = Status();
  EXPECT_EQ(status["serial"], "970042");
  EXPECT_EQ(status["other_serial"], "123456");
  EXPECT_EQ(status["held_reason"],
            "stampante diversa: attesa la matricola 970042, trovata la matricola 123456");
  // The job is not lost: it waits as it was, and says why; a new receipt waits behind it.
  ASSERT_TRUE(WaitUntil([&] { return StateOf(waiting.id) == JobState::kAccepted; }));
  const Job queued = Submit(Receipt("c", "CAFFE"));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(StateOf(queued.id), JobState::kAccepted);
  EXPECT_EQ(service_->WaitingReason(*service_->journal().Find(queued.id))["waiting_reason"],
            "In coda: stampante diversa: attesa la matricola 970042, trovata la matricola 123456");
  // Nothing but the read of its serial number went to the other printer, after the clock read
  // the control sends again while its probe had gone unanswered.
  EXPECT_EQ(second_.stats().frames, frames + 2);
  EXPECT_EQ(second_.stats().last_payload.substr(0, 4), kSerialRead);
  EXPECT_EQ(second_.WithPrinter([](sim::Printer& p) { return p.phase(); }), sim::Phase::kFiscal);

  // Accepting needs the number the operator saw, and it must be the one found.
  EXPECT_THROW(service_->AcceptPrinter("cassa", "654321"), RequestError);
  EXPECT_THROW(service_->AcceptPrinter("banco", "123456"), RequestError);
  status = service_->AcceptPrinter("cassa", "123456");
  EXPECT_EQ(status["serial"], "123456");
  EXPECT_EQ(status["other_serial"], nullptr);
  EXPECT_EQ(service_->journal().PrinterSerial("cassa"), "123456");
  // The receipt found open on the new printer is not this server's: left to the operator.
  const Job resumed = Wait(waiting);
  EXPECT_EQ(resumed.state, JobState::kNeedsAttention) << resumed.result;
  const json result = json::parse(resumed.result);
  EXPECT_EQ(result["found_open"], true);
  EXPECT_EQ(result["voided_leftover"], false);
  EXPECT_EQ(Count(second_.paper().Text(), "ANNULLATO"), 0);
  EXPECT_EQ(Count(second_.paper().Text(), "FOCACCIA"), 0);
  // Accepting again finds no other printer.
  EXPECT_THROW(service_->AcceptPrinter("cassa", "123456"), RequestError);
}

TEST_F(IdentityTest, APinnedSerialNumberHoldsAnotherPrinterFromTheStart) {
  Start("111111");
  const Job job = Submit(Receipt("pinned"));
  ASSERT_TRUE(WaitUntil([&] { return State() == "other-printer"; })) << Status();
  EXPECT_EQ(Status()["serial"], "111111");
  EXPECT_EQ(Status()["other_serial"], "970042");
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(StateOf(job.id), JobState::kAccepted);
  // Only the probe of opening the port and the serial number read reached it.
  EXPECT_EQ(first_.stats().frames, 2);
  EXPECT_EQ(Count(first_.paper().Text(), "PIZZA"), 0);
  // A pinned number is not recorded for a printer that is not it.
  EXPECT_EQ(service_->journal().PrinterSerial("cassa"), std::nullopt);
}

TEST_F(IdentityTest, TheJournalKeepsTheSerialNumberAcrossARestart) {
  Start();
  EXPECT_EQ(Wait(Submit(Receipt("one"))).state, JobState::kDone);
  Stop();
  // Restarted with another printer behind the path: the journal knows it is not the one.
  behind_ = &second_;
  Start();
  EXPECT_EQ(Status()["serial"], "970042");
  const Job job = Submit(Receipt("two"));
  ASSERT_TRUE(WaitUntil([&] { return State() == "other-printer"; })) << Status();
  EXPECT_EQ(Count(second_.paper().Text(), "PIZZA"), 0);
  Stop();
  // The right one back: the job queued meanwhile prints on it.
  behind_ = &first_;
  Start();
  EXPECT_EQ(Wait(job).state, JobState::kDone);
  EXPECT_EQ(Count(first_.paper().Text(), "PIZZA"), 2);
  EXPECT_EQ(State(), "idle");
}

TEST_F(IdentityTest, TheExpectedPrinterBackBehindThePathEndsTheHoldByItself) {
  Start({}, milliseconds(5));
  EXPECT_EQ(Wait(Submit(Receipt("one"))).state, JobState::kDone);
  first_.session().SetPowered(false);
  ASSERT_TRUE(WaitUntil([&] { return !Status()["online"].get<bool>(); }));
  behind_ = &second_;
  ASSERT_TRUE(WaitUntil([&] { return State() == "other-printer"; })) << Status();
  const Job job = Submit(Receipt("two"));
  first_.session().SetPowered(true);
  behind_ = &first_;
  EXPECT_EQ(Wait(job).state, JobState::kDone);
  EXPECT_EQ(Status()["other_serial"], nullptr);
  EXPECT_EQ(Count(second_.paper().Text(), "PIZZA"), 0);
}

TEST_F(IdentityTest, AReceiptSentWhileThePrinterIsOffWaitsAndPrintsOnceItIsOn) {
  Start({}, milliseconds(5));
  first_.session().SetPowered(false);
  const Job job = Wait(Submit(Receipt("off")));
  ASSERT_EQ(job.state, JobState::kWaitingForPrinter) << job.result;
  const json result = json::parse(job.result);
  EXPECT_EQ(result["status"], "waiting-for-printer");
  EXPECT_EQ(result["lines_booked"], 0);
  EXPECT_EQ(result["remedy"],
            "Controllare che la stampante sia accesa e collegata, poi premere Riprendi");
  EXPECT_EQ(State(), "waiting-for-printer");
  EXPECT_FALSE(Status()["online"].get<bool>());
  const std::int64_t seen = service_->events().Last();
  first_.session().SetPowered(true);
  // Once it answers, the page hears it is on line, and the receipt goes on by itself.
  const auto final_job = [&] { return service_->journal().Find(job.id)->state == JobState::kDone; };
  ASSERT_TRUE(WaitUntil(final_job)) << service_->journal().Find(job.id)->result;
  bool online_published = false;
  for (const auto& [number, text] : service_->events().Since(seen)) {
    const json event = json::parse(text);
    if (event["type"] == "status" && event["online"] == true) online_published = true;
  }
  EXPECT_TRUE(online_published);
  EXPECT_EQ(Count(first_.paper().Text(), "PIZZA"), 1);
  EXPECT_EQ(Count(first_.paper().Text(), "BIRRA"), 1);
}

TEST_F(IdentityTest, AReceiptThePrinterLostWhileOffSaysToRingItAgainAndOffersNoVoid) {
  Start();
  // The second line and the reads after it go unanswered: the printer went off mid-receipt.
  ASSERT_TRUE(first_.InjectFault("no-ack@1003+1*always"));
  ASSERT_TRUE(first_.InjectFault("no-ack@1051+1*always"));
  const Job job = Wait(Submit(Receipt("lost")));
  ASSERT_EQ(job.state, JobState::kWaitingForPrinter) << job.result;
  EXPECT_EQ(json::parse(job.result)["lines_booked"], 1);
  first_.session().SetPowered(false);
  first_.ClearFaults();
  first_.session().SetPowered(true);
  service_->Resume(job.id);
  const Job lost = Wait(job);
  // Over: the printer is free, and the one thing to do is said in both languages.
  EXPECT_EQ(lost.state, JobState::kFailed) << lost.result;
  const json result = json::parse(lost.result);
  EXPECT_EQ(result["status"], "voided");
  EXPECT_EQ(result["action"],
            "La stampante spenta ha perso lo scontrino aperto, che non vale: battere di nuovo lo "
            "scontrino");
  EXPECT_EQ(result["action_en"],
            "The printer lost the open receipt when it was switched off, and it does not stand: "
            "ring the receipt up again");
  EXPECT_EQ(Status()["held_by"], nullptr);
  EXPECT_EQ(State(), "idle");
  // No void, nor a resume, for a receipt that is not there.
  EXPECT_THROW(service_->Abandon(job.id), RequestError);
  EXPECT_THROW(service_->Resume(job.id), RequestError);
  EXPECT_EQ(Count(first_.paper().Text(), "SCONTRINO ANNULLATO"), 0);
  // The next receipt prints.
  EXPECT_EQ(Wait(Submit(Receipt("again"))).state, JobState::kDone);
}

// A journal written before printers were known by their serial number opens as it is, with its
// jobs, and keeps serial numbers from then on.
TEST(JournalSerials, AnOlderJournalOpensAndKeepsThemFromThenOn) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "journal.sqlite").string();
  std::int64_t id = 0;
  {
    Journal journal(path);
    bool existed = false;
    id = journal.Accept("old-1", "cassa", JobKind::kReceipt, "{}", existed).id;
  }
  {
    // The journal as an older server left it: no table of serial numbers.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE printer_serials", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  {
    Journal journal(path);
    EXPECT_EQ(journal.Find(id)->request_id, "old-1");
    EXPECT_EQ(journal.PrinterSerial("cassa"), std::nullopt);
    journal.SetPrinterSerial("cassa", "970042");
    journal.SetPrinterSerial("banco", "123456");
  }
  Journal journal(path);
  EXPECT_EQ(journal.PrinterSerial("cassa"), "970042");
  EXPECT_EQ(journal.PrinterSerial("banco"), "123456");
  journal.SetPrinterSerial("cassa", "111111");
  EXPECT_EQ(journal.PrinterSerial("cassa"), "111111");
}

}  // namespace
}  // namespace corvane::server
