/*
 * Numbers events, keeps the newest as serialized text and hands them to readers that poll or wait.
 * Publish stores an event under mutex_, then wakes the readers and calls the listener with the
 * lock released. A reader passes the last number it saw to After, or to Since, which is After
 * without a wait. Close ends the waits.
 */
#include "server/event_feed.h"

#include <algorithm>
#include <chrono>

#include "server/journal.h"

namespace corvane::server {

using nlohmann::json;

void EventFeed::SetNumbering(std::function<std::int64_t(std::int64_t)> reserve) {
  std::lock_guard lock(mutex_);
  reserve_ = std::move(reserve);
}

void EventFeed::SetListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void EventFeed::Publish(json event) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    if (last_ >= block_end_ && reserve_) {
      try {
        const std::int64_t first = reserve_(kIdBlock);
        // With a block starting at 100001, last_ becomes 100000 and the next event gets 100001.
        // The max keeps numbers from falling back if the block starts lower.
        last_ = std::max(last_, first - 1);
        block_end_ = first + kIdBlock - 1;
      } catch (const JournalError&) {
        // Numbers go on growing in this run; the next block is taken once the journal can.
      }
    }
    event["seq"] = ++last_;
    events_.emplace_back(last_, event.dump());
    while (events_.size() > kKept) events_.pop_front();
    // Copied so that it runs unlocked and may call the feed itself.
    listener = listener_;
  }
  changed_.notify_all();
  if (listener) listener();
}

std::vector<std::pair<std::int64_t, std::string>> EventFeed::Since(std::int64_t after) {
  return After(after, 0);
}

std::vector<std::pair<std::int64_t, std::string>> EventFeed::After(std::int64_t after,
                                                                   int wait_ms) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                    [&] { return closed_ || last_ > after; });
  std::vector<std::pair<std::int64_t, std::string>> out;
  // A reader that saw a number above this run's (from a journal set back) gets everything.
  if (after > last_) after = 0;
  for (const auto& e : events_) {
    if (e.first > after) out.push_back(e);
  }
  return out;
}

std::int64_t EventFeed::Last() {
  std::lock_guard lock(mutex_);
  return last_;
}

bool EventFeed::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

void EventFeed::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace corvane::server
