#include "engine/transaction.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "engine/codepage.h"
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

using std::chrono::milliseconds;

// Replies owed are few: a printer that never sends them must not make the list grow.
constexpr std::size_t kMaxRepliesOwed = 4;

// How long an owed reply is still expected after its request was written: twice the whole wait
// the request was given, its ACK's and its reply's. A printer stalled longer than that has lost
// the request.
milliseconds OwedLifetime(std::int16_t timeout_seconds) {
  return 2 * (kAckTimeout + milliseconds{std::int64_t{timeout_seconds} * 1000});
}

void DropExpired(FrameState& state, milliseconds now) {
  std::erase_if(state.replies_owed, [now](const OwedReply& owed) { return owed.expires <= now; });
}

std::string_view FrameOpcode(std::string_view frame) {
  return ReplyData(frame).substr(0, 4);
}

// The request now waiting for its reply, as the assembler judges frames for it.
struct OwnRequest {
  std::string counter;
  std::string request_opcode;
  const ReplyDecoder* reply;  // nullptr: any reply
  std::string_view payload;   // the whole request, for the fields its reply repeats
  std::span<const KnownFigure> known;
  bool probe = false;  // the probe is answered by a clock reply only
};

// What one received byte did to the exchange.
enum class Step {
  kMore,      // the wait goes on
  kSetAside,  // it completed a frame that is not this request's reply
  kOwn,       // it completed this request's reply (corrupt or not)
};

// Builds frames from the bytes received after the request, one at a time, and tells whose reply
// each complete frame is. Before the first ACK only frames that start with STX count; after it,
// an STX starts the frame afresh, an ETX completes it, and an ACK between frames is the printer's
// acknowledgement of a request (inside a frame it is text).
class ReplyAssembler {
 public:
  // `own` is null when no request waits (replies owed are being settled, or drained).
  ReplyAssembler(FrameState& state, const OwnRequest* own, Clock& clock)
      : state_(state), own_(own), clock_(clock) {}

  bool ack_seen() const { return ack_seen_; }
  int acks_pending() const { return acks_pending_; }
  const std::string& frame() const { return frame_; }
  // What the last kSetAside frame was, for the trace.
  const std::string& note() const { return note_; }
  // When the last frame given to an owed request came; nullopt when none did.
  std::optional<milliseconds> owed_answered_at() const { return owed_answered_at_; }

  Step Take(char byte) {
    if (byte == ACK && (!ack_seen_ || buffer_.empty())) {
      ack_seen_ = true;
      ++acks_pending_;
      buffer_.clear();
      return Step::kMore;
    }
    if (byte == STX) {
      buffer_.assign(1, byte);  // a new frame starts: drop what came before it
      return Step::kMore;
    }
    if (!ack_seen_ && buffer_.empty()) return Step::kMore;  // noise before any ACK
    buffer_ += byte;
    if (byte != ETX) return Step::kMore;
    std::string frame = std::move(buffer_);
    buffer_.clear();
    if (!ChecksumIsValid(frame)) {
      // Only a frame that arrived intact can be judged: a corrupt one after an ACK is this
      // request's checksum failure, whatever it says; before any ACK it is dropped.
      if (own_ == nullptr || !ack_seen_) return Step::kMore;
      frame_ = std::move(frame);
      return Step::kOwn;
    }
    return Judge(std::move(frame));
  }

 private:
  bool CanAnswer(std::string_view frame, std::string_view counter, std::string_view request_opcode,
                 const ReplyDecoder* reply, bool acknowledged) const {
    if (state_.counter_echo == CounterEcho::kEchoed && ReplyCounter(frame) != counter) return false;
    if (reply != nullptr && !IsErrorReply(frame) &&
        !reply->Accepts(FrameOpcode(frame), request_opcode)) {
      return false;
    }
    // The printer acknowledges a request before it answers it, and answers one before it
    // acknowledges the next.
    return acknowledged ? acks_pending_ == 0 : acks_pending_ >= 1;
  }

  // Whether a frame no owed request claimed is the waiting request's own reply. It is, in
  // whatever form it comes, unless it provably is not: it came before the request's ACK, it
  // carries another counter on a printer that echoes it, or what it says contradicts the request
  // (`contradiction` then says how). The probe takes a clock reply only.
  bool IsOwn(std::string_view frame, std::string& contradiction) const {
    if (own_->probe) {
      return CanAnswer(frame, own_->counter, own_->request_opcode, own_->reply, false);
    }
    if (state_.counter_echo == CounterEcho::kEchoed && ReplyCounter(frame) != own_->counter) {
      return false;
    }
    if (acks_pending_ < 1) return false;
    if (own_->reply != nullptr) {
      contradiction = Contradiction(*own_->reply, frame, own_->payload, own_->known);
    }
    return contradiction.empty();
  }

  Step Judge(std::string frame) {
    auto& owed = state_.replies_owed;
    for (std::size_t i = 0; i < owed.size(); ++i) {
      const OwedReply& o = owed[i];
      const ReplyDecoder* reply = o.reply ? &*o.reply : nullptr;
      if (!CanAnswer(frame, o.counter, o.request_opcode, reply, o.acknowledged)) continue;
      note_ = Describe(frame) + " answers the earlier request " + o.request_opcode +
              " with counter " + o.counter;
      if (o.probe && !IsErrorReply(frame)) {
        // The probe's late answer (a clock reply, as CanAnswer found) tells what the printer
        // puts in its headers.
        state_.counter_echo =
            ReplyCounter(frame) == o.counter ? CounterEcho::kEchoed : CounterEcho::kNotEchoed;
      }
      // The printer has moved past every request before it.
      owed.erase(owed.begin(), owed.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      acks_pending_ = 0;
      owed_answered_at_ = clock_.Now();
      return Step::kSetAside;
    }
    std::string contradiction;
    if (own_ != nullptr && IsOwn(frame, contradiction)) {
      frame_ = std::move(frame);
      return Step::kOwn;
    }
    note_ =
        Describe(frame) + " answers no request waiting" +
        (own_ != nullptr ? " (request " + own_->request_opcode + " with counter " + own_->counter +
                               " waits" + (contradiction.empty() ? "" : ": " + contradiction) + ")"
                         : std::string());
    return Step::kSetAside;
  }

  static std::string Describe(std::string_view frame) {
    return "reply with counter " + std::string(ReplyCounter(frame)) + ", opcode " +
           WireToUtf8(FrameOpcode(frame));
  }

  FrameState& state_;
  const OwnRequest* own_;
  Clock& clock_;
  std::optional<milliseconds> owed_answered_at_;
  bool ack_seen_ = false;
  int acks_pending_ = 0;  // ACKs not yet matched to a frame
  std::string buffer_;    // the frame being received, from its STX
  std::string frame_;     // this request's frame, once complete
  std::string note_;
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
// only the bytes walked, and hands the waiting to the host's pump when the line is empty. Each
// frame set aside is acknowledged and noted. Stops when `done` says so, at this request's own
// frame, or at the limit: `ack_limit` until an ACK came, `reply_limit` after, both from `start`.
// The bytes after this request's reply stay on the line for the next transaction's drain.
template <typename Done>
Step AwaitFrames(const TransactionServices& services, ReplyAssembler& assembler, milliseconds start,
                 milliseconds ack_limit, milliseconds reply_limit, Done done) {
  while (!done()) {
    const milliseconds limit = assembler.ack_seen() ? reply_limit : ack_limit;
    const milliseconds left = limit - (services.clock.Now() - start);
    if (left <= milliseconds{0}) return Step::kMore;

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
    if (step == Step::kSetAside) {
      // The printer waits for the acknowledgement of every reply it sends.
      services.line.Output(std::string(1, ACK));
      services.line.Note(assembler.note() + ": acknowledged and set aside");
    }
    if (step == Step::kOwn) return step;
  }
  return Step::kMore;
}

}  // namespace

bool AnyReplyOwed(const FrameState& state, milliseconds now) {
  return std::any_of(state.replies_owed.begin(), state.replies_owed.end(),
                     [now](const OwedReply& owed) { return owed.expires > now; });
}

bool SettleOwedReplies(const TransactionServices& services, FrameState& state, milliseconds bound) {
  const milliseconds start = services.clock.Now();
  DropExpired(state, start);
  if (state.replies_owed.empty() || !services.line.IsOpen()) return !AnyReplyOwed(state, start);
  // No mark outlives its expiry: the wait need not either.
  milliseconds last = start;
  for (const OwedReply& owed : state.replies_owed) last = std::max(last, owed.expires);
  bound = std::min(bound, last - start);
  ReplyAssembler assembler(state, nullptr, services.clock);
  AwaitFrames(services, assembler, start, bound, bound, [&] {
    DropExpired(state, services.clock.Now());
    return state.replies_owed.empty();
  });
  return !AnyReplyOwed(state, services.clock.Now());
}

namespace {

// Whatever is still waiting belongs to an earlier exchange (bytes after an ETX, noise, owed
// replies that came between two transactions: those are no longer owed).
void SettleEarlierExchange(const TransactionServices& services, FrameState& state) {
  DropExpired(state, services.clock.Now());
  const std::string drained = TakeAll(services.line);
  ReplyAssembler settle(state, nullptr, services.clock);
  for (char byte : drained) settle.Take(byte);
}

// This request's reply may still come: it is owed until its lifetime ends, the oldest mark
// giving way when too many are.
void OweReply(FrameState& state, const OwnRequest& own, milliseconds written,
              std::int16_t timeout_seconds, bool probe, bool acknowledged) {
  OwedReply owed{own.counter,  own.request_opcode,
                 std::nullopt, acknowledged,
                 probe,        written + OwedLifetime(timeout_seconds)};
  if (own.reply != nullptr) owed.reply = *own.reply;
  state.replies_owed.push_back(std::move(owed));
  if (state.replies_owed.size() > kMaxRepliesOwed) {
    state.replies_owed.erase(state.replies_owed.begin());
  }
}

// What the wait tells of the replies owed. This request's reply may still come when its wait
// ended without it, or when what came was corrupt while earlier replies were owed (it may have
// been one of theirs); an intact reply to it means the printer is past the earlier ones.
void UpdateRepliesOwed(const TransactionServices& services, FrameState& state,
                       const ReplyAssembler& assembler, bool complete, bool intact,
                       const std::function<void(bool acknowledged)>& owe) {
  if (!complete) {
    // The ACKs that came, and no frame followed, went to the owed requests first, in order.
    int acks = assembler.acks_pending();
    for (OwedReply& owed : state.replies_owed) {
      if (!owed.acknowledged && acks > 0) {
        owed.acknowledged = true;
        --acks;
      }
    }
    // A printer that answered an earlier request and then left this one unacknowledged for as
    // long as it has to acknowledge one did not read it: it owes nothing for it.
    const auto free_at = assembler.owed_answered_at();
    const bool ignored = acks == 0 && free_at && services.clock.Now() - *free_at >= kAckTimeout;
    if (!ignored) owe(acks > 0);
  } else if (intact) {
    state.replies_owed.clear();
  } else if (!state.replies_owed.empty()) {
    owe(true);
  }
}

// The probe's answer: only a clock reply that arrived intact says what the printer puts in its
// header. The probe itself always reports a time-out; whether its answer came is returned.
PortProbe LearnCounterEcho(const TransactionServices& services, FrameState& state,
                           const OwnRequest& own, const std::string& frame, bool complete,
                           bool intact) {
  if (complete) services.line.Output(std::string(1, ACK));
  // Any reply under the clock read's opcode answers it, whatever its length.
  const bool answered =
      intact && !IsErrorReply(frame) &&
      (own.reply == nullptr || own.reply->Accepts(FrameOpcode(frame), own.request_opcode)) &&
      !ReplyCounter(frame).empty();
  if (answered) {
    state.counter_echo =
        ReplyCounter(frame) == own.counter ? CounterEcho::kEchoed : CounterEcho::kNotEchoed;
  } else if (state.counter_echo == CounterEcho::kUnknown ||
             state.counter_echo == CounterEcho::kProbeUnanswered) {
    // (An earlier probe's late answer during this wait may have told already.)
    state.counter_echo = CounterEcho::kProbeUnanswered;
    if (complete) services.line.Note("the probe's answer is not a clock reply");
  }
  if (answered) return PortProbe::kAnswered;
  return complete ? PortProbe::kUnreadable : PortProbe::kSilent;
}

// An intact reply to an ordinary command, acknowledged: its outcome, in `out` (which says it was
// written). A reply read by `reply` is stored in `registers` when given. An error reply raises
// FPError with the printer's error code when it carries a readable one.
TransactionResult AcceptReply(const TransactionServices& services, const std::string& frame,
                              const ReplyDecoder* reply, Registers* registers,
                              TransactionResult out) {
  services.line.Output(std::string(1, ACK));
  if (!IsErrorReply(frame)) {
    if (reply != nullptr) {
      std::optional<Registers> scratch;
      if (registers == nullptr) registers = &scratch.emplace();
      const std::string problem = ReadReply(*reply, frame, *registers, &out.read_whole);
      if (!problem.empty()) {
        // It came, but what it says cannot be trusted: the outcome is unknown, as with a corrupt
        // reply, though the printer got its ACK.
        services.line.Note("reply with counter " + std::string(ReplyCounter(frame)) +
                           " acknowledged but unreadable: " + problem);
        out.read_whole = false;
        out.code = ReportControlFailure(services.on_error, OP_ERR_CHKS);
        return out;
      }
    }
    out.code = OP_OK;
    out.reply = frame;
    return out;
  }
  out.code = EERR;
  out.reply = frame;
  std::int32_t code = 0;
  // An error reply without a readable code carries no printer error and raises nothing.
  if (ReplyErrorCode(frame, code) == ErrorCodeField::kNumber) {
    std::int16_t level = EERR;
    if (services.on_error) services.on_error(level, code);
    out.printer_error = code;
  }
  return out;
}

}  // namespace

TransactionResult SendCommand(const TransactionServices& services, FrameState& state,
                              std::int32_t euro_settings, std::int16_t timeout_seconds,
                              CounterMode mode, const ReplyDecoder* reply,
                              std::span<const KnownFigure> known, Registers* registers) {
  const bool probe = mode == CounterMode::kProbe;
  TransactionResult out;
  state.request_written = false;

  // A refusal before anything is written: the probe reports nothing; an ordinary command raises
  // FPError.
  auto refuse = [&](std::int16_t code) {
    out.code = probe ? code : ReportControlFailure(services.on_error, code);
    return out;
  };
  if (euro_settings == EPS_EUROSETTINGS_UNKNOWN) return refuse(OP_ERR_EUROLOCK);
  if (!services.line.IsOpen()) return refuse(OP_ERR_PORTCLOSE);
  if (!services.line.CTSHolding()) return refuse(OP_ERR_NOCOLL);

  SettleEarlierExchange(services, state);

  const std::string payload = state.PendingCommand;
  const OwnRequest own{
      TwoDigits(state.FrameCounter), payload.substr(0, 4), reply, payload, known, probe};
  services.line.Output(BuildRequestFrame(state.FrameCounter, state.PendingCommand));
  state.request_written = true;
  out.written = true;
  const milliseconds written = services.clock.Now();
  AdvanceFrameCounter(state, mode);

  ReplyAssembler assembler(state, &own, services.clock);
  const milliseconds reply_limit{std::int64_t{timeout_seconds} * 1000};
  const bool complete = AwaitFrames(services, assembler, written, kAckTimeout, reply_limit,
                                    [] { return false; }) == Step::kOwn;
  const std::string& frame = assembler.frame();
  const bool intact = complete && ChecksumIsValid(frame);
  UpdateRepliesOwed(services, state, assembler, complete, intact, [&](bool acknowledged) {
    OweReply(state, own, written, timeout_seconds, probe, acknowledged);
  });

  if (probe) {
    out.probe = LearnCounterEcho(services, state, own, frame, complete, intact);
    out.code = OP_ERR_TIMEOUT;
    return out;
  }
  if (!complete) return refuse(OP_ERR_TIMEOUT);
  // A corrupt reply is not acknowledged, so the printer knows it was lost.
  if (!intact) return refuse(OP_ERR_CHKS);
  return AcceptReply(services, frame, reply, registers, std::move(out));
}

}  // namespace corvane
