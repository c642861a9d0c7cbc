// corvane-server's transport against what a hostile client sends on the loopback: bytes that are
// no UTF-8, transfer codings it does not read, chunks that are no chunks, a Host named twice or a
// bracketed text that is no IPv6 address, long-polls whose clients hung up, and idle connections
// by the thousand. Every one is answered or its connection closed; the server lives on and
// nothing reaches the printer. Also the token file's checks.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "receipts/runner.h"
#include "server/api.h"
#include "server/documents.h"
#include "server/http_server.h"
#include "server/progress_codec.h"
#include "server/service.h"
#include "server/token_file.h"
#include "sim/pty.h"
#include "support/temp_dir.h"
#include "wait_job.h"

#include "server_rig.h"

namespace corvane::server {
namespace {

using nlohmann::json;

// A raw connection from a loopback address of the test's choice (127.0.0.1 unless told).
class Raw {
 public:
  explicit Raw(int port, const char* from = "127.0.0.1") : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = bound_ && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  bool connected() const { return connected_; }
  void Send(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  void Hangup() {
    ::close(fd_);
    fd_ = -1;
  }
  // What arrives until the server closes the connection, or `ms` of silence.
  std::string ReadToEnd(int ms = 20000) {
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
    }
    return got;
  }
  // One answer: its head and the body its Content-Length counts.
  std::string ReadAnswer(int ms = 20000) {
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
      const auto end = got.find("\r\n\r\n");
      const auto length = got.find("Content-Length: ");
      if (end != std::string::npos && length != std::string::npos && length < end &&
          got.size() >= end + 4 + std::stoul(got.substr(length + 16))) {
        break;
      }
    }
    return got;
  }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool bound_ = false;
  bool connected_ = false;
  bool closed_ = false;
};

int StatusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

// The answer's body, which must parse as JSON (a problem detail or a result).
json BodyOf(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return nullptr;
  return json::parse(answer.substr(end + 4), nullptr, false);
}

// Waits, generously, for something the server does in its own time; false if it never did.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class TransportTest : public ::testing::Test {
 protected:
  void Serve(ApiOptions options = {}, HttpLimits limits = {}, std::size_t max_lines = 0) {
    service_ = std::make_unique<Service>((dir_.path() / "journal.sqlite").string());
    PrinterConfig config{"cassa", printer_.path(), ""};
    config.max_receipt_lines = max_lines;
    service_->AddPrinter(config);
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
  // One raw request on a connection of its own, read to the server's close or answer.
  std::string Ask(const std::string& request) {
    Raw s(port_);
    s.Send(request);
    return s.ReadAnswer();
  }
  // The server still answers, and nothing reached the printer or the journal.
  void ExpectAliveAndUntouched() {
    const auto res = Client().Get("/api/printers");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(printer_.stats().frames, 0);
    EXPECT_TRUE(service_->journal().List("", std::nullopt, 10).empty());
  }
  // A receipt that needs attention holds the printer: a job submitted after it stays accepted
  // and a long-poll on it waits.
  void HoldThePrinter() { SeedHeldReceipt((dir_.path() / "journal.sqlite").string()); }

  testing::TempDir dir_;
  sim::PtyPrinter printer_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<HttpServer> http_;
  int port_ = 0;
};

// --- Bytes that are no UTF-8 ---

TEST(ValidUtf8, KeepsWhatIsValidAndReplacesEachStrayByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  for (const Case& c : {Case{"cassa", "cassa"}, Case{"CAFF\xC3\x88", "CAFF\xC3\x88"},
                        Case{"\xE2\x82\xAC 1", "\xE2\x82\xAC 1"},
                        Case{"\xF0\x9F\x8D\x95", "\xF0\x9F\x8D\x95"}, Case{"\xFF", r},
                        Case{"a\xFF\xFE"
                             "b",
                             "a" + r + r + "b"},
                        Case{"\xC0\xAF", r + r},                   // overlong '/'
                        Case{"\xED\xA0\x80", r + r + r},           // a UTF-16 surrogate
                        Case{"\xF4\x90\x80\x80", r + r + r + r},   // beyond U+10FFFF
                        Case{"\xE2\x82", r + r}, Case{"\xC3", r},  // cut short
                        Case{std::string("a\0b", 3), std::string("a\0b", 3)}}) {
    EXPECT_EQ(ValidUtf8(c.in), c.out) << c.in;
    EXPECT_NO_THROW((void)json(ValidUtf8(c.in)).dump()) << c.in;
  }
}

struct HostileCase {
  const char* name;
  std::string request;
  int status;
  const char* code;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class NotUtf8Test : public TransportTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(NotUtf8Test, IsAnsweredAsAProblemAndTheServerLivesOn) {
  Serve();
  const std::string answer = Ask(GetParam().request);
  EXPECT_EQ(StatusOf(answer), GetParam().status) << answer;
  const json problem = BodyOf(answer);
  ASSERT_TRUE(problem.is_object()) << answer;
  EXPECT_EQ(problem["code"], GetParam().code) << answer;
  ExpectAliveAndUntouched();
}

const std::string kJsonHeaders = "Content-Type: application/json\r\nContent-Length: " +
                                 std::to_string(PizzaReceipt("u").dump().size()) + "\r\n\r\n" +
                                 PizzaReceipt("u").dump();

INSTANTIATE_TEST_SUITE_P(
    Requests, NotUtf8Test,
    ::testing::Values(
        HostileCase{"PercentFF", "GET /%ff HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404, "not-found"},
        HostileCase{"RawFF", "GET /\xff HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404, "not-found"},
        HostileCase{"Overlong", "GET /api/%c0%af HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404,
                    "not-found"},
        HostileCase{"HostFF", "GET / HTTP/1.1\r\nHost: 127.0.0.\xff\r\n\r\n", 421,
                    "host-not-allowed"},
        HostileCase{"OriginFF",
                    "GET /api/printers HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://\xff\r\n\r\n",
                    403, "origin-not-allowed"},
        HostileCase{
            "PrinterNamedFF",
            "POST /api/printers/%ff/receipts HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kJsonHeaders, 404,
            "no-such-printer"},
        HostileCase{"StateFF", "GET /api/jobs?state=%ff HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400,
                    "invalid-request"},
        HostileCase{"MethodFF", "G\xff T / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400,
                    "malformed-request"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(TransportTest, ARequestIdThatIsNoUtf8FindsNothingAndBreaksNothing) {
  Serve();
  const std::string answer =
      Ask("GET /api/jobs?request_id=%ff%fe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_EQ(BodyOf(answer), json::array());
  ExpectAliveAndUntouched();
}

// --- Transfer codings and chunks ---

class FramingTest : public TransportTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(FramingTest, IsRefusedAndNothingRuns) {
  Serve();
  Raw s(port_);
  s.Send(GetParam().request);
  const std::string answer = s.ReadToEnd();
  EXPECT_EQ(StatusOf(answer), GetParam().status) << answer;
  EXPECT_NE(answer.find("Content-Type: application/problem+json"), std::string::npos) << answer;
  EXPECT_EQ(BodyOf(answer)["code"], GetParam().code) << answer;
  // One answer, then the connection ends: what followed the header is never read as a request.
  EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
  EXPECT_TRUE(s.closed());
  ExpectAliveAndUntouched();
}

// An X report whose body smuggles a second request.
std::string ReportX(const std::string& coding, const std::string& body) {
  return "POST /api/printers/cassa/reports/x HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: application/json\r\nTransfer-Encoding: " +
         coding + "\r\n\r\n" + body;
}

const std::string kSmuggled = "GET /api/printers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, FramingTest,
    ::testing::Values(
        HostileCase{"XChunked", ReportX("xchunked", kSmuggled), 501, "unsupported-transfer-coding"},
        HostileCase{"ChunkedIdentity", ReportX("chunked, identity", kSmuggled), 501,
                    "unsupported-transfer-coding"},
        HostileCase{"Gzip", ReportX("gzip, chunked", "2\r\n{}\r\n0\r\n\r\n"), 501,
                    "unsupported-transfer-coding"},
        HostileCase{"ChunkedTwice", ReportX("chunked, chunked", "2\r\n{}\r\n0\r\n\r\n"), 400,
                    "malformed-request"},
        HostileCase{"EmptyCoding", ReportX(",", kSmuggled), 400, "malformed-request"},
        HostileCase{"ChunkSizeNotHex", ReportX("chunked", "zz\r\n{}\r\n0\r\n\r\n"), 400,
                    "malformed-request"},
        HostileCase{"ChunkSizeNegative", ReportX("chunked", "-1\r\n{}\r\n0\r\n\r\n"), 400,
                    "malformed-request"},
        HostileCase{"ChunkSizeTwoToThe76",
                    ReportX("chunked", "10000000000000000000\r\n{}\r\n0\r\n\r\n"), 400,
                    "malformed-request"},
        HostileCase{"HostTwice",
                    "GET /api/printers HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
                    400, "host-repeated"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(TransportTest, AChunkedBodyStillRuns) {
  Serve();
  Raw s(port_);
  s.Send(ReportX("Chunked", "2\r\n{}\r\n0\r\n\r\n"));
  const std::string answer = s.ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 202) << answer;
}

// --- Host on every address: an IP literal is one ---

TEST_F(TransportTest, OnEveryAddressABracketedHostMustBeAnIpv6Address) {
  ApiOptions options;
  options.any_ip_host = true;
  Serve(options);
  struct Case {
    const char* host;
    int status;
  };
  for (const Case& c :
       {Case{"10.0.0.7:8750", 200}, Case{"[::1]:8750", 200}, Case{"[fe80::1]", 200},
        Case{"[::ffff:10.0.0.7]", 200}, Case{"[evil.example]", 421}, Case{"[evil]:8750", 421},
        Case{"[10.0.0.7]", 421}, Case{"[fe80::1%25eth0]", 421}, Case{"[::1", 421},
        Case{"999.0.0.1", 421}, Case{"10.0.0.7.", 421}}) {
    const auto res = Client().Get("/api/printers", {{"Host", c.host}});
    ASSERT_TRUE(res) << c.host;
    EXPECT_EQ(res->status, c.status) << c.host << ": " << res->body;
  }
}

// --- A long-poll's place is given back when its client hangs up ---

TEST_F(TransportTest, ALongPollEndsWhenItsClientLeaves) {
  HoldThePrinter();
  HttpLimits limits;
  limits.max_polls_per_client = 4;
  Serve({}, limits);
  ASSERT_EQ(
      Client()
          .Post("/api/printers/cassa/receipts", PizzaReceipt("behind").dump(), "application/json")
          ->status,
      202);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Raw>> polls;
    for (int i = 0; i < 4; ++i) {
      polls.push_back(std::make_unique<Raw>(port_));
      polls.back()->Send("GET /api/jobs/2?wait=120 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    ASSERT_TRUE(Eventually([&] { return http_->counts().polls == 4; })) << http_->counts().polls;
    for (auto& p : polls) p->Hangup();
    ASSERT_TRUE(Eventually([&] { return http_->counts().polls == 0; })) << http_->counts().polls;
  }
  // The till's own wait is served: it waits its second and gets the job, not too-many-waits.
  const auto res = Client().Get("/api/jobs/2?wait=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json::parse(res->body)["state"], "accepted");
}

TEST_F(TransportTest, ALongPollWhoseClientSendsItsNextRequestEarlyIsAnswered) {
  HoldThePrinter();
  Serve();
  ASSERT_EQ(
      Client()
          .Post("/api/printers/cassa/receipts", PizzaReceipt("behind").dump(), "application/json")
          ->status,
      202);
  Raw s(port_);
  s.Send(
      "GET /api/jobs/2?wait=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET /api/printers HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::string got = s.ReadToEnd();
  EXPECT_NE(got.find("\"state\":\"accepted\""), std::string::npos) << got;
  EXPECT_NE(got.find("\"name\":\"cassa\""), std::string::npos) << got;
}

// --- Idle connections make room; a full server keeps a share for receipts ---

TEST_F(TransportTest, IdleConnectionsMakeRoomForANewClientOldestFirst) {
  HttpLimits limits;
  limits.max_connections = 12;
  limits.max_connections_per_client = 6;
  limits.reserved_connections = 0;
  Serve({}, limits);
  std::vector<std::unique_ptr<Raw>> mine;
  for (int i = 0; i < 6; ++i) {
    mine.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(mine.back()->connected());
  }
  ASSERT_TRUE(Eventually([&] { return http_->counts().idle == 6; }));
  // A seventh from the same address: its oldest idle connection goes.
  const auto res = Client().Get("/api/printers");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  mine[0]->ReadToEnd();
  EXPECT_TRUE(mine[0]->closed());
  EXPECT_EQ(http_->counts().evicted, 1u);

  // Another address has a share of its own: its connections beyond it close its own oldest,
  // not the first address's.
  std::vector<std::unique_ptr<Raw>> theirs;
  for (int i = 0; i < 7; ++i) {
    theirs.push_back(std::make_unique<Raw>(port_, "127.0.0.2"));
    ASSERT_TRUE(theirs.back()->connected());
    ASSERT_TRUE(Eventually([&] { return http_->counts().evicted == 1u + (i == 6 ? 1 : 0); }));
  }
  theirs[0]->ReadToEnd();
  EXPECT_TRUE(theirs[0]->closed());
  // The first address's connections were not touched: each still answers.
  for (std::size_t i = 1; i < mine.size(); ++i) {
    mine[i]->Send("GET /api/printers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(StatusOf(mine[i]->ReadAnswer()), 200) << i;
  }
}

TEST_F(TransportTest, AServerFullOfBusyConnectionsStillTakesAReceipt) {
  HttpLimits limits;
  limits.max_connections = 4;
  limits.max_connections_per_client = 4;
  limits.reserved_connections = 2;
  limits.header_time = std::chrono::seconds(120);  // the busy ones stay busy on a slow machine
  Serve({}, limits);
  // Four connections in the middle of their headers: none is idle, none can be closed.
  std::vector<std::unique_ptr<Raw>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<Raw>(port_));
    busy.back()->Send("GET /api/printers HTTP/1.1\r\n");
  }
  ASSERT_TRUE(
      Eventually([&] { return http_->counts().connections == 4 && http_->counts().idle == 0; }));
  auto res = Client().Get("/api/printers");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(json::parse(res->body)["code"], "too-many-connections");
  res = Client().Post("/api/printers/cassa/receipts", PizzaReceipt("full").dump(),
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 202) << res->body;
  EXPECT_EQ(WaitJob(*service_, 1, 10000)->state, JobState::kDone);
  // The reserve is given back as its connections close.
  ASSERT_TRUE(Eventually([&] { return http_->counts().reserve == 0; }));
}

// --- A receipt longer than the printer holds is refused at the door ---

TEST_F(TransportTest, AReceiptLongerThanThePrinterHoldsIsRefusedBeforeAnythingIsSent) {
  Serve({}, {}, sim::kMaxReceiptLines);
  const auto receipt = [](const std::string& id, std::size_t sales, int described) {
    json r = PizzaReceipt(id);
    r["items"] = json::array();
    for (std::size_t i = 0; i < sales; ++i) {
      json item = {{"department", 1}, {"description", "RIGA " + std::to_string(i)}, {"price", "1"}};
      if (static_cast<int>(i) < described) item["descriptions"] = {"NOTA"};
      r["items"].push_back(item);
    }
    r["payments"][0]["amount"] = "0";
    return r;
  };
  for (const json& body : {receipt("long", sim::kMaxReceiptLines + 1, 0),
                           receipt("described", sim::kMaxReceiptLines - 1, 2)}) {
    const auto res = Client().Post("/api/printers/cassa/receipts", body.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body;
    const json problem = json::parse(res->body);
    EXPECT_EQ(problem["code"], "invalid-request");
    EXPECT_EQ(problem["field"], "items");
    EXPECT_NE(problem["detail"].get<std::string>().find("at most 200"), std::string::npos)
        << problem["detail"];
  }
  ExpectAliveAndUntouched();
  // One that fills the printer's receipt exactly prints whole.
  const auto res =
      Client().Post("/api/printers/cassa/receipts",
                    receipt("full", sim::kMaxReceiptLines, 0).dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  const std::optional<Job> done = WaitJob(*service_, 1, 60000);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, JobState::kDone) << done->result;
  EXPECT_NE(printer_.paper().Text().find("RIGA 199"), std::string::npos);
}

// --- The token file ---

struct TokenCase {
  const char* name;
  std::string content;
  unsigned mode;
  const char* token;  // nullptr: refused
  const char* why;    // what the refusal says
};

void PrintTo(const TokenCase& c, std::ostream* os) {
  *os << c.name;
}

class TokenFileTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenFileTest, ReadsTheFirstLineOfAnOwnersOnlyFile) {
  const TokenCase& c = GetParam();
  testing::TempDir dir;
  const std::string path = (dir.path() / "token").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << c.content;
  }
  ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
  if (c.token != nullptr) {
    EXPECT_EQ(ReadTokenFile(path), c.token);
    return;
  }
  try {
    ReadTokenFile(path);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TokenFileTest,
    ::testing::Values(
        TokenCase{"Lf", "0123456789abcdef0123\n", 0600, "0123456789abcdef0123", nullptr},
        TokenCase{"Crlf", "0123456789abcdef0123\r\nsecond line\r\n", 0600, "0123456789abcdef0123",
                  nullptr},
        TokenCase{"NoLineEnd", "0123456789abcdef0123", 0400, "0123456789abcdef0123", nullptr},
        TokenCase{"WorldReadable", "0123456789abcdef0123\n", 0644, nullptr, "chmod 600"},
        TokenCase{"GroupReadable", "0123456789abcdef0123\n", 0640, nullptr, "mode 0640"},
        TokenCase{"OthersMayWrite", "0123456789abcdef0123\n", 0602, nullptr, "by others"},
        TokenCase{"TooShort", "short\r\n", 0600, nullptr, "too short"},
        TokenCase{"ShortOnceTheCrIsGone", "0123456789abcde\r\n", 0600, nullptr, "too short"}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST(TokenFile, AMissingFileIsNamed) {
  try {
    ReadTokenFile("/nonexistent/token");
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/token"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane::server
