// What stands behind corvane::Control (<corvane/control.h>): a CorvaneControl on a serial line,
// and the currency mode its registers were filled in, so that amount registers come back in the
// unit amounts go in.
#pragma once

#include <corvane/control.h>

#include <memory>
#include <string>

#include "commands/corvane_control.h"
#include "engine/registers.h"
#include "engine/serial_posix.h"

namespace corvane {

class Control::Impl {
 public:
  // `device` is the line's POSIX adapter, where SetDevicePath goes; nullptr when the line has no
  // device path (a test's scripted line).
  Impl(std::unique_ptr<SerialLine> line, PosixSerialLine* device, Clock* clock = nullptr);

  CorvaneControl& control() { return control_; }
  const CorvaneControl& control() const { return control_; }
  PosixSerialLine* device() const { return device_; }

  // Runs a command row, noting the currency mode its registers will be in.
  std::int16_t Execute(const CommandSpec& row, std::initializer_list<ArgValue> args);

  std::int16_t Integer(Reg reg) const { return control_.LastValues().Integer(reg); }
  std::int32_t Long(Reg reg) const { return control_.LastValues().Long(reg); }
  float Single(Reg reg) const { return control_.LastValues().Single(reg); }
  double Double(Reg reg) const { return control_.LastValues().Double(reg); }
  std::string String(Reg reg) const { return control_.LastValues().String(reg); }
  AutomationDate Date(Reg) const { return control_.LastDate(); }
  // An amount register in the currency's own unit: the printer's cents as euros in Euro mode,
  // lire as they are in Lire mode.
  Currency AmountOf(Reg reg) const;

 private:
  CorvaneControl control_;
  PosixSerialLine* device_;
  std::int32_t registers_mode_ = EPS_EUROSETTINGS_UNKNOWN;
};

// The control behind a corvane::Control, for the library's layers that run on it.
struct ControlAccess {
  static CorvaneControl& Core(Control& control) { return control.impl_->control(); }
};

// A Control on the given line (tests: a scripted line and clock).
Control MakeControlOnLine(std::unique_ptr<SerialLine> line, Clock* clock);

}  // namespace corvane
