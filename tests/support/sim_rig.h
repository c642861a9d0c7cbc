// A CorvaneControl on the scripted line, with the virtual printer's protocol core (sim::Session
// over a sim::Printer) answering at the other end, in-process and on the fake clock: the printer's
// delays and the control's time-outs cost no real time. For tests of what runs above the line
// (the receipt layer, the commands); the pty suites keep testing the line itself.
//
// It offers what those tests use of the pty rig (tests/integration/rig.h): printer() with
// paper(), InjectFault, ClearFaults, stats() and WithPrinter; control(); tap() with the
// control's writes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/corvane_control.h"
#include "sim/faults.h"
#include "sim/paper.h"
#include "sim/printer.h"
#include "sim/session.h"
#include "support/fake_line.h"

namespace corvane::testing {

// The virtual printer without a terminal: a Session over a Printer printing on memory paper, its
// clock fixed at a time that never crosses a minute during a test.
class SimPrinter {
 public:
  // `serial`: the printer's fiscal serial number; empty: the virtual printer's own (970042).
  explicit SimPrinter(const std::string& serial = {});
  SimPrinter(const SimPrinter&) = delete;
  SimPrinter& operator=(const SimPrinter&) = delete;

  // Parses and injects a fault in the syntax of sim/faults.h; false (and why) when it does not
  // parse.
  bool InjectFault(std::string_view text, std::string* error = nullptr);
  void InjectFault(const sim::Fault& fault) { session_->InjectFault(fault); }
  void ClearFaults() { session_->ClearFaults(); }

  sim::MemoryPaper& paper() { return paper_; }
  sim::Session& session() { return *session_; }
  sim::SessionStats stats() const { return session_->stats(); }
  template <typename F>
  decltype(auto) WithPrinter(F&& f) {
    return session_->WithPrinter(std::forward<F>(f));
  }

 private:
  sim::MemoryPaper paper_;
  std::unique_ptr<sim::Printer> printer_;
  std::unique_ptr<sim::Session> session_;
};

class SimRig {
 public:
  // The control's writes on the line, as the pty rig's tap keeps them.
  class Tap {
   public:
    explicit Tap(FakeLine* line) : line_(line) {}
    const std::vector<std::string>& writes() const { return line_->writes; }
    void Clear() { line_->writes.clear(); }

   private:
    FakeLine* line_;
  };

  SimRig();
  SimRig(const SimRig&) = delete;
  SimRig& operator=(const SimRig&) = delete;

  // Opens the control's port (which sends the probe).
  void Open() { control_->PortOpen(); }

  SimPrinter& printer() { return printer_; }
  CorvaneControl& control() { return *control_; }
  Tap& tap() { return tap_; }
  FakeLine& line() { return *line_; }
  FakeClock& clock() { return clock_; }

 private:
  FakeClock clock_;
  SimPrinter printer_;
  FakeLine* line_ = nullptr;
  std::unique_ptr<CorvaneControl> control_;
  Tap tap_{nullptr};
};

}  // namespace corvane::testing
