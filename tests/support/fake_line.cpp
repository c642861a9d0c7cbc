/*
 * Simulates a serial line on a clock that moves only when the code under test waits. Deliver
 * queues bytes with arrival times, Received moves those due into a holding buffer, and Consume
 * removes them from it. Output records each write and may call a hook that delivers the answer.
 */
#include "support/fake_line.h"

#include <algorithm>

#include <corvane/values.h>
#include "engine/frame.h"

namespace corvane::testing {

void FakeLine::Deliver(std::string bytes, std::chrono::milliseconds delay) {
  const auto at = clock_.Now() + delay;
  for (char c : bytes) {
    // Keep arrival order: a byte never overtakes one scheduled before it.
    const auto when = queue_.empty() ? at : std::max(at, queue_.back().at);
    queue_.push_back({when, c});
  }
}

void FakeLine::Open() {
  if (fail_open) throw SerialLineError("cannot open /dev/fake: no such device", 2);
  open_ = true;
}

int FakeLine::InBufferCount() {
  int n = static_cast<int>(held_.size());
  for (const auto& t : queue_) {
    // The queue is in arrival order, so the first byte not yet due ends the count.
    if (t.at > clock_.Now()) break;
    ++n;
  }
  return n;
}

std::string_view FakeLine::Received() {
  // While bytes are held, newly arrived ones stay queued until Consume has emptied the buffer.
  if (held_.empty()) {
    while (!queue_.empty() && queue_.front().at <= clock_.Now()) {
      held_ += queue_.front().byte;
      queue_.pop_front();
    }
  }
  if (!held_.empty()) ++chunks;
  return held_;
}

void FakeLine::Consume(std::size_t count) {
  held_.erase(0, count);
}

void FakeLine::Output(std::string_view bytes) {
  writes.emplace_back(bytes);
  if (on_write) on_write(*this, writes.back());
}

bool FakeLine::WaitReadable(std::chrono::milliseconds bound) {
  ++waits;
  wait_bounds.push_back(bound);
  bound = std::max(bound, std::chrono::milliseconds{0});
  const auto now = clock_.Now();
  if (!held_.empty()) return true;
  if (!queue_.empty() && queue_.front().at <= now + bound) {
    // Advances only to the next byte's arrival; a wait that finds none uses the whole bound.
    clock_.Advance(std::max(std::chrono::milliseconds{0}, queue_.front().at - now));
    return true;
  }
  clock_.Advance(bound);
  return false;
}

std::string ReplyFrame(std::string_view data, std::string_view header) {
  std::string body = std::string(header) + std::string(data);
  std::int64_t sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  // The checksum is the byte sum modulo 100: 378 gives 78.
  return std::string(1, STX) + body + TwoDigits(static_cast<int>(sum % 100)) + ETX;
}

}  // namespace corvane::testing

namespace corvane::testing {

std::string ReplyTo(std::string_view request, std::string_view data) {
  return ReplyFrame(data, std::string(request.substr(1, 2)) + "R");
}

}  // namespace corvane::testing
