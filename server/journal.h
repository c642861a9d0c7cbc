// The server's journal: every job, every change of its state, every command it sent and what
// came back, in one SQLite file (write-ahead log), so that a restart — even after kill -9 —
// knows what was in flight and what a repeated request id already got.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/states.h"

struct sqlite3;

namespace corvane::server {

// The journal cannot be read or written (a full disk, a damaged file: a row whose state or kind
// names none this server knows is one).
struct JournalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Job {
  std::int64_t id = 0;
  std::string request_id;  // chosen by the client; empty when it chose none
  std::string printer;
  JobKind kind = JobKind::kReceipt;
  std::string body;  // the request as accepted (JSON)
  JobState state = JobState::kAccepted;
  std::string result;    // JSON, once the job ended
  std::string progress;  // JSON, a receipt's progress while it runs
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;
};

class Journal {
 public:
  // Opens (creating when missing, readable by its owner only) the journal at `path`, for this
  // process alone: a second server on the same journal would take up the first one's jobs. Throws
  // JournalError naming the file, and the process that holds it when another one does.
  explicit Journal(const std::string& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Stores a new job in state accepted and returns it; when the request id is already known,
  // returns the stored job instead and sets `existed`.
  Job Accept(const std::string& request_id, const std::string& printer, JobKind kind,
             const std::string& body, bool& existed);
  std::optional<Job> Find(std::int64_t id);
  std::optional<Job> FindByRequest(const std::string& request_id);
  // The jobs of a printer (all printers when empty), newest first, optionally of one state.
  std::vector<Job> List(const std::string& printer, std::optional<JobState> state, int limit);
  // The ended jobs of a printer, newest first, each handed to `visit` until it returns false.
  // The journal is held meanwhile: `visit` must not call it.
  void VisitEnded(const std::string& printer, const std::function<bool(const Job&)>& visit);
  // Jobs that had not ended when the server stopped (needs-attention included: it may hold its
  // printer), oldest first.
  std::vector<Job> Unfinished();

  // The new state, with the result and the progress when given and the log lines gathered since
  // the last write: all in one transaction, so that a job's end is never half written.
  void SetState(std::int64_t id, JobState state, const std::string& result = {},
                const std::string& progress = {}, const std::vector<std::string>& log = {});
  // The progress and the log lines gathered since the last write, in one transaction.
  void SetProgress(std::int64_t id, const std::string& progress,
                   const std::vector<std::string>& log = {});
  // One line of the job's log: a command sent and its result, a reconciliation, a state change.
  void Log(std::int64_t id, const std::string& what);
  std::vector<std::string> LogOf(std::int64_t id);

  // The fiscal serial number last known of the printer called `printer` (read from it, or
  // accepted by the operator), or nullopt when none was ever recorded.
  std::optional<std::string> PrinterSerial(const std::string& printer);
  void SetPrinterSerial(const std::string& printer, const std::string& serial);

  // The first of `count` event numbers never handed out before, across restarts.
  std::int64_t ReserveEventIds(std::int64_t count);

  // A bound on the journal's size (0: none; never below its present size); a write past it
  // fails as on a full disk. Tests play a full disk with it.
  void LimitSize(std::int64_t bytes);
  // While set, every write fails (as on a disk that went read-only); tests play a journal that
  // cannot be written at all with it.
  void RefuseWrites(bool refuse);

 private:
  void Exec(const char* sql);
  void Lock(const std::string& path);
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  int lock_fd_ = -1;
};

std::int64_t NowMs();

}  // namespace corvane::server
