// corvane-server's non-fiscal jobs over a virtual printer: a pre-bill, a kitchen ticket and a
// test page each run once as a journaled job, a repeated request id prints nothing more, bad
// documents are refused before anything is sent, one cut off by a kill is never printed again
// on its own, and none of them moves the day's fiscal figures.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "server/api.h"
#include "server/documents.h"
#include "server/http_server.h"
#include "server/progress_codec.h"
#include "server/service.h"
#include "sim/pty.h"
#include "support/temp_dir.h"
#include "wait_job.h"

#include "server_rig.h"

namespace corvane::server {
namespace {

using nlohmann::json;

// The second item leaves out its quantity and counts as one, so the total is 2 x 8.00 + 3.50 -
// 1.50 = 18.00, the amount looked for on the paper. Other tests change the items by index, so
// their order matters. The extra braces around the single adjustment make a one-element array;
// without them the JSON library would build a plain object.
json Prebill(const std::string& request_id) {
  return json{{"request_id", request_id},
              {"table", 7},
              {"covers", 2},
              {"items",
               {{{"department", 1}, {"description", "PIZZA"}, {"price", "8"}, {"quantity", 2}},
                {{"department", 2}, {"description", "BIRRA"}, {"price", "3.50"}}}},
              {"adjustments", {{{"kind", "discount"}, {"amount", "1.50"}}}}};
}

// The second line has no quantity and must print as "1 x TAGLIATA". The table is text here and a
// number in the pre-bill, so both forms get used. The texts are looked up on the paper word for
// word.
json KitchenTicket(const std::string& request_id) {
  return json{{"request_id", request_id},
              {"table", "12"},
              {"covers", 4},
              {"notes", {"Allergia: arachidi"}},
              {"lines",
               {{{"quantity", 2}, {"description", "PIZZA MARGHERITA"}, {"note", "ben cotta"}},
                {{"description", "TAGLIATA"}}}}};
}

// The day's fiscal figures of the printer: last receipt number, receipts closed, their total.
struct Fiscal {
  int receipt_number;
  std::int64_t receipts;
  std::int64_t total;
  // Compares all three figures, so one EXPECT_EQ notices a new receipt number even when the day's
  // total stays the same.
  friend bool operator==(const Fiscal&, const Fiscal&) = default;
};

class NonFiscalJobTest : public HttpTest {
 protected:
  void Serve() { HttpTest::Serve(); }
  // Returns the raw result, which is empty when the request itself failed. Callers must assert it
  // before they read the status or body.
  httplib::Result Post(const std::string& path, const json& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c.Post(path, body.dump(), "application/json");
  }
  json Get(const std::string& path) {
    httplib::Client c("127.0.0.1", port_);
    // Must stay above the 20 seconds that the tests ask for with ?wait=20, or the client could
    // give up before a held reply arrives.
    c.set_read_timeout(30, 0);
    const auto res = c.Get(path);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns json. On a failed request the test is marked failed and
    // goes on with a null value.
    EXPECT_TRUE(res);
    return res ? json::parse(res->body) : json();
  }
  // Reads the simulated printer's own state, not what the server reports, and returns copies to
  // compare before and after a job.
  Fiscal FiscalFigures() {
    return printer_.WithPrinter([](sim::Printer& p) {
      const sim::Totals& day = p.state().totals[sim::kDaily];
      return Fiscal{p.state().receipt_number, day.fin[sim::kFinReceipts], day.fin[sim::kFinTotal]};
    });
  }
};

TEST_F(NonFiscalJobTest, PrebillRunsOnceJournaledAndARepeatedRequestIdPrintsNothingMore) {
  const Fiscal before = FiscalFigures();
  std::int64_t id = 0;
  {
    // This service lives only in the inner scope, so the one created after it has just the journal
    // to recognise "p1" by. The job id is declared outside to outlive it.
    auto s = NewService();
    s->Start();
    // Starts as the opposite of the expected answer, so the check fails if Submit leaves it unset.
    // The second service's flag starts false for the same reason.
    bool existed = true;
    id = s->Submit("cassa", JobKind::kPrebill, Prebill("p1"), existed).id;
    EXPECT_FALSE(existed);
    const std::optional<Job> done = WaitJob(*s, id, 10000);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, JobState::kDone) << done->result;
    EXPECT_EQ(done->kind, JobKind::kPrebill);
    const json result = json::parse(done->result);
    EXPECT_EQ(result["status"], "printed");
    EXPECT_EQ(result["lines_printed"], result["lines"]);
    std::string log;
    for (const std::string& line : s->journal().LogOf(id)) log += line + "\n";
    // The journaled log must show both the call that opens the document and the one that closes
    // it, each ending in 0.
    EXPECT_NE(log.find("opIniSNoFisc 106301 -> 0"), std::string::npos) << log;
    EXPECT_NE(log.find("opEndSNoFisc 106501 -> 0"), std::string::npos) << log;
    const Job again = s->Submit("cassa", JobKind::kPrebill, Prebill("p1"), existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(again.id, id);
  }
  // After a restart too.
  auto s = NewService();
  s->Start();
  bool existed = false;
  EXPECT_EQ(s->Submit("cassa", JobKind::kPrebill, Prebill("p1"), existed).id, id);
  EXPECT_TRUE(existed);
  s->Stop();
  const std::string paper = Paper();
  // 2 x 8,00 + 3,50 - 1,50: the total the receipt of these items charges.
  EXPECT_EQ(Count(paper, "TOTALE EURO                        18,00"), 1) << paper;
  // "p1" was submitted three times across two services; a count of 1 over the whole paper shows
  // that only one of them printed.
  EXPECT_EQ(Count(paper, "Tavolo 7"), 1) << paper;
  EXPECT_EQ(Count(paper, "SCONTRINO NON FISCALE"), 1) << paper;
  EXPECT_EQ(FiscalFigures(), before);
}

TEST_F(NonFiscalJobTest, RoutesPrintKitchenTicketsAndTestPagesAndListThem) {
  Serve();
  const Fiscal before = FiscalFigures();
  auto res = Post("/api/printers/cassa/kitchen-tickets", KitchenTicket("k1"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  const std::int64_t ticket = json::parse(res->body)["id"];
  // The reply is held while the job runs, so the test needs no polling loop of its own.
  json job = Get("/api/jobs/" + std::to_string(ticket) + "?wait=20");
  EXPECT_EQ(job["state"], "done") << job.dump();
  EXPECT_EQ(job["kind"], "kitchen-ticket");
  EXPECT_EQ(job["result"]["status"], "printed");

  res = Post("/api/printers/cassa/test-page", json{{"request_id", "t1"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  const std::int64_t page = json::parse(res->body)["id"];
  job = Get("/api/jobs/" + std::to_string(page) + "?wait=20");
  EXPECT_EQ(job["state"], "done") << job.dump();
  // The same request id: the stored job, 200, nothing printed again.
  res = Post("/api/printers/cassa/test-page", json{{"request_id", "t1"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body)["id"], page);

  const json list = Get("/api/jobs");
  // Three requests were accepted but "t1" came twice, which leaves two jobs. The newest comes
  // first: the test page, then the ticket.
  ASSERT_EQ(list.size(), 2U) << list.dump();
  EXPECT_EQ(list[0]["kind"], "test-page");
  EXPECT_EQ(list[1]["kind"], "kitchen-ticket");
  const std::string paper = Paper();
  for (const char* line :
       {"Tavolo 12", "Coperti 4", "Allergia: arachidi", "2 x PIZZA MARGHERITA", "- ben cotta",
        "1 x TAGLIATA", "non conta nei totali del giorno.", "Caratteri: àèéìòù €"}) {
    EXPECT_EQ(Count(paper, line), 1) << line << " in\n" << paper;
  }
  // One heading for the ticket and one for the test page; a second print of "t1" would make it 3.
  EXPECT_EQ(Count(paper, "SCONTRINO NON FISCALE"), 2) << paper;
  // The test page counts in no fiscal figure of the day.
  EXPECT_EQ(FiscalFigures(), before);
}

TEST_F(NonFiscalJobTest, BadDocumentsAreRefusedBeforeAnythingIsSent) {
  Serve();
  struct Case {
    const char* path;
    json body;
    // The path of the offending member as the refusal must name it, with indexes counted from
    // zero: "lines[1]" is the second line.
    const char* field;
  };
  json long_line = KitchenTicket("");
  long_line["lines"][1]["description"] = std::string(37, 'X');
  json no_price = Prebill("");
  no_price["items"][1].erase("price");
  json finer = Prebill("");
  // Three decimals, finer than a cent: it must be refused, not rounded.
  finer["items"][0]["price"] = "8.005";
  json control = KitchenTicket("");
  control["notes"][0] = "Allergia:\tarachidi";
  json extra = Prebill("");
  extra["payments"] = json::array();
  // Each body has a single fault, so just one field name can be right. The same empty "lines"
  // appears twice: a kitchen ticket needs at least one line, while a test page does not take the
  // member at all.
  const Case cases[] = {
      {"/api/printers/cassa/kitchen-tickets", long_line, "lines[1].description"},
      {"/api/printers/cassa/kitchen-tickets", control, "notes[0]"},
      {"/api/printers/cassa/kitchen-tickets", json{{"lines", json::array()}}, "lines"},
      {"/api/printers/cassa/prebills", no_price, "items[1].price"},
      {"/api/printers/cassa/prebills", finer, "items[0].price"},
      {"/api/printers/cassa/prebills", extra, "payments"},
      {"/api/printers/cassa/test-page", json{{"lines", json::array()}}, "lines"},
  };
  for (const Case& c : cases) {
    const auto res = Post(c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << c.field << ": " << res->body;
    const json problem = json::parse(res->body);
    EXPECT_EQ(problem["field"], c.field) << res->body;
  }
  // A refusal leaves no job in the journal and no frame on the line. The frame count also relies
  // on the service sending nothing by itself, such as a clock read of the idle printer.
  EXPECT_TRUE(Get("/api/jobs").empty());
  EXPECT_EQ(printer_.stats().frames, 0);
}

TEST_F(NonFiscalJobTest, ADocumentCutOffByAKillIsNeverPrintedAgainAndAbandoningFreesThePrinter) {
  // What a killed server leaves: the pre-bill running, its second text line in flight.
  std::int64_t id = 0;
  {
    // Written before Serve() and closed at the end of this scope, so the server finds the job as
    // it would after a restart.
    Journal journal(JournalPath());
    bool existed = false;
    const Job job =
        journal.Accept("cut", "cassa", JobKind::kPrebill, Prebill("cut").dump(), existed);
    id = job.id;
    journal.SetState(id, JobState::kRunning);
    receipts::Progress p;
    p.phase = receipts::Progress::Phase::kOpen;
    // Step 2 was sent once and its answer never recorded, so whether it reached the paper cannot
    // be known. That doubt is why the job may not simply go on.
    p.next_step = 2;
    p.in_flight = true;
    p.sends = 1;
    journal.SetProgress(id, ProgressJson(p).dump());
  }
  Serve();
  json job = Get("/api/jobs/" + std::to_string(id) + "?wait=20");
  EXPECT_EQ(job["state"], "needs-attention") << job.dump();
  EXPECT_EQ(job["result"]["status"], "needs-attention");
  EXPECT_FALSE(job["result"]["action"].get<std::string>().empty());
  // The job keeps the printer until someone decides, so no other document can mix with one that
  // may still be open.
  EXPECT_EQ(Get("/api/printers")[0]["held_by"], id);
  // The journal entry was made by hand and nothing was really printed, so any "PIZZA" on the paper
  // would come from the server printing the document again.
  EXPECT_EQ(Count(Paper(), "PIZZA"), 0) << Paper();
  // Never resumed: it would print a second copy.
  auto res = Post("/api/jobs/" + std::to_string(id) + "/resume", json::object());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_EQ(json::parse(res->body)["code"], "job-not-resumable");
  // Abandoned: the document open on the printer, if any, is closed; the printer is free.
  res = Post("/api/jobs/" + std::to_string(id) + "/abandon", json::object());
  ASSERT_TRUE(res);
  // 202 only says that the request was taken; the final state has to be waited for.
  EXPECT_EQ(res->status, 202) << res->body;
  job = Get("/api/jobs/" + std::to_string(id) + "?wait=20");
  EXPECT_EQ(job["state"], "failed") << job.dump();
  EXPECT_EQ(job["result"]["status"], "incomplete");
  EXPECT_TRUE(Get("/api/printers")[0]["held_by"].is_null());
  EXPECT_EQ(Count(Paper(), "PIZZA"), 0) << Paper();
}

}  // namespace
}  // namespace corvane::server
