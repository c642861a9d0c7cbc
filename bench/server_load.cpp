// Load on corvane-server: virtual printers behind the server in this process, clients posting
// receipts over HTTP and waiting for each to end.
//
//  1. The server's own cost: one client, receipts one after another through the server, against
//     the same receipts run on a bare control (the receipt layer alone) on the same printer;
//     the difference per command is what the server adds (HTTP, JSON, journal, queue, worker).
//  2. Load: PRINTERS printers, CLIENTS clients posting receipts for SECONDS; every receipt must
//     end printed; throughput, latency, and the process's memory and open descriptors, sampled
//     every few seconds, must stay flat.
//
// Usage: corvane-bench-server [SECONDS=60] [PRINTERS=8] [CLIENTS=64]
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "commands/corvane_control.h"
#include "engine/serial_posix.h"
#include "receipts/receipt.h"
#include "server/api.h"
#include "server/documents.h"
#include "server/http_server.h"
#include "server/service.h"
#include "sim/pty.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Commands a receipt of the load sends: the check that none is open, two sales, cash.
constexpr int kCommandsPerReceipt = 4;

json LoadReceipt(const std::string& request_id) {
  return json{{"request_id", request_id},
              {"items",
               {{{"department", 1}, {"description", "PANINO"}, {"price", "4.50"}},
                {{"department", 2}, {"description", "ACQUA"}, {"price", "1.00"}}}},
              {"payments", {{{"kind", "cash"}, {"amount", "0"}}}}};
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Posts a receipt and waits for its end; the job's final state, or "error: …".
std::string PostAndWait(httplib::Client& client, const std::string& printer,
                        const std::string& request_id) {
  // A request that got no answer (a connection the server had just closed) is sent again under
  // the same request id, as any client of the server should: it cannot print twice.
  auto post = [&] {
    return client.Post("/api/printers/" + printer + "/receipts", LoadReceipt(request_id).dump(),
                       "application/json");
  };
  httplib::Result res = post();
  for (int attempt = 1; attempt < 3 && !res; ++attempt) res = post();
  if (!res || (res->status != 202 && res->status != 200)) return "error: post";
  const auto id = json::parse(res->body)["id"].get<std::int64_t>();
  for (;;) {
    res = client.Get("/api/jobs/" + std::to_string(id) + "?wait=30");
    if (!res) continue;
    if (res->status != 200) return "error: get";
    const json job = json::parse(res->body);
    const std::string state = job["state"];
    if (state != "accepted" && state != "running") return state;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int printer_count = argc > 2 ? std::atoi(argv[2]) : 8;
  const int client_count = argc > 3 ? std::atoi(argv[3]) : 64;
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("corvane-bench-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);

  std::vector<std::unique_ptr<corvane::sim::PtyPrinter>> printers;
  for (int i = 0; i < printer_count; ++i) {
    printers.push_back(std::make_unique<corvane::sim::PtyPrinter>());
  }

  // 1. The bare control on printer 0, then the same through the server.
  std::vector<double> bare;
  {
    auto line = std::make_unique<corvane::PosixSerialLine>();
    line->SetDevicePath(printers[0]->path());
    corvane::CorvaneControl control(std::move(line));
    control.InitNew();
    control.SetEuroSettings(corvane::EPS_EUROSETTINGS_EURO);
    control.PortOpen();
    const corvane::receipts::Receipt receipt = corvane::server::ReadReceipt(LoadReceipt("x"), 2);
    for (int i = 0; i < 300; ++i) {
      const auto t0 = Clock::now();
      const auto out = corvane::receipts::RunReceipt(control, receipt);
      bare.push_back(Ms(Clock::now() - t0));
      if (out.status != corvane::receipts::ReceiptOutcome::Status::kPrinted) {
        std::fprintf(stderr, "bare receipt failed: %s\n", out.message.c_str());
        return 1;
      }
    }
  }

  // What one durable journal write costs on this disk: most of the server's overhead.
  std::vector<double> commits;
  {
    corvane::server::Journal journal(dir + "/commits.sqlite");
    bool existed = false;
    const auto job = journal.Accept("", "p", corvane::server::JobKind::kReceipt, "{}", existed);
    for (int i = 0; i < 200; ++i) {
      const auto t0 = Clock::now();
      journal.SetProgress(job.id, std::to_string(i));
      commits.push_back(Ms(Clock::now() - t0));
    }
  }

  corvane::server::Service service(dir + "/journal.sqlite");
  for (int i = 0; i < printer_count; ++i) {
    service.AddPrinter(
        {"p" + std::to_string(i), printers[static_cast<std::size_t>(i)]->path(), ""});
  }
  corvane::server::Api api(service, {});
  corvane::server::HttpServer http(api, {});
  const int port = http.Bind("127.0.0.1", 0);
  service.events().SetListener([&http] { http.Notify(); });
  service.Start();
  http.Start();

  std::vector<double> through;
  {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (int i = 0; i < 300; ++i) {
      const auto t0 = Clock::now();
      const std::string state = PostAndWait(client, "p0", "single-" + std::to_string(i));
      through.push_back(Ms(Clock::now() - t0));
      if (state != "done") {
        std::fprintf(stderr, "receipt through the server: %s\n", state.c_str());
        return 1;
      }
    }
  }
  const double bare50 = Percentile(bare, 0.5), bare99 = Percentile(bare, 0.99);
  const double thr50 = Percentile(through, 0.5), thr99 = Percentile(through, 0.99);
  std::printf("one client, %d commands a receipt (300 receipts)\n", kCommandsPerReceipt);
  std::printf("  bare control    receipt p50 %.2f ms  p99 %.2f ms\n", bare50, bare99);
  std::printf("  through server  receipt p50 %.2f ms  p99 %.2f ms\n", thr50, thr99);
  std::printf("  journal commit (synchronous)  p50 %.2f ms  p99 %.2f ms; 6 a receipt\n",
              Percentile(commits, 0.5), Percentile(commits, 0.99));
  std::printf("  server overhead per command  p50 %.3f ms  p99 %.3f ms\n",
              (thr50 - bare50) / kCommandsPerReceipt, (thr99 - bare99) / kCommandsPerReceipt);

  // 2. Load.
  std::atomic<bool> stop{false};
  std::atomic<long> done{0}, failed{0};
  std::mutex latency_mutex;
  std::vector<double> latency;
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int c = 0; c < client_count; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_read_timeout(60, 0);
      const std::string printer = "p" + std::to_string(c % printer_count);
      std::vector<double> mine;
      for (int n = 0; !stop; ++n) {
        const auto t0 = Clock::now();
        const std::string state =
            PostAndWait(client, printer, "load-" + std::to_string(c) + "-" + std::to_string(n));
        mine.push_back(Ms(Clock::now() - t0));
        if (state == "done") {
          ++done;
        } else {
          ++failed;
          std::fprintf(stderr, "client %d: %s\n", c, state.c_str());
        }
      }
      std::lock_guard lock(latency_mutex);
      latency.insert(latency.end(), mine.begin(), mine.end());
    });
  }
  std::printf("load: %d printers, %d clients, %d s\n", printer_count, client_count, seconds);
  std::printf("  %6s %10s %10s %8s\n", "t (s)", "receipts", "RSS (KiB)", "fds");
  for (int t = 0; t < seconds; t += 5) {
    std::this_thread::sleep_for(std::chrono::seconds(std::min(5, seconds - t)));
    // The virtual printers keep their paper in this process's memory: tear it off, so that the
    // figure is the server's own.
    for (auto& p : printers) p->paper().Clear();
    std::printf("  %6d %10ld %10ld %8d\n", std::min(t + 5, seconds), done.load(), ResidentKiB(),
                OpenDescriptors());
    std::fflush(stdout);
  }
  stop = true;
  for (auto& t : clients) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  receipts printed %ld, failed %ld, %.0f receipts/s (%.0f commands/s)\n",
              done.load(), failed.load(), static_cast<double>(done) / elapsed,
              static_cast<double>(done) * kCommandsPerReceipt / elapsed);
  std::printf("  receipt latency p50 %.1f ms  p99 %.1f ms\n", Percentile(latency, 0.5),
              Percentile(latency, 0.99));
  http.Stop();
  service.events().SetListener(nullptr);
  service.Stop();
  std::filesystem::remove_all(dir);
  return failed == 0 ? 0 : 1;
}
