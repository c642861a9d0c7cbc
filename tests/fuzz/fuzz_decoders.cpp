// Every reply decoder on arbitrary data parts: the reply is read whole, or nothing is stored and
// what is wrong is said; nothing throws. The implied-decimal routines raise a type-mismatch or
// overflow error, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <corvane/values.h>
#include "commands/families.h"
#include "engine/decoder.h"
#include "engine/frame.h"

namespace {

void Run(const corvane::ReplyDecoder& decoder, const std::string& frame) {
  corvane::Registers regs;
  regs.ClearLastValues();
  const corvane::Registers cleared = regs;
  std::string problem;
  try {
    problem = corvane::ReadReply(decoder, frame, regs);
  } catch (...) {
    std::abort();
  }
  if (!problem.empty() && !(regs == cleared)) std::abort();  // never half-filled
  if (problem.empty()) {
    // Date and time fields are stored as the printer sent them: two digits each, whatever they
    // say (a day 32 is the printer's to send).
    for (const auto reg : {corvane::Reg::LastGG, corvane::Reg::LastMM, corvane::Reg::LastAA,
                           corvane::Reg::LastHH, corvane::Reg::LastMin}) {
      const int v = regs.Integer(reg);
      if (v < 0 || v > 99) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Frame the data part the way the printer does, so that the exact-length layouts are reached.
  const std::string frame = std::string(
                                "\x02"
                                "01R") +
                            std::string(reinterpret_cast<const char*>(data), size) + "00\x03";
  // Every command's decoder: the shared layouts, the family layouts and the decoders that pick
  // a layout by the reply's opcode.
  for (const auto& family : corvane::CommandFamilies()) {
    for (const auto& command : family) Run(command.decoder, frame);
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (int d = -2; d < 12; ++d) {
    try {
      corvane::ParseImpliedR4(text, d);
      corvane::ParseImpliedR8(text, d);
    } catch (const corvane::CorvaneError& e) {
      if (e.kind() != corvane::ErrorKind::kTypeMismatch &&
          e.kind() != corvane::ErrorKind::kOverflow)
        std::abort();
    }
  }
  return 0;
}
