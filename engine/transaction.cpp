#include "engine/transaction.h"

#include <algorithm>
#include <utility>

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

// Drops the oldest reply owed under `counter`; whether there was one.
bool ForgetOwed(FrameState& state, std::string_view counter) {
  const auto it = std::find(state.replies_owed.begin(), state.replies_owed.end(), counter);
  if (it == state.replies_owed.end()) return false;
  state.replies_owed.erase(it);
  return true;
}

// Replies owed are few: a printer that never sends them must not make the list grow.
constexpr std::size_t kMaxRepliesOwed = 4;

// Bytes drained before a request may hold an owed reply that came between two transactions:
// it is no longer owed.
void SettleDrained(FrameState& state, std::string_view drained) {
  std::size_t at = 0;
  while (!state.replies_owed.empty()) {
    const std::size_t stx = drained.find(STX, at);
    if (stx == std::string_view::npos) return;
    const std::size_t end = drained.find_first_of(std::string_view("\x02\x03", 2), stx + 1);
    if (end == std::string_view::npos) return;
    if (drained[end] == ETX) {
      const std::string_view frame = drained.substr(stx, end - stx + 1);
      if (ChecksumIsValid(frame)) ForgetOwed(state, ReplyCounter(frame));
    }
    at = end;
  }
}

// Builds the reply from the bytes received after the request, one at a time: nothing counts
// before the printer's ACK; after it, an STX starts the frame afresh and an ETX completes it.
// A complete frame that answers an earlier request is acknowledged and set aside, and the wait
// goes on for this request's own.
class ReplyAssembler {
 public:
  ReplyAssembler(SerialLine& line, FrameState& state, std::string counter, bool forced)
      : line_(line), state_(state), counter_(std::move(counter)), forced_(forced) {}

  bool acked() const { return acked_; }
  bool complete() const { return complete_; }
  int set_aside() const { return set_aside_; }
  const std::string& frame() const { return frame_; }

  void Take(char byte) {
    if (!acked_) {
      if (byte == ACK) {
        acked_ = true;
        early_.clear();
        return;
      }
      // Anything before the ACK is dropped, but a whole late reply among it is still owed its
      // acknowledgement when the printer tells its replies apart.
      if (!Judging()) return;
      if (byte == STX) {
        early_.assign(1, byte);
      } else if (!early_.empty()) {
        early_ += byte;
        if (byte == ETX) {
          if (IsLateReply(early_)) SetAside(early_);
          early_.clear();
        }
      }
      return;
    }
    if (byte == STX) {
      frame_.assign(1, byte);  // a new frame starts: drop what came before it
      return;
    }
    frame_ += byte;
    if (byte != ETX) return;
    if (IsLateReply(frame_)) {
      SetAside(frame_);
      frame_.clear();
      return;
    }
    complete_ = true;
  }

 private:
  bool Judging() const {
    return !forced_ && (state_.counter_echo == CounterEcho::kEchoed ||
                        state_.counter_echo == CounterEcho::kProbeUnanswered);
  }

  // Only a frame that arrived intact can be judged by its header: a corrupt one stays this
  // request's checksum failure.
  bool IsLateReply(const std::string& frame) {
    if (!Judging() || !ChecksumIsValid(frame)) return false;
    const std::string_view echoed = ReplyCounter(frame);
    if (echoed.empty()) return false;
    if (state_.counter_echo == CounterEcho::kEchoed) {
      if (echoed != counter_) {
        ForgetOwed(state_, echoed);
        return true;
      }
      return ForgetOwed(state_, counter_);
    }
    // The probe went unanswered: its counter comes on no later request, so a reply that carries
    // it is the probe's, late, and the printer echoes.
    if (echoed == "01" && counter_ != "01") {
      state_.counter_echo = CounterEcho::kEchoed;
      return true;
    }
    return false;
  }

  void SetAside(const std::string& frame) {
    ++set_aside_;
    line_.Output(std::string(1, ACK));
    line_.Note("late reply with counter " + std::string(ReplyCounter(frame)) +
               " acknowledged and set aside; waiting for counter " + counter_);
  }

  SerialLine& line_;
  FrameState& state_;
  const std::string counter_;
  const bool forced_;
  bool acked_ = false;
  bool complete_ = false;
  int set_aside_ = 0;
  std::string frame_;  // the reply being received, from its STX
  std::string early_;  // a frame arriving before the ACK
};

}  // namespace

std::int16_t SendCommand(TransactionPorts ports, FrameState& state, std::int32_t euro_settings,
                         std::string& reply, std::int16_t timeout_seconds, std::int32_t& eerr,
                         bool frame_counter_forced) {
  using std::chrono::milliseconds;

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
  std::string drained;
  while (ports.line.InBufferCount() > 0) drained += ports.line.Input();
  if (state.counter_echo == CounterEcho::kEchoed) {
    SettleDrained(state, drained);
  } else {
    state.replies_owed.clear();
  }

  const std::string counter = TwoDigits(state.FrameCounter);
  ports.line.Output(BuildRequestFrame(state.FrameCounter, state.PendingCommand));
  AdvanceFrameCounter(state, frame_counter_forced);

  ReplyAssembler assembler(ports.line, state, counter, frame_counter_forced);
  const milliseconds start = ports.clock.Now();
  const milliseconds reply_limit{std::int64_t{timeout_seconds} * 1000};
  for (;;) {
    const milliseconds elapsed = ports.clock.Now() - start;
    const milliseconds limit = assembler.acked() ? reply_limit : kAckTimeout;
    if (elapsed >= limit || assembler.complete()) break;

    ports.pump.ProcessEvents();
    const std::string in = ports.line.Input();
    if (in.empty()) {
      // Nothing waiting: block on the line for a short slice rather than spin, so the host's
      // events still get their turn several times a second.
      ports.line.WaitReadable(std::min(kPollSlice, limit - elapsed));
      continue;
    }
    for (char byte : in) assembler.Take(byte);
  }
  const std::string& buffer = assembler.frame();
  const bool complete = assembler.complete();
  if (!frame_counter_forced && state.counter_echo == CounterEcho::kEchoed && assembler.acked() &&
      !complete && assembler.set_aside() == 0 && state.replies_owed.size() < kMaxRepliesOwed) {
    // The printer took the request and its answer is late: it will come before any later one.
    state.replies_owed.push_back(counter);
  }

  if (frame_counter_forced) {
    if (!complete) {
      state.counter_echo = CounterEcho::kProbeUnanswered;
    } else {
      ports.line.Output(std::string(1, ACK));
      // Only a frame that arrived intact can say what the printer puts in its header.
      const std::string_view echoed = ReplyCounter(buffer);
      if (ChecksumIsValid(buffer) && !echoed.empty()) {
        state.counter_echo = echoed == counter ? CounterEcho::kEchoed : CounterEcho::kNotEchoed;
      }
    }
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
