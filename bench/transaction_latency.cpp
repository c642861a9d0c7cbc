// Measures the transaction against a printer on a pseudo-terminal, beside the floor of this
// machine measured in the same run (a one-byte ping-pong over a pseudo-terminal between two
// threads, one blocked in poll()), since absolute times on a shared virtual machine vary by 2x
// from run to run:
//  - the latency from the reply's last byte to the control's ACK (median and p99), and its ratio
//    to the floor's round trip: against a printer that replies 1 ms after its ACK, so that the
//    control sleeps in the wait when the reply comes, as with a real printer (and, for
//    reference, against one that replies right behind its ACK, while the control is still
//    awake);
//  - transactions per second against a printer that answers at once, and their ratio to
//    1 / (2 x floor median), two round trips a transaction;
//  - the CPU time and the wake-ups of the control's thread while it waits for a slow reply with
//    no event pump (a command-line tool, a server).
//
// Usage: corvane-bench-transaction [transactions=2000] [slow-wait-seconds=60]
#include <cstdlib>
#include <memory>
#include <thread>

#include "bench/pty_peer.h"
#include "engine/control_core.h"
#include "engine/serial_posix.h"

namespace {

using namespace corvane::bench;

class StatusControl : public corvane::ControlCore {
 public:
  explicit StatusControl(std::unique_ptr<corvane::SerialLine> line,
                         corvane::EventPump* pump = nullptr)
      : ControlCore(std::move(line), "4201", nullptr, pump) {}
  std::int16_t Status(std::int16_t timeout = 10) {
    return RunCommand("102701", timeout, corvane::DecodeStatusReply);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int transactions = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int slow_seconds = argc > 2 ? std::atoi(argv[2]) : 60;

  PingPongFloor(100);  // warms up the pseudo-terminal driver and the threads
  const std::vector<double> floor = PingPongFloor(transactions);
  const double floor_median = Percentile(floor, 0.5);
  const double floor_p99 = Percentile(floor, 0.99);
  const std::vector<double> paced_floor = PingPongFloor(transactions, std::chrono::milliseconds{1});
  const double paced_floor_median = Percentile(paced_floor, 0.5);
  const double paced_floor_p99 = Percentile(paced_floor, 0.99);

  Pty pty;
  auto line = std::make_unique<corvane::PosixSerialLine>();
  line->SetDevicePath(pty.SlavePath());
  StatusControl control(std::move(line));
  control.InitNew();
  control.SetEuroSettings(corvane::EPS_EUROSETTINGS_EURO);
  control.Line().Open();

  // A printer that answers at once: throughput and ACK latency.
  Peer fast(pty.master());
  std::thread peer([&] { fast.Serve(transactions, std::chrono::milliseconds{0}); });
  const auto t0 = Steady::now();
  int ok = 0;
  for (int i = 0; i < transactions; ++i) ok += control.Status() == corvane::OP_OK;
  const double seconds = std::chrono::duration<double>(Steady::now() - t0).count();
  peer.join();

  // A printer that replies 1 ms after its ACK: the control waits asleep for the reply.
  Peer paced(pty.master());
  std::thread paced_peer([&] { paced.Serve(transactions, std::chrono::milliseconds{1}); });
  for (int i = 0; i < transactions; ++i) ok += control.Status() == corvane::OP_OK;
  paced_peer.join();

  // A printer that acknowledges at once and replies after `slow_seconds`: what the wait costs.
  Peer slow(pty.master());
  std::thread slow_peer([&] { slow.Serve(1, std::chrono::seconds{slow_seconds}); });
  int slow_result = -1;
  const WaitCost wait =
      Measure([&] { slow_result = control.Status(static_cast<std::int16_t>(slow_seconds + 10)); });
  slow_peer.join();

  const double median = Percentile(paced.latencies(), 0.5);
  const double p99 = Percentile(paced.latencies(), 0.99);
  const double rate = transactions / seconds;
  const double floor_rate = 1e6 / (2 * floor_median);
  std::printf("floor (one-byte ping-pong over a pty, %zu rounds): median %.1f us, p99 %.1f us\n",
              floor.size(), floor_median, floor_p99);
  std::printf("floor with 1 ms between rounds: median %.1f us, p99 %.1f us\n", paced_floor_median,
              paced_floor_p99);
  const double fast_median = Percentile(fast.latencies(), 0.5);
  const double fast_p99 = Percentile(fast.latencies(), 0.99);
  std::printf(
      "ACK latency after the reply's last byte, instant printer: median %.1f us (%.2fx "
      "floor), p99 %.1f us (%.2fx floor)\n",
      fast_median, fast_median / floor_median, fast_p99, fast_p99 / floor_p99);
  std::printf(
      "ACK latency, reply 1 ms after the ACK (control asleep): median %.1f us (%.2fx "
      "floor with 1 ms between rounds), p99 %.1f us (%.2fx)\n",
      median, median / paced_floor_median, p99, p99 / paced_floor_p99);
  std::printf(
      "transactions against an instant printer: %d in %.3f s: %.0f/s (%.0f %% of "
      "1/(2 x floor median) = %.0f/s)\n",
      transactions, seconds, rate, 100.0 * rate / floor_rate, floor_rate);
  char what[96];
  std::snprintf(what, sizeof what, "wait of %d s for a reply, no pump (result %d)", slow_seconds,
                slow_result);
  wait.Print(what);
  return ok == 2 * transactions && slow_result == corvane::OP_OK ? 0 : 1;
}
