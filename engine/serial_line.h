// What the transaction needs of a serial line. The termios adapter, the pseudo-terminal used by
// integration tests and the scripted fake of the unit tests all sit behind this interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Port number; a change takes effect the next time the port opens.
  virtual std::int16_t CommPort() const = 0;
  virtual void SetCommPort(std::int16_t port) = 0;

  // Line settings such as "9600,n,8,1". A bad string throws CorvaneError(kBadSettings).
  virtual std::string Settings() const = 0;
  virtual void SetSettings(const std::string& settings) = 0;

  // Setting true opens the port, false closes it. Failures throw SerialLineError.
  virtual bool PortOpen() const = 0;
  virtual void SetPortOpen(bool open) = 0;

  // True while the printer holds CTS; a line with no modem-control lines counts as held.
  virtual bool CTSHolding() = 0;
  // Received bytes not yet read.
  virtual int InBufferCount() = 0;
  // Removes and returns at most one received byte; empty when nothing waits.
  virtual std::string Input() = 0;
  // Writes every byte, in order.
  virtual void Output(std::string_view bytes) = 0;

  // Blocks until a byte can be read or the bound has passed, whichever is first; returns
  // whether a byte is waiting. This is what keeps the transaction's wait loop from spinning.
  virtual bool WaitReadable(std::chrono::milliseconds bound) = 0;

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

// Lets the host's pending events run; called once per pass of the wait loop.
class EventPump {
 public:
  virtual ~EventPump() = default;
  virtual void ProcessEvents() = 0;
};

class NullEventPump final : public EventPump {
 public:
  void ProcessEvents() override {}
};

}  // namespace corvane
