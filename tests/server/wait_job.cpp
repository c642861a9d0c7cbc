// Waiting for a job's end through the journal and the event feed. A job's end is written to the
// journal first, then its printer lets go of it (the status no longer shows it running), then its
// `job` event with the result is published: the wait ends once the journal shows the end and the
// last `job` event of the job is that end, so that what the caller reads next is settled.
#include "wait_job.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/service.h"

namespace corvane::server {
namespace {

// Whether the end the journal shows is the last `job` event published for the job; true as well
// when the feed keeps no event of it (it ended before this service started, or long ago).
bool EndPublished(Service& service, const Job& job) {
  bool any = false;
  std::optional<JobState> ended;
  for (const auto& [number, text] : service.events().Since(0)) {
    const nlohmann::json event = nlohmann::json::parse(text, nullptr, false);
    if (!event.is_object() || event.value("type", "") != "job" || event.value("id", 0) != job.id) {
      continue;
    }
    // An event without a result is a change on the way (accepted, running), never an end.
    ended = event.contains("result") ? Parse<JobState>(event.value("state", "")) : std::nullopt;
    any = true;
  }
  return !any || ended == job.state;
}

}  // namespace

std::optional<Job> WaitJob(Service& service, std::int64_t id, int wait_ms) {
  using Clock = std::chrono::steady_clock;
  // A bound on each wait, so that a feed that stopped (closed) or an event missed costs a short
  // sleep, never the whole time.
  constexpr std::chrono::milliseconds kStep{100};
  const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  // Events from now on: read before the job, so that an end written after the read is heard.
  std::int64_t seen = service.events().Last();
  for (;;) {
    std::optional<Job> job = service.journal().Find(id);
    if (!job || (IsJobEnded(job->state) && EndPublished(service, *job))) return job;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return job;
    const auto step = std::min(left, kStep);
    if (service.events().closed()) {
      std::this_thread::sleep_for(step);
      continue;
    }
    const auto events = service.events().After(seen, static_cast<int>(step.count()));
    if (!events.empty()) seen = events.back().first;
  }
}

}  // namespace corvane::server
