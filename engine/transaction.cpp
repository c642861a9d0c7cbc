#include "engine/transaction.h"

#include <algorithm>

#include "engine/frame.h"
#include "engine/types.h"

namespace corvane {
namespace {

void AdvanceFrameCounter(FrameState& state, bool forced) {
  if (forced) {
    state.FrameCounter = 2;
  } else {
    state.FrameCounter = state.FrameCounter == 2 ? 3 : 2;
  }
}

// Raises FPError for a failure of the control itself; the handler may change the result.
std::int16_t ReportControlFailure(const FPErrorHandler& on_error, std::int16_t result) {
  std::int16_t level = result;
  std::int32_t code = 0;
  if (on_error) on_error(level, code);
  return level;
}

}  // namespace

std::int16_t SendCommand(TransactionPorts ports, FrameState& state, std::int32_t euro_settings,
                         std::string& reply, std::int16_t timeout_seconds, std::int32_t& eerr,
                         bool frame_counter_forced) {
  using std::chrono::milliseconds;
  std::string buffer;

  // A refusal before anything is written. The probe reports nothing and keeps its reply when
  // only CTS is missing; an ordinary command empties the reply and raises FPError.
  auto refuse = [&](std::int16_t result, bool probe_clears_reply) -> std::int16_t {
    if (frame_counter_forced) {
      if (probe_clears_reply) reply.clear();
      return result;
    }
    reply.clear();
    return ReportControlFailure(ports.on_error, result);
  };

  if (euro_settings == EPS_EUROSETTINGS_UNKNOWN) return refuse(OP_ERR_EUROLOCK, true);
  if (!ports.line.PortOpen()) return refuse(OP_ERR_PORTCLOSE, true);
  if (!ports.line.CTSHolding()) return refuse(OP_ERR_NOCOLL, false);

  // Whatever is still waiting belongs to an earlier exchange (bytes after an ETX, noise).
  while (ports.line.InBufferCount() > 0) ports.line.Input();

  ports.line.Output(BuildRequestFrame(state.FrameCounter, state.PendingCommand));
  AdvanceFrameCounter(state, frame_counter_forced);

  bool acked = false;
  bool complete = false;
  const milliseconds start = ports.clock.Now();
  const milliseconds reply_limit{std::int64_t{timeout_seconds} * 1000};
  for (;;) {
    const milliseconds elapsed = ports.clock.Now() - start;
    const milliseconds limit = acked ? reply_limit : kAckTimeout;
    if (elapsed >= limit || complete) break;

    ports.pump.ProcessEvents();
    const std::string in = ports.line.Input();
    if (in.empty()) {
      // Nothing waiting: block on the line for a short slice rather than spin, so the host's
      // events still get their turn several times a second.
      ports.line.WaitReadable(std::min(kPollSlice, limit - elapsed));
      continue;
    }
    if (!acked) {
      acked = in.size() == 1 && in[0] == ACK;  // anything before the ACK is noise
      continue;
    }
    if (in.size() == 1 && in[0] == STX) {
      buffer = in;  // a new frame starts: drop what came before it
    } else {
      buffer += in;
      complete = in.size() == 1 && in[0] == ETX;
    }
  }

  if (frame_counter_forced) {
    if (complete) ports.line.Output(std::string(1, ACK));
    return OP_ERR_TIMEOUT;
  }

  std::int16_t result;
  if (!complete) {
    result = OP_ERR_TIMEOUT;
  } else if (!ChecksumIsValid(buffer)) {
    result = OP_ERR_CHKS;  // not acknowledged, so the printer knows the reply was lost
  } else {
    result = static_cast<std::int16_t>(IsErrorReply(buffer) ? EERR : OP_OK);
  }

  if (result == OP_OK || result == EERR) {
    reply = buffer;
    ports.line.Output(std::string(1, ACK));
    if (result == EERR) {
      std::int32_t code = 0;
      // An error reply without a readable code leaves eerr as it was and raises nothing.
      if (ReplyErrorCode(buffer, code) == ErrorCodeField::kNumber) {
        eerr = code;
        std::int16_t level = EERR;
        if (ports.on_error) ports.on_error(level, eerr);
      }
    }
    return result;
  }
  reply.clear();
  return ReportControlFailure(ports.on_error, result);
}

}  // namespace corvane
