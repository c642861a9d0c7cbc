// One printer of the service, as its worker and the service's callers share it: what the lock
// guards (the queue and everything the status shows), and what only the printer's worker thread
// touches (its control and what it knows of the printer between jobs). Private to the service's
// sources (service.cpp, status.cpp, recovery.cpp, worker.cpp, receipt_job.cpp, call_job.cpp,
// presence.cpp); the control is only declared here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/journal.h"
#include "server/service.h"
#include "server/states.h"

#include <corvane/receipt_types.h>

namespace corvane::server {

struct Service::Printer {
  // Set when the printer is added, read only after that.
  PrinterConfig config;
  int decimals = 2;  // of the printer's currency
  std::thread thread;
  std::condition_variable wake;  // the worker waits on it, with `mutex`

  // --- Guarded by `mutex`: what the callers' threads read or change, and the status. ---
  std::mutex mutex;
  std::deque<std::int64_t> queue;
  bool stop = false;
  // What the status shows.
  bool online = false;
  bool presence_read = false;  // a presence read has told whether the printer answers
  bool receipt_open = false;
  std::optional<std::int32_t> last_receipt;
  std::string last_error;
  std::int64_t last_error_job = 0;  // the job last_error belongs to; 0: none
  std::int64_t running = 0;
  std::int64_t held_by = 0;  // a receipt that needs attention and may be open on the printer
  // Why held_by holds the printer: it waits for the printer (held_code: the printer error an
  // operator clears, -1 when the printer did not answer), or else a person must settle it.
  bool held_waiting = false;
  std::int32_t held_code = 0;
  // Which printer this is: the fiscal serial number expected behind the path (pinned, or as the
  // journal last knew it; empty until one is first read), whether it was read since the port
  // opened or the printer last fell silent, and the number of another printer found there
  // instead (empty: none). While another printer is there nothing is sent to it for a job.
  std::string expected_serial;
  bool identified = false;
  std::string other_serial;
  // An end the journal could not take yet (the printer waits until it can).
  struct End {
    Job job;
    JobState state = JobState::kFailed;
    nlohmann::json result;
    std::string progress;
    std::vector<std::string> log;
  };
  std::optional<End> unwritten;

  // --- Guarded by `status_order`: held while a status snapshot is taken and published, so that
  // events come in snapshot order; with the last one published, so that an unchanged status is
  // not sent again. ---
  std::mutex status_order;
  nlohmann::json published;

  // --- The worker's alone (and AddPrinter's and Start's, before the worker runs). ---
  std::unique_ptr<CorvaneControl> control;
  // The running receipt's last progress reported.
  std::optional<receipts::Progress> reported;
  bool in_receipt = false;  // a receipt job is running
  // No receipt can be open on the printer: every command it got since the port opened went from
  // here, and the last job ended in a way that leaves none open.
  bool known_idle = false;
  // A call job of this server may have opened a receipt (a raw sale) since the port opened. The
  // next receipt voids such a receipt, its own; any other found open it leaves to the operator.
  bool opened_by_call = false;
  // The fiscal receipt number the printer gave last, from a reply read here; nullopt when not
  // known (since the start, or a document may have taken one unread since).
  std::optional<std::int32_t> last_number;
  // What last_number was when the running receipt began (kept in its journaled progress, so
  // that a restart knows it too).
  std::optional<std::int32_t> number_before;
  // A receipt settled as printed without its closing reply (after a restart), with the number
  // it should have taken, until the next reply with a receipt number bears it out.
  struct NumberCheck {
    std::int64_t job = 0;
    std::int32_t expected = 0;
  };
  std::optional<NumberCheck> number_check;
  bool in_presence = false;  // a presence read runs: a silent printer is no printer error
  std::string open_error;    // why the port could not be opened for the job
  std::chrono::steady_clock::time_point next_presence;
};

// After the line failed (a device that vanished, a printer that stopped answering), the next job
// opens the port afresh: a device that came back under the same path is found again.
void CloseLine(CorvaneControl& c);

}  // namespace corvane::server
