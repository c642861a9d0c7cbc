/*
 * Checks the event outbox on its own and then together with its publisher. EventOutbox keeps
 * events in a file under rising sequence numbers until they are acknowledged, and OutboxPublisher
 * sends them over an MqttConnection and marks off what the broker has confirmed. HeadOffice
 * receives them at the far end and counts numbering faults, so the publisher tests tolerate a
 * repeated event but not a lost one.
 */
#include "fleet/outbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fleet/test_broker.h"

namespace corvane::fleet {
namespace {

using testing::TempDir;
using testing::TestBroker;

constexpr auto kDeadline = std::chrono::seconds(30);
const std::string kEvents = "corvane/v1/acme/shop-a/cassa/events";

// Carries no sequence: the outbox adds that member when it stores the event, as the reopening test
// checks on the payload.
std::string Event(int n) {
  return R"({"kind":"job","job":)" + std::to_string(n) + "}";
}

TEST(EventOutbox, NumbersEventsInOrderAndNeverReusesANumberAfterReopening) {
  TempDir dir;
  const auto file = dir.path() / "outbox.sqlite";
  {
    EventOutbox outbox(file);
    EXPECT_EQ(outbox.Append(kEvents, Event(1)), 1);
    EXPECT_EQ(outbox.Append(kEvents, Event(2)), 2);
    EXPECT_EQ(outbox.Append(kEvents, Event(3)), 3);
    outbox.Acknowledge(1);
    outbox.Acknowledge(2);
  }
  EventOutbox outbox(file);
  // 1 and 2 were acknowledged before the file was closed, so 3 is the oldest still owed, and the
  // next number continues at 4.
  EXPECT_EQ(outbox.FirstPending(), 3);
  EXPECT_EQ(outbox.Append(kEvents, Event(4)), 4);
  const auto pending = outbox.Pending(0, 10);
  ASSERT_EQ(pending.size(), 2U);
  EXPECT_EQ(pending[0].sequence, 3);
  EXPECT_EQ(pending[1].sequence, 4);
  EXPECT_EQ(pending[1].topic, kEvents);
  const auto payload = nlohmann::json::parse(pending[1].payload);
  EXPECT_EQ(payload["sequence"], 4);
  EXPECT_EQ(payload["job"], 4);
  // The first argument is an inclusive lower bound: from 4 on there is just event 4. The second
  // caps the count, so one of the two pending events comes back in the next check.
  EXPECT_EQ(outbox.Pending(4, 10).size(), 1U);
  EXPECT_EQ(outbox.Pending(0, 1).size(), 1U);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777U, 0600U);
}

TEST(EventOutbox, RefusesWhatIsNotAnEventAndStoresNothing) {
  TempDir dir;
  EventOutbox outbox(dir.path() / "outbox.sqlite");
  EXPECT_THROW(outbox.Append("corvane/v1/acme/+/cassa/events", Event(1)), OutboxError);
  EXPECT_THROW(outbox.Append(kEvents, "[1,2]"), OutboxError);
  EXPECT_THROW(outbox.Append(kEvents, "{\"kind\":"), OutboxError);
  EXPECT_FALSE(outbox.FirstPending());
  // The three refused appends used up no number, so the first valid event still gets 1.
  EXPECT_EQ(outbox.Append(kEvents, Event(1)), 1);
}

// Head office's side: the sequences received, checked as head office takes them (a number at
// or below the highest seen is a duplicate of one seen, anything else must be the next).
class HeadOffice {
 public:
  MqttConnection::Handler Handler() {
    return [this](const MqttMessage& message) {
      const auto event = nlohmann::json::parse(message.payload, nullptr, false);
      {
        const std::lock_guard lock(mutex_);
        // An object without a sequence reads as -1, which is not above highest_ and not in seen_,
        // so it counts as a fault in the first branch. With highest_ at 3, a second 2 is an
        // accepted duplicate, 4 moves on, and 5 is a fault that leaves highest_ at 3.
        const std::int64_t sequence = event.value("sequence", std::int64_t{-1});
        if (sequence <= highest_) {
          faults_ += seen_.count(sequence) == 0 ? 1 : 0;
        } else if (sequence == highest_ + 1) {
          highest_ = sequence;
          seen_.insert(sequence);
        } else {
          ++faults_;  // a gap, or not a numbered event
        }
      }
      changed_.notify_all();
      return true;
    };
  }
  // Waits until every sequence up to `last` came; false at the deadline.
  bool WaitThrough(std::int64_t last) {
    std::unique_lock lock(mutex_);
    // highest_ rises by one at a time, so reaching `last` proves that the numbers before it came
    // too.
    return changed_.wait_for(lock, kDeadline, [&] { return highest_ >= last; });
  }
  int faults() {
    const std::lock_guard lock(mutex_);
    return faults_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t highest_ = 0;
  std::set<std::int64_t> seen_;
  int faults_ = 0;
};

MqttOptions Plain(const TestBroker& broker, const std::string& client_id) {
  MqttOptions options;
  options.url = broker.url();
  options.client_id = client_id;
  return options;
}

void ConnectAndWait(MqttConnection& connection) {
  std::promise<MqttOutcome> done;
  connection.Connect([&done](const MqttOutcome& outcome) { done.set_value(outcome); });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(kDeadline), std::future_status::ready);
  ASSERT_TRUE(future.get().ok);
}

void Subscribe(MqttConnection& connection, HeadOffice& office) {
  std::promise<MqttOutcome> done;
  ASSERT_TRUE(connection.Subscribe("corvane/v1/acme/+/+/events", office.Handler(),
                                   [&done](const MqttOutcome& o) { done.set_value(o); }));
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(kDeadline), std::future_status::ready);
  ASSERT_TRUE(future.get().ok);
}

TEST(OutboxPublisher, SendsWhatWaitedInOrderAndMarksItAcknowledged) {
  TestBroker broker;
  broker.Start();
  TempDir dir;
  EventOutbox outbox(dir.path() / "outbox.sqlite");
  for (int i = 1; i <= 100; ++i) {
    outbox.Append(kEvents, Event(i));
  }
  HeadOffice office;
  MqttConnection office_link(Plain(broker, "acme-office"));
  ConnectAndWait(office_link);
  Subscribe(office_link, office);

  MqttConnection server(Plain(broker, "acme-shop-a"));
  // Created after the outbox and the connection it refers to, so it is destroyed before them. The
  // 100 events are already stored by now and go out once the server connects.
  OutboxPublisher publisher(outbox, server);
  ConnectAndWait(server);
  EXPECT_TRUE(publisher.WaitDrained(kDeadline));
  // Drained means that the broker has acknowledged the events; their delivery to head office is a
  // separate step and needs its own wait.
  EXPECT_TRUE(office.WaitThrough(100));
  outbox.Append(kEvents, Event(101));
  publisher.Wake();
  EXPECT_TRUE(office.WaitThrough(101));
  EXPECT_TRUE(publisher.WaitDrained(kDeadline));
  EXPECT_EQ(office.faults(), 0);
}

TEST(OutboxPublisher, ResendsFromTheFirstUnacknowledgedAfterABrokerRestart) {
  TestBroker broker;
  broker.Start();
  TempDir dir;
  EventOutbox outbox(dir.path() / "outbox.sqlite");
  HeadOffice office;
  MqttConnection office_link(Plain(broker, "acme-office"));
  ConnectAndWait(office_link);
  Subscribe(office_link, office);
  MqttConnection server(Plain(broker, "acme-shop-a"));
  OutboxPublisher publisher(outbox, server);
  ConnectAndWait(server);
  for (int i = 1; i <= 20; ++i) {
    outbox.Append(kEvents, Event(i));
    publisher.Wake();
  }
  ASSERT_TRUE(publisher.WaitDrained(kDeadline));

  broker.Stop();
  for (int i = 21; i <= 40; ++i) {
    outbox.Append(kEvents, Event(i));
    publisher.Wake();  // nothing can go: the broker is away
  }
  // 1 to 20 were drained before the stop, so 21 still being first shows that none of the new
  // events was marked as sent while the broker was away.
  EXPECT_EQ(outbox.FirstPending(), 21);
  broker.Start();
  // Both ends reconnect on their own; the broker kept head office's session and subscription.
  EXPECT_TRUE(publisher.WaitDrained(kDeadline));
  EXPECT_TRUE(office.WaitThrough(40));
  // Resending may repeat events that had already arrived, which is no fault here; a skipped number
  // would be.
  EXPECT_EQ(office.faults(), 0);
}

}  // namespace
}  // namespace corvane::fleet
