// The transaction fed arbitrary byte streams by a scripted line and a clock that only moves when
// the line waits. Every outcome must be a documented result code (or the type mismatch of a
// reply field), never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/errors.h"
#include "engine/frame.h"
#include "engine/transaction.h"
#include "engine/types.h"
#include "support/fake_line.h"

using corvane::testing::FakeClock;
using corvane::testing::FakeLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // First byte: options; second: time-out; the rest: what the printer sends, in slices whose
  // delays come from the high bits of a control byte every 16 bytes.
  const std::uint8_t options = data[0];
  const auto timeout = static_cast<std::int16_t>(2 + data[1] % 119);
  FakeClock clock;
  FakeLine line(clock);
  line.SetPortOpen(true);
  line.cts = (options & 1) == 0 || (options & 2) != 0;
  const bool forced = (options & 4) != 0;
  std::string script(reinterpret_cast<const char*>(data + 2), size - 2);
  line.on_write = [&script](FakeLine& l, const std::string& w) {
    if (w.empty() || w[0] != corvane::STX) return;
    std::chrono::milliseconds at{0};
    for (std::size_t i = 0; i < script.size(); i += 16) {
      at += std::chrono::milliseconds{static_cast<unsigned char>(script[i]) * 40};
      l.Deliver(script.substr(i, 16), at);
    }
  };
  corvane::FrameState state;
  state.FrameCounter = static_cast<std::int16_t>(options >> 6);
  state.PendingCommand = "105001";
  corvane::NullEventPump pump;
  int events = 0;
  corvane::FPErrorHandler on_error = [&events](std::int16_t&, std::int32_t&) { ++events; };
  std::string reply;
  std::int32_t eerr = 0;
  const std::int16_t result =
      corvane::SendCommand({line, clock, pump, on_error}, state, corvane::EPS_EUROSETTINGS_EURO,
                           reply, timeout, eerr, forced);
  const bool documented = result >= corvane::EERR && result <= corvane::OP_ERR_EUROLOCK;
  if (!documented) std::abort();
  if (forced && (result != corvane::OP_ERR_TIMEOUT && result != corvane::OP_ERR_NOCOLL))
    std::abort();
  if (state.FrameCounter != 2 && state.FrameCounter != 3 && state.FrameCounter != (options >> 6))
    std::abort();
  if (result == corvane::OP_OK && !corvane::ChecksumIsValid(reply)) std::abort();
  return 0;
}
