// What the server's tests share: the documents they send, the count of a text on paper, a wait
// for a job, the service rig on a virtual printer behind a pseudo-terminal (ServiceTest) and the
// same behind the HTTP front (HttpTest), and a raw connection for what an HTTP client library
// would not send. Each has one home here, so that the test files compiled together in one unity
// batch never define the same name twice.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/api.h"
#include "server/http_server.h"
#include "server/service.h"
#include "sim/pty.h"
#include "support/temp_dir.h"
#include "wait_job.h"

namespace corvane::server {

// The fiscal serial number read, which tells which printer answers behind the path.
inline constexpr const char* kSerialRead = "3217";
// The route a till posts its receipts to, for the printer "cassa".
inline constexpr const char* kReceipts = "/api/printers/cassa/receipts";

// How often `what` occurs in `paper`.
int Count(const std::string& paper, const std::string& what);

// One pizza at 8,00 paid with 10,00 in cash: 2,00 change.
nlohmann::json PizzaReceipt(const std::string& request_id);
// The same with a focaccia: a receipt told apart from the pizza on paper.
nlohmann::json Focaccia(const std::string& request_id);
// A receipt of three lines, "ITEM1 " to "ITEM3 ": paper-out@1003+1 lets the first through and
// runs out of paper on the second.
nlohmann::json ThreeItemReceipt(const std::string& request_id);

// Polls until `done` holds; the bound only keeps a broken build from hanging.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::milliseconds(60000));

// Every event the service published, in order.
std::vector<nlohmann::json> Events(Service& s);

// What a server killed with a receipt open left in the journal at `journal_path`: a receipt job
// that needs attention after its first line was booked. It holds its printer once a server
// starts on the journal, so a job submitted after it stays accepted.
void SeedHeldReceipt(const std::string& journal_path);

// A service on the journal of a private folder, its printer "cassa" a virtual printer behind a
// pseudo-terminal.
class ServiceTest : public ::testing::Test {
 protected:
  std::string JournalPath() { return (dir_.path() / "journal.sqlite").string(); }
  std::unique_ptr<Service> NewService();
  std::string Paper() { return printer_.paper().Text(); }
  // What a job that stopped after its first sale's write left on the printer: the sale booked,
  // by a control of its own. Returns the sale's result.
  std::int16_t SellPizzaOnThePrinter();

  testing::TempDir dir_;
  sim::PtyPrinter printer_;
};

// The HTTP front on that service: token, body limit, malformed JSON, the page.
class HttpTest : public ServiceTest {
 protected:
  void Serve(ApiOptions options = {}, HttpLimits limits = {});
  void TearDown() override;
  httplib::Client Client();
  // A POST as a program sends it: JSON.
  httplib::Result Post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers = {});

  std::unique_ptr<Service> service_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<HttpServer> http_;
  int port_ = 0;
};

// A raw connection to the server on the loopback.
class Socket {
 public:
  explicit Socket(int port);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool connected() const { return connected_; }
  void Send(const std::string& text);
  // What arrives within `ms`; stops at the end of the stream.
  std::string Read(int ms, bool until_closed = false);
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace corvane::server
