// corvane-server under many open connections: 500 idle ones, 64 event streams, 64 long-polls
// waiting on a job that has not ended, and 16 clients sending their headers a line a second
// (reconnecting when cut off). Meanwhile new clients, one after another, each on a connection
// of its own, ask GET /api/printers: their latency must stay low (p99 <= 50 ms), a receipt must
// still print, and the process's threads and memory must not grow with the connections.
// Last, one process opens 4,200 idle connections (more than the server's 4,096): new clients and
// a receipt must still be served, the longest-idle connections closed to make room.
//
// The server runs in this process on virtual printers, on 127.0.0.1 only.
//
// Usage: corvane-bench-connections [SECONDS=15]   (each of the three measuring phases)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server/api.h"
#include "server/http_server.h"
#include "server/service.h"
#include "sim/pty.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kIdle = 500;
constexpr int kStreams = 64;
constexpr int kPolls = 64;
constexpr int kSlow = 16;
constexpr int kFlood = 4200;
constexpr double kGoalP99Ms = 50;
// Each of the slow clients sends one more header line this often.
constexpr auto kTrickle = std::chrono::seconds(1);
// The receipt that keeps the slow printer busy: enough lines for the whole run.
constexpr int kBusyLines = 60;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

long StatusField(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return 0;
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void SendAll(int fd, const std::string& text) {
  (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// Reads what waits on `fd` without blocking; false when the peer closed.
bool Drain(int fd) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Reads until the server closes the connection (or is silent for 10 s), then closes it.
std::string ReadToEnd(int fd) {
  std::string got;
  char buf[8192];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

// One request on a connection of its own, read to its end; the whole time, or -1 on failure.
double NewClientGet(int port, const std::string& path, std::string* body = nullptr) {
  const auto t0 = Clock::now();
  const int fd = Connect(port);
  SendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::string got = ReadToEnd(fd);
  if (got.rfind("HTTP/1.1 2", 0) != 0) return -1;
  if (body != nullptr) *body = got.substr(got.find("\r\n\r\n") + 4);
  return Ms(Clock::now() - t0);
}

std::string Post(int port, const std::string& path, const std::string& body) {
  const int fd = Connect(port);
  SendAll(fd, "POST " + path +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
                  "application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string got = ReadToEnd(fd);
  return got.substr(got.find("\r\n\r\n") + 4);
}

json Receipt(const std::string& id, int lines) {
  json items = json::array();
  for (int i = 0; i < lines; ++i) {
    items.push_back(
        {{"department", 1}, {"description", "RIGA " + std::to_string(i)}, {"price", "1"}});
  }
  return {
      {"request_id", id}, {"items", items}, {"payments", {{{"kind", "cash"}, {"amount", "0"}}}}};
}

struct Sample {
  long rss_kib;
  long threads;
};

Sample Now() {
  return {StatusField("VmRSS"), StatusField("Threads")};
}

// New clients come this often during a phase.
constexpr auto kClientGap = std::chrono::milliseconds(5);

void Measure(const char* what, int port, int seconds, Sample before) {
  std::vector<double> times;
  int failed = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(kClientGap);
    const double ms = NewClientGet(port, "/api/printers");
    if (ms < 0) {
      ++failed;
    } else {
      times.push_back(ms);
    }
  }
  const Sample s = Now();
  std::printf(
      "%-44s p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  failed %d  threads %ld  RSS %ld KiB"
      " (%+ld)\n",
      what, Percentile(times, 0.5), Percentile(times, 0.99),
      times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()), failed, s.threads,
      s.rss_kib, s.rss_kib - before.rss_kib);
  if (Percentile(times, 0.99) > kGoalP99Ms || failed > 0) std::printf("  GOAL MISSED\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 15;
  // The client ends of the connections live in this process too.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  const std::string dir =
      (std::filesystem::temp_directory_path() / ("corvane-conn-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);
  corvane::sim::PtyPrinter cassa;
  corvane::sim::PtyPrinter lento;
  // Every reply of the slow printer comes late: its receipt keeps it busy for the whole run.
  lento.InjectFault("late-reply=400*always");
  corvane::server::Service service(dir + "/journal.sqlite");
  service.AddPrinter({"cassa", cassa.path(), ""});
  service.AddPrinter({"lento", lento.path(), ""});
  corvane::server::Api api(service, {});
  corvane::server::HttpServer http(api, {});
  const int port = http.Bind("127.0.0.1", 0);
  service.events().SetListener([&http] { http.Notify(); });
  service.Start();
  http.Start();

  // Settled before anything is open: the baseline.
  NewClientGet(port, "/api/printers");
  const Sample base = Now();
  Measure("no other connections", port, seconds, base);

  // A job that will not end during the run, for the long-polls to wait on.
  Post(port, "/api/printers/lento/receipts", Receipt("busy", kBusyLines).dump());
  const json waiting =
      json::parse(Post(port, "/api/printers/lento/receipts", Receipt("behind", 1).dump()));
  const std::string wait_path =
      "/api/jobs/" + std::to_string(waiting["id"].get<long>()) + "?wait=120";

  std::vector<int> held;
  for (int i = 0; i < kIdle; ++i) held.push_back(Connect(port));
  std::vector<int> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(Connect(port));
    SendAll(streams.back(), "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  for (int i = 0; i < kPolls; ++i) {
    held.push_back(Connect(port));
    SendAll(held.back(), "GET " + wait_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  std::vector<int> slow(kSlow, -1);
  std::atomic<bool> stop{false};
  std::atomic<long> slow_reopened{0};
  std::thread trickler([&] {
    while (!stop) {
      for (int& fd : slow) {
        if (fd >= 0 && !Drain(fd)) {
          ::close(fd);
          fd = -1;
          ++slow_reopened;
        }
        if (fd < 0) {
          fd = Connect(port);
          SendAll(fd, "GET /api/printers HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }
        SendAll(fd, "X-Slow: 1\r\n");
      }
      for (int fd : streams) Drain(fd);
      std::this_thread::sleep_for(kTrickle);
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto counts = http.counts();
  std::printf("open: %zu connections (%zu event streams, %zu long-polls) + %d slow-header\n",
              counts.connections, counts.streams, counts.polls, kSlow);
  Measure("500 idle, 64 SSE, 64 long-poll, 16 slow", port, seconds, base);

  // A receipt still prints, and its events reach the streams.
  const auto t0 = Clock::now();
  const json job =
      json::parse(Post(port, "/api/printers/cassa/receipts", Receipt("meanwhile", 2).dump()));
  std::string body;
  NewClientGet(port, "/api/jobs/" + std::to_string(job["id"].get<long>()) + "?wait=30", &body);
  const std::string state = json::parse(body)["state"];
  std::printf("a receipt meanwhile: %s in %.0f ms\n", state.c_str(), Ms(Clock::now() - t0));

  Measure("the same, again", port, seconds, base);
  std::printf("slow-header clients cut off and reconnected: %ld\n", slow_reopened.load());
  stop = true;
  trickler.join();
  for (int fd : held) ::close(fd);
  for (int fd : streams) ::close(fd);
  for (int fd : slow) ::close(fd);

  // One local process opens more idle connections than the server takes at all.
  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) flood.push_back(Connect(port));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto crowded = http.counts();
  std::printf(
      "after %d idle connections from one process: %zu open, %zu idle, %zu closed to make "
      "room\n",
      kFlood, crowded.connections, crowded.idle, crowded.evicted);
  Measure("4,200 idle from one process", port, seconds, base);
  const auto t1 = Clock::now();
  const std::string posted =
      Post(port, "/api/printers/cassa/receipts", Receipt("flooded", 2).dump());
  const json flooded = json::parse(posted, nullptr, false);
  std::string flooded_state = "refused: " + posted;
  if (flooded.contains("id")) {
    NewClientGet(port, "/api/jobs/" + std::to_string(flooded["id"].get<long>()) + "?wait=30",
                 &body);
    flooded_state = json::parse(body)["state"];
  }
  std::printf("a receipt meanwhile: %s in %.0f ms\n", flooded_state.c_str(), Ms(Clock::now() - t1));
  for (int fd : flood) ::close(fd);
  http.Stop();
  service.events().SetListener(nullptr);
  service.Stop();
  std::filesystem::remove_all(dir);
  return state == "done" && flooded_state == "done" ? 0 : 1;
}
