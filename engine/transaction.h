// One exchange with the printer: request frame, ACK, reply frame, ACK.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/decoder.h"
#include "engine/serial_line.h"
#include "engine/types.h"

namespace corvane {

// Whether the printer on this connection writes the counter of the request it answers into its
// reply header. The probe sent on opening the port tells; it is forgotten when the port closes or
// opens again.
enum class CounterEcho {
  kUnknown,          // no probe written on this connection: nothing is known of the headers
  kProbeUnanswered,  // the probe went out and no clock reply came for it (none, a corrupt one,
                     // or another reply): the control sends it again before its next command
  kEchoed,           // replies carry their request's counter: another counter marks another
                     // request's reply
  kNotEchoed,        // the header says nothing about the request
};

// A request written whose wait ended without its reply, which the printer may still send.
struct OwedReply {
  std::string counter;         // the request's frame counter, two digits
  std::string request_opcode;  // the first four characters of its payload
  // The opcodes and layouts its reply may carry; none given: any reply may be its.
  std::optional<ReplyDecoder> reply;
  bool acknowledged = false;  // the printer's ACK for it came (or was counted to it)
  bool probe = false;         // the probe sent on opening the port
  // On the transaction clock: when the printer is no longer expected to answer it.
  std::chrono::milliseconds expires{};
};

// The frame state a control keeps between transactions.
struct FrameState {
  std::int16_t FrameCounter = 0;
  std::string PendingCommand;  // wire bytes: four-digit opcode and fields
  CounterEcho counter_echo = CounterEcho::kUnknown;
  // The requests owed their reply, oldest first. The printer works one request at a time and
  // answers in order, so a reply that comes before a later request's own belongs to one of them.
  std::vector<OwedReply> replies_owed;
  // Whether SendCommand wrote the request in PendingCommand: cleared as it starts, set as the
  // frame goes out, so that it holds even when what follows the write throws (a line error, an
  // FPError handler's exception).
  bool request_written = false;
};

// FPError(ErrorLevel, ErrorCode): both arguments by reference. What the handler leaves in
// ErrorLevel becomes the result of a control failure; what it leaves in ErrorCode becomes the
// printer error code the command stores.
using FPErrorHandler = std::function<void(std::int16_t& error_level, std::int32_t& error_code)>;

// What a transaction uses beside the frame state: the serial line, the clock that times the
// wait, the host's event pump that runs while it waits, and the FPError handler.
struct TransactionServices {
  SerialLine& line;
  Clock& clock;
  EventPump& pump;
  const FPErrorHandler& on_error;
};

// How the request is numbered and its outcome reported.
enum class CounterMode {
  // An ordinary command: the frame counter alternates 2, 3, 2, ... and every failure is reported
  // through FPError.
  kAlternating,
  // The probe sent on opening the port: the counter goes from 1 to 2, nothing is reported, every
  // outcome after the write is OP_ERR_TIMEOUT and a complete reply is acknowledged unchecked. A
  // valid reply sets FrameState.counter_echo.
  kProbe,
};

// The outcome of a transaction.
struct TransactionResult {
  // A result code of enumEPS_OP_RETVALUE; for a failure of the control, what the FPError handler
  // left in ErrorLevel.
  std::int16_t code = OP_OK;
  // Whether the request went out on the line; a refusal (currency not set, port closed, CTS not
  // held) writes nothing.
  bool written = false;
  // The reply frame, STX to ETX, on OP_OK and EERR; empty otherwise.
  std::string reply;
  // On OP_OK with a ReplyDecoder: whether a layout read the reply whole (ReadReply's read_whole).
  bool read_whole = false;
  // On EERR with a readable code: the printer's error code, as the FPError handler left it.
  std::optional<std::int32_t> printer_error;
  // CounterMode::kProbe, once written: whether its own clock reply came, well-formed
  // (kAnswered), came unreadable (kUnreadable) or did not come (kSilent). kNotProbed otherwise.
  PortProbe probe = PortProbe::kNotProbed;
};

// How long the printer has to acknowledge a request, counted from the write.
inline constexpr std::chrono::milliseconds kAckTimeout{3000};

// Sends FrameState.PendingCommand and waits, up to kAckTimeout for the ACK and up to
// `timeout_seconds` from the write for the reply. `euro_settings` 0 refuses to send. `reply`
// describes the request's reply (its forms, the fields that repeat the request, the printer
// errors that cannot answer it); without it any reply after the ACK is taken. `known` lists
// figures the caller knows the reply must repeat where its layout carries them. `registers`,
// given with `reply`, receive what the reply says on OP_OK: the reply is read once, by ReadReply,
// both to judge it readable and to store it (an unreadable one stores nothing).
//
// Which complete frame is this request's reply. The printer works one request at a time: for
// each request it read, its ACK, then its reply. A request whose wait ended without its reply is
// owed (FrameState::replies_owed), and the printer answers the owed ones, in order, before this
// one. Each complete frame with a valid checksum is first offered to the owed requests, oldest
// first; one claims it when
//   - its opcode is one the owed request's reply normally carries, or it is an error reply;
//   - with a printer that echoes the counter, its header carries that request's counter;
//   - the ACKs fit: a request whose ACK had come answers before any further ACK, one whose ACK
//     had not come answers after one.
// A frame no owed request claims is this request's reply, in whatever form it comes (any
// opcode, any length: ReadReply says what it stores), unless it provably is not: it came before
// this request's ACK, it carries the other counter on a printer that echoes it, or what it says
// contradicts the request (Contradiction: a field that repeats the request with another value,
// a known figure it does not repeat, a printer error this command cannot receive).
// A frame given to an owed request, or to none, is acknowledged (the printer waits for that),
// set aside with a note to the line's trace, and the wait goes on within the same limits; the
// owed requests before the one it answered are no longer owed. This request's own frame ends
// the wait: a corrupt one is OP_ERR_CHKS, not acknowledged, whatever it says; one that ReadReply
// cannot read (an opcode or a numeric field that is not digits) is acknowledged and also
// OP_ERR_CHKS - it arrived, but what it says cannot be trusted, so the outcome is unknown - with
// the field named in the trace. When the wait ends without this request's reply, it is owed in
// turn.
//
// The probe (CounterMode::kProbe) is answered only by a reply under the clock read's opcode
// (`reply` accepts it); its header then says whether the printer echoes. Otherwise the echo is
// kProbeUnanswered, and the probe is owed. Errors of the serial line propagate as exceptions.
TransactionResult SendCommand(const TransactionServices& services, FrameState& state,
                              std::int32_t euro_settings, std::int16_t timeout_seconds,
                              CounterMode mode, const ReplyDecoder* reply = nullptr,
                              std::span<const KnownFigure> known = {},
                              Registers* registers = nullptr);

// Waits up to `bound` for the replies owed, acknowledging and setting aside each one that comes
// (and any other complete frame); owed replies whose time is over are dropped. True when none is
// owed any more. Writes nothing else.
bool SettleOwedReplies(const TransactionServices& services, FrameState& state,
                       std::chrono::milliseconds bound);

// Whether a reply owed may still come at `now`.
bool AnyReplyOwed(const FrameState& state, std::chrono::milliseconds now);

}  // namespace corvane
