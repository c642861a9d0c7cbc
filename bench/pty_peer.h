// What the transaction benchmarks share: a pseudo-terminal, a printer on its master side that
// answers from a second thread, the floor of the machine (a one-byte ping-pong over a
// pseudo-terminal between two threads), and the CPU time and wake-ups of a thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/control_core.h"
#include "engine/frame.h"

namespace corvane::bench {

using Steady = std::chrono::steady_clock;

// The smallest control: one command, the status read, whose reply the printer below answers.
class StatusControl : public ControlCore {
 public:
  explicit StatusControl(std::unique_ptr<SerialLine> line, EventPump* pump = nullptr)
      : ControlCore(std::move(line), "4201", nullptr, pump) {}
  std::int16_t Status(std::int16_t timeout = 10) {
    return RunCommand("102701", timeout, DecodeStatusReply);
  }
};

// A pseudo-terminal's master side; the slave's path is where the control opens its line.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      std::perror("pseudo-terminal");
      std::exit(1);
    }
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
  }
  ~Pty() { close(master_); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  std::string SlavePath() const { return ptsname(master_); }
  // The slave opened raw, as a serial line would be.
  int OpenSlave() const {
    const int fd = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
  }

 private:
  int master_ = -1;
};

inline bool WaitIn(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
}

inline void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

inline double Micros(Steady::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The floor: one byte from this thread to a second thread blocked in poll() on the slave side,
// and one byte back, `rounds` times, `gap` apart; the round-trip times in microseconds. Nothing
// an adapter could do answers faster over this pseudo-terminal on this machine. A gap lets the
// waiting thread's core go idle first, as it does while a control waits for a real printer.
inline std::vector<double> PingPongFloor(int rounds,
                                         std::chrono::microseconds gap = std::chrono::microseconds{
                                             0}) {
  Pty pty;
  const int slave = pty.OpenSlave();
  std::thread echo([slave, rounds] {
    char c = 0;
    for (int i = 0; i < rounds; ++i) {
      if (!WaitIn(slave, 10000) || read(slave, &c, 1) != 1) return;
      if (write(slave, &c, 1) != 1) return;
    }
  });
  std::vector<double> trips;
  trips.reserve(static_cast<std::size_t>(rounds));
  char c = 'p';
  for (int i = 0; i < rounds; ++i) {
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    const auto sent = Steady::now();
    if (write(pty.master(), &c, 1) != 1) break;
    if (!WaitIn(pty.master(), 10000) || read(pty.master(), &c, 1) != 1) break;
    trips.push_back(Micros(Steady::now() - sent));
  }
  echo.join();
  close(slave);
  return trips;
}

// A reply frame with the header "01R".
inline std::string Reply(std::string_view data) {
  std::string body = "01R" + std::string(data);
  int sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  return std::string(1, STX) + body + TwoDigits(sum % 100) + ETX;
}

// The printer: reads a request frame, acknowledges it, replies, and waits for the control's ACK;
// keeps the time from the reply's last byte written to the ACK read.
class Peer {
 public:
  explicit Peer(int master) : master_(master) {}

  void Serve(int transactions, std::chrono::milliseconds reply_delay) {
    const std::string reply = Reply("102701");
    const std::string ack(1, ACK);
    for (int i = 0; i < transactions; ++i) {
      if (!ReadUntil(ETX)) return;
      WriteAll(master_, ack);
      if (reply_delay.count() > 0) std::this_thread::sleep_for(reply_delay);
      WriteAll(master_, reply);
      const auto sent = Steady::now();
      if (!ReadUntil(ACK)) return;
      latencies_.push_back(Micros(Steady::now() - sent));
    }
  }

  const std::vector<double>& latencies() const { return latencies_; }

 private:
  // Reads in chunks, so that the peer costs no more than the control it measures.
  bool ReadUntil(char end) {
    for (;;) {
      while (next_ < held_.size()) {
        if (held_[next_++] == end) return true;
      }
      held_.clear();
      next_ = 0;
      if (!WaitIn(master_, 130000)) return false;
      char chunk[256];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) return false;
      held_.assign(chunk, static_cast<std::size_t>(n));
    }
  }

  int master_;
  std::string held_;
  std::size_t next_ = 0;
  std::vector<double> latencies_;
};

// CPU time and context switches of the calling thread.
struct ThreadUsage {
  double cpu_seconds = 0;
  long switches = 0;  // voluntary and involuntary: each is a wake-up of the thread

  static ThreadUsage Now() {
    ThreadUsage u;
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    u.cpu_seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    u.switches = r.ru_nvcsw + r.ru_nivcsw;
    return u;
  }
};

// What a thread spent over a stretch of wall time.
struct WaitCost {
  double wall_seconds = 0;
  double cpu_seconds = 0;
  long wakeups = 0;

  void Print(const char* what) const {
    std::printf("%s: %.3f s wall, %.2f ms CPU (%.4f %%), %ld wake-ups (%.2f/s)\n", what,
                wall_seconds, cpu_seconds * 1e3, 100.0 * cpu_seconds / wall_seconds, wakeups,
                static_cast<double>(wakeups) / wall_seconds);
  }
};

// Runs `f` on the calling thread and reports what the thread spent meanwhile.
template <typename F>
WaitCost Measure(F&& f) {
  const ThreadUsage u0 = ThreadUsage::Now();
  const auto w0 = Steady::now();
  f();
  const auto wall = Steady::now() - w0;
  const ThreadUsage u1 = ThreadUsage::Now();
  return WaitCost{std::chrono::duration<double>(wall).count(), u1.cpu_seconds - u0.cpu_seconds,
                  u1.switches - u0.switches};
}

}  // namespace corvane::bench
