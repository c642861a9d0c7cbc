/*
 * Runs MqttConnection against a test broker that each test starts for itself. The connection
 * answers through callbacks, so Outcome and Inbox turn a completion and a message handler into
 * something a test can block on, with kDeadline as the limit. ConnectNow, SubscribeNow and
 * PublishNow wrap the waits for an answer, so a test reads in order: connect, subscribe, publish,
 * then wait on the inbox. The client id decides which end a connection plays, and it is also how
 * the broker recognises a returning session.
 */
#include "fleet/mqtt_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fleet/test_broker.h"

namespace corvane::fleet {
namespace {

using testing::BrokerOptions;
using testing::TestBroker;
using testing::TestCertificates;

// Long enough for a loaded machine; every wait ends as soon as its condition holds.
constexpr auto kDeadline = std::chrono::seconds(20);

// The messages a subscription received, to wait on.
class Inbox {
 public:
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
  // The first `count` messages, once there are that many (fails the test at the deadline).
  std::vector<MqttMessage> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    const bool arrived =
        arrived_.wait_for(lock, kDeadline, [&] { return messages_.size() >= count; });
    // A timeout does not end the test: what has arrived so far is returned. The whole list comes
    // back even if it is longer than `count`, so a caller that must rule out extra messages checks
    // the size as well.
    EXPECT_TRUE(arrived) << "received " << messages_.size() << " of " << count;
    return messages_;
  }
  std::size_t size() {
    const std::lock_guard lock(mutex_);
    return messages_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<MqttMessage> messages_;
};

// A completion to wait on: the broker's answer, or a failed outcome at the deadline.
class Outcome {
 public:
  // One Outcome serves one operation: a promise takes a single value and gives out its future
  // once. The answer may come before Wait is called; the promise keeps it until then.
  MqttConnection::Completion Done() {
    return [this](const MqttOutcome& outcome) { promise_.set_value(outcome); };
  }
  MqttOutcome Wait() {
    auto future = promise_.get_future();
    if (future.wait_for(kDeadline) != std::future_status::ready) {
      // The codes -2 here and -3 in PublishNow are made up by these helpers, so a printed failure
      // tells a missing answer from a publish that was refused locally.
      return {false, -2, "no answer before the deadline"};
    }
    return future.get();
  }

 private:
  std::promise<MqttOutcome> promise_;
};

MqttOptions Plain(const TestBroker& broker, const std::string& client_id) {
  MqttOptions options;
  options.url = broker.url();
  options.client_id = client_id;
  return options;
}

// `id` is the client id, `shop` picks the certificate. An empty `shop` leaves out the client's
// certificate and key but keeps the CA, so the client can still verify the broker.
MqttOptions Tls(const TestBroker& broker, const TestCertificates& certs, const std::string& id,
                const std::string& shop) {
  MqttOptions options;
  options.url = broker.tls_url();
  options.client_id = id;
  options.tls.ca = certs.ca().string();
  if (!shop.empty()) {
    options.tls.cert = certs.ClientCert(shop).string();
    options.tls.key = certs.ClientKey(shop).string();
  }
  return options;
}

MqttOutcome ConnectNow(MqttConnection& connection) {
  Outcome outcome;
  connection.Connect(outcome.Done());
  return outcome.Wait();
}

// Uses EXPECT because ASSERT returns without a value, which does not compile in a function that
// returns one. After a failed connect the caller therefore still gets an object, not connected,
// and the test goes on with the failure recorded.
std::unique_ptr<MqttConnection> Connected(MqttOptions options) {
  auto connection = std::make_unique<MqttConnection>(std::move(options));
  const MqttOutcome outcome = ConnectNow(*connection);
  EXPECT_TRUE(outcome.ok) << outcome.reason_code << " " << outcome.detail;
  return connection;
}

// Waits for the broker's answer because a message published before the subscription is in place
// would not reach the inbox. A failed ASSERT leaves this helper, not the calling test.
void SubscribeNow(MqttConnection& connection, const std::string& filter, Inbox& inbox) {
  Outcome outcome;
  ASSERT_TRUE(connection.Subscribe(filter, inbox.Handler(), outcome.Done()));
  const MqttOutcome result = outcome.Wait();
  ASSERT_TRUE(result.ok) << result.reason_code << " " << result.detail;
}

MqttOutcome PublishNow(MqttConnection& connection, const MqttMessage& message) {
  Outcome outcome;
  if (!connection.Publish(message, outcome.Done())) {
    return {false, -3, "not handed to the client"};
  }
  return outcome.Wait();
}

MqttMessage Message(const std::string& topic, const std::string& payload) {
  MqttMessage message;
  message.topic = topic;
  message.payload = payload;
  return message;
}

const std::string kJobs = "corvane/v1/acme/shop-a/cassa/jobs";

TEST(MqttConnection, RoundTripCarriesTheMqtt5Properties) {
  TestBroker broker;
  broker.Start();
  auto server = Connected(Plain(broker, "acme-shop-a"));
  auto office = Connected(Plain(broker, "acme-office"));
  Inbox inbox;
  SubscribeNow(*server, "corvane/v1/acme/shop-a/+/jobs", inbox);

  MqttMessage job;
  job.topic = kJobs;
  // The NUL is added as a counted string because a literal would end at it. With "tail" behind it,
  // a payload cut at the first NUL anywhere on the way would fail the comparison.
  job.payload = std::string("{\"request_id\":\"r-1\"}") + std::string(1, '\0') + "tail";
  job.expiry = 60;
  job.response_topic = "corvane/v1/acme/office/replies";
  // The length 3 is needed: without it the string would end at its first byte and be empty.
  job.correlation_data = std::string("\x00\x01\xff", 3);
  job.content_type = "application/json";
  const MqttOutcome published = PublishNow(*office, job);
  EXPECT_TRUE(published.ok) << published.reason_code << " " << published.detail;

  const auto got = inbox.WaitFor(1);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].topic, kJobs);
  EXPECT_EQ(got[0].payload, job.payload);
  ASSERT_TRUE(got[0].expiry);
  EXPECT_LE(*got[0].expiry, 60U);  // the broker counts down the time the message waited
  EXPECT_EQ(got[0].response_topic, job.response_topic);
  EXPECT_EQ(got[0].correlation_data, job.correlation_data);
  EXPECT_EQ(got[0].content_type, job.content_type);
  EXPECT_FALSE(got[0].retained);
}

// On the first offer `++offered > 1` is 1 > 1, so the handler returns false without touching the
// inbox. On the second it is 2 > 1 and the inbox takes the message, which leaves one copy stored
// after two offers.
TEST(MqttConnection, MessageRefusedByItsHandlerIsOfferedAgain) {
  TestBroker broker;
  broker.Start();
  auto server = Connected(Plain(broker, "acme-shop-a"));
  auto office = Connected(Plain(broker, "acme-office"));
  Inbox inbox;
  int offered = 0;
  Outcome subscribed;
  // The first offer is refused, as when the journal cannot take the job yet.
  ASSERT_TRUE(server->Subscribe(
      kJobs, [&](const MqttMessage& message) { return ++offered > 1 && inbox.Handler()(message); },
      subscribed.Done()));
  ASSERT_TRUE(subscribed.Wait().ok);
  ASSERT_TRUE(PublishNow(*office, Message(kJobs, "job")).ok);
  const auto got = inbox.WaitFor(1);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].payload, "job");
  EXPECT_EQ(offered, 2);
}

TEST(MqttConnection, HandlerThatThrowsIsReportedAndOfferedTheMessageAgain) {
  TestBroker broker;
  broker.Start();
  auto server = Connected(Plain(broker, "acme-shop-a"));
  auto office = Connected(Plain(broker, "acme-office"));
  std::promise<std::string> reported;
  server->OnDropped([&reported](const std::string& reason) { reported.set_value(reason); });
  Inbox inbox;
  bool thrown = false;
  Outcome subscribed;
  ASSERT_TRUE(server->Subscribe(
      kJobs,
      [&](const MqttMessage& message) {
        // The flag is set before the throw, as nothing after it runs. The second offer finds it
        // true and goes to the inbox.
        if (!thrown) {
          thrown = true;
          throw std::runtime_error("journal busy");
        }
        return inbox.Handler()(message);
      },
      subscribed.Done()));
  ASSERT_TRUE(subscribed.Wait().ok);
  ASSERT_TRUE(PublishNow(*office, Message(kJobs, "job")).ok);
  EXPECT_EQ(inbox.WaitFor(1).at(0).payload, "job");
  auto reason = reported.get_future();
  ASSERT_EQ(reason.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(reason.get(), "a callback failed: journal busy");
}

// The second server connection is a new object with the same client id, so the broker gives it the
// session and subscription of the first. The inner scopes end the earlier connections: when the
// job is published the server is away, so the broker has to store the job and carry it through the
// restart.
TEST(MqttConnection, PersistentSessionKeepsJobsWhileAwayAndAcrossABrokerRestart) {
  TestBroker broker;
  broker.Start();
  {
    Inbox ignored;
    auto server = Connected(Plain(broker, "acme-shop-a"));
    SubscribeNow(*server, kJobs, ignored);
    server->Disconnect();
  }
  {
    auto office = Connected(Plain(broker, "acme-office"));
    ASSERT_TRUE(PublishNow(*office, Message(kJobs, "while away")).ok);
  }
  broker.Restart();
  Inbox inbox;
  MqttConnection server(Plain(broker, "acme-shop-a"));
  // Registered before connecting: the broker sends the kept message right after the CONNACK.
  ASSERT_TRUE(server.Subscribe(kJobs, inbox.Handler(), nullptr));
  ASSERT_TRUE(ConnectNow(server).ok);
  const auto got = inbox.WaitFor(1);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].payload, "while away");
}

TEST(MqttConnection, ReconnectsAfterTheBrokerComesBack) {
  TestBroker broker;
  broker.Start();
  auto server = Connected(Plain(broker, "acme-shop-a"));
  std::promise<void> lost;
  server->OnLost([&lost] { lost.set_value(); });
  broker.Restart();
  // The loss is awaited first, because just after the restart the client may not have noticed it,
  // and WaitConnected could then be answered by the old connection. Connect is not called again:
  // the client comes back by itself.
  ASSERT_EQ(lost.get_future().wait_for(kDeadline), std::future_status::ready);
  ASSERT_TRUE(server->WaitConnected(kDeadline));
  Inbox inbox;
  auto office = Connected(Plain(broker, "acme-office"));
  SubscribeNow(*office, "corvane/v1/acme/shop-a/cassa/events", inbox);
  EXPECT_TRUE(PublishNow(*server, Message("corvane/v1/acme/shop-a/cassa/events", "after")).ok);
  EXPECT_EQ(inbox.WaitFor(1).at(0).payload, "after");
}

TEST(MqttConnection, LastWillMarksTheServerLostAndIsRetained) {
  TestBroker broker;
  broker.Start();
  const std::string state = "corvane/v1/acme/shop-a/cassa/state";
  MqttOptions options = Plain(broker, "acme-shop-a");
  options.will_topic = state;
  options.will_payload = R"({"server":"lost"})";
  auto server = Connected(options);
  server->Disconnect(/*with_will=*/true);
  // Whoever subscribes later still reads it: it is retained.
  auto office = Connected(Plain(broker, "acme-office"));
  Inbox inbox;
  SubscribeNow(*office, state, inbox);
  const auto got = inbox.WaitFor(1);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].payload, options.will_payload);
  EXPECT_TRUE(got[0].retained);
}

TEST(MqttConnection, DropsWhatNoSubscriptionAsksForAndOversizedPayloads) {
  TestBroker broker;
  broker.Start();
  MqttOptions options = Plain(broker, "acme-shop-a");
  // The limit applies to what this connection receives: 17 bytes are one too many, the 5 of
  // "small" pass. The office sends without that limit, so its publish succeeds and the drop
  // happens at the server.
  options.max_payload = 16;
  auto server = Connected(options);
  std::vector<std::string> dropped;
  std::mutex mutex;
  server->OnDropped([&](const std::string& reason) {
    const std::lock_guard lock(mutex);
    dropped.push_back(reason);
  });
  Inbox inbox;
  SubscribeNow(*server, kJobs, inbox);
  auto office = Connected(Plain(broker, "acme-office"));
  ASSERT_TRUE(PublishNow(*office, Message(kJobs, std::string(17, 'x'))).ok);
  ASSERT_TRUE(PublishNow(*office, Message(kJobs, "small")).ok);
  const auto got = inbox.WaitFor(1);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].payload, "small");
  // The callback fills the list under this mutex, so it is read under it too. "small" was
  // published after the broker had answered for the large message; the test counts on the drop
  // being reported before "small" arrives.
  const std::lock_guard lock(mutex);
  ASSERT_EQ(dropped.size(), 1U);
  EXPECT_NE(dropped[0].find("17 bytes"), std::string::npos) << dropped[0];
}

// The refusal is the return value itself, so no completion is needed. The cases are a wildcard in
// a topic to publish to, an empty topic, and a filter whose # is not the last level.
TEST(MqttConnection, RefusesToPublishToAFilterOrAnInvalidTopic) {
  TestBroker broker;
  broker.Start();
  auto server = Connected(Plain(broker, "acme-shop-a"));
  EXPECT_FALSE(server->Publish(Message("corvane/v1/acme/+/cassa/jobs", "x"), nullptr));
  EXPECT_FALSE(server->Publish(Message("", "x"), nullptr));
  EXPECT_FALSE(server->Subscribe("corvane/#/jobs", [](const MqttMessage&) { return true; }, {}));
}

TEST(MqttConnection, PasswordFileLetsInOnlyKnownUsers) {
  BrokerOptions options;
  options.users = {{"acme-shop-a", "s3cret"}};
  TestBroker broker(options);
  broker.Start();
  MqttOptions good = Plain(broker, "acme-shop-a");
  good.username = "acme-shop-a";
  good.password = "s3cret";
  // The temporary connection ends with this statement, so the client id is free again before the
  // wrong password is tried under the same id.
  EXPECT_TRUE(Connected(good)->connected());
  MqttOptions bad = good;
  bad.password = "guess";
  MqttConnection refused(bad);
  const MqttOutcome outcome = ConnectNow(refused);
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(refused.connected());
}

// The certificates are made once for the suite. Broker options hold a plain pointer to them, which
// stays valid because TearDownTestSuite runs after the last test, when that test's local broker is
// already gone.
class MutualTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs = new TestCertificates({"acme-shop-a", "acme-shop-b"});  // NOLINT: shared by the suite
  }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }
  static BrokerOptions WithTls(std::string acl = {}) {
    BrokerOptions options;
    options.tls = certs;
    options.acl = std::move(acl);
    return options;
  }
  static TestCertificates* certs;
};
TestCertificates* MutualTls::certs = nullptr;

TEST_F(MutualTls, AcceptsAClientCertificateFromTheCa) {
  TestBroker broker(WithTls());
  broker.Start();
  auto server = Connected(Tls(broker, *certs, "acme-shop-a", "acme-shop-a"));
  Inbox inbox;
  SubscribeNow(*server, kJobs, inbox);
  ASSERT_TRUE(PublishNow(*server, Message(kJobs, "over TLS")).ok);
  EXPECT_EQ(inbox.WaitFor(1).at(0).payload, "over TLS");
}

TEST_F(MutualTls, RefusesAClientWithoutCertificateOrWithAForeignOne) {
  TestBroker broker(WithTls());
  broker.Start();
  MqttConnection without(Tls(broker, *certs, "acme-shop-a", ""));
  EXPECT_FALSE(ConnectNow(without).ok);
  EXPECT_FALSE(without.connected());

  // A separate set of certificates for the same shop name: the name matches, so the refusal has to
  // come from who issued it.
  const TestCertificates foreign({"acme-shop-a"});
  MqttOptions options = Tls(broker, foreign, "acme-shop-a", "acme-shop-a");
  // With the foreign CA left in place the client itself would turn the broker down, and the
  // broker's own check would go untested.
  options.tls.ca = certs->ca().string();  // the broker is trusted, the client's CA is not
  MqttConnection stranger(options);
  EXPECT_FALSE(ConnectNow(stranger).ok);
  EXPECT_FALSE(stranger.connected());
}

TEST_F(MutualTls, AclKeepsEachShopToItsOwnTopics) {
  TestBroker broker(
      WithTls("user acme-shop-a\ntopic readwrite corvane/v1/acme/shop-a/#\n"
              "user acme-shop-b\ntopic readwrite corvane/v1/acme/shop-b/#\n"));
  broker.Start();
  const std::string b_jobs = "corvane/v1/acme/shop-b/cassa/jobs";
  auto shop_b = Connected(Tls(broker, *certs, "acme-shop-b", "acme-shop-b"));
  Inbox inbox;
  SubscribeNow(*shop_b, b_jobs, inbox);
  auto shop_a = Connected(Tls(broker, *certs, "acme-shop-a", "acme-shop-a"));

  const MqttOutcome intrusion = PublishNow(*shop_a, Message(b_jobs, "from shop a"));
  EXPECT_FALSE(intrusion.ok);
  EXPECT_EQ(intrusion.reason_code, 0x87);  // not authorised
  EXPECT_TRUE(PublishNow(*shop_a, Message(kJobs, "own topic")).ok);

  ASSERT_TRUE(PublishNow(*shop_b, Message(b_jobs, "from shop b")).ok);
  const auto got = inbox.WaitFor(1);
  // Shop a's attempt was answered before shop b published, so had the broker passed it on, it
  // would stand first in the inbox and the size would not be 1.
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].payload, "from shop b");
}

TEST_F(MutualTls, AclKeepsAShopFromReadingAnotherShopsJobs) {
  TestBroker broker(
      WithTls("user acme-shop-a\ntopic readwrite corvane/v1/acme/shop-a/#\n"
              "user acme-shop-b\ntopic readwrite corvane/v1/acme/shop-b/#\n"));
  broker.Start();
  const std::string b_jobs = "corvane/v1/acme/shop-b/cassa/jobs";
  auto shop_a = Connected(Tls(broker, *certs, "acme-shop-a", "acme-shop-a"));
  Inbox inbox;
  // The broker may grant the subscription; it must not deliver what the ACL does not let read.
  Outcome subscribed;
  ASSERT_TRUE(shop_a->Subscribe(b_jobs, inbox.Handler(), subscribed.Done()));
  // The result is ignored because either answer is acceptable. The wait still matters: it settles
  // this request before the publishes begin.
  subscribed.Wait();
  SubscribeNow(*shop_a, kJobs, inbox);
  auto shop_b = Connected(Tls(broker, *certs, "acme-shop-b", "acme-shop-b"));
  ASSERT_TRUE(PublishNow(*shop_b, Message(b_jobs, "for shop b only")).ok);
  // Shop a's own message comes after shop b's on the same connection: once it is there, shop
  // b's would have been too.
  ASSERT_TRUE(PublishNow(*shop_a, Message(kJobs, "own")).ok);
  const auto got = inbox.WaitFor(1);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].payload, "own");
}

}  // namespace
}  // namespace corvane::fleet
