#include "server_rig.h"

#include "server/progress_codec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "commands/corvane_control.h"
#include "engine/serial_posix.h"
#include "server/documents.h"
#include "server/journal.h"

namespace corvane::server {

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

json Focaccia(const std::string& request_id) {
  json r = PizzaReceipt(request_id);
  r["items"][0]["description"] = "FOCACCIA";
  return r;
}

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

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<json> Events(Service& s) {
  std::vector<json> out;
  for (const auto& [seq, data] : s.events().Since(0)) out.push_back(json::parse(data));
  return out;
}

void SeedHeldReceipt(const std::string& journal_path) {
  Journal journal(journal_path);
  bool existed = false;
  const Job held =
      journal.Accept("held", "cassa", JobKind::kReceipt, PizzaReceipt("held").dump(), existed);
  receipts::Progress p;
  p.phase = receipts::Progress::Phase::kOpen;
  p.next_step = 1;
  journal.SetProgress(held.id, ProgressJson(p).dump());
  journal.SetState(held.id, JobState::kNeedsAttention);
}

std::unique_ptr<Service> ServiceTest::NewService() {
  auto s = std::make_unique<Service>(JournalPath());
  s->AddPrinter({"cassa", printer_.path(), ""});
  return s;
}

std::int16_t ServiceTest::SellPizzaOnThePrinter() {
  auto line = std::make_unique<PosixSerialLine>();
  line->SetDevicePath(printer_.path());
  CorvaneControl control(std::move(line));
  control.InitNew();
  control.SetEuroSettings(EPS_EUROSETTINGS_EURO);
  control.PortOpen();
  return control.opReparto(1, "PIZZA", *Currency::Parse("8"), 1);
}

void HttpTest::Serve(ApiOptions options, HttpLimits limits) {
  service_ = NewService();
  api_ = std::make_unique<Api>(*service_, std::move(options));
  http_ = std::make_unique<HttpServer>(*api_, limits);
  port_ = http_->Bind("127.0.0.1", 0);
  service_->events().SetListener([this] { http_->Notify(); });
  service_->Start();
  http_->Start();
}

void HttpTest::TearDown() {
  if (http_) http_->Stop();
  if (service_) {
    service_->events().SetListener(nullptr);
    service_->Stop();
  }
}

httplib::Client HttpTest::Client() {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(30, 0);
  return c;
}

httplib::Result HttpTest::Post(const std::string& path, const std::string& body,
                               const httplib::Headers& headers) {
  return Client().Post(path, headers, body, "application/json");
}

Socket::Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

Socket::~Socket() {
  ::close(fd_);
}

void Socket::Send(const std::string& text) {
  (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
}

std::string Socket::Read(int ms, bool until_closed) {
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

}  // namespace corvane::server
