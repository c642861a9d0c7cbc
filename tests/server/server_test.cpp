// corvane-server's service over virtual printers: jobs journaled before they run, a request id
// that never prints twice (across restarts too), requests refused before anything is sent, work
// in flight taken up again after the server was killed, and the HTTP API's guards.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "commands/corvane_control.h"
#include "engine/serial_posix.h"
#include "server/api.h"
#include "server/documents.h"
#include "server/http_server.h"
#include "server/service.h"
#include "sim/pty.h"
#include "support/temp_dir.h"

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
  const Job job = s->Submit("cassa", "receipt", PizzaReceipt("a1"), existed);
  EXPECT_FALSE(existed);
  const std::optional<Job> done = s->WaitJob(job.id, 10000);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, "done");
  const json result = json::parse(done->result);
  EXPECT_EQ(result["status"], "printed");
  EXPECT_EQ(result["change"], "2");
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
    first_id = s->Submit("cassa", "receipt", PizzaReceipt("same"), existed).id;
    ASSERT_EQ(s->WaitJob(first_id, 10000)->state, "done");
    const Job again = s->Submit("cassa", "receipt", PizzaReceipt("same"), existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(again.id, first_id);
  }
  auto s = NewService();
  s->Start();
  bool existed = false;
  const Job again = s->Submit("cassa", "receipt", PizzaReceipt("same"), existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(again.id, first_id);
  EXPECT_EQ(again.state, "done");
  // Another document under a used id is refused, not run.
  json other = PizzaReceipt("same");
  other["items"][0]["price"] = "9";
  try {
    s->Submit("cassa", "receipt", other, existed);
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
  const char* kind;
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
  EXPECT_TRUE(s->journal().List("", "", 10).empty());
  EXPECT_EQ(printer_.stats().frames, 0);  // the port was not even opened
}

json WithItem(json item) {
  json r = PizzaReceipt("");
  r["items"][0] = std::move(item);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RejectedRequestTest,
    ::testing::Values(BadBody{"NotAnObject", "receipt", json::array(), "body"},
                      BadBody{"NoItems", "receipt", json{{"payments", json::array()}}, "items"},
                      BadBody{"BadPrice", "receipt",
                              WithItem({{"department", 1}, {"price", "otto"}}), "items[0].price"},
                      BadBody{"UnknownField", "receipt",
                              WithItem({{"department", 1}, {"colour", "red"}}), "items[0].colour"},
                      BadBody{"ControlCharacter", "receipt",
                              WithItem({{"department", 1}, {"description", "PIZ\u0002ZA"}}),
                              "items[0].description"},
                      BadBody{"UnknownMember", "call", json{{"member", "opStampaTutto"}}, "member"},
                      BadBody{"TooManyArgs", "call", json{{"member", "opSubTot"}, {"args", {1, 2}}},
                              "args"},
                      BadBody{"WrongArgType", "call",
                              json{{"member", "opSubTot"}, {"args", {"uno"}}}, "args[0] (CodOpr)"},
                      BadBody{"IntegerOutOfRange", "call",
                              json{{"member", "opSubTot"}, {"args", {70000}}}, "args[0] (CodOpr)"}),
    [](const ::testing::TestParamInfo<BadBody>& info) { return std::string(info.param.name); });

TEST_F(ServiceTest, ReceiptInFlightWhenKilledIsReconciledNotRepeated) {
  // What a killed server leaves: the job running, its progress saying the first line was in
  // flight — and the printer did book it.
  {
    Journal journal(JournalPath());
    bool existed = false;
    const Job job = journal.Accept("k1", "cassa", "receipt", PizzaReceipt("k1").dump(), existed);
    journal.SetState(job.id, "running");
    receipts::Progress p;
    p.in_flight = true;
    p.sends = 1;
    journal.SetProgress(job.id, ProgressJson(p).dump());
    ASSERT_EQ(SellPizzaOnThePrinter(), OP_OK);
  }
  auto s = NewService();
  s->Start();
  const std::optional<Job> job = s->WaitJob(1, 10000);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, "done") << job->result;
  const json result = json::parse(job->result);
  EXPECT_EQ(result["reconciliations"][0]["finding"], "booked");
  s->Stop();
  EXPECT_EQ(Count(Paper(), "PIZZA"), 1);
  EXPECT_EQ(Count(Paper(), "RESTO"), 1);
}

TEST_F(ServiceTest, ReceiptThatNeedsAttentionHoldsThePrinterUntilAbandoned) {
  // A receipt left open on the printer by a job that needs attention.
  {
    Journal journal(JournalPath());
    bool existed = false;
    const Job job =
        journal.Accept("held", "cassa", "receipt", PizzaReceipt("held").dump(), existed);
    receipts::Progress p;
    p.phase = receipts::Progress::Phase::kOpen;
    p.next_step = 1;
    p.subtotal = 800;
    journal.SetProgress(job.id, ProgressJson(p).dump());
    journal.SetState(job.id, "needs-attention");
    ASSERT_EQ(SellPizzaOnThePrinter(), OP_OK);
  }
  auto s = NewService();
  s->Start();
  EXPECT_EQ(s->PrinterStatus("cassa")["held_by"], 1);
  bool existed = false;
  json next = PizzaReceipt("next");
  next["items"][0]["description"] = "FOCACCIA";
  const Job waiting = s->Submit("cassa", "receipt", next, existed);
  // It neither joins the open receipt nor voids it: it waits.
  EXPECT_EQ(s->WaitJob(waiting.id, 300)->state, "accepted");
  EXPECT_EQ(Count(Paper(), "FOCACCIA"), 0);

  s->Abandon(1);
  const std::optional<Job> abandoned = s->WaitJob(1, 10000);
  EXPECT_EQ(abandoned->state, "failed");
  EXPECT_EQ(json::parse(abandoned->result)["status"], "voided");
  EXPECT_EQ(s->WaitJob(waiting.id, 10000)->state, "done");
  s->Stop();
  EXPECT_EQ(Count(Paper(), "SCONTRINO ANNULLATO"), 1);
  EXPECT_EQ(Count(Paper(), "FOCACCIA"), 1);
}

TEST_F(ServiceTest, CallInFlightWhenKilledNeedsAttention) {
  {
    Journal journal(JournalPath());
    bool existed = false;
    const Job job = journal.Accept(
        "", "cassa", "call", json{{"member", "opZChiusuraFisc"}, {"args", {1}}}.dump(), existed);
    journal.SetState(job.id, "running");
  }
  auto s = NewService();
  s->Start();
  const std::optional<Job> job = s->WaitJob(1, 1000);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, "needs-attention");
  s->Stop();
  EXPECT_EQ(Count(Paper(), "CHIUSURA"), 0);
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
}

TEST_F(HttpTest, RefusesBadBodiesWithClearErrors) {
  Serve({});
  auto client = Client();
  auto res = client.Post("/api/printers/cassa/receipts", "{not json", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(json::parse(res->body)["code"], "invalid-request");
  EXPECT_EQ(json::parse(res->body)["field"], "body");
  res =
      client.Post("/api/printers/cassa/receipts", std::string(70 * 1024, ' '), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  res = client.Post("/api/printers/banco/receipts", PizzaReceipt("x").dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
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
