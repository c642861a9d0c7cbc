#include "fleet/outbox.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "fleet/topics.h"

namespace corvane::fleet {

namespace {

constexpr mode_t kPrivate = 0600;
constexpr int kBusyTimeoutMs = 5000;

// Creates `path` readable by its owner only, or takes an existing one down to that.
void MakePrivate(const std::string& path, bool create) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), kPrivate);
  if (fd < 0) {
    if (!create && errno == ENOENT) {
      return;
    }
    throw OutboxError("cannot open the outbox " + path + ": " + std::strerror(errno));
  }
  ::fchmod(fd, kPrivate);
  ::close(fd);
}

// One prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      throw OutboxError(std::string("outbox: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void Bind(int index, const std::string& value) {
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
  }
  // Steps once: true while there is a row.
  bool Step() {
    const int rc = sqlite3_step(statement_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      throw OutboxError(std::string("outbox: ") + sqlite3_errmsg(db_));
    }
    return rc == SQLITE_ROW;
  }
  std::int64_t Int(int column) { return sqlite3_column_int64(statement_, column); }
  bool IsNull(int column) { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string Text(int column) {
    const auto* text = sqlite3_column_text(statement_, column);
    return text != nullptr
               ? std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
               : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

EventOutbox::EventOutbox(const std::filesystem::path& file) {
  const std::string path = file.string();
  MakePrivate(path, true);
  MakePrivate(path + "-wal", false);
  MakePrivate(path + "-shm", false);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw OutboxError("cannot open the outbox " + path + ": " + why);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    Exec("PRAGMA journal_mode=WAL");
    // An event is on disk before whoever appended it goes on.
    Exec("PRAGMA synchronous=FULL");
    // AUTOINCREMENT: a sequence is never handed out twice, not even after rows are removed.
    Exec(
        "CREATE TABLE IF NOT EXISTS outbox ("
        " sequence INTEGER PRIMARY KEY AUTOINCREMENT,"
        " topic TEXT NOT NULL, payload TEXT NOT NULL,"
        " acknowledged INTEGER NOT NULL DEFAULT 0)");
    Exec(
        "CREATE INDEX IF NOT EXISTS outbox_pending ON outbox(sequence) "
        "WHERE acknowledged = 0");
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

EventOutbox::~EventOutbox() {
  sqlite3_close(db_);
}

void EventOutbox::Exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw OutboxError("outbox: " + why);
  }
}

std::int64_t EventOutbox::Append(const std::string& topic, const std::string& event_json) {
  if (!IsTopicName(topic)) {
    throw OutboxError("outbox: not a topic name: " + topic);
  }
  auto event = nlohmann::json::parse(event_json, nullptr, /*allow_exceptions=*/false);
  if (!event.is_object()) {
    throw OutboxError("outbox: an event is a JSON object");
  }
  const std::lock_guard lock(mutex_);
  Exec("BEGIN IMMEDIATE");
  try {
    Statement insert(db_, "INSERT INTO outbox (topic, payload) VALUES (?, '')");
    insert.Bind(1, topic);
    insert.Step();
    const std::int64_t sequence = sqlite3_last_insert_rowid(db_);
    event["sequence"] = sequence;
    Statement update(db_, "UPDATE outbox SET payload = ? WHERE sequence = ?");
    update.Bind(1, event.dump());
    update.Bind(2, sequence);
    update.Step();
    Exec("COMMIT");
    return sequence;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<OutboxEvent> EventOutbox::Pending(std::int64_t from, std::size_t limit) {
  const std::lock_guard lock(mutex_);
  Statement select(db_,
                   "SELECT sequence, topic, payload FROM outbox WHERE acknowledged = 0 AND "
                   "sequence >= ? ORDER BY sequence LIMIT ?");
  select.Bind(1, from);
  select.Bind(2, static_cast<std::int64_t>(limit));
  std::vector<OutboxEvent> events;
  while (select.Step()) {
    events.push_back({select.Int(0), select.Text(1), select.Text(2)});
  }
  return events;
}

void EventOutbox::Acknowledge(std::int64_t sequence) {
  const std::lock_guard lock(mutex_);
  Statement update(db_, "UPDATE outbox SET acknowledged = 1 WHERE sequence = ?");
  update.Bind(1, sequence);
  update.Step();
}

std::optional<std::int64_t> EventOutbox::FirstPending() {
  const std::lock_guard lock(mutex_);
  Statement select(db_, "SELECT min(sequence) FROM outbox WHERE acknowledged = 0");
  if (!select.Step() || select.IsNull(0)) {
    return std::nullopt;
  }
  return select.Int(0);
}

struct OutboxPublisher::State {
  EventOutbox* outbox = nullptr;
  MqttConnection* connection = nullptr;
  std::mutex mutex;  // the fields below

  std::condition_variable changed;
  std::uint64_t generation = 0;  // one per connection: answers to an older one move nothing
  std::int64_t next = 0;         // sends continue from here on this connection
  std::size_t in_flight = 0;
  bool stalled = false;  // one was refused or lost: wait for the next connection
  bool stopping = false;
  // One pump at a time, so that events go out in order; one asked for meanwhile (an answer
  // came, an event was appended) makes the running one go round again. Nobody waits for the
  // pump: a callback of the MQTT client must not block on a thread that is calling into it.
  bool pumping = false;
  bool again = false;
};

// The publisher's steps, on its shared state.
struct OutboxSteps {
  using State = OutboxPublisher::State;

  static void Restart(const std::shared_ptr<State>& state) {
    {
      const std::lock_guard lock(state->mutex);
      ++state->generation;
      state->next = 0;  // from the first event not acknowledged
      state->in_flight = 0;
      state->stalled = false;
    }
    Pump(state);
  }

  static void Answered(const std::shared_ptr<State>& state, std::uint64_t generation,
                       std::int64_t sequence, const MqttOutcome& outcome) {
    {
      const std::lock_guard lock(state->mutex);
      if (state->stopping) {
        return;  // sent again next time: a duplicate with the same sequence
      }
      if (outcome.ok) {
        try {
          state->outbox->Acknowledge(sequence);
        } catch (const OutboxError&) {
          // Not marked (the disk is full, say): it stays pending and goes again, a duplicate
          // head office drops.
        }
      }
      if (generation == state->generation) {
        --state->in_flight;
        state->stalled = state->stalled || !outcome.ok;
      }
    }
    state->changed.notify_all();
    Pump(state);
  }

  static void Pump(const std::shared_ptr<State>& state) {
    {
      const std::lock_guard lock(state->mutex);
      if (state->pumping) {
        state->again = true;
        return;
      }
      state->pumping = true;
    }
    while (true) {
      SendWhatFits(state);
      {
        const std::lock_guard lock(state->mutex);
        if (!state->again) {
          state->pumping = false;
          break;
        }
        state->again = false;
      }
    }
    state->changed.notify_all();
  }

  static void SendWhatFits(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->stopping && !state->stalled && state->in_flight < OutboxPublisher::kWindow) {
      std::vector<OutboxEvent> events;
      try {
        events = state->outbox->Pending(state->next, OutboxPublisher::kWindow - state->in_flight);
      } catch (const OutboxError&) {
        state->stalled = true;  // the file cannot be read now: the next connection tries again
        return;
      }
      if (events.empty()) {
        return;
      }
      const std::uint64_t generation = state->generation;
      for (const auto& event : events) {
        MqttMessage message;
        message.topic = event.topic;
        message.payload = event.payload;
        message.content_type = "application/json";
        ++state->in_flight;
        state->next = event.sequence + 1;
        lock.unlock();
        const std::int64_t sequence = event.sequence;
        const bool handed = state->connection->Publish(
            message, [state, generation, sequence](const MqttOutcome& outcome) {
              Answered(state, generation, sequence, outcome);
            });
        lock.lock();
        if (!handed) {
          // Not connected (or the client is full): the next connection starts over.
          if (generation == state->generation) {
            --state->in_flight;
            state->stalled = true;
          }
          return;
        }
      }
    }
  }
};

OutboxPublisher::OutboxPublisher(EventOutbox& outbox, MqttConnection& connection)
    : state_(std::make_shared<State>()) {
  state_->outbox = &outbox;
  state_->connection = &connection;
  connection.OnConnected([state = state_] { OutboxSteps::Restart(state); });
  if (connection.connected()) {
    OutboxSteps::Restart(state_);
  }
}

OutboxPublisher::~OutboxPublisher() {
  state_->connection->OnConnected(nullptr);
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->changed.wait(lock, [this] { return !state_->pumping; });
}

void OutboxPublisher::Wake() {
  OutboxSteps::Pump(state_);
}

bool OutboxPublisher::WaitDrained(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout,
                                  [this] { return !state_->outbox->FirstPending().has_value(); });
}

}  // namespace corvane::fleet
