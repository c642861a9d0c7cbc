// corvane-server's journal: one server per journal, files only their owner reads, a journal
// that cannot be written (the job ends there and the server goes on), and the day's figures read
// from it.
#include "server/journal.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>
#include "server/day.h"
#include "server/service.h"
#include "support/temp_dir.h"

#include "server_rig.h"

namespace corvane::server {
namespace {

using nlohmann::json;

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
  ASSERT_TRUE(ended && IsJobEnded(ended->state))
      << (ended ? NameText(ended->state) : std::string("none"));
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

}  // namespace
}  // namespace corvane::server
