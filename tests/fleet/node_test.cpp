/*
 * Runs a FleetNode with its Service, a virtual printer and a test broker, and judges it by what
 * head office receives. NodeTest starts and stops the server, while Office is an MQTT client that
 * stores the site's state and event messages. A submitted job goes through the service to the
 * printer; its end becomes a numbered event and shows in the printer's retained state, and the
 * tests look for both in Office. Office keeps its full history, so a wait can also be met by a
 * message that came before it.
 */
#include "fleet/node.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fleet/test_broker.h"
#include "server/service.h"
#include "sim/pty.h"

namespace corvane::fleet {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::TestBroker;

// Long enough for a loaded machine; every wait ends as soon as its condition holds.
constexpr auto kDeadline = std::chrono::seconds(30);
const std::string kTopics = "corvane/v1/acme/shop-a/";

// Head office's side: every message of the site, to wait on.
class Office {
 public:
  // Returns once both subscriptions are answered, so what the server publishes afterwards reaches
  // this client. An Office created after the server gets the retained states, but not events that
  // were sent before it subscribed.
  explicit Office(const TestBroker& broker) : link_(Options(broker)) {
    std::promise<MqttOutcome> connected;
    link_.Connect([&connected](const MqttOutcome& o) { connected.set_value(o); });
    auto future = connected.get_future();
    EXPECT_EQ(future.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(future.get().ok);
    for (const char* channel : {"state", "events"}) {
      std::promise<MqttOutcome> done;
      link_.Subscribe(kTopics + "+/" + channel, Handler(),
                      [&done](const MqttOutcome& o) { done.set_value(o); });
      auto subscribed = done.get_future();
      EXPECT_EQ(subscribed.wait_for(kDeadline), std::future_status::ready);
      EXPECT_TRUE(subscribed.get().ok);
    }
  }

  // Waits until the messages received hold one for which `found` is true, and returns it.
  std::optional<MqttMessage> WaitFor(const std::function<bool(const MqttMessage&)>& found) {
    std::unique_lock lock(mutex_);
    std::optional<MqttMessage> hit;
    // The stored messages are searched from the oldest, once before sleeping and again at each
    // wake-up, so the hit is the earliest match. `found` runs with the mutex held and must not
    // lock it again. A timeout gives an empty result and records no failure; the caller has to
    // check.
    arrived_.wait_for(lock, kDeadline, [&] {
      for (const auto& m : messages_) {
        if (found(m)) {
          hit = m;
          return true;
        }
      }
      return false;
    });
    return hit;
  }
  // The latest message on `topic` (its payload read) once `holds` is true of it.
  json WaitState(const std::string& topic, const std::function<bool(const json&)>& holds) {
    // Each message examined on the topic overwrites this until one satisfies `holds`. After a
    // timeout the caller therefore gets the last payload seen, or null if there was none, and its
    // own comparison fails. Parsing does not throw: bad JSON gives a discarded value.
    json latest;
    WaitFor([&](const MqttMessage& m) {
      if (m.topic != topic) {
        return false;
      }
      latest = json::parse(m.payload, nullptr, false);
      return holds(latest);
    });
    return latest;
  }
  // The events received, in the order they came, once there are at least `count`.
  std::vector<json> WaitEvents(std::size_t count) {
    std::vector<json> events;
    WaitFor([&](const MqttMessage&) {
      // WaitFor already holds the mutex, so messages_ is read here without locking. The list is
      // rebuilt from the start at each call; without the clear, events would be counted twice.
      // After a timeout fewer than `count` are returned.
      events.clear();
      for (const auto& m : messages_) {
        if (m.topic.ends_with("/events")) {
          events.push_back(json::parse(m.payload, nullptr, false));
        }
      }
      return events.size() >= count;
    });
    return events;
  }

 private:
  static MqttOptions Options(const TestBroker& broker) {
    MqttOptions options;
    options.url = broker.url();
    options.client_id = "acme-office";
    return options;
  }
  MqttConnection::Handler Handler() {
    return [this](const MqttMessage& message) {
      {
        const std::lock_guard lock(mutex_);
        messages_.push_back(message);
      }
      arrived_.notify_all();
      return true;
    };
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<MqttMessage> messages_;
  // Declared last, so it is built after the mutex and list its handler uses and destroyed before
  // them.
  MqttConnection link_;
};

// The server's events, with their sequence numbers checked: from 1, one after the other.
void ExpectInOrderWithoutGap(const std::vector<json>& events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The event at index 0 must carry 1, the next 2. One without the member reads as -1 and fails
    // like a gap.
    EXPECT_EQ(events[i].value("sequence", std::int64_t{-1}), static_cast<std::int64_t>(i + 1))
        << events[i].dump();
  }
}

// Numbers the items from 1: "ITEM" with 3 lines gives ITEM1 to ITEM3, at price 1 each against 5
// paid in cash.
json Receipt(const std::string& request_id, const std::string& item, int lines = 1) {
  json items = json::array();
  for (int i = 1; i <= lines; ++i) {
    items.push_back({{"department", 1}, {"description", item + std::to_string(i)}, {"price", "1"}});
  }
  return {{"request_id", request_id},
          {"items", items},
          {"payments", {{{"kind", "cash"}, {"amount", "5"}}}}};
}

// A server on a virtual printer "cassa", joined to the fleet as acme/shop-a.
class NodeTest : public ::testing::Test {
 protected:
  std::string Journal() const { return (dir_.path() / "journal.sqlite").string(); }

  // The printer is added before the node is built, because the node's constructor checks printer
  // names. The node starts before the service, so it is in place when jobs begin to run. Journal()
  // gives the same path each time: a second start within a test goes on with the same files, and
  // the birth number moves from 1 to 2.
  void StartServer(const std::string& printer = "cassa") {
    service_ = std::make_unique<server::Service>(Journal());
    service_->AddPrinter({printer, printer_.path(), ""});
    node_ = std::make_unique<FleetNode>(*service_, Options());
    node_->Start();
    service_->Start();
  }
  // The node is still running while the service stops, and it is destroyed before the service it
  // was given a reference to.
  void StopServer() {
    service_->Stop();
    node_->Stop();
    node_.reset();
    service_.reset();
  }
  NodeOptions Options() const {
    NodeOptions options;
    options.site = {"acme", "shop-a"};
    options.mqtt.url = broker_.url();
    options.outbox = OutboxFileFor(Journal());
    return options;
  }
  server::Job Submit(const json& receipt) {
    bool existed = false;
    return service_->Submit("cassa", server::JobKind::kReceipt, receipt, existed);
  }
  // Waits until the job has ended.
  server::JobState WaitEnded(std::int64_t id) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    std::int64_t after = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      // The journal is asked before the events, so a job that has already ended is found at once.
      // `after` moves to the last event read, so the next call asks for later ones. A job waiting
      // for the printer counts as ended, which the paper-out test relies on.
      const auto job = service_->journal().Find(id);
      if (job && server::IsJobEnded(job->state)) {
        return job->state;
      }
      const auto events = service_->events().After(after, 500);
      if (!events.empty()) {
        after = events.back().first;
      }
    }
    ADD_FAILURE() << "job " << id << " did not end";
    return server::JobState::kAccepted;
  }

  // Members are destroyed in reverse order, the node first and then the service, so the printer,
  // directory and broker they use are still there when a test ends without StopServer.
  TestBroker broker_;
  TempDir dir_;
  sim::PtyPrinter printer_;
  std::unique_ptr<server::Service> service_;
  std::unique_ptr<FleetNode> node_;
};

TEST_F(NodeTest, PublishesTheRetainedStatesOfTheServerAndEachPrinter) {
  broker_.Start();
  StartServer();
  ASSERT_TRUE(node_->WaitConnected(kDeadline));
  // Head office comes after: the retained states are there for it.
  Office office(broker_);
  const json server = office.WaitState(kTopics + "_server/state",
                                       [](const json& s) { return s.value("birth", 0) == 1; });
  EXPECT_EQ(server, json({{"server", "online"}, {"birth", 1}, {"printers", {"cassa"}}}));
  const auto message =
      office.WaitFor([](const MqttMessage& m) { return m.topic == kTopics + "cassa/state"; });
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->retained);
  const json state = json::parse(message->payload);
  EXPECT_EQ(state["name"], "cassa");
  EXPECT_EQ(state["server"], "online");
  EXPECT_EQ(state["birth"], 1);
  // The printer's status as the service gives it, member for member.
  json status = service_->PrinterStatus("cassa");
  // These two members are what the node adds to the service's status. The comparison is of whole
  // objects, so a member dropped or changed on the way would show.
  status["server"] = "online";
  status["birth"] = 1;
  EXPECT_EQ(state, status);
}

TEST_F(NodeTest, BirthGrowsAtEachStartAndACleanStopLeavesTheServerOffline) {
  broker_.Start();
  Office office(broker_);
  StartServer();
  const std::string topic = kTopics + "_server/state";
  EXPECT_EQ(office.WaitState(topic, [](const json& s) { return s["server"] == "online"; }),
            json({{"server", "online"}, {"birth", 1}, {"printers", {"cassa"}}}));
  StopServer();
  EXPECT_EQ(office.WaitState(topic, [](const json& s) { return s["server"] == "offline"; }),
            json({{"server", "offline"}, {"birth", 1}, {"printers", {"cassa"}}}));
  const json printer = office.WaitState(kTopics + "cassa/state",
                                        [](const json& s) { return s["server"] == "offline"; });
  EXPECT_EQ(printer["birth"], 1);

  StartServer();
  EXPECT_EQ(node_->birth(), 2);
  // Waits for birth 2 and not for "online", because the office still holds the online message of
  // the first start, which would match at once.
  EXPECT_EQ(office.WaitState(topic, [](const json& s) { return s["birth"] == 2; }),
            json({{"server", "online"}, {"birth", 2}, {"printers", {"cassa"}}}));
  EXPECT_EQ(office.WaitState(kTopics + "cassa/state",
                             [](const json& s) { return s["birth"] == 2; })["server"],
            "online");
}

TEST_F(NodeTest, JobEndsArriveAsNumberedEventsInOrder) {
  broker_.Start();
  Office office(broker_);
  StartServer();
  std::vector<std::int64_t> ids;
  for (const char* request : {"r1", "r2", "r3"}) {
    ids.push_back(Submit(Receipt(request, "PIZZA")).id);
  }
  for (const auto id : ids) {
    EXPECT_EQ(WaitEnded(id), server::JobState::kDone);
  }
  const auto events = office.WaitEvents(3);
  // A printer that goes to printing and back tells no status change: three job events.
  ASSERT_EQ(events.size(), 3U);
  ExpectInOrderWithoutGap(events);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["type"], "job");
    EXPECT_EQ(events[i]["printer"], "cassa");
    EXPECT_EQ(events[i]["job"], ids[i]);
    EXPECT_EQ(events[i]["request_id"], "r" + std::to_string(i + 1));
    EXPECT_EQ(events[i]["kind"], "receipt");
    EXPECT_EQ(events[i]["state"], "done");
    EXPECT_TRUE(events[i]["result"].is_object()) << events[i].dump();
  }
  // The retained state follows the printer: the receipts' last number, nothing queued.
  const json last = service_->PrinterStatus("cassa")["last_receipt_number"];
  // Checked before it is used in the wait below, where a null could match a state published before
  // there was a receipt number.
  ASSERT_TRUE(last.is_number());
  const json state = office.WaitState(
      kTopics + "cassa/state", [&last](const json& s) { return s["last_receipt_number"] == last; });
  EXPECT_EQ(state["state"], "idle");
  EXPECT_EQ(state["queue"], 0);
  EXPECT_TRUE(node_->WaitDrained(kDeadline));
}

TEST_F(NodeTest, PaperOutTellsTheJobAndThePrintersChangeAndUpdatesItsState) {
  // Set before the server starts, so the fault is in place when the receipt is printed.
  ASSERT_TRUE(printer_.InjectFault("paper-out@1003+1"));
  broker_.Start();
  Office office(broker_);
  StartServer();
  const auto id = Submit(Receipt("w1", "ITEM", 3)).id;
  EXPECT_EQ(WaitEnded(id), server::JobState::kWaitingForPrinter);
  const json state = office.WaitState(
      kTopics + "cassa/state", [](const json& s) { return s["state"] == "waiting-for-printer"; });
  EXPECT_EQ(state["held_by"], id);
  const auto events = office.WaitEvents(3);
  ExpectInOrderWithoutGap(events);
  json status;
  json job;
  // Three events go into two slots, so a later event of a kind replaces an earlier one and the
  // checks below look at the last of each. A slot that no event filled stays null, and its checks
  // fail.
  for (const auto& event : events) {
    (event["type"] == "status" ? status : job) = event;
  }
  EXPECT_EQ(status["state"], "waiting-for-printer");
  EXPECT_EQ(status["previous"], "idle");
  EXPECT_EQ(status["status"]["held_by"], id);
  EXPECT_EQ(job["type"], "job");
  EXPECT_EQ(job["state"], "waiting-for-printer");
  EXPECT_EQ(job["result"]["printer_text"], "CARTA SCONTRINO");
}

TEST_F(NodeTest, WhatHappensWhileTheBrokerIsAwayArrivesWhenItIsBack) {
  broker_.Start();
  Office office(broker_);  // its session and subscriptions outlive the broker's restart
  broker_.Stop();
  // The server starts with no broker to reach: it prints, and keeps what head office is owed.
  StartServer();
  const auto first = Submit(Receipt("a1", "PIZZA")).id;
  const auto second = Submit(Receipt("a2", "PIZZA")).id;
  EXPECT_EQ(WaitEnded(first), server::JobState::kDone);
  EXPECT_EQ(WaitEnded(second), server::JobState::kDone);
  // Asks without waiting: both job events are still owed, since there was no broker to acknowledge
  // them.
  EXPECT_FALSE(node_->WaitDrained(std::chrono::milliseconds(0)));
  broker_.Start();
  const auto events = office.WaitEvents(2);
  ASSERT_EQ(events.size(), 2U);
  ExpectInOrderWithoutGap(events);
  EXPECT_EQ(events[0]["job"], first);
  EXPECT_EQ(events[1]["job"], second);
  EXPECT_TRUE(node_->WaitDrained(kDeadline));
  // Birth counts starts, not connections: this server started once, so connecting late leaves it
  // at 1.
  EXPECT_EQ(office.WaitState(kTopics + "_server/state",
                             [](const json& s) { return s["server"] == "online"; })["birth"],
            1);
}

// AddPrinter takes these names and FleetNode's constructor refuses them, so no broker has to run.
// "_server" would share the topic of the server's own state, "cassa/2" would add a topic level,
// and + is a wildcard.
TEST_F(NodeTest, RefusesAPrinterWhoseNameCannotBeItsTopic) {
  int n = 0;
  for (const char* name : {"_server", "cassa/2", "cassa+"}) {
    server::Service service((dir_.path() / ("other-" + std::to_string(++n) + ".sqlite")).string());
    service.AddPrinter({name, printer_.path(), ""});
    EXPECT_THROW(FleetNode(service, Options()), std::runtime_error) << name;
  }
}

TEST(NodeNames, ClientIdAndOutboxFileComeFromTheSiteAndTheJournal) {
  EXPECT_EQ(ClientId({"acme", "shop-a"}), "corvane/acme/shop-a");
  // Joined with a hyphen, both sites would read a-b-c; the slash keeps them apart as a-b/c and
  // a/b-c.
  EXPECT_NE(ClientId({"a-b", "c"}), ClientId({"a", "b-c"}));
  EXPECT_EQ(OutboxFileFor("/var/lib/corvane/journal.sqlite"),
            "/var/lib/corvane/journal.outbox.sqlite");
  // A trailing .sqlite gives way to .outbox.sqlite; a name without it just gets that ending added.
  EXPECT_EQ(OutboxFileFor("journal"), "journal.outbox.sqlite");
}

}  // namespace
}  // namespace corvane::fleet
