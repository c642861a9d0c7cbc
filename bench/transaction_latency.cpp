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

}  // namespace

int main(int argc, char** argv) {
  const int transactions = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int slow_seconds = argc > 2 ? std::atoi(argv[2]) : 60;

  Pty pty;
  auto line = std::make_unique<corvane::PosixSerialLine>();
  line->SetDevicePath(pty.SlavePath());
  StatusControl control(std::move(line));
  control.InitNew();
  control.SetEuroSettings(corvane::EPS_EUROSETTINGS_EURO);
  control.Line().Open();

  // Runs `count` transactions against a printer that replies `gap` after its ACK; the seconds
  // they took.
  int ok = 0;
  auto run = [&](int count, std::chrono::milliseconds gap, std::vector<double>& latencies) {
    Peer printer(pty.master());
    std::thread serve([&] { printer.Serve(count, gap); });
    const auto t0 = Steady::now();
    for (int i = 0; i < count; ++i) ok += control.Status() == corvane::OP_OK;
    const double seconds = std::chrono::duration<double>(Steady::now() - t0).count();
    serve.join();
    latencies.insert(latencies.end(), printer.latencies().begin(), printer.latencies().end());
    return seconds;
  };
  auto append = [](std::vector<double>& to, const std::vector<double>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };

  // The floor and the control are measured in turns, a block of each at a time, so that a
  // neighbour's load on the machine weighs on both alike and their ratio holds.
  PingPongFloor(100);  // warms up the pseudo-terminal driver and the threads
  constexpr int kBlock = 100;
  const int blocks = std::max(1, transactions / kBlock);
  std::vector<double> floor, paced_floor, fast_latencies, paced_latencies;
  double seconds = 0;
  for (int b = 0; b < blocks; ++b) {
    append(floor, PingPongFloor(kBlock));
    append(paced_floor, PingPongFloor(kBlock, std::chrono::milliseconds{1}));
    // A printer that answers at once: throughput.
    seconds += run(kBlock, std::chrono::milliseconds{0}, fast_latencies);
    // A printer that replies 1 ms after its ACK: the control waits asleep for the reply.
    run(kBlock, std::chrono::milliseconds{1}, paced_latencies);
  }
  const double floor_median = Percentile(floor, 0.5);
  const double floor_p99 = Percentile(floor, 0.99);
  const double paced_floor_median = Percentile(paced_floor, 0.5);
  const double paced_floor_p99 = Percentile(paced_floor, 0.99);

  // A printer that acknowledges at once and replies after `slow_seconds`: what the wait costs.
  Peer slow(pty.master());
  std::thread slow_peer([&] { slow.Serve(1, std::chrono::seconds{slow_seconds}); });
  int slow_result = -1;
  const WaitCost wait =
      Measure([&] { slow_result = control.Status(static_cast<std::int16_t>(slow_seconds + 10)); });
  slow_peer.join();

  const double median = Percentile(paced_latencies, 0.5);
  const double p99 = Percentile(paced_latencies, 0.99);
  const double rate = blocks * kBlock / seconds;
  const double floor_rate = 1e6 / (2 * floor_median);
  std::printf("floor (one-byte ping-pong over a pty, %zu rounds): median %.1f us, p99 %.1f us\n",
              floor.size(), floor_median, floor_p99);
  std::printf("floor with 1 ms between rounds: median %.1f us, p99 %.1f us\n", paced_floor_median,
              paced_floor_p99);
  const double fast_median = Percentile(fast_latencies, 0.5);
  const double fast_p99 = Percentile(fast_latencies, 0.99);
  std::printf(
      "ACK latency after the reply's last byte, instant printer: median %.1f us (%.2fx "
      "floor), p99 %.1f us (%.2fx floor)\n",
      fast_median, fast_median / floor_median, fast_p99, fast_p99 / floor_p99);
  std::printf(
      "ACK latency, reply 1 ms after the ACK (control asleep): median %.1f us (%.2fx floor, "
      "%.2fx floor with 1 ms between rounds), p99 %.1f us (%.2fx, %.2fx)\n",
      median, median / floor_median, median / paced_floor_median, p99, p99 / floor_p99,
      p99 / paced_floor_p99);
  std::printf(
      "transactions against an instant printer: %d in %.3f s: %.0f/s (%.0f %% of "
      "1/(2 x floor median) = %.0f/s)\n",
      blocks * kBlock, seconds, rate, 100.0 * rate / floor_rate, floor_rate);
  char what[96];
  std::snprintf(what, sizeof what, "wait of %d s for a reply, no pump (result %d)", slow_seconds,
                slow_result);
  wait.Print(what);
  return ok == 2 * blocks * kBlock && slow_result == corvane::OP_OK ? 0 : 1;
}
