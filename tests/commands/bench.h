// A control wired to a scripted printer, and the checks every command family runs through it:
// exact request payloads and time-outs, printer errors, and the registers each reply fills.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/corvane_control.h"
#include "support/fake_line.h"
#include "support/scripted_printer.h"

namespace corvane::testing {

// A CorvaneControl on the scripted printer (support/scripted_printer.h), initialised, in the
// given currency mode, port open.
class Bench {
 public:
  explicit Bench(std::int32_t euro_settings = EPS_EUROSETTINGS_EURO);

  void Answer(std::string_view data) { printer_.Answer(data); }
  void AnswerError(int code) { printer_.AnswerError(code); }
  void AnswerNothing() { printer_.AnswerNothing(); }
  std::string LastPayload() const { return printer_.LastPayload(); }
  int RequestCount() const { return printer_.RequestCount(); }
  std::chrono::milliseconds Now() { return printer_.clock().Now(); }

  CorvaneControl& control() { return control_; }
  FakeLine& line() { return printer_.line(); }

 private:
  ScriptedPrinter printer_;
  CorvaneControl control_;
};

using Call = std::function<std::int16_t(CorvaneControl&)>;

// A call of a public method and the request it must send.
struct RequestCase {
  std::string_view member;
  Call call;
  std::string payload;
  int timeout_seconds;
  std::int32_t euro_settings = EPS_EUROSETTINGS_EURO;
};

// For every case: the exact payload (also in PendingCommand), a transaction bounded by the
// command's time-out when the printer acknowledges but never answers (elapsed time within
// (N-1, N] seconds, result OP_ERR_TIMEOUT, registers cleared), and a printer error reply giving
// EERR with the code in LastEERR and every other register cleared.
void ExpectRequests(std::span<const RequestCase> cases);
// Every member of the family has at least one case, and no case names a member outside it.
void ExpectCoversFamily(std::span<const CommandSpec> family, std::span<const RequestCase> cases);

struct Expect {
  Reg reg;
  RegValue value;
};

// A call answered by a reply that one layout decodes.
struct DecoderCase {
  std::string_view name;
  Call call;
  std::string data;            // the reply's data part, at the layout's exact length
  const ReplyLayout* layout;   // the layout that must decode it
  std::vector<Expect> expect;  // one per field of the layout
  std::optional<AutomationDate> date = std::nullopt;  // LastDate after the reply
};

// Most replies that close something end with the printer's clock (day, month, two-digit year,
// hour, minute) and often a receipt counter; the cases here all answer 15/07/03 12:30 and 42.
// `first` followed by LastGG 15, LastMM 7, LastAA 3, LastHH 12, LastMin 30:
std::vector<Expect> WithClock(std::vector<Expect> first);
// ... and then `counter` (LastNumSF or LastNumSNF) 42.
std::vector<Expect> WithClockAndCounter(std::vector<Expect> first, Reg counter);
// LastDate after such a reply.
AutomationDate ClockDate();

// For every case, every form the printer may answer in: the layout's reply gives the expected
// registers and every other register as freshly cleared. A reply of another length, one
// character, 500, or (when the layout is read whatever the opcode) none is still the request's:
// OP_OK with nothing stored, or only the opcode for replies whose opcode names their form. The
// reply under an unknown opcode is read by a single layout as it is, and stores only its opcode
// where the opcode names the form. Date and time fields are stored as sent. A letter, a blank or
// a sign in a numeric field (or no opcode to read where the opcode names the form) is
// acknowledged and gives OP_ERR_CHKS with FPError(4, 0) and every register cleared. A field that
// repeats the request with another value, or a printer error the command cannot receive, is
// another request's: acknowledged, set aside, and the wait ends in OP_ERR_TIMEOUT.
void ExpectDecoders(std::span<const DecoderCase> cases);

// A freshly cleared register set.
Registers Cleared();
// Whether a register equals its cleared value, with a readable message when not.
::testing::AssertionResult IsCleared(const Registers& regs, Reg reg);
::testing::AssertionResult SameValue(const RegValue& actual, const RegValue& expected);
std::string Show(const RegValue& value);

// Shorthands for expected register values.
inline RegValue I(std::int16_t v) {
  return v;
}
inline RegValue L(std::int32_t v) {
  return v;
}
inline RegValue F(float v) {
  return v;
}
inline RegValue D(double v) {
  return v;
}
inline RegValue M(std::int64_t units) {
  return Currency::FromUnits(units);
}
inline RegValue S(std::string v) {
  return v;
}

// An amount argument in the currency's own unit, e.g. Amt("12.50").
Currency Amt(std::string_view text);

// N spaces: the padding of a fixed-width text field.
inline std::string Blanks(std::size_t n) {
  return std::string(n, ' ');
}

}  // namespace corvane::testing
