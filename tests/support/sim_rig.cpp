#include "support/sim_rig.h"

#include <chrono>
#include <optional>
#include <string>

#include "support/fixed_now.h"

namespace corvane::testing {

SimPrinter::SimPrinter(const std::string& serial) {
  sim::PrinterOptions options;
  options.serial = serial;
  options.currency = sim::CurrencyMode::kEuro;
  options.clock = [] { return FixedNow(); };
  options.paper = &paper_;
  printer_ = std::make_unique<sim::Printer>(options);
  session_ = std::make_unique<sim::Session>(*printer_);
}

bool SimPrinter::InjectFault(std::string_view text, std::string* error) {
  const std::optional<sim::Fault> fault = sim::ParseFault(text, error);
  if (!fault) return false;
  session_->InjectFault(*fault);
  return true;
}

SimRig::SimRig() {
  auto line = std::make_unique<FakeLine>(clock_);
  line_ = line.get();
  tap_ = Tap(line_);
  // Each write goes to the printer's session; what it answers arrives after its delays, each
  // counted from the output before it, as the pty server sends them.
  line_->on_write = [this](FakeLine& on, const std::string& written) {
    std::chrono::milliseconds after{0};
    for (const sim::Output& out : printer_.session().Feed(written)) {
      after += out.delay;
      on.Deliver(out.bytes, after);
    }
  };
  control_ = std::make_unique<CorvaneControl>(std::move(line), &clock_);
  control_->InitNew();
  control_->SetEuroSettings(EPS_EUROSETTINGS_EURO);
}

}  // namespace corvane::testing
