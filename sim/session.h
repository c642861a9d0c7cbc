// The printer's side of the serial protocol, at the byte level: it assembles request frames from
// the bytes the control sends, checks them, runs them on the Printer model and says what to send
// back and when. It does no I/O itself: Feed() returns the bytes to write, each after a delay, and
// the caller (PtyServer, or a test) writes them.
//
// One transaction, as the printer sees it:
//   control -> STX, two-digit counter, "E", payload, two-digit checksum, ETX
//   printer -> ACK
//   printer -> STX, header (the request's counter and "R"), data, checksum of header+data, ETX
//   control -> ACK (none after a reply whose checksum it found wrong; the next STX starts the
//              next request all the same)
// A request with a wrong checksum is acknowledged and answered with the error reply
// "EERR 30" (CHECKSUM ERRATO). Every error reply has "EERR" at data positions 1-4, a blank at 5
// and the two-digit code at 6-7 (frame positions 10-11). Bytes outside a frame are ignored; an
// STX inside a frame starts it again; a frame that is not a request frame (bad counter, no "E")
// gets no answer at all, as line noise would not.
//
// Testing the control against a virtual printer on a real pseudo-terminal, in-process:
//
//   #include "sim/pty.h"
//   corvane::sim::PtyPrinter printer;                      // fresh printer, Euro mode
//   setenv("CORVANE_COM1", printer.path().c_str(), 1);     // port 1 is now the sim's tty
//   ... open the control on port 1 and run commands ...
//   printer.InjectFault("late-ack=2500");                  // next request: ACK 2.5 s late
//   EXPECT_TRUE(printer.paper().WaitFor("TOTALE EURO", std::chrono::seconds(5)));
//   printer.WithPrinter([](const corvane::sim::Printer& p) { EXPECT_EQ(p.phase(), ...); });
//
// PtyPrinter serves on a background thread and stops cleanly in its destructor; its Options take
// a state file, the currency of a fresh printer, a fixed clock and a line speed (see pty.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/faults.h"
#include "sim/printer.h"

namespace corvane::sim {

// Bytes to write once `delay` has passed since the previous output.
struct Output {
  std::chrono::milliseconds delay{0};
  std::string bytes;
  friend bool operator==(const Output&, const Output&) = default;
};

struct SessionStats {
  int frames = 0;         // request frames received
  int ignored = 0;        // frames that were not request frames
  int bad_checksums = 0;  // requests answered with CHECKSUM ERRATO
  int replies = 0;        // reply frames sent
  int acks = 0;           // replies the control acknowledged
  int missing_acks = 0;   // replies followed by something other than ACK
  std::string last_payload;
};

class Session {
 public:
  explicit Session(Printer& printer) : printer_(printer) {}

  // Takes bytes received from the control; returns what to send back, in order.
  std::vector<Output> Feed(std::string_view bytes);
  // The reply frame sent `back` replies ago (1: the last one), or empty when there was none:
  // what stale-reply and foreign-reply would send again.
  std::string SentReply(int back) const;

  void InjectFault(const Fault& fault);
  void ClearFaults();
  std::vector<Fault> faults() const;
  SessionStats stats() const;
  // Waits until `done` holds for the statistics (true) or the bound passes (false).
  bool WaitFor(const std::function<bool(const SessionStats&)>& done,
               std::chrono::milliseconds bound) const;

  // Switches the printer off (false) or on (true). While off it hears nothing and answers
  // nothing, as a printer without power; switched on again it has lost a receipt that was open
  // (Printer::PowerUp). On at the start.
  void SetPowered(bool on);
  bool powered() const;

  // Called with the printer's state whenever a command changed it, before the reply is returned:
  // the place to save the state file. When it throws, the session stops: no answer to that
  // request nor to anything after it, and save_failure() says why.
  void OnStateChange(std::function<void(const FiscalState&)> save) { save_ = std::move(save); }
  // Why the session stopped answering: the message of the failed save; nullopt while it serves.
  std::optional<std::string> save_failure() const;

  // Runs `f` on the printer with the session locked.
  template <typename F>
  decltype(auto) WithPrinter(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f(printer_);
  }

  // A reply frame: STX, header, data, checksum of header and data, ETX. (The tests' own
  // ReplyFrame takes the data first; this one keeps the order of the frame.)
  static std::string FrameReply(std::string_view header, std::string_view data);
  // The data part of an error reply: "EERR", a blank, the two-digit code.
  static std::string ErrorData(int code);
  // Where the day field of a dated reply's data part starts (0-based); -1 when it has none.
  static int DayFieldAt(std::string_view data);

 private:
  std::vector<Output> HandleFrame(const std::string& frame);
  // The data of the reply to a well-formed request frame, after the faults aimed at it; empty
  // when the printer stops answering because a change could not be saved.
  std::optional<std::string> ReplyData(std::string_view frame, std::string_view payload,
                                       const std::vector<Fault>& faults);
  std::vector<Fault> TakeFaults(std::string_view payload);
  bool SevenBitLine() const;
  // The reply sent `back` replies ago (1: the last one), or empty when there was none.
  std::string EarlierReply(int back) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Printer& printer_;
  std::function<void(const FiscalState&)> save_;
  std::deque<Fault> faults_;
  std::string frame_;
  bool in_frame_ = false;
  bool awaiting_ack_ = false;
  bool powered_ = true;
  // The last replies made, newest last, as built before any fault spoilt them (dropped ones too).
  std::deque<std::string> sent_replies_;
  std::optional<std::string> save_failure_;
  SessionStats stats_;
};

}  // namespace corvane::sim
