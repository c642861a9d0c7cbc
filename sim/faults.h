// Faults the virtual printer can be told to make, for testing how the control copes.
//
// Syntax of a fault:  NAME[=VALUE][@OPCODE][+SKIP][*COUNT]
//   no-ack          swallow the request: no ACK, no reply, the command is not run
//   late-ack=MS     send the ACK MS milliseconds late
//   late-reply=MS   send the reply MS milliseconds after the ACK
//   bad-checksum    send the reply with a wrong checksum (the command is run)
//   noise[=N]       send N noise bytes (default 5) before the ACK
//   stx-restart     send part of the reply, then STX and the whole reply
//   error=CODE      answer the command with the printer error CODE (1-99) instead of running it
//   paper-out       the printer runs out of paper: printing commands answer CARTA SCONTRINO (2)
//                   until the restart command (1149) arrives; takes no COUNT. Plain, the paper
//                   is out at once; with @OPCODE and +SKIP it runs out on the request aimed at
//                   (paper-out@1003+1: the second sale), which is refused with the rest
//   stale-reply[=N] before the ACK, send again the reply sent N replies ago (default 1), as it
//                   was: a late answer to an earlier request arriving in this request's wait
//   foreign-reply[=N] after the ACK, the reply sent N replies ago (default 1) under this
//                   request's counter, then this request's own reply
//   drop-reply      the command is run and acknowledged, its reply never sent (a power blip)
//   no-echo[=NN]    the reply header carries NN (default 00) instead of the request's counter
//   seven-bit       the line has seven data bits: every byte received loses bit 7 (0x82 arrives
//                   as STX); takes no COUNT, OPCODE or SKIP and lasts until the faults are cleared
//   other-form[=N]  the command is run and answered in another form a printer may use (an error
//                   reply stays as it is): 1 one character more (default), 2 one character less,
//                   3 under the unknown opcode 9999, 4 an empty data part, 5 the data part "7",
//                   6 a data part of 500 characters, 7 the day, month, hour and minute fields of a
//                   dated reply 32, 13, 25 and 61
// COUNT is how many request frames in a row the fault applies to (default 1), or "always".
// @OPCODE limits the fault to requests with that four-digit opcode (e.g. error=21@1008: the next
// sale with a whole quantity is refused); the others pass untouched and do not use it up.
// +SKIP lets that many requests it would apply to pass first (e.g. error=21+1 spares the probe
// that opening the port sends). Faults of different kinds combine on the same frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::sim {

// How many earlier replies stale-reply and foreign-reply can reach back to.
inline constexpr int kReplyHistory = 8;
// How many forms other-form knows.
inline constexpr int kOtherForms = 7;

enum class FaultKind {
  kNoAck,
  kLateAck,
  kLateReply,
  kBadChecksum,
  kNoise,
  kStxRestart,
  kError,
  kPaperOut,
  kStaleReply,
  kForeignReply,
  kDropReply,
  kNoEcho,
  kSevenBit,
  kOtherForm,
};

struct Fault {
  static constexpr int kAlways = -1;

  FaultKind kind = FaultKind::kNoAck;
  int value = 0;       // milliseconds, noise bytes, error code, replies back or counter
  int count = 1;       // frames still to affect, or kAlways
  std::string opcode;  // four digits: only requests with this opcode; empty: every request
  int skip = 0;        // requests it applies to that still pass untouched first

  // Whether a request with this payload is one the fault is aimed at.
  bool Targets(std::string_view payload) const {
    return opcode.empty() || payload.substr(0, 4) == opcode;
  }

  friend bool operator==(const Fault&, const Fault&) = default;
};

// Parses a fault; on failure returns nullopt and, when `error` is given, says why.
std::optional<Fault> ParseFault(std::string_view text, std::string* error = nullptr);
// The fault in the syntax above.
std::string DescribeFault(const Fault& fault);
// The data part of a reply as other-form=N changes it; `dated_at`, when not negative, is the
// 0-based position of the reply's day field (month, year, hour and minute follow, two digits
// each).
std::string OtherForm(std::string data, int form, int dated_at);
// The noise bytes that `noise=N` sends: control characters (STX and ETX among them) and
// high bytes, never ACK.
std::string NoiseBytes(int n);

}  // namespace corvane::sim
