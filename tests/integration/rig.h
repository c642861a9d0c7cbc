// The test rig of the integration suites: a CorvaneControl on the POSIX serial line, talking over
// a real pseudo-terminal to a virtual printer that serves on a background thread.
//
// Between the control and its line sits a tap that keeps every write of the control, so that a
// test can read the frame counter of each request frame and see whether the control acknowledged
// a reply, exactly as the bytes went on the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/corvane_control.h"
#include "engine/forwarding_line.h"
#include "engine/serial_posix.h"
#include "sim/pty.h"

namespace corvane::integration {

// A serial line that records what the control writes and passes everything on.
class WireTap final : public ForwardingSerialLine {
 public:
  explicit WireTap(std::unique_ptr<PosixSerialLine> inner)
      : ForwardingSerialLine(std::move(inner)) {}

  void Output(std::string_view bytes) override {
    writes_.emplace_back(bytes);
    ForwardingSerialLine::Output(bytes);
  }

  PosixSerialLine& posix() { return static_cast<PosixSerialLine&>(Inner()); }
  // Every write of the control since the last Clear, one entry per write.
  const std::vector<std::string>& writes() const { return writes_; }
  void Clear() { writes_.clear(); }

  // The request frames among the writes, and the two counter digits of each.
  std::vector<std::string> Frames() const;
  std::vector<std::string> Counters() const;
  // How many single ACK bytes the control wrote.
  int Acks() const;

 private:
  std::vector<std::string> writes_;
};

struct FPErrorEvent {
  std::int16_t level = 0;
  std::int32_t code = 0;
  friend bool operator==(const FPErrorEvent&, const FPErrorEvent&) = default;
};
std::ostream& operator<<(std::ostream& out, const FPErrorEvent& e);

// Options of a virtual printer whose clock is fixed (support/fixed_now.h).
sim::PtyPrinter::Options FixedClockOptions(std::string state_file = {});

class Rig {
 public:
  explicit Rig(sim::PtyPrinter::Options options = FixedClockOptions());
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Points the control at the printer's device and opens the port (which sends the probe).
  void Open();
  // A new printer in place of the old one (destroyed first), and the control's port reopened on
  // it: PortClose, the new device, PortOpen.
  void ReplacePrinter(sim::PtyPrinter::Options options = FixedClockOptions());

  sim::PtyPrinter& printer() { return *printer_; }
  // Hands the printer over, e.g. to a thread that pulls the device from under the control.
  std::unique_ptr<sim::PtyPrinter> TakePrinter() { return std::move(printer_); }
  void SetPrinter(std::unique_ptr<sim::PtyPrinter> printer) { printer_ = std::move(printer); }

  CorvaneControl& control() { return *control_; }
  const Registers& regs() const { return control_->LastValues(); }
  WireTap& tap() { return *tap_; }

  // FPError events raised since the last TakeErrors.
  std::vector<FPErrorEvent> TakeErrors() { return std::exchange(errors_, {}); }

  // Waits until the printer has seen `acks` acknowledgements in all.
  bool WaitForAcks(int acks);

 private:
  std::unique_ptr<sim::PtyPrinter> printer_;
  WireTap* tap_ = nullptr;
  std::unique_ptr<CorvaneControl> control_;
  std::vector<FPErrorEvent> errors_;
};

// Amounts in euro as the command methods take them: Eur("2.50").
Currency Eur(std::string_view text);
// An amount register's value: whole cents, as the printer sent them.
inline Currency Cents(std::int64_t cents) {
  return Currency::FromUnits(cents);
}

// One item of `description` sold on department 1 at `euro`.
inline std::int16_t Sell(CorvaneControl& c, const char* description, const char* euro) {
  return c.opReparto(1, description, Eur(euro), 1);
}

// The paper's lines with runs of blanks squeezed to one and the ends trimmed: a printed line
// "TOTALE EURO            42,30" reads "TOTALE EURO 42,30".
std::vector<std::string> SqueezedLines(std::string_view paper);
// Whether the paper holds the expected lines, squeezed, in this order (other lines may come
// between them); says which line is missing otherwise.
::testing::AssertionResult PrintsInOrder(std::string_view paper,
                                         const std::vector<std::string>& expected);
// Whether no printed line is wider than the 40 columns of the receipt roll.
::testing::AssertionResult FitsTheRoll(std::string_view paper);

// Open descriptors of this process (entries of /proc/self/fd).
int OpenDescriptors();
// Bytes of heap in use (glibc's allocator); 0 where that cannot be told (sanitizer builds).
std::size_t HeapInUse();
// Resident set size in KiB, from /proc/self/status.
long ResidentKiB();

}  // namespace corvane::integration
