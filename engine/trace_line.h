// Field debugging: a serial line that writes every byte it carries to a trace, one line per frame
// or control byte, with a monotonic timestamp, the direction, the bytes in hex and as text.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "engine/forwarding_line.h"

namespace corvane {

class TracingSerialLine final : public ForwardingSerialLine {
 public:
  // Takes ownership of `sink` when `own_sink` is set.
  TracingSerialLine(std::unique_ptr<SerialLine> inner, std::FILE* sink, bool own_sink);
  ~TracingSerialLine() override;

  void Open() override;
  void Close() override;
  void Consume(std::size_t count) override;
  void Output(std::string_view bytes) override;
  // Written as a line of its own, marked "--".
  void Note(std::string_view text) override;

 private:
  void FlushReceived();
  void Write(const char* direction, std::string_view bytes);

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
