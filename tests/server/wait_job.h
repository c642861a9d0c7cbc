// What the server's tests wait on: a job's end, read from the journal each time the service's
// event feed says something happened. Built on the service's public face only (its journal and
// its events), as a client of the service would wait; and how a job's state, kind or a printer's
// state prints in a failed expectation.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include "server/journal.h"
#include "server/states.h"

namespace corvane::server {

class Service;

// Waits until the job ended or `wait_ms` passed, and returns it as the journal has it then;
// nullopt when there is no such job. An end counts once its `job` event is out, so that the
// printer's status no longer shows the job running.
std::optional<Job> WaitJob(Service& service, std::int64_t id, int wait_ms);

// GoogleTest prints these by name.
inline void PrintTo(JobState state, std::ostream* os) {
  *os << Name(state);
}
inline void PrintTo(JobKind kind, std::ostream* os) {
  *os << Name(kind);
}
inline void PrintTo(PrinterState state, std::ostream* os) {
  *os << Name(state);
}

}  // namespace corvane::server
