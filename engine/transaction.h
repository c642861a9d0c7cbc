// One exchange with the printer: request frame, ACK, reply frame, ACK.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/serial_line.h"
#include "engine/types.h"

namespace corvane {

// Whether the printer on this connection writes the counter of the request it answers into its
// reply header. The probe sent on opening the port tells; it is forgotten when the port closes or
// opens again.
enum class CounterEcho {
  kUnknown,          // no probe sent, or its answer was corrupt: replies are taken as they come
  kProbeUnanswered,  // the probe went out and its wait ended without an answer: the printer may
                     // be stalled, and will then answer later what it was sent
  kEchoed,           // replies carry their request's counter: another counter marks a late reply
  kNotEchoed,        // the header says nothing about the request: replies are taken as they come
};

// The frame state a control keeps between transactions.
struct FrameState {
  std::int16_t FrameCounter = 0;
  std::string PendingCommand;  // wire bytes: four-digit opcode and fields
  CounterEcho counter_echo = CounterEcho::kUnknown;
  // With a printer that echoes: the counters of requests it acknowledged whose reply had not come
  // when their wait ended, oldest first. Answers come in order, so the next reply with such a
  // counter is that request's, even when the request now waiting carries the same counter.
  // While the probe is unanswered: the counters of every request written whose wait ended
  // without its reply, acknowledged or not, since a stalled printer answers them later. The
  // control then sends the probe again before its next command (see ControlCore), and a reply
  // with such a counter, or the probe's, is set aside meanwhile.
  std::vector<std::string> replies_owed;
};

// FPError(ErrorLevel, ErrorCode): both arguments by reference. What the handler leaves in
// ErrorLevel becomes the result of a control failure; what it leaves in ErrorCode becomes the
// printer error code the command stores.
using FPErrorHandler = std::function<void(std::int16_t& error_level, std::int32_t& error_code)>;

// What a transaction uses beside the frame state: the serial line, the clock that times the
// wait, the host's event pump that runs while it waits, and the FPError handler.
struct TransactionServices {
  SerialLine& line;
  Clock& clock;
  EventPump& pump;
  const FPErrorHandler& on_error;
};

// How the request is numbered and its outcome reported.
enum class CounterMode {
  // An ordinary command: the frame counter alternates 2, 3, 2, ... and every failure is reported
  // through FPError.
  kAlternating,
  // The probe sent on opening the port: the counter goes from 1 to 2, nothing is reported, every
  // outcome after the write is OP_ERR_TIMEOUT and a complete reply is acknowledged unchecked. A
  // valid reply sets FrameState.counter_echo.
  kProbe,
};

// The outcome of a transaction.
struct TransactionResult {
  // A result code of enumEPS_OP_RETVALUE; for a failure of the control, what the FPError handler
  // left in ErrorLevel.
  std::int16_t code = OP_OK;
  // The reply frame, STX to ETX, on OP_OK and EERR; empty otherwise.
  std::string reply;
  // On EERR with a readable code: the printer's error code, as the FPError handler left it.
  std::optional<std::int32_t> printer_error;
};

// How long the printer has to acknowledge a request, counted from the write.
inline constexpr std::chrono::milliseconds kAckTimeout{3000};

// Sends FrameState.PendingCommand and waits, up to kAckTimeout for the ACK and up to
// `timeout_seconds` from the write for the reply. `euro_settings` 0 refuses to send.
//
// When the printer echoes the counter, a complete frame with a valid checksum and another
// counter in its header is a late answer to an earlier request: it is acknowledged (the printer
// waits for that), set aside with a note to the line's trace, and the wait for this request's
// own reply goes on within the same limits; so is a reply with this request's counter while an
// earlier request with that counter, acknowledged, still owes its reply. When the probe went
// unanswered, a valid frame with the probe's counter 01 arriving for a later request is the probe's
// late answer: it shows that the printer echoes, and is set aside the same way, as is a frame
// whose counter is that of a request still owed its reply. The probe itself sets aside a frame
// with the counter of a request still owed, and judges the printer by the first other one.
// Errors of the serial line propagate as exceptions.
TransactionResult SendCommand(const TransactionServices& services, FrameState& state,
                              std::int32_t euro_settings, std::int16_t timeout_seconds,
                              CounterMode mode);

}  // namespace corvane
