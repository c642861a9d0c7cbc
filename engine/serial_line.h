// What the transaction needs of a serial line. The termios adapter, the pseudo-terminal used by
// integration tests and the scripted fake of the unit tests all sit behind this interface.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// A native handle an event loop can wait on (a file descriptor on POSIX systems, an event HANDLE
// on Windows).
using WaitHandle = std::intptr_t;
inline constexpr WaitHandle kNoWaitHandle = -1;

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Port number; a change takes effect the next time the port opens.
  virtual std::int16_t CommPort() const = 0;
  virtual void SetCommPort(std::int16_t port) = 0;

  // Line settings such as "9600,n,8,1". A bad string throws CorvaneError(kBadSettings).
  virtual std::string Settings() const = 0;
  virtual void SetSettings(const std::string& settings) = 0;

  virtual bool IsOpen() const = 0;
  // Opens the port. Failures throw SerialLineError.
  virtual void Open() = 0;
  // Closes the port; bytes not yet consumed are dropped.
  virtual void Close() = 0;

  // True while the printer holds CTS; a line with no modem-control lines counts as held.
  virtual bool CTSHolding() = 0;
  // Received bytes not yet consumed.
  virtual int InBufferCount() = 0;
  // The received bytes not yet consumed, in order, without removing them: what the line holds at
  // this moment, reading the device once when it holds nothing. Empty when nothing waits. The
  // view stays valid until the next call on the line. Walking a reply in memory costs no system
  // call per byte, and the bytes a reader leaves (those after a reply's ETX) stay on the line.
  virtual std::string_view Received() = 0;
  // Removes the first `count` received bytes; `count` is at most the size Received last gave.
  virtual void Consume(std::size_t count) = 0;
  // Writes every byte, in order.
  virtual void Output(std::string_view bytes) = 0;

  // Blocks until a byte can be read or the bound has passed, whichever is first; returns
  // whether a byte is waiting. A bound of zero only looks.
  virtual bool WaitReadable(std::chrono::milliseconds bound) = 0;

  // What an event loop can watch, beside its own sources, to wake when the line has bytes: a
  // file descriptor on POSIX systems, an event on Windows, kNoWaitHandle for a line that has none
  // (then a host runs its events in turns between bounded waits on the line). Bytes the line
  // already holds do not show on the handle: look with WaitReadable(0) before watching it.
  virtual WaitHandle ReadableHandle() const { return kNoWaitHandle; }

  // A remark about the exchange for a line that keeps a trace (such as a reply set aside); a
  // line without a trace ignores it.
  virtual void Note(std::string_view /*text*/) {}
};

// A monotonic clock: wall-clock changes must neither stretch nor cut a transaction.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::milliseconds Now() = 0;
};

class SteadyClock final : public Clock {
 public:
  std::chrono::milliseconds Now() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
};

// How the transaction waits for the printer: it hands the wait to the host, which may run its own
// events meanwhile. A pump must not take bytes from the line.
class EventPump {
 public:
  virtual ~EventPump() = default;
  // Runs the host's events until `line` has a byte to read or `bound` has passed, whichever comes
  // first; returns whether a byte waits. A host with an event loop waits on the line's
  // ReadableHandle and its own sources together, so it wakes only for a byte, one of its events
  // or the end of the bound.
  virtual bool WaitReadable(SerialLine& line, std::chrono::milliseconds bound) = 0;
  // Lets the host's pending events run once, without waiting: the transaction calls it before it
  // walks each piece of the printer's answer, so that the host gets its turn in every exchange,
  // even one whose answer is there before anything has to wait.
  virtual void RunPending() {}
};

// The pump of a host without events to run (a command-line tool, a server, a plain program):
// blocks on the line, with no wake-up before a byte or the bound.
class NullEventPump final : public EventPump {
 public:
  bool WaitReadable(SerialLine& line, std::chrono::milliseconds bound) override {
    return line.WaitReadable(bound);
  }
};

// The longest a host that can only run its pending events in turns (no loop that can watch the
// line) waits on the line between two turns.
inline constexpr std::chrono::milliseconds kEventTurnSlice{10};

// The pump of such a host: one turn of its pending events, then a wait on the line of at most
// kEventTurnSlice, so its events still run a hundred times a second while the printer is silent.
// A byte ends the wait at once. This wakes periodically by design: it is the fallback for hosts
// and lines that offer nothing better.
class TurnEventPump final : public EventPump {
 public:
  explicit TurnEventPump(std::function<void()> run_pending)
      : run_pending_(std::move(run_pending)) {}
  bool WaitReadable(SerialLine& line, std::chrono::milliseconds bound) override {
    RunPending();
    return line.WaitReadable(std::min(bound, kEventTurnSlice));
  }
  void RunPending() override {
    if (run_pending_) run_pending_();
  }

 private:
  std::function<void()> run_pending_;
};

}  // namespace corvane
