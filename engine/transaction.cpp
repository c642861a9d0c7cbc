#include "engine/transaction.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "engine/frame.h"
#include "engine/types.h"

namespace corvane {
namespace {

void AdvanceFrameCounter(FrameState& state, CounterMode mode) {
  if (mode == CounterMode::kProbe) {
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

// What one received byte did to the exchange.
enum class Step {
  kMore,       // the wait goes on
  kLateReply,  // it completed a frame that answers an earlier request
  kComplete,   // it completed this request's reply
};

// Builds the reply from the bytes received after the request, one at a time: nothing counts
// before the printer's ACK; after it, an STX starts the frame afresh and an ETX completes it.
// A complete frame that answers an earlier request is reported as such, to be acknowledged and
// set aside, and the wait goes on for this request's own.
class ReplyAssembler {
 public:
  ReplyAssembler(FrameState& state, std::string counter, bool forced)
      : state_(state), counter_(std::move(counter)), forced_(forced) {}

  // Where the wait stands: waiting for the ACK (limit kAckTimeout), receiving the reply (limit:
  // the command's time-out, counted from the write), or complete.
  enum class Phase { kAwaitingAck, kReceiving, kComplete };
  Phase phase() const { return phase_; }
  int set_aside() const { return set_aside_; }
  const std::string& frame() const { return frame_; }
  // The frame that the last kLateReply completed.
  const std::string& late_frame() const { return late_; }
  const std::string& counter() const { return counter_; }

  Step Take(char byte) {
    if (phase_ == Phase::kAwaitingAck) {
      if (byte == ACK) {
        phase_ = Phase::kReceiving;
        early_.clear();
        return Step::kMore;
      }
      // Anything before the ACK is dropped, but a whole late reply among it is still owed its
      // acknowledgement when the printer tells its replies apart.
      if (!Judging()) return Step::kMore;
      if (byte == STX) {
        early_.assign(1, byte);
      } else if (!early_.empty()) {
        early_ += byte;
        if (byte == ETX) {
          const bool late = IsLateReply(early_);
          if (late) SetAside(early_);
          early_.clear();
          if (late) return Step::kLateReply;
        }
      }
      return Step::kMore;
    }
    if (byte == STX) {
      frame_.assign(1, byte);  // a new frame starts: drop what came before it
      return Step::kMore;
    }
    frame_ += byte;
    if (byte != ETX) return Step::kMore;
    if (IsLateReply(frame_)) {
      SetAside(frame_);
      frame_.clear();
      return Step::kLateReply;
    }
    phase_ = Phase::kComplete;
    return Step::kComplete;
  }

 private:
  bool Judging() const {
    // The probe only tells apart the late answers of requests still owed theirs.
    if (forced_) return !state_.replies_owed.empty();
    return state_.counter_echo == CounterEcho::kEchoed ||
           state_.counter_echo == CounterEcho::kProbeUnanswered;
  }

  // Only a frame that arrived intact can be judged by its header: a corrupt one stays this
  // request's checksum failure.
  bool IsLateReply(const std::string& frame) {
    if (!Judging() || !ChecksumIsValid(frame)) return false;
    const std::string_view echoed = ReplyCounter(frame);
    if (echoed.empty()) return false;
    if (forced_) return echoed != counter_ && ForgetOwed(state_, echoed);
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
    // A stalled printer answers, in order, what it was sent before this request. Whether it
    // echoes is not known yet, so a frame under an owed counter may be this request's own: it is
    // still set aside, since taking another request's reply would misreport, while setting its
    // own aside only ends this wait in a time-out.
    return ForgetOwed(state_, echoed);
  }

  void SetAside(const std::string& frame) {
    ++set_aside_;
    late_ = frame;
  }

  FrameState& state_;
  const std::string counter_;
  const bool forced_;
  Phase phase_ = Phase::kAwaitingAck;
  int set_aside_ = 0;
  std::string frame_;  // the reply being received, from its STX
  std::string early_;  // a frame arriving before the ACK
  std::string late_;   // the last frame set aside
};

// Removes and returns everything the line holds now.
std::string TakeAll(SerialLine& line) {
  std::string taken;
  while (line.InBufferCount() > 0) {
    const std::string_view in = line.Received();
    if (in.empty()) break;
    taken += in;
    line.Consume(in.size());
  }
  return taken;
}

// Runs the wait loop: walks each chunk the line holds in memory, byte by byte, takes from the line
// only the bytes walked, and hands the waiting to the host's pump when the line is empty. The
// bytes after this request's reply stay on the line for the next transaction's drain.
void AwaitReply(const TransactionServices& services, ReplyAssembler& assembler,
                std::chrono::milliseconds reply_limit) {
  using std::chrono::milliseconds;
  using Phase = ReplyAssembler::Phase;
  const milliseconds start = services.clock.Now();
  while (assembler.phase() != Phase::kComplete) {
    const milliseconds limit = assembler.phase() == Phase::kAwaitingAck ? kAckTimeout : reply_limit;
    const milliseconds left = limit - (services.clock.Now() - start);
    if (left <= milliseconds{0}) return;

    const std::string_view in = services.line.Received();
    if (in.empty()) {
      services.pump.WaitReadable(services.line, left);
      continue;
    }
    services.pump.RunPending();
    std::size_t walked = 0;
    Step step = Step::kMore;
    while (walked < in.size() && step == Step::kMore) step = assembler.Take(in[walked++]);
    services.line.Consume(walked);
    if (step == Step::kLateReply) {
      // The printer waits for the acknowledgement of every reply it sends.
      services.line.Output(std::string(1, ACK));
      services.line.Note("late reply with counter " +
                         std::string(ReplyCounter(assembler.late_frame())) +
                         " acknowledged and set aside; waiting for counter " + assembler.counter());
    }
  }
}

}  // namespace

TransactionResult SendCommand(const TransactionServices& services, FrameState& state,
                              std::int32_t euro_settings, std::int16_t timeout_seconds,
                              CounterMode mode) {
  using std::chrono::milliseconds;
  const bool probe = mode == CounterMode::kProbe;
  TransactionResult out;

  // A refusal before anything is written: the probe reports nothing; an ordinary command raises
  // FPError.
  auto refuse = [&](std::int16_t code) {
    out.code = probe ? code : ReportControlFailure(services.on_error, code);
    return out;
  };
  if (euro_settings == EPS_EUROSETTINGS_UNKNOWN) return refuse(OP_ERR_EUROLOCK);
  if (!services.line.IsOpen()) return refuse(OP_ERR_PORTCLOSE);
  if (!services.line.CTSHolding()) return refuse(OP_ERR_NOCOLL);

  // Whatever is still waiting belongs to an earlier exchange (bytes after an ETX, noise).
  const std::string drained = TakeAll(services.line);
  if (state.counter_echo == CounterEcho::kEchoed ||
      state.counter_echo == CounterEcho::kProbeUnanswered) {
    SettleDrained(state, drained);
  } else {
    state.replies_owed.clear();
  }

  const std::string counter = TwoDigits(state.FrameCounter);
  services.line.Output(BuildRequestFrame(state.FrameCounter, state.PendingCommand));
  AdvanceFrameCounter(state, mode);

  ReplyAssembler assembler(state, counter, probe);
  AwaitReply(services, assembler, milliseconds{std::int64_t{timeout_seconds} * 1000});
  const std::string& frame = assembler.frame();
  const bool complete = assembler.phase() == ReplyAssembler::Phase::kComplete;
  // Whether this request's reply may still come, and must not pass for a later request's. With a
  // printer that echoes: it took the request (ACK) and its answer is late, so it will come before
  // any later one. With a printer that has answered nothing yet: whenever the wait ended without
  // the reply, since a stalled printer may have read the request, ACK or not.
  const bool reply_owed =
      !probe &&
      (state.counter_echo == CounterEcho::kEchoed
           ? assembler.phase() == ReplyAssembler::Phase::kReceiving && assembler.set_aside() == 0
           : state.counter_echo == CounterEcho::kProbeUnanswered && !complete);
  if (reply_owed && state.replies_owed.size() < kMaxRepliesOwed)
    state.replies_owed.push_back(counter);

  if (probe) {
    if (!complete) {
      state.counter_echo = CounterEcho::kProbeUnanswered;
    } else {
      services.line.Output(std::string(1, ACK));
      // Only a frame that arrived intact can say what the printer puts in its header.
      const std::string_view echoed = ReplyCounter(frame);
      if (ChecksumIsValid(frame) && !echoed.empty()) {
        state.counter_echo = echoed == counter ? CounterEcho::kEchoed : CounterEcho::kNotEchoed;
      }
    }
    out.code = OP_ERR_TIMEOUT;
    return out;
  }

  if (!complete) return refuse(OP_ERR_TIMEOUT);
  // A corrupt reply is not acknowledged, so the printer knows it was lost.
  if (!ChecksumIsValid(frame)) return refuse(OP_ERR_CHKS);

  out.code = static_cast<std::int16_t>(IsErrorReply(frame) ? EERR : OP_OK);
  out.reply = frame;
  services.line.Output(std::string(1, ACK));
  std::int32_t code = 0;
  // An error reply without a readable code carries no printer error and raises nothing.
  if (out.code == EERR && ReplyErrorCode(frame, code) == ErrorCodeField::kNumber) {
    std::int16_t level = EERR;
    if (services.on_error) services.on_error(level, code);
    out.printer_error = code;
  }
  return out;
}

}  // namespace corvane
