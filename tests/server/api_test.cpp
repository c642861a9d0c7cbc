// corvane-server's HTTP API: the token, the browser gate and the problem bodies, bodies refused
// in both languages, jobs followed and found, open and slow connections, the listen address, and
// the OpenAPI file against the routes served.
#include "server/api.h"
#include <gtest/gtest.h>
#include <httplib.h>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "server/http_server.h"
#include "server/listen.h"
#include "server/service.h"

#include "server_rig.h"

namespace corvane::server {
namespace {

using nlohmann::json;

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

TEST_F(HttpTest, LongPollsPerClientAreBoundedAndHoldNoThread) {
  // A receipt that needs attention holds the printer: a job behind it stays accepted.
  SeedHeldReceipt(JournalPath());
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

// --- Jobs over HTTP: resumed, found by request id, queued behind a paused receipt ---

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
