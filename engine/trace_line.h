// Field debugging: a serial line that writes every byte it carries to a trace, one line per frame
// or control byte, with a monotonic timestamp, the direction, the bytes in hex and as text.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "engine/serial_line.h"

namespace corvane {

class TracingSerialLine final : public SerialLine {
 public:
  // Takes ownership of `sink` when `own_sink` is set.
  TracingSerialLine(std::unique_ptr<SerialLine> inner, std::FILE* sink, bool own_sink);
  ~TracingSerialLine() override;

  std::int16_t CommPort() const override { return inner_->CommPort(); }
  void SetCommPort(std::int16_t port) override { inner_->SetCommPort(port); }
  std::string Settings() const override { return inner_->Settings(); }
  void SetSettings(const std::string& settings) override { inner_->SetSettings(settings); }
  bool PortOpen() const override { return inner_->PortOpen(); }
  void SetPortOpen(bool open) override;
  bool CTSHolding() override { return inner_->CTSHolding(); }
  int InBufferCount() override { return inner_->InBufferCount(); }
  std::string Input() override;
  void Output(std::string_view bytes) override;
  bool WaitReadable(std::chrono::milliseconds bound) override;
  // Written as a line of its own, marked "--".
  void Note(std::string_view text) override;

  SerialLine& Inner() { return *inner_; }

 private:
  void FlushReceived();
  void Write(const char* direction, std::string_view bytes);

  std::unique_ptr<SerialLine> inner_;
  std::FILE* sink_;
  bool own_sink_;
  std::string received_;  // bytes of a reply frame still being received
  SteadyClock clock_;
  std::chrono::milliseconds start_;
};

// One trace line: "  12.345 <- 02 30 31 ... 03  |.01R1003...|". Exposed for tests.
std::string FormatTraceLine(std::chrono::milliseconds at, const char* direction,
                            std::string_view bytes);

}  // namespace corvane
