#include "engine/control_core.h"

#include <corvane/values.h>
#include "engine/codepage.h"
#include "engine/encoders.h"
#include "engine/error_texts.h"

namespace corvane {

// Marks a transaction as waiting for as long as it runs, whatever way it ends.
class ControlCore::BusyGuard {
 public:
  explicit BusyGuard(bool& busy) : busy_(busy) { busy_ = true; }
  ~BusyGuard() { busy_ = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  bool& busy_;
};

ControlCore::ControlCore(std::unique_ptr<SerialLine> line, std::string probe_payload, Clock* clock,
                         EventPump* pump, ReplyDecoder probe_reply)
    : line_(std::move(line)), probe_payload_(std::move(probe_payload)), probe_reply_(probe_reply) {
  if (clock == nullptr) {
    own_clock_ = std::make_unique<SteadyClock>();
    clock = own_clock_.get();
  }
  clock_ = clock;
  own_pump_ = std::make_unique<NullEventPump>();
  pump_ = pump != nullptr ? pump : own_pump_.get();
}

ControlCore::~ControlCore() = default;

void ControlCore::SetEventPump(EventPump* pump) {
  pump_ = pump != nullptr ? pump : own_pump_.get();
}

TransactionServices ControlCore::Services() {
  return TransactionServices{*line_, *clock_, *pump_, on_error_};
}

void ControlCore::NotifyChanged(std::string_view name) {
  if (on_property_changed_) on_property_changed_(name);
}

void ControlCore::GuardNotBusy() const {
  // The wait loop lets host events run; a handler that starts a second exchange would read the
  // first one's reply. Refuse it before anything is written or cleared.
  if (busy_) {
    throw CorvaneError(ErrorKind::kBusy,
                       "Another command is waiting for the printer: a command cannot start "
                       "until the one in progress has returned");
  }
}

void ControlCore::PortOpen() {
  GuardNotBusy();
  // What the last printer put in its reply headers says nothing about the one now attached.
  frame_.counter_echo = CounterEcho::kUnknown;
  frame_.replies_owed.clear();
  last_port_probe_ = PortProbe::kNotProbed;
  line_->Open();
  if (line_->IsOpen()) last_port_probe_ = ProbePrinter();
}

void ControlCore::PortClose() {
  frame_.counter_echo = CounterEcho::kUnknown;
  last_port_probe_ = PortProbe::kNotProbed;
  frame_.replies_owed.clear();
  line_->Close();
}

bool ControlCore::PortIsOpen() const {
  return line_->IsOpen();
}

std::int16_t ControlCore::COMPort() const {
  return line_->CommPort();
}

void ControlCore::SetCOMPort(std::int16_t port) {
  line_->SetCommPort(port);
  NotifyChanged("COMPort");
}

std::string ControlCore::Settings() const {
  return line_->Settings();
}

void ControlCore::SetSettings(const std::string& settings) {
  line_->SetSettings(settings);
  NotifyChanged("Settings");
}

void ControlCore::SetEuroSettings(std::int32_t mode) {
  euro_settings_ = mode;
  NotifyChanged("EuroSettings");
}

void ControlCore::InitNew() {
  line_->SetSettings(std::string(kDefaultSettings));
  line_->SetCommPort(kDefaultCOMPort);
  euro_settings_ = EPS_EUROSETTINGS_UNKNOWN;
  registers_.ClearLastValues();
}

std::string ControlCore::GetLastErrorDescription(std::int16_t error_level,
                                                 std::int32_t error_code) const {
  return ErrorText(error_level, error_code);
}

std::string ControlCore::PendingCommand() const {
  return WireToUtf8(frame_.PendingCommand);
}

PortProbe ControlCore::ProbePrinter() {
  BusyGuard guard(busy_);
  return Probe(ProbeNumbering::kStartAfresh);
}

bool ControlCore::PrinterAnswers() {
  GuardNotBusy();
  BusyGuard guard(busy_);
  return Probe(ProbeNumbering::kKeepWhenUnwritten) == PortProbe::kAnswered;
}

PortProbe ControlCore::Probe(ProbeNumbering numbering) {
  const std::int16_t counter = frame_.FrameCounter;
  frame_.FrameCounter = 1;
  frame_.PendingCommand = probe_payload_;
  const TransactionResult result = SendCommand(
      Services(), frame_, euro_settings_, kProbeTimeoutSeconds, CounterMode::kProbe, &probe_reply_);
  if (!result.written && numbering == ProbeNumbering::kKeepWhenUnwritten) {
    frame_.FrameCounter = counter;
  }
  // A printer that does not hold CTS is not there to answer.
  return result.code == OP_ERR_NOCOLL ? PortProbe::kSilent : result.probe;
}

void ControlCore::StartCommand() {
  // A command refused because another one waits must not touch that one's report.
  if (!busy_) frame_.request_written = false;
}

std::int16_t ControlCore::RunCommand(std::string_view payload, std::int16_t timeout_seconds,
                                     const ReplyDecoder& decoder) {
  GuardNotBusy();
  BusyGuard guard(busy_);
  if (frame_.counter_echo == CounterEcho::kProbeUnanswered) {
    // The probe went out and no clock reply came for it: whether the printer's replies carry
    // their request's counter is not known, and the printer may be stalled with requests read.
    // Ask again first; its answer, or the late answer of an earlier probe, tells.
    Probe(ProbeNumbering::kKeepWhenUnwritten);
    frame_.request_written = false;  // the probe's report is not the command's
  }
  frame_.PendingCommand = Utf8ToWire(payload);
  registers_.ClearLastValues();
  last_read_whole_ = false;
  const std::vector<KnownFigure> known = std::move(expected_);
  expected_.clear();
  // On OP_OK the transaction has stored the reply in the registers as it read it.
  const TransactionResult result =
      SendCommand(Services(), frame_, euro_settings_, timeout_seconds, CounterMode::kAlternating,
                  &decoder, known, &registers_);
  if (result.code == OP_OK) {
    last_read_whole_ = result.read_whole;
  } else if (result.code == EERR) {
    registers_.Set(Reg::LastEERR, static_cast<std::int16_t>(result.printer_error.value_or(0)));
  }
  return result.code;
}

std::string ControlCore::Amount(Currency amount, int width) const {
  return FormatAmountField(amount, width, euro_settings_);
}

bool ControlCore::ReplyOwed() const {
  return AnyReplyOwed(frame_, clock_->Now());
}

bool ControlCore::SettleOwedReplies(std::chrono::milliseconds bound) {
  GuardNotBusy();
  BusyGuard guard(busy_);
  return corvane::SettleOwedReplies(Services(), frame_, bound);
}

}  // namespace corvane
