// The protocol side of a control: its serial line, currency mode, frame state and result
// registers, the port members, and the command template every printer command runs through.
// The command families add one public method per printer command on top of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decoder.h"
#include "engine/registers.h"
#include "engine/serial_line.h"
#include "engine/transaction.h"
#include "engine/types.h"

namespace corvane {

inline constexpr std::string_view kDefaultSettings = "9600,n,8,1";
inline constexpr std::int16_t kDefaultCOMPort = 1;
// How long the probe sent on opening the port waits for its reply.
inline constexpr std::int16_t kProbeTimeoutSeconds = 2;

class ControlCore {
 public:
  // The control uses `line` for every exchange; `probe_payload` is the request (opcode and
  // fields) sent as the probe on opening the port, an answer that every printer gives at once,
  // and `probe_reply` the reply that answers it (by default: any reply under the probe's
  // opcode); `clock` and `pump` default to the monotonic clock and a pump with no host events.
  ControlCore(std::unique_ptr<SerialLine> line, std::string probe_payload, Clock* clock = nullptr,
              EventPump* pump = nullptr, ReplyDecoder probe_reply = {});
  virtual ~ControlCore();
  ControlCore(const ControlCore&) = delete;
  ControlCore& operator=(const ControlCore&) = delete;

  // --- Host wiring ---
  void SetEventPump(EventPump* pump);
  void SetFPErrorHandler(FPErrorHandler handler) { on_error_ = std::move(handler); }
  // Called with "COMPort", "Settings" or "EuroSettings" after the public setter changed it.
  void SetPropertyChangedHandler(std::function<void(std::string_view)> handler) {
    on_property_changed_ = std::move(handler);
  }

  // --- Port and connection settings ---
  // Opens the line and sends the probe; LastPortProbe() then says what it found.
  void PortOpen();
  void PortClose();
  bool PortIsOpen() const;
  // What the probe of the last PortOpen found; kNotProbed after PortClose.
  PortProbe LastPortProbe() const { return last_port_probe_; }
  // Sends the probe again now, as PortOpen does, and says whether the printer answered it with a
  // well-formed clock reply. It prints nothing, raises no FPError and leaves the registers and
  // LastPortProbe as they are; its frame counter, its place among the replies owed and what its
  // answer tells of the reply headers follow the probe's rules (transaction.h). False without
  // writing when the port is closed, EuroSettings is unset or CTS is not held. Takes up to
  // kAckTimeout when the printer is silent; refused like a command while one waits.
  bool PrinterAnswers();
  std::int16_t COMPort() const;
  void SetCOMPort(std::int16_t port);
  std::string Settings() const;
  void SetSettings(const std::string& settings);
  std::int32_t EuroSettings() const { return euro_settings_; }
  void SetEuroSettings(std::int32_t mode);

  // --- Lifecycle ---
  // A new control with no saved properties: default line, currency mode unset, registers
  // cleared. No property-change notification is sent.
  void InitNew();

  // --- Errors ---
  std::string GetLastErrorDescription(std::int16_t error_level, std::int32_t error_code) const;

  // --- Result registers ---
  const Registers& LastValues() const { return registers_; }
  AutomationDate LastDate() const { return registers_.BuildLastDate(); }
  // Whether the last command's reply was read whole by a layout. A reply the printer sent in
  // another form (another opcode than its forms, another length) returns OP_OK with nothing, or
  // only its opcode, stored: its figures are then not known.
  bool LastReplyReadWhole() const { return last_read_whole_; }

  // Figures the next command's reply must repeat where its layout carries them (a receipt's
  // subtotal the caller knows from the printer's earlier answers): a reply that says otherwise
  // answers another request and is set aside. Used by the next command only.
  void ExpectFigures(std::vector<KnownFigure> figures) { expected_ = std::move(figures); }

  // Whether the last request went out on the line, as its transaction reported it: false when the
  // last command was refused before anything was written (an argument it cannot send, a closed
  // port, the currency not set, CTS not held), true once its frame was written, whatever came
  // after (even an exception). A probe that PrinterAnswers sends is a request too; the one a
  // command sends before itself is not the command's.
  bool LastRequestWritten() const { return frame_.request_written; }

  // --- State visible to tests and diagnostics ---
  std::int16_t FrameCounter() const { return frame_.FrameCounter; }
  // What the probe found about the reply headers of the printer on this connection.
  CounterEcho ReplyCounterEcho() const { return frame_.counter_echo; }
  // The payload of the last request, UTF-8.
  std::string PendingCommand() const;
  bool TransactionWaiting() const { return busy_; }
  // Whether some reply may still arrive that belongs to an earlier request: a request written on
  // this connection ended its wait without its reply, and the time the printer could still send
  // it (twice the whole wait the request had) is not over. An answer the control takes while none
  // is owed can only be its own request's.
  bool ReplyOwed() const;
  // Waits up to `bound` for the replies still owed, acknowledging and setting aside each one that
  // comes (and any other complete frame); true when none is owed any more. Writes nothing but
  // those ACKs; refused like a command while one waits.
  bool SettleOwedReplies(std::chrono::milliseconds bound);
  SerialLine& Line() { return *line_; }

 protected:
  // The command template: store the payload, clear the registers, run one transaction with the
  // command's time-out, decode on OP_OK, keep the printer's code in LastEERR on EERR, and return
  // the result unchanged. `payload` is UTF-8; it goes on the wire in Windows-1252.
  std::int16_t RunCommand(std::string_view payload, std::int16_t timeout_seconds,
                          const ReplyDecoder& decoder);
  // An amount field in the currency mode of this moment.
  std::string Amount(Currency amount, int width = 9) const;
  // A command begins: nothing of it is written yet (LastRequestWritten), unless another command
  // waits (the new one will be refused, and the waiting one keeps its report). Called before
  // the arguments are checked, so that a refused argument reports nothing written.
  void StartCommand();

 private:
  // The counter a probe leaves when it was not written: opening the port starts the numbering
  // afresh at 1; a probe between commands leaves it as it was.
  enum class ProbeNumbering { kStartAfresh, kKeepWhenUnwritten };

  class BusyGuard;
  void GuardNotBusy() const;
  PortProbe ProbePrinter();
  // Sends the probe; the caller holds the busy flag.
  PortProbe Probe(ProbeNumbering numbering);
  TransactionServices Services();
  void NotifyChanged(std::string_view name);

  std::unique_ptr<SerialLine> line_;
  const std::string probe_payload_;
  const ReplyDecoder probe_reply_;
  std::unique_ptr<Clock> own_clock_;
  std::unique_ptr<EventPump> own_pump_;
  Clock* clock_;
  EventPump* pump_;
  FPErrorHandler on_error_;
  std::function<void(std::string_view)> on_property_changed_;

  std::int32_t euro_settings_ = EPS_EUROSETTINGS_UNKNOWN;
  FrameState frame_;
  Registers registers_;
  PortProbe last_port_probe_ = PortProbe::kNotProbed;
  bool busy_ = false;
  bool last_read_whole_ = false;
  std::vector<KnownFigure> expected_;
};

}  // namespace corvane
