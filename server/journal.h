// The server's journal: every job, every change of its state, every command it sent and what
// came back, in one SQLite file (write-ahead log), so that a restart — even after kill -9 —
// knows what was in flight and what a repeated request id already got.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace corvane::server {

struct Job {
  std::int64_t id = 0;
  std::string request_id;  // chosen by the client; empty when it chose none
  std::string printer;
  std::string kind;      // "receipt" or "call"
  std::string body;      // the request as accepted (JSON)
  std::string state;     // "accepted", "running", "done", "failed", "needs-attention"
  std::string result;    // JSON, once the job ended
  std::string progress;  // JSON, a receipt's progress while it runs
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;
};

class Journal {
 public:
  // Opens (creating when missing) the journal at `path`; throws std::runtime_error naming the
  // file when it cannot.
  explicit Journal(const std::string& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Stores a new job in state "accepted" and returns it; when the request id is already known,
  // returns the stored job instead and sets `existed`.
  Job Accept(const std::string& request_id, const std::string& printer, const std::string& kind,
             const std::string& body, bool& existed);
  std::optional<Job> Find(std::int64_t id);
  std::optional<Job> FindByRequest(const std::string& request_id);
  // The jobs of a printer (all printers when empty), newest first, optionally of one state.
  std::vector<Job> List(const std::string& printer, const std::string& state, int limit);
  // Jobs that had not ended when the server stopped (needs-attention included: it may hold its
  // printer), oldest first.
  std::vector<Job> Unfinished();

  // The new state, with the result and the progress when given and the log lines gathered since
  // the last write: all in one transaction, so that a job's end is never half written.
  void SetState(std::int64_t id, const std::string& state, const std::string& result = {},
                const std::string& progress = {}, const std::vector<std::string>& log = {});
  // The progress and the log lines gathered since the last write, in one transaction.
  void SetProgress(std::int64_t id, const std::string& progress,
                   const std::vector<std::string>& log = {});
  // One line of the job's log: a command sent and its result, a reconciliation, a state change.
  void Log(std::int64_t id, const std::string& what);
  std::vector<std::string> LogOf(std::int64_t id);

 private:
  void Exec(const char* sql);
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

std::int64_t NowMs();

}  // namespace corvane::server
