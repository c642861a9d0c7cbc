// The printer at the other end of a FakeLine, as the command tests and the automation tests
// script it: it acknowledges every request frame and, when a reply is scripted, answers with it.
// It keeps the clock the line's waits move, and hands the control its line once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/frame.h"
#include "support/fake_line.h"

namespace corvane::testing {

class ScriptedPrinter {
 public:
  ScriptedPrinter() : owned_(std::make_unique<FakeLine>(clock_)), line_(owned_.get()) {
    line_->on_write = [this](FakeLine& line, const std::string& written) {
      if (written.empty() || written[0] != STX) return;  // the control's own ACK
      if (!acknowledge_) return;
      line.Deliver(std::string(1, ACK));
      if (reply_) line.Deliver(*reply_);
    };
  }
  ScriptedPrinter(const ScriptedPrinter&) = delete;
  ScriptedPrinter& operator=(const ScriptedPrinter&) = delete;

  // The line, for the control that talks to this printer (once).
  std::unique_ptr<FakeLine> TakeLine() { return std::move(owned_); }
  FakeClock& clock() { return clock_; }
  FakeLine& line() { return *line_; }

  // The printer's next answers: a well-formed reply frame with this data part, an error reply
  // with this code ("EERR" anywhere marks one; the code sits at frame positions 10-11), nothing
  // after the ACK, or not even the ACK.
  void Answer(std::string_view data) { reply_ = ReplyFrame(data); }
  void AnswerError(int code) {
    reply_ = ReplyFrame("EERR0" + std::string(code < 10 ? "0" : "") + std::to_string(code));
  }
  void AnswerNothing() { reply_.reset(); }
  void Silent() { acknowledge_ = false; }

  // Request frames written so far.
  int RequestCount() const {
    int n = 0;
    for (const auto& w : line_->writes) n += !w.empty() && w[0] == STX;
    return n;
  }
  // The payload of the last request frame written (without STX, counter, "E", checksum, ETX),
  // as wire bytes.
  std::string LastPayload() const {
    for (auto it = line_->writes.rbegin(); it != line_->writes.rend(); ++it) {
      if (!it->empty() && (*it)[0] == STX) return it->substr(4, it->size() - 7);
    }
    return {};
  }

 private:
  FakeClock clock_;
  std::unique_ptr<FakeLine> owned_;
  FakeLine* line_;
  std::optional<std::string> reply_;
  bool acknowledge_ = true;
};

}  // namespace corvane::testing
