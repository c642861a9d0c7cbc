/*
 * Implements the public Control by passing its calls to a CorvaneControl held in Impl, which owns
 * the serial line. Impl adds two things: a pointer to the POSIX adapter, where the device path
 * goes, and the currency mode of the last command, by which AmountOf scales amounts. Commands
 * therefore have to run through Impl::Execute; one run directly on the inner control would leave
 * that mode stale.
 */
#include <utility>

#include <corvane/values.h>
#include "engine/amounts.h"
#include "engine/default_line.h"
#include "host/control_impl.h"

namespace corvane {

// `device` is not owned here: it belongs to the line moved into control_, so Impl must not delete
// it.
Control::Impl::Impl(std::unique_ptr<SerialLine> line, PosixSerialLine* device, Clock* clock)
    : control_(std::move(line), clock), device_(device) {
  control_.InitNew();
}

std::int16_t Control::Impl::Execute(const CommandSpec& row, std::initializer_list<ArgValue> args) {
  // The registers are cleared and filled by this command, in the mode of this moment.
  registers_mode_ = control_.EuroSettings();
  return control_.Execute(row, args);
}

// Scales by the mode noted at the last Execute, not the present one. A register of 1250 filled in
// Euro mode still comes back as 12.50 after the host switches to lire.
Currency Control::Impl::AmountOf(Reg reg) const {
  return RegisterAmount(control_.LastValues().Money(reg), CurrencyDecimals(registers_mode_));
}

// With no device behind the line, SetDevicePath throws and DevicePath returns an empty string.
Control MakeControlOnLine(std::unique_ptr<SerialLine> line, Clock* clock) {
  return Control(std::make_unique<Control::Impl>(std::move(line), nullptr, clock));
}

namespace {

std::unique_ptr<Control::Impl> SystemImpl() {
  auto device = std::make_unique<PosixSerialLine>();
  // Taken before the move, which empties `device`.
  PosixSerialLine* raw = device.get();
  return std::make_unique<Control::Impl>(TraceIfAsked(std::move(device)), raw);
}

}  // namespace

Control::Control() : impl_(SystemImpl()) {}
Control::Control(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, because unique_ptr needs the full type to delete
// it.
Control::~Control() = default;
Control::Control(Control&&) noexcept = default;
Control& Control::operator=(Control&&) noexcept = default;

void Control::SetDevicePath(std::string path) {
  if (impl_->device() == nullptr) {
    throw CorvaneError(ErrorKind::kSerialLine, "this control's line is not a device");
  }
  impl_->device()->SetDevicePath(std::move(path));
}

std::string Control::DevicePath() const {
  return impl_->device() != nullptr ? impl_->device()->DevicePath() : std::string();
}

void Control::SetCOMPort(Int16Arg port) {
  impl_->control().SetCOMPort(port.value());
}

std::int16_t Control::COMPort() const {
  return impl_->control().COMPort();
}

void Control::SetSettings(std::string_view settings) {
  impl_->control().SetSettings(std::string(settings));
}

std::string Control::Settings() const {
  return impl_->control().Settings();
}

void Control::SetEuroSettings(Int32Arg mode) {
  // Checked before the control is touched: -1 or 3 throws and the mode stays as it was.
  if (mode.value() < EPS_EUROSETTINGS_UNKNOWN || mode.value() > EPS_EUROSETTINGS_EURO) {
    throw CorvaneError(
        ErrorKind::kOverflow,
        "EuroSettings takes 0 (unset), 1 (lire) or 2 (euro), not " + std::to_string(mode.value()));
  }
  impl_->control().SetEuroSettings(mode.value());
}

std::int32_t Control::EuroSettings() const {
  return impl_->control().EuroSettings();
}

// Follows the mode set now, whereas AmountOf keeps to that of the last command.
int Control::AmountDecimals() const {
  return CurrencyDecimals(impl_->control().EuroSettings());
}

std::string Control::FormatAmount(Currency amount) const {
  return amount.ToString(AmountDecimals());
}

void Control::PortOpen() {
  impl_->control().PortOpen();
}

void Control::PortClose() {
  impl_->control().PortClose();
}

bool Control::PortIsOpen() const {
  return impl_->control().PortIsOpen();
}

PortProbe Control::LastPortProbe() const {
  return impl_->control().LastPortProbe();
}

bool Control::PrinterAnswers() {
  return impl_->control().PrinterAnswers();
}

void Control::SetFPErrorHandler(FPErrorHandler handler) {
  impl_->control().SetFPErrorHandler(std::move(handler));
}

std::string Control::GetLastErrorDescription(Int16Arg error_level, Int32Arg error_code) const {
  return impl_->control().GetLastErrorDescription(error_level.value(), error_code.value());
}

std::string Control::PendingCommand() const {
  return impl_->control().PendingCommand();
}

}  // namespace corvane
