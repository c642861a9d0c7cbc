// The server's events on their way to head office: an outbox in a SQLite file of its own, each
// event numbered in order (the sequence, never reused), kept until the broker has acknowledged
// it. OutboxPublisher sends them in sequence order at QoS 1, marks each acknowledged on its
// PUBACK, and after every (re)connection starts again from the first one not acknowledged, so an
// event is never lost; one sent twice carries the same sequence, and head office drops it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fleet/mqtt_connection.h"

struct sqlite3;

namespace corvane::fleet {

struct OutboxEvent {
  std::int64_t sequence = 0;
  std::string topic;
  std::string payload;  // the event's JSON, with its "sequence"
};

class OutboxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EventOutbox {
 public:
  // Opens the outbox file, creating it (readable by its owner only) when missing. Throws
  // OutboxError when it cannot.
  explicit EventOutbox(const std::filesystem::path& file);
  ~EventOutbox();
  EventOutbox(const EventOutbox&) = delete;
  EventOutbox& operator=(const EventOutbox&) = delete;

  // Stores an event for `topic` (a JSON object: its "sequence" member is set here) and returns
  // its sequence. The event is on disk when this returns. Throws OutboxError when it is not.
  std::int64_t Append(const std::string& topic, const std::string& event_json);
  // Up to `limit` events from `from` on that the broker has not acknowledged, in order.
  std::vector<OutboxEvent> Pending(std::int64_t from, std::size_t limit);
  // Marks the event acknowledged by the broker.
  void Acknowledge(std::int64_t sequence);
  // The first event not acknowledged, if any.
  std::optional<std::int64_t> FirstPending();

 private:
  void Exec(const char* sql);
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

class OutboxPublisher {
 public:
  // How many events may await their PUBACK at once.
  static constexpr std::size_t kWindow = 32;

  // Publishes `outbox`'s events on `connection`; both outlive the publisher. Hooks the
  // connection's connected callback.
  OutboxPublisher(EventOutbox& outbox, MqttConnection& connection);
  ~OutboxPublisher();
  OutboxPublisher(const OutboxPublisher&) = delete;
  OutboxPublisher& operator=(const OutboxPublisher&) = delete;

  // To be called after Append: sends what the window allows.
  void Wake();
  // Waits up to `timeout` until every event appended so far is acknowledged.
  bool WaitDrained(std::chrono::milliseconds timeout);

 private:
  // What the broker's answers reach, so that an answer coming after the publisher is gone
  // finds it stopped rather than freed.
  struct State;
  friend struct OutboxSteps;
  std::shared_ptr<State> state_;
};

}  // namespace corvane::fleet
