// Waiting for a job's end through the journal and the event feed: every end of a job is written
// to the journal before its `job` event is published, so a job read after each event cannot miss
// its end.
#include "wait_job.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "server/service.h"

namespace corvane::server {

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
    if (!job || IsJobEnded(job->state)) return job;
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
