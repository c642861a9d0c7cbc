// The transaction fed arbitrary byte streams by a scripted line and a clock that only moves when
// the line waits. Every outcome must be a documented result code (or the type mismatch of a
// reply field), never a crash or a hang.
//
// Half of the inputs are raw bytes; the other half are read as a list of pieces (ACKs, whole
// reply frames with a chosen header counter, corrupt frames, raw bytes), so that late replies to
// earlier requests, interleaved with this request's own ACK and reply, reach the code that sets
// them aside: a mutation cannot easily make a valid checksum by itself. With a printer known to
// echo the counter, the reply returned must carry this request's counter, and every late frame
// set aside must have been acknowledged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <corvane/values.h>
#include "engine/frame.h"
#include "engine/transaction.h"
#include "engine/types.h"
#include "support/fake_line.h"

using corvane::testing::FakeClock;
using corvane::testing::FakeLine;

namespace {

// Pieces: a kind byte, then for frames and raw bytes a length byte and that many bytes.
//   kind % 5 == 0: ACK
//   kind % 5 == 1: a reply frame, header counter "0" + (1 + kind / 5 % 3), the bytes as data
//   kind % 5 == 2: the same frame with its checksum broken
//   kind % 5 == 3: raw bytes
//   kind % 5 == 4: a reply frame with this request's counter in its header
std::string Pieces(std::string_view in, const std::string& own_counter) {
  std::string out;
  std::size_t at = 0;
  while (at < in.size()) {
    const auto kind = static_cast<unsigned char>(in[at++]);
    if (kind % 5 == 0) {
      out += corvane::ACK;
      continue;
    }
    const std::size_t len = at < in.size() ? static_cast<unsigned char>(in[at++]) % 48 : 0;
    const std::string_view bytes = in.substr(std::min(at, in.size()), len);
    at += len;
    const std::string counter =
        kind % 5 == 4 ? own_counter : "0" + std::to_string(1 + kind / 5 % 3);
    std::string frame = corvane::testing::ReplyFrame(bytes, counter + "R");
    switch (kind % 5) {
      case 2:
        frame[frame.size() - 2] = frame[frame.size() - 2] == '9' ? '0' : '9';
        frame[frame.size() - 3] = 'X';
        [[fallthrough]];
      case 1:
      case 4:
        out += frame;
        break;
      default:
        out += bytes;
        break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // First byte: options; second: time-out; third: what the control knows of the printer's
  // reply headers; the rest: what the printer sends, in slices whose delays come from the high
  // bits of a control byte every 16 bytes.
  const std::uint8_t options = data[0];
  const auto timeout = static_cast<std::int16_t>(2 + data[1] % 119);
  const std::uint8_t headers = data[2];
  FakeClock clock;
  FakeLine line(clock);
  line.Open();
  line.cts = (options & 1) == 0 || (options & 2) != 0;
  const bool forced = (options & 4) != 0;
  const bool pieces = (options & 8) != 0;

  corvane::FrameState state;
  state.FrameCounter = static_cast<std::int16_t>(options >> 6);
  state.PendingCommand = "105001";
  state.counter_echo = static_cast<corvane::CounterEcho>(headers % 4);
  // Replies still owed by earlier requests, under either counter.
  if ((headers & 4) != 0) state.replies_owed.emplace_back("02");
  if ((headers & 8) != 0) state.replies_owed.emplace_back("03");
  const corvane::CounterEcho echo_before = state.counter_echo;
  const std::string own_counter = corvane::TwoDigits(state.FrameCounter);

  std::string script(reinterpret_cast<const char*>(data + 3), size - 3);
  if (pieces) script = Pieces(script, own_counter);
  line.on_write = [&script](FakeLine& l, const std::string& w) {
    if (w.empty() || w[0] != corvane::STX) return;
    std::chrono::milliseconds at{0};
    for (std::size_t i = 0; i < script.size(); i += 16) {
      at += std::chrono::milliseconds{static_cast<unsigned char>(script[i]) * 40};
      l.Deliver(script.substr(i, 16), at);
    }
  };
  corvane::NullEventPump pump;
  int events = 0;
  corvane::FPErrorHandler on_error = [&events](std::int16_t&, std::int32_t&) { ++events; };
  const corvane::TransactionResult outcome = corvane::SendCommand(
      {line, clock, pump, on_error}, state, corvane::EPS_EUROSETTINGS_EURO, timeout,
      forced ? corvane::CounterMode::kProbe : corvane::CounterMode::kAlternating);
  const std::int16_t result = outcome.code;
  const std::string& reply = outcome.reply;
  const bool documented = result >= corvane::EERR && result <= corvane::OP_ERR_EUROLOCK;
  if (!documented) std::abort();
  if (forced && (result != corvane::OP_ERR_TIMEOUT && result != corvane::OP_ERR_NOCOLL))
    std::abort();
  if (state.FrameCounter != 2 && state.FrameCounter != 3 && state.FrameCounter != (options >> 6))
    std::abort();
  if (result == corvane::OP_OK && !corvane::ChecksumIsValid(reply)) std::abort();
  const bool accepted = result == corvane::OP_OK || result == corvane::EERR;

  // A printer that echoes: never another request's reply.
  if (!forced && accepted && echo_before == corvane::CounterEcho::kEchoed) {
    const std::string_view counter = corvane::ReplyCounter(reply);
    if (!counter.empty() && counter != own_counter) std::abort();
  }
  // A printer that went silent through the probe: its late answer is never taken as this one's.
  if (!forced && accepted && echo_before == corvane::CounterEcho::kProbeUnanswered &&
      own_counter != "01" && corvane::ReplyCounter(reply) == "01")
    std::abort();
  // Every frame set aside was acknowledged: the ACKs written are the set-aside frames and the
  // accepted reply's. A printer that does not echo sets nothing aside.
  if (!forced && !line.writes.empty()) {
    const auto acks = static_cast<std::size_t>(
        std::count(line.writes.begin(), line.writes.end(), std::string(1, corvane::ACK)));
    if (acks != line.notes.size() + (accepted ? 1 : 0)) std::abort();
    if ((echo_before == corvane::CounterEcho::kNotEchoed ||
         echo_before == corvane::CounterEcho::kUnknown) &&
        !line.notes.empty())
      std::abort();
  }
  if (state.replies_owed.size() > 4) std::abort();
  return 0;
}
