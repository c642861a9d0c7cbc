/*
 * Keeps print jobs, their log lines, event counters and printer serials in SQLite tables reached
 * through one connection. The constructor takes a file lock, tightens file permissions, opens the
 * database and creates what is missing, in that order. After that, each public call holds mutex_
 * for its whole length, because the connection and its last error are shared. SQL goes through
 * Statement, which turns a failed prepare or step into a JournalError, and rows become Job values
 * in ReadJob. Writes of several statements run inside InTransaction, while single statements rely
 * on SQLite committing each one by itself.
 */
#include "server/journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace corvane::server {
namespace {

// A prepared statement that finalizes itself.
class Statement {
 public:
  // A throw here skips the destructor, which leaks nothing: SQLite leaves the statement null when
  // preparing fails.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw JournalError(std::string("journal: ") + sqlite3_errmsg(db));
    }
  }
  // Finalizing also ends a query left in the middle of its rows, so a caller may return after the
  // first row. Statements local to a transaction body are gone before its COMMIT runs.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, while the columns in Text and Int count from 0. SQLITE_TRANSIENT
  // makes SQLite copy the text at once, so a temporary such as the result of NameText may die
  // before Step.
  Statement& Bind(int i, const std::string& text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, std::int64_t n) {
    sqlite3_bind_int64(stmt_, i, n);
    return *this;
  }
  // True while a row is there; throws on an error.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    // An INSERT or UPDATE gives no row: one Step runs it to its end, and false then means it
    // succeeded.
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw JournalError(std::string("journal: ") + sqlite3_errmsg(db_));
  }
  // A NULL column reads as an empty string. The text is copied because SQLite's pointer lasts only
  // until the next step or the finalize.
  std::string Text(int col) const {
    const auto* p = sqlite3_column_text(stmt_, col);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p));
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  // Not owned; kept so that Step can fetch the error message.
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// ReadJob reads these by position, so a change of order or a new column here must be matched
// there.
constexpr const char* kJobColumns =
    "id, request_id, printer, kind, body, state, result, progress, created_ms, updated_ms";

// The enumerator a stored name stands for. A name this server does not know is a damaged row (or
// one written by another program): a JournalError naming the row, never a guess.
template <typename E>
E StoredName(const std::string& name, std::int64_t id, const char* column) {
  if (const std::optional<E> value = Parse<E>(name)) return *value;
  throw JournalError("journal: job " + std::to_string(id) + " has an unknown " + column + " \"" +
                     name + "\"");
}

// The id is read first so that StoredName can name the row when its kind or state is damaged. That
// error leaves through whichever query was reading, so a list with one damaged row throws instead
// of skipping it.
Job ReadJob(const Statement& s) {
  Job j;
  j.id = s.Int(0);
  j.request_id = s.Text(1);
  j.printer = s.Text(2);
  j.kind = StoredName<JobKind>(s.Text(3), j.id, "kind");
  j.body = s.Text(4);
  j.state = StoredName<JobState>(s.Text(5), j.id, "state");
  j.result = s.Text(6);
  j.progress = s.Text(7);
  j.created_ms = s.Int(8);
  j.updated_ms = s.Int(9);
  return j;
}

// Owner read and write only: the journal holds receipts, amounts and what operators did.
constexpr mode_t kPrivate = 0600;
// How long a write waits for a reader of the same file before it fails.
constexpr int kBusyTimeoutMs = 5000;

// Creates `path` readable by its owner only, or takes an existing one down to that.
void MakePrivate(const std::string& path, bool create) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), kPrivate);
  if (fd < 0) {
    if (!create && errno == ENOENT) return;
    throw JournalError("cannot open the journal " + path + ": " + std::strerror(errno));
  }
  ::fchmod(fd, kPrivate);
  ::close(fd);
}

void ExecSql(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied before the free, since SQLite allocated the message and the exception outlives it.
    const std::string why = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw JournalError("journal: " + why);
  }
}

// Runs `body` as one transaction: all of it reaches the disk, or none of it (a failed commit
// too is rolled back, so that the next write starts clean).
void InTransaction(sqlite3* db, const std::function<void()>& body) {
  // IMMEDIATE takes the write lock up front, so waiting for another process happens here and not
  // between a read and the write that depends on it. It stands outside the try: if it fails there
  // is nothing to roll back. SQLite does not nest BEGIN, so a body must not start another
  // transaction.
  ExecSql(db, "BEGIN IMMEDIATE");
  try {
    body();
    ExecSql(db, "COMMIT");
  } catch (...) {
    // The result is ignored on purpose: SQLite may already have rolled back by itself, for
    // instance on a full disk, and a second exception would hide the first.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace

// Wall-clock time, which can step backwards when the clock is set. The queries therefore order by
// id, not by these stamps.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The kernel drops a flock when its holder dies, however it dies, so a leftover lock file never
// blocks a restart. The pid inside serves only the error message; the lock itself decides.
void Journal::Lock(const std::string& path) {
  const std::string lock_path = path + ".lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivate);
  if (lock_fd_ < 0) {
    throw JournalError("cannot open " + lock_path + ": " + std::strerror(errno));
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    char pid[32] = {};
    const ssize_t n = ::pread(lock_fd_, pid, sizeof pid - 1, 0);
    ::close(lock_fd_);
    lock_fd_ = -1;
    // A file holding "1234" and a newline gives "1234". An empty or unreadable one, as when the
    // holder has locked but not yet written, gives "unknown".
    std::string holder(pid, n > 0 ? static_cast<std::size_t>(n) : 0);
    holder.erase(std::remove(holder.begin(), holder.end(), '\n'), holder.end());
    throw JournalError("the journal " + path + " is in use by another corvane-server (pid " +
                       (holder.empty() ? std::string("unknown") : holder) + ")");
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first matters when the new pid is shorter: "99" written over "12345" would leave
  // digits behind, and a second server would report 9945.
  if (::ftruncate(lock_fd_, 0) != 0 || ::pwrite(lock_fd_, pid.data(), pid.size(), 0) < 0) {
    // The lock holds without the pid; only the message of a second server would lack it.
  }
}

// The lock comes first, so a second server fails before it touches the database. MakePrivate must
// run before SQLite opens the file: closing any descriptor of a file drops the process's POSIX
// locks on it, which SQLite relies on.
Journal::Journal(const std::string& path) {
  Lock(path);
  MakePrivate(path, true);
  MakePrivate(path + "-wal", false);
  MakePrivate(path + "-shm", false);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // A failed open can still leave a handle, which carries the message and has to be closed after
    // reading it. The destructor does not run for a constructor that throws, so the lock is
    // released here too.
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    ::close(lock_fd_);
    throw JournalError("cannot open the journal " + path + ": " + why);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Commits are appended to the -wal file, which therefore holds the same private data as the main
  // one.
  Exec("PRAGMA journal_mode=WAL");
  // Every change reaches the disk before the printer is sent anything that depends on it.
  Exec("PRAGMA synchronous=FULL");
  // AUTOINCREMENT keeps an id from being used again even if its row is deleted, so a higher id
  // always means a later job.
  Exec(
      "CREATE TABLE IF NOT EXISTS jobs ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " request_id TEXT,"
      " printer TEXT NOT NULL, kind TEXT NOT NULL, body TEXT NOT NULL,"
      " state TEXT NOT NULL, result TEXT NOT NULL DEFAULT '', progress TEXT NOT NULL DEFAULT '',"
      " created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL)");
  // Partial, so that any number of jobs may have an empty request id while a chosen one stays
  // unique.
  Exec(
      "CREATE UNIQUE INDEX IF NOT EXISTS jobs_request ON jobs(request_id) "
      "WHERE request_id <> ''");
  Exec(
      "CREATE TABLE IF NOT EXISTS log ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, job INTEGER NOT NULL, at_ms INTEGER NOT NULL,"
      " what TEXT NOT NULL)");
  Exec("CREATE INDEX IF NOT EXISTS log_job ON log(job)");
  Exec("CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)");
  // Which printer each name was last seen to be (added later: an older journal gets it here).
  Exec(
      "CREATE TABLE IF NOT EXISTS printer_serials (printer TEXT PRIMARY KEY, serial TEXT NOT NULL,"
      " updated_ms INTEGER NOT NULL)");
}

// The database is closed before the lock is let go, so the next server cannot open it while SQLite
// is still folding the log into the main file.
Journal::~Journal() {
  sqlite3_close(db_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// Stores the last number handed out. With no row yet and a count of 10 it returns 1 and stores 10;
// the next call for 5 returns 11 and stores 15. The new value is committed before the caller gets
// its numbers, so a crash can leave a gap but no repeat.
std::int64_t Journal::ReserveEventIds(std::int64_t count) {
  std::lock_guard lock(mutex_);
  std::int64_t first = 1;
  InTransaction(db_, [&] {
    Statement read(db_, "SELECT value FROM counters WHERE name = 'events'");
    if (read.Step()) first = read.Int(0) + 1;
    Statement write(db_, "INSERT OR REPLACE INTO counters (name, value) VALUES ('events', ?)");
    write.Bind(1, first + count - 1);
    write.Step();
  });
  return first;
}

std::optional<std::string> Journal::PrinterSerial(const std::string& printer) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT serial FROM printer_serials WHERE printer = ?");
  s.Bind(1, printer);
  if (!s.Step()) return std::nullopt;
  return s.Text(0);
}

// The printer name is the primary key, so REPLACE overwrites the earlier serial and no history is
// kept.
void Journal::SetPrinterSerial(const std::string& printer, const std::string& serial) {
  std::lock_guard lock(mutex_);
  Statement s(
      db_, "INSERT OR REPLACE INTO printer_serials (printer, serial, updated_ms) VALUES (?, ?, ?)");
  s.Bind(1, printer).Bind(2, serial).Bind(3, NowMs());
  s.Step();
}

// The setting belongs to this connection and is not stored in the file. Reads go on working.
void Journal::RefuseWrites(bool refuse) {
  std::lock_guard lock(mutex_);
  Exec(refuse ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF");
}

void Journal::LimitSize(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  Statement size(db_, "PRAGMA page_size");
  size.Step();
  // SQLite bounds pages, not bytes, and the division rounds down: with 4096-byte pages, 1000000
  // bytes become 244 pages. A bound below one page becomes 1 instead of 0.
  const std::int64_t pages =
      bytes == 0 ? 0x7ffffffe : std::max<std::int64_t>(1, bytes / size.Int(0));
  Exec(("PRAGMA max_page_count = " + std::to_string(pages)).c_str());
}

// Takes no lock: callers hold mutex_ already, except the constructor, where no other thread can
// know the object yet.
void Journal::Exec(const char* sql) {
  ExecSql(db_, sql);
}

// Lookup and insert share one hold of the mutex, so two threads bringing the same request id
// cannot both miss it. On a repeat the stored printer, kind and body come back, whatever was
// passed this time.
Job Journal::Accept(const std::string& request_id, const std::string& printer, JobKind kind,
                    const std::string& body, bool& existed) {
  std::lock_guard lock(mutex_);
  existed = false;
  if (!request_id.empty()) {
    // The second condition looks redundant but lets SQLite use the partial index, which it does
    // only when the query visibly implies the index's own condition.
    Statement find(db_, (std::string("SELECT ") + kJobColumns +
                         " FROM jobs WHERE request_id = ?1 AND request_id <> ''")
                            .c_str());
    find.Bind(1, request_id);
    if (find.Step()) {
      existed = true;
      return ReadJob(find);
    }
  }
  const std::int64_t now = NowMs();
  Statement insert(db_,
                   "INSERT INTO jobs (request_id, printer, kind, body, state, created_ms, "
                   "updated_ms) VALUES (?, ?, ?, ?, ?, ?, ?)");
  insert.Bind(1, request_id)
      .Bind(2, printer)
      .Bind(3, NameText(kind))
      .Bind(4, body)
      .Bind(5, NameText(JobState::kAccepted))
      .Bind(6, now)
      .Bind(7, now);
  insert.Step();
  Job j;
  // This is the connection's latest insert, so it is the right id only because the mutex is still
  // held.
  j.id = sqlite3_last_insert_rowid(db_);
  j.request_id = request_id;
  j.printer = printer;
  j.kind = kind;
  j.body = body;
  j.state = JobState::kAccepted;
  j.created_ms = j.updated_ms = now;
  return j;
}

std::optional<Job> Journal::Find(std::int64_t id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kJobColumns + " FROM jobs WHERE id = ?").c_str());
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return ReadJob(s);
}

// An empty request id finds nothing, even though jobs without one are stored with an empty text.
std::optional<Job> Journal::FindByRequest(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kJobColumns +
                    " FROM jobs WHERE request_id = ?1 AND request_id <> ''")
                       .c_str());
  s.Bind(1, request_id);
  if (!s.Step()) return std::nullopt;
  return ReadJob(s);
}

std::vector<Job> Journal::List(const std::string& printer, std::optional<JobState> state,
                               int limit) {
  std::lock_guard lock(mutex_);
  // An empty text switches its filter off, so one statement serves all four combinations of
  // printer and state. SQLite takes a negative limit as no limit.
  Statement s(db_, (std::string("SELECT ") + kJobColumns +
                    " FROM jobs WHERE (?1 = '' OR printer = ?1) AND (?2 = '' OR state = ?2)"
                    " ORDER BY id DESC LIMIT ?3")
                       .c_str());
  s.Bind(1, printer)
      .Bind(2, state ? NameText(*state) : std::string())
      .Bind(3, static_cast<std::int64_t>(limit));
  std::vector<Job> jobs;
  while (s.Step()) jobs.push_back(ReadJob(s));
  return jobs;
}

void Journal::VisitEnded(const std::string& printer, const std::function<bool(const Job&)>& visit) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kJobColumns +
                    " FROM jobs WHERE printer = ?1 AND state IN (?2, ?3) ORDER BY id DESC")
                       .c_str());
  s.Bind(1, printer).Bind(2, NameText(JobState::kDone)).Bind(3, NameText(JobState::kFailed));
  // Rows are read one at a time, so stopping early spares reading the rest of a long history.
  while (s.Step()) {
    if (!visit(ReadJob(s))) return;
  }
}

std::vector<Job> Journal::Unfinished() {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kJobColumns +
                    " FROM jobs WHERE state NOT IN (?1, ?2) ORDER BY id")
                       .c_str());
  // Every state but the two final ones. A row whose state is no known name is read too, and
  // fails as damaged: it may have been in flight.
  s.Bind(1, NameText(JobState::kDone)).Bind(2, NameText(JobState::kFailed));
  std::vector<Job> jobs;
  while (s.Step()) jobs.push_back(ReadJob(s));
  return jobs;
}

void Journal::SetState(std::int64_t id, JobState state, const std::string& result,
                       const std::string& progress, const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  // The state and its log line in one transaction: one write to the disk, not two.
  InTransaction(db_, [&] {
    // An empty result keeps the stored one, so this call cannot clear it. The result is bound
    // twice because each plain question mark is a parameter of its own.
    Statement s(db_,
                "UPDATE jobs SET state = ?, result = CASE WHEN ? = '' THEN result ELSE ? END,"
                " updated_ms = ? WHERE id = ?");
    s.Bind(1, NameText(state)).Bind(2, result).Bind(3, result).Bind(4, NowMs()).Bind(5, id);
    s.Step();
    if (!progress.empty()) {
      Statement p(db_, "UPDATE jobs SET progress = ? WHERE id = ?");
      p.Bind(1, progress).Bind(2, id);
      p.Step();
    }
    // The gathered lines go in before the state line, so LogOf, which orders by id, shows the
    // steps ahead of the state they led to.
    for (const std::string& line : lines) {
      Statement l(db_, "INSERT INTO log (job, at_ms, what) VALUES (?, ?, ?)");
      l.Bind(1, id).Bind(2, NowMs()).Bind(3, line);
      l.Step();
    }
    Statement log(db_, "INSERT INTO log (job, at_ms, what) VALUES (?, ?, ?)");
    log.Bind(1, id).Bind(2, NowMs()).Bind(3, "state " + NameText(state));
    log.Step();
  });
}

// Unlike in SetState, an empty progress is written as given and replaces the stored one. No state
// line is added to the log.
void Journal::SetProgress(std::int64_t id, const std::string& progress,
                          const std::vector<std::string>& log) {
  std::lock_guard lock(mutex_);
  InTransaction(db_, [&] {
    Statement s(db_, "UPDATE jobs SET progress = ?, updated_ms = ? WHERE id = ?");
    s.Bind(1, progress).Bind(2, NowMs()).Bind(3, id);
    s.Step();
    for (const std::string& line : log) {
      Statement l(db_, "INSERT INTO log (job, at_ms, what) VALUES (?, ?, ?)");
      l.Bind(1, id).Bind(2, NowMs()).Bind(3, line);
      l.Step();
    }
  });
}

// Commits by itself, with its own wait for the disk; lines passed to SetState or SetProgress share
// one commit instead. The job's updated_ms stays as it was.
void Journal::Log(std::int64_t id, const std::string& what) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "INSERT INTO log (job, at_ms, what) VALUES (?, ?, ?)");
  s.Bind(1, id).Bind(2, NowMs()).Bind(3, what);
  s.Step();
}

std::vector<std::string> Journal::LogOf(std::int64_t id) {
  std::lock_guard lock(mutex_);
  // Ordered by id because several lines can carry the same millisecond. A job without lines gives
  // an empty list.
  Statement s(db_, "SELECT what FROM log WHERE job = ? ORDER BY id");
  s.Bind(1, id);
  std::vector<std::string> lines;
  while (s.Step()) lines.push_back(s.Text(0));
  return lines;
}

}  // namespace corvane::server
