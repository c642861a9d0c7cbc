// Measures the transaction against a peer on a pseudo-terminal that answers at once:
//  - the latency from the reply's last byte to the control's ACK (median and p99),
//  - transactions per second,
//  - the CPU time the control spends while waiting 5 s for a slow reply.
//
// Usage: corvane-bench-transaction [transactions=2000] [slow-wait-seconds=5]
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/control_core.h"
#include "engine/frame.h"
#include "engine/serial_posix.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string Reply(std::string_view data) {
  std::string body = "01R" + std::string(data);
  int sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  return std::string(1, corvane::STX) + body + corvane::TwoDigits(sum % 100) + corvane::ETX;
}

// The printer: reads a request frame, acknowledges it, replies, and waits for the control's ACK.
class Peer {
 public:
  explicit Peer(int master) : master_(master) {}

  void Serve(int transactions, std::chrono::milliseconds reply_delay) {
    const std::string reply = Reply("102701");
    for (int i = 0; i < transactions; ++i) {
      if (!ReadUntil(corvane::ETX)) return;
      const std::string ack(1, corvane::ACK);
      WriteAll(ack);
      if (reply_delay.count() > 0) std::this_thread::sleep_for(reply_delay);
      WriteAll(reply);
      const auto sent = Clock::now();
      if (!ReadUntil(corvane::ACK)) return;
      latencies_.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
  }

  std::vector<double>& latencies() { return latencies_; }

 private:
  bool ReadUntil(char end) {
    char c = 0;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      if (read(master_, &c, 1) != 1) return false;
      if (c == end) return true;
    }
  }
  void WriteAll(const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = write(master_, s.data() + off, s.size() - off);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }

  int master_;
  std::vector<double> latencies_;
};

class StatusControl : public corvane::ControlCore {
 public:
  using ControlCore::ControlCore;
  std::int16_t Status() { return RunCommand("102701", 10, corvane::DecodeStatusReply); }
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto idx = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[idx];
}

}  // namespace

int main(int argc, char** argv) {
  const int transactions = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int slow_seconds = argc > 2 ? std::atoi(argv[2]) : 5;

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pseudo-terminal");
    return 1;
  }
  auto line = std::make_unique<corvane::PosixSerialLine>();
  line->SetDevicePath(ptsname(master));
  StatusControl control(std::move(line));
  control.InitNew();
  control.SetEuroSettings(corvane::EPS_EUROSETTINGS_EURO);
  control.Line().SetPortOpen(true);

  // Fast peer: throughput and ACK latency.
  Peer fast(master);
  std::thread peer([&] { fast.Serve(transactions, std::chrono::milliseconds{0}); });
  const auto t0 = Clock::now();
  int ok = 0;
  for (int i = 0; i < transactions; ++i) ok += control.Status() == corvane::OP_OK;
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  peer.join();

  // Slow peer: CPU spent while the control waits for the reply.
  Peer slow(master);
  std::thread slow_peer([&] { slow.Serve(1, std::chrono::seconds{slow_seconds}); });
  const double cpu0 = ThreadCpuSeconds();
  const auto w0 = Clock::now();
  const int slow_result = control.Status();
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  const double cpu = ThreadCpuSeconds() - cpu0;
  slow_peer.join();

  std::printf("transactions: %d (%d OP_OK) in %.3f s: %.0f transactions/s\n", transactions, ok,
              seconds, transactions / seconds);
  std::printf("ACK latency after the reply's last byte: median %.1f us, p99 %.1f us\n",
              Percentile(fast.latencies(), 0.5), Percentile(fast.latencies(), 0.99));
  std::printf("slow reply: result %d after %.3f s wall, %.4f s CPU (%.3f %% of the wait)\n",
              slow_result, wall, cpu, 100.0 * cpu / wall);
  close(master);
  return ok == transactions && slow_result == corvane::OP_OK ? 0 : 1;
}
