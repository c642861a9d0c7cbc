// A scripted serial line and a clock that only moves when the line waits, so that time-outs of
// seconds run in microseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/serial_line.h"

namespace corvane::testing {

class FakeClock final : public Clock {
 public:
  std::chrono::milliseconds Now() override { return now_; }
  void Advance(std::chrono::milliseconds d) { now_ += d; }

 private:
  std::chrono::milliseconds now_{1'000'000};
};

class FakeLine final : public SerialLine {
 public:
  explicit FakeLine(FakeClock& clock) : clock_(clock) {}

  // Bytes that become readable `delay` after now.
  void Deliver(std::string bytes, std::chrono::milliseconds delay = std::chrono::milliseconds{0});
  // Called with every write; typically schedules the printer's answer.
  std::function<void(FakeLine&, const std::string&)> on_write;

  std::vector<std::string> writes;  // every Output, in order
  bool cts = true;
  bool fail_open = false;
  int waits = 0;                                       // calls of WaitReadable
  std::vector<std::chrono::milliseconds> wait_bounds;  // the bound of each, in order
  int chunks = 0;                                      // calls of Received that found bytes
  std::vector<std::string> notes;                      // what the control noted for the trace

  std::int16_t CommPort() const override { return port_; }
  void SetCommPort(std::int16_t port) override { port_ = port; }
  std::string Settings() const override { return settings_; }
  void SetSettings(const std::string& s) override { settings_ = s; }
  bool IsOpen() const override { return open_; }
  void Open() override;
  void Close() override { open_ = false; }
  bool CTSHolding() override { return cts; }
  int InBufferCount() override;
  // Like a device read, takes in every byte that has arrived when the line holds none.
  std::string_view Received() override;
  void Consume(std::size_t count) override;
  void Output(std::string_view bytes) override;
  bool WaitReadable(std::chrono::milliseconds bound) override;
  WaitHandle ReadableHandle() const override { return handle; }
  // Drops every byte that has arrived.
  void DropArrived() { Consume(Received().size()); }
  void Note(std::string_view text) override { notes.emplace_back(text); }

  // Bytes scheduled but not yet read.
  std::size_t Pending() const { return held_.size() + queue_.size(); }
  // What ReadableHandle reports; the fake has no descriptor behind it.
  WaitHandle handle = kNoWaitHandle;

 private:
  struct Timed {
    std::chrono::milliseconds at;
    char byte;
  };
  FakeClock& clock_;
  std::deque<Timed> queue_;  // bytes still on their way, by arrival time
  std::string held_;         // bytes taken in by Received and not yet consumed
  std::int16_t port_ = 1;
  std::string settings_ = "9600,n,8,1";
  bool open_ = false;
};

// The acknowledgement byte as a string, to build what a line delivers or expect what it wrote.
inline const std::string kAck(1, '\x06');

// A well-formed reply frame: STX, header, data, checksum, ETX.
std::string ReplyFrame(std::string_view data, std::string_view header = "01R");
// The reply a printer that echoes the counter gives to `request`: its counter and "R" as header.
std::string ReplyTo(std::string_view request, std::string_view data);

}  // namespace corvane::testing
