// A serial line that passes every operation to the line it wraps: the base of the decorators
// (the trace, the wire taps of tests), which override only what they watch.
#pragma once

#include <memory>
#include <utility>

#include "engine/serial_line.h"

namespace corvane {

class ForwardingSerialLine : public SerialLine {
 public:
  explicit ForwardingSerialLine(std::unique_ptr<SerialLine> inner) : inner_(std::move(inner)) {}

  std::int16_t CommPort() const override { return inner_->CommPort(); }
  void SetCommPort(std::int16_t port) override { inner_->SetCommPort(port); }
  std::string Settings() const override { return inner_->Settings(); }
  void SetSettings(const std::string& settings) override { inner_->SetSettings(settings); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  void Open() override { inner_->Open(); }
  void Close() override { inner_->Close(); }
  bool CTSHolding() override { return inner_->CTSHolding(); }
  int InBufferCount() override { return inner_->InBufferCount(); }
  std::string_view Received() override { return inner_->Received(); }
  void Consume(std::size_t count) override { inner_->Consume(count); }
  void Output(std::string_view bytes) override { inner_->Output(bytes); }
  bool WaitReadable(std::chrono::milliseconds bound) override {
    return inner_->WaitReadable(bound);
  }
  WaitHandle ReadableHandle() const override { return inner_->ReadableHandle(); }
  void Note(std::string_view text) override { inner_->Note(text); }

  SerialLine& Inner() { return *inner_; }

 private:
  std::unique_ptr<SerialLine> inner_;
};

}  // namespace corvane
