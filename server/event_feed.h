// The feed of events (job progress, FPError, printer status) that live clients read.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace corvane::server {

// Events in order, numbered on from where the last run stopped (the journal hands out the
// numbers in blocks), so that a client's Last-Event-ID from before a restart still says what it
// missed. Readers ask for what came after the last they saw; a listener hears of every event.
class EventFeed {
 public:
  // How many events are kept for readers that come back.
  static constexpr std::size_t kKept = 1000;
  // How many numbers are taken from the journal at once.
  static constexpr std::int64_t kIdBlock = 100000;

  // Where numbers come from: a function giving the first of a fresh block of `count`.
  void SetNumbering(std::function<std::int64_t(std::int64_t count)> reserve);
  void SetListener(std::function<void()> listener);
  void Publish(nlohmann::json event);
  // Events after `after`, without waiting.
  std::vector<std::pair<std::int64_t, std::string>> Since(std::int64_t after);
  // Events after `after`, waiting up to `wait_ms` for the first.
  std::vector<std::pair<std::int64_t, std::string>> After(std::int64_t after, int wait_ms);
  // The number of the last event published: a reader that starts from now reads after it.
  std::int64_t Last();
  void Close();
  bool closed();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::int64_t, std::string>> events_;
  std::function<std::int64_t(std::int64_t)> reserve_;
  std::function<void()> listener_;
  std::int64_t last_ = 0;
  std::int64_t block_end_ = 0;  // the last number of the block in use
  bool closed_ = false;
};

}  // namespace corvane::server
