// corvane-server's printers between jobs and around them: the clock read that tells whether an
// idle printer answers (never inside a job or while a receipt may be open), the reprint route,
// and the receipt document's drawer flag.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/forwarding_line.h"
#include "engine/frame.h"
#include "engine/serial_posix.h"
#include "server/api.h"
#include "server/documents.h"
#include "server/http_server.h"
#include "server/service.h"
#include "sim/pty.h"
#include "support/temp_dir.h"
#include "wait_job.h"

#include "server_rig.h"

namespace corvane::server {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr const char* kClockRead = "4201";
constexpr const char* kProbeCounter = "01";  // the counter of the probe that opening the port sends

// One request frame the printer got, and whether the service was running a job then.
struct Request {
  std::string counter;
  std::string opcode;
  bool in_job = false;
};

// The line to the printer, noting every request frame written on it.
class TapLine final : public ForwardingSerialLine {
 public:
  TapLine(std::unique_ptr<SerialLine> inner, std::function<bool()> in_job)
      : ForwardingSerialLine(std::move(inner)), in_job_(std::move(in_job)) {}

  void Output(std::string_view bytes) override {
    // STX, counter (two digits), "E", payload.
    if (bytes.size() > 8 && bytes[0] == STX && bytes[3] == 'E') {
      Request r{std::string(bytes.substr(1, 2)), std::string(bytes.substr(4, 4)), in_job_()};
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(r));
    }
    ForwardingSerialLine::Output(bytes);
  }

  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Clock reads sent as such, not the probes of opening the port.
  int ClockReads() {
    int n = 0;
    for (const Request& r : requests()) n += r.opcode == kClockRead && r.counter != kProbeCounter;
    return n;
  }

 private:
  std::function<bool()> in_job_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};

class PresenceTest : public ::testing::Test {
 protected:
  // A service on the printer through a tap, reading the clock of the idle printer every
  // `interval` (0: never).
  void StartService(milliseconds interval) {
    service_ = std::make_unique<Service>((dir_.path() / "journal.sqlite").string());
    auto posix = std::make_unique<PosixSerialLine>();
    posix->SetDevicePath(printer_.path());
    auto tap = std::make_unique<TapLine>(std::move(posix), [this] {
      return !service_->PrinterStatus("cassa")["running_job"].is_null();
    });
    tap_ = tap.get();
    service_->AddPrinter({"cassa", printer_.path(), ""}, std::move(tap));
    service_->SetPresenceInterval(interval);
    service_->Start();
  }
  void TearDown() override {
    if (service_) service_->Stop();
  }
  bool Online() { return service_->PrinterStatus("cassa")["online"].get<bool>(); }
  // The `online` of each status event after `after`, in order, and the last event's number.
  std::vector<bool> PublishedOnline(std::int64_t after, std::int64_t* last = nullptr) {
    std::vector<bool> out;
    for (const auto& [number, text] : service_->events().Since(after)) {
      const json event = json::parse(text);
      EXPECT_NE(event["type"], "fperror") << text;
      if (event["type"] == "status") out.push_back(event["online"].get<bool>());
      if (last != nullptr) *last = number;
    }
    return out;
  }
  Job Run(const json& receipt) {
    bool existed = false;
    const Job job = service_->Submit("cassa", JobKind::kReceipt, receipt, existed);
    return *WaitJob(*service_, job.id, 60000);
  }
  std::string LogText(std::int64_t id) {
    std::string text;
    for (const std::string& line : service_->journal().LogOf(id)) text += line + "\n";
    return text;
  }

  testing::TempDir dir_;
  sim::PtyPrinter printer_;
  std::unique_ptr<Service> service_;
  TapLine* tap_ = nullptr;
};

TEST_F(PresenceTest, OnlineFollowsWhetherTheIdlePrinterAnswers) {
  StartService(milliseconds(20));
  // No job has run: the clock read alone finds the printer, and says so (after the status
  // published at start, which cannot know yet).
  std::int64_t before = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<bool> online = PublishedOnline(0, &before);
    return !online.empty() && online.back();
  }));
  EXPECT_TRUE(Online());
  ASSERT_TRUE(printer_.InjectFault("no-ack*always"));
  ASSERT_TRUE(WaitUntil([&] { return !Online(); }));
  printer_.ClearFaults();
  ASSERT_TRUE(WaitUntil([&] { return Online(); }));
  // Each change was published as the printer's status once (a silent printer raised no FPError).
  ASSERT_TRUE(WaitUntil([&] { return PublishedOnline(before).size() >= 2; }));
  EXPECT_EQ(PublishedOnline(before), (std::vector<bool>{false, true}));
  // Nothing but clock reads went to the printer, and the serial number read once it answered
  // (after it had fallen silent too: it may have come back as another printer).
  int serial_reads = 0;
  for (const Request& r : tap_->requests()) {
    if (r.opcode == kSerialRead) {
      ++serial_reads;
      continue;
    }
    EXPECT_EQ(r.opcode, kClockRead);
  }
  EXPECT_EQ(serial_reads, 2);
}

TEST_F(PresenceTest, ClockReadsNeverFallInsideAJobNorWhileAReceiptHoldsThePrinter) {
  StartService(milliseconds(1));
  ASSERT_TRUE(WaitUntil([&] { return Online(); }));
  for (int i = 0; i < 3; ++i) {
    const int reads = tap_->ClockReads();
    EXPECT_EQ(Run(PizzaReceipt("p" + std::to_string(i))).state, JobState::kDone);
    // The idle printer is read again before the next receipt.
    ASSERT_TRUE(WaitUntil([&] { return tap_->ClockReads() > reads; }));
  }
  // A receipt that waits for paper keeps its receipt open and holds the printer.
  ASSERT_TRUE(printer_.InjectFault("paper-out@1003+1"));
  json two = PizzaReceipt("paper");
  two["items"].push_back({{"department", 1}, {"description", "BIRRA"}, {"price", "2"}});
  EXPECT_EQ(Run(two).state, JobState::kWaitingForPrinter);
  const int held_reads = tap_->ClockReads();
  std::this_thread::sleep_for(milliseconds(300));  // some 300 intervals of a printer held
  EXPECT_EQ(tap_->ClockReads(), held_reads);
  EXPECT_FALSE(Online());  // as the waiting receipt left it: no read came to change it

  int receipt_commands = 0;
  for (const Request& r : tap_->requests()) {
    if (r.opcode == kSerialRead) continue;  // once, when the printer first answered
    if (r.opcode != kClockRead) {
      EXPECT_TRUE(r.in_job) << r.opcode;
      ++receipt_commands;
    } else if (r.counter != kProbeCounter) {
      EXPECT_FALSE(r.in_job);  // (the probe of opening the port may come from either)
    }
  }
  EXPECT_GE(receipt_commands, 3 * 2);  // each receipt's sale and payment
}

TEST_F(PresenceTest, NoClockReadWhenTurnedOff) {
  StartService(milliseconds(0));
  EXPECT_EQ(Run(PizzaReceipt("off")).state, JobState::kDone);
  for (const Request& r : tap_->requests()) {
    EXPECT_TRUE(r.opcode != kClockRead || r.counter == kProbeCounter) << r.opcode;
  }
}

// Whether a receipt's job asked the printer first whether a receipt was left open.
bool Checked(const std::string& log) {
  return log.find("opSubTot") != std::string::npos;
}

// What runs between two fault-free receipts, and whether the second must check for an open
// receipt again.
struct Between {
  const char* name;
  json call;  // a call job run between them; null: nothing
  bool checks;
  const char* fault = nullptr;  // injected before the call
};

void PrintTo(const Between& b, std::ostream* os) {
  *os << b.name;
}

class KnownIdleTest : public PresenceTest, public ::testing::WithParamInterface<Between> {};

TEST_P(KnownIdleTest, SecondReceiptChecksOnlyWhenThePrinterMayHaveAReceiptOpen) {
  StartService(milliseconds(0));
  const Job first = Run(PizzaReceipt("first"));
  ASSERT_EQ(first.state, JobState::kDone);
  // Nothing is known of the printer after the start: the first receipt checks.
  EXPECT_TRUE(Checked(LogText(first.id))) << LogText(first.id);
  if (!GetParam().call.is_null()) {
    if (GetParam().fault != nullptr) {
      ASSERT_TRUE(printer_.InjectFault(GetParam().fault));
    }
    bool existed = false;
    const Job call = service_->Submit("cassa", JobKind::kCall, GetParam().call, existed);
    ASSERT_TRUE(WaitJob(*service_, call.id, 60000));
  }
  const Job second = Run(PizzaReceipt("second"));
  ASSERT_EQ(second.state, JobState::kDone);
  EXPECT_EQ(Checked(LogText(second.id)), GetParam().checks) << LogText(second.id);
  EXPECT_EQ(printer_.WithPrinter([](sim::Printer& p) { return p.phase(); }), sim::Phase::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, KnownIdleTest,
    ::testing::Values(
        Between{"Nothing", nullptr, false},
        // A reprint and a report cannot open a receipt; any other raw call might.
        Between{"Reprint", json{{"member", "opRistampaScontr"}, {"args", {1}}}, false},
        Between{"XReport", json{{"member", "opXTotFinGior"}, {"args", {1}}}, false},
        // Any refusal ends the knowledge: it may show a receipt open, or be another's answer.
        Between{"RefusedXReport", json{{"member", "opXTotFinGior"}, {"args", {1}}}, true,
                "error=24@2001"},
        Between{"RawCall", json{{"member", "opMsgVisoreCortesia"}, {"args", {1, "CIAO"}}}, true},
        // A raw sale opens a receipt: the next receipt finds it and voids it first.
        Between{"RawSale", json{{"member", "opReparto"}, {"args", {1, "PANE", "1", 1}}}, true}),
    [](const ::testing::TestParamInfo<Between>& info) { return std::string(info.param.name); });

TEST_F(PresenceTest, KnowledgeEndsWhenThePrinterStopsAnswering) {
  StartService(milliseconds(10));
  ASSERT_TRUE(WaitUntil([&] { return Online(); }));
  ASSERT_EQ(Run(PizzaReceipt("a")).state, JobState::kDone);
  ASSERT_TRUE(printer_.InjectFault("no-ack*always"));
  ASSERT_TRUE(WaitUntil([&] { return !Online(); }));
  printer_.ClearFaults();
  ASSERT_TRUE(WaitUntil([&] { return Online(); }));
  const Job after = Run(PizzaReceipt("b"));
  ASSERT_EQ(after.state, JobState::kDone);
  EXPECT_TRUE(Checked(LogText(after.id))) << LogText(after.id);
}

TEST_F(PresenceTest, ReceiptOpensTheDrawerWhenItsDocumentSaysSo) {
  StartService(milliseconds(0));
  json receipt = PizzaReceipt("drawer");
  receipt["open_drawer"] = true;
  const Job job = Run(receipt);
  ASSERT_EQ(job.state, JobState::kDone);
  const std::string log = LogText(job.id);
  EXPECT_LT(log.find("opContante"), log.find("opApriCassetto")) << log;
  EXPECT_EQ(printer_.WithPrinter([](sim::Printer& p) { return p.drawer_openings(); }), 1);
  EXPECT_EQ(json::parse(job.result).value("drawer_opened", false), true) << job.result;
  const Job plain = Run(PizzaReceipt("no-drawer"));
  EXPECT_EQ(plain.state, JobState::kDone);
  EXPECT_EQ(json::parse(plain.result).value("drawer_opened", true), false) << plain.result;
  EXPECT_EQ(printer_.WithPrinter([](sim::Printer& p) { return p.drawer_openings(); }), 1);
}

class ReprintTest : public PresenceTest {
 protected:
  void Serve() {
    StartService(milliseconds(0));
    api_ = std::make_unique<Api>(*service_, ApiOptions{});
    http_ = std::make_unique<HttpServer>(*api_, HttpLimits{});
    port_ = http_->Bind("127.0.0.1", 0);
    service_->events().SetListener([this] { http_->Notify(); });  // wakes the long polls
    http_->Start();
  }
  void TearDown() override {
    if (http_) http_->Stop();
    if (service_) service_->events().SetListener(nullptr);
    PresenceTest::TearDown();
  }
  httplib::Result Post(const std::string& path, const std::string& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    return c.Post(path, body, "application/json");
  }
  json Wait(const httplib::Result& res) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    const auto id = json::parse(res->body)["id"].get<std::int64_t>();
    return json::parse(c.Get("/api/jobs/" + std::to_string(id) + "?wait=60")->body);
  }
  int Copies() {
    const std::string paper = printer_.paper().Text();
    int n = 0;
    for (auto at = paper.find("COPIA NON FISCALE"); at != std::string::npos;
         at = paper.find("COPIA NON FISCALE", at + 1)) {
      ++n;
    }
    return n / 2;  // the copy is framed by the words above and below
  }

  std::unique_ptr<Api> api_;
  std::unique_ptr<HttpServer> http_;
  int port_ = 0;
};

TEST_F(ReprintTest, ReprintRunsAsAJobOnceForItsRequestId) {
  Serve();
  // Nothing to reprint yet: the printer's refusal ends the job.
  auto res = Post("/api/printers/cassa/reprint", "");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  json job = Wait(res);
  EXPECT_EQ(job["state"], "failed");
  EXPECT_EQ(job["request"]["member"], "opRistampaScontr");

  EXPECT_EQ(Run(PizzaReceipt("r0")).state, JobState::kDone);
  res = Post("/api/printers/cassa/reprint", R"({"request_id":"copy-1"})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  job = Wait(res);
  EXPECT_EQ(job["state"], "done");
  EXPECT_EQ(job["kind"], "call");
  EXPECT_EQ(job["request_id"], "copy-1");
  EXPECT_EQ(job["result"]["member"], "opRistampaScontr");
  ASSERT_FALSE(job["log"].empty());
  EXPECT_NE(job["log"].dump().find("opRistampaScontr"), std::string::npos) << job["log"];
  EXPECT_EQ(Copies(), 1);
  // The same request again is the same job: no second copy.
  res = Post("/api/printers/cassa/reprint", R"({"request_id":"copy-1"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body)["id"], job["id"]);
  // A body with anything but a request id, or for an unknown printer, is refused.
  res = Post("/api/printers/cassa/reprint", R"({"copies":2})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  res = Post("/api/printers/banco/reprint", "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(Copies(), 1);
}

struct DrawerCase {
  const char* name;
  json value;  // null: the member is left out
  bool opens;
  bool refused;
};

class DrawerFlagTest : public ::testing::TestWithParam<DrawerCase> {};

TEST_P(DrawerFlagTest, IsReadOrRefusedByName) {
  json body = PizzaReceipt("");
  if (!GetParam().value.is_null()) body["open_drawer"] = GetParam().value;
  try {
    const receipts::Receipt r = ReadReceipt(body, 2);
    EXPECT_FALSE(GetParam().refused);
    EXPECT_EQ(r.open_drawer, GetParam().opens);
  } catch (const BadRequest& e) {
    EXPECT_TRUE(GetParam().refused) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("open_drawer: ", 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Values, DrawerFlagTest,
                         ::testing::Values(DrawerCase{"Absent", nullptr, false, false},
                                           DrawerCase{"True", true, true, false},
                                           DrawerCase{"False", false, false, false},
                                           DrawerCase{"Text", "yes", false, true},
                                           DrawerCase{"Number", 1, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::server
