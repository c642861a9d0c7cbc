// One exchange with the printer: request frame, ACK, reply frame, ACK.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/serial_line.h"

namespace corvane {

// The frame state a control keeps between transactions.
struct FrameState {
  std::int16_t FrameCounter = 0;
  std::string PendingCommand;  // wire bytes: four-digit opcode and fields
};

// FPError(ErrorLevel, ErrorCode): both arguments by reference. What the handler leaves in
// ErrorLevel becomes the result of a control failure; what it leaves in ErrorCode becomes the
// printer error code the command stores.
using FPErrorHandler = std::function<void(std::int16_t& error_level, std::int32_t& error_code)>;

struct TransactionPorts {
  SerialLine& line;
  Clock& clock;
  EventPump& pump;
  const FPErrorHandler& on_error;
};

// How long the printer has to acknowledge a request, counted from the write.
inline constexpr std::chrono::milliseconds kAckTimeout{3000};
// The longest the wait loop blocks on the line between two turns of the host's event pump.
inline constexpr std::chrono::milliseconds kPollSlice{10};

// Sends FrameState.PendingCommand and waits for the reply. Returns a result code of
// enumEPS_OP_RETVALUE. `euro_settings` 0 refuses to send. `reply` receives the reply frame on
// OP_OK and EERR. `eerr` receives the printer's error code on EERR. With `frame_counter_forced`
// (the probe sent on opening the port) nothing is reported and any reply gives OP_ERR_TIMEOUT.
// Errors of the serial line propagate as exceptions.
std::int16_t SendCommand(TransactionPorts ports, FrameState& state, std::int32_t euro_settings,
                         std::string& reply, std::int16_t timeout_seconds, std::int32_t& eerr,
                         bool frame_counter_forced);

}  // namespace corvane
