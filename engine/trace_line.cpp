/*
 * Logs the traffic of a wrapped serial line while still forwarding to it. Output is traced before
 * it is forwarded, and input is traced as the reader consumes it, gathered in received_ until a
 * frame ends. Opening, closing, sending and noting first flush a partial frame, so the trace keeps
 * the order of events.
 */
#include "engine/trace_line.h"

#include "engine/frame.h"

namespace corvane {

std::string FormatTraceLine(std::chrono::milliseconds at, const char* direction,
                            std::string_view bytes) {
  char head[48];
  std::snprintf(head, sizeof head, "%10.3f %s", static_cast<double>(at.count()) / 1000.0,
                direction);
  std::string line = head;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    // Where char is signed, a byte from 0x80 up would index kHex with a negative number; as
    // unsigned, 0x9C gives '9' then 'C'.
    const auto b = static_cast<unsigned char>(c);
    line += ' ';
    line += kHex[b >> 4];
    line += kHex[b & 15];
  }
  line += "  |";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    line += (b >= 0x20 && b < 0x7F) ? c : '.';
  }
  line += "|\n";
  return line;
}

// start_ is read from clock_, so clock_ must stay declared before it in the class.
TracingSerialLine::TracingSerialLine(std::unique_ptr<SerialLine> inner, std::FILE* sink,
                                     bool own_sink)
    : ForwardingSerialLine(std::move(inner)),
      sink_(sink),
      own_sink_(own_sink),
      start_(clock_.Now()) {}

TracingSerialLine::~TracingSerialLine() {
  FlushReceived();
  if (own_sink_ && sink_ != nullptr) std::fclose(sink_);
}

void TracingSerialLine::Write(const char* direction, std::string_view bytes) {
  // An empty run writes nothing, so FlushReceived can be called with no partial frame pending.
  if (sink_ == nullptr || bytes.empty()) return;
  const std::string line = FormatTraceLine(clock_.Now() - start_, direction, bytes);
  std::fwrite(line.data(), 1, line.size(), sink_);
  std::fflush(sink_);
}

void TracingSerialLine::FlushReceived() {
  Write("<-", received_);
  // Cleared without a sink too, so received_ does not keep growing when nothing is written.
  received_.clear();
}

void TracingSerialLine::Open() {
  FlushReceived();
  ForwardingSerialLine::Open();
}

void TracingSerialLine::Close() {
  FlushReceived();
  ForwardingSerialLine::Close();
}

void TracingSerialLine::Consume(std::size_t count) {
  if (count == 0) return;
  // The bytes are traced as the reader takes them: a frame from STX to ETX on one line, a lone
  // ACK or noise byte on a line of its own, whatever chunks the device delivered them in.
  const std::string_view taken = Inner().Received().substr(0, count);
  for (char byte : taken) {
    // An STX cuts off an unfinished frame: STX '0' STX '1' ETX gives two lines, the first holding
    // STX '0'.
    if (byte == STX) FlushReceived();
    received_ += byte;
    const bool in_frame = received_[0] == STX;
    if (!in_frame || byte == ETX) FlushReceived();
  }
  ForwardingSerialLine::Consume(count);
}

void TracingSerialLine::Output(std::string_view bytes) {
  FlushReceived();
  Write("->", bytes);
  ForwardingSerialLine::Output(bytes);
}

void TracingSerialLine::Note(std::string_view text) {
  FlushReceived();
  if (sink_ == nullptr) return;
  char head[32];
  std::snprintf(head, sizeof head, "%10.3f --",
                static_cast<double>((clock_.Now() - start_).count()) / 1000.0);
  const std::string line = std::string(head) + " " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), sink_);
  std::fflush(sink_);
}

}  // namespace corvane
