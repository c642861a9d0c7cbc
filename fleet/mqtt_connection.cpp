/*
 * Wraps Paho's asynchronous MQTT 5 client. Connect, Publish, SendSubscribe and Disconnect each
 * register a Call and hand it to Paho as context; PahoSuccess or PahoFailure brings the answer to
 * Complete, which removes the Call and runs the caller's completion. Connection changes and
 * messages come from Paho into Connected, Lost and Arrived. mutex_ guards the calls,
 * subscriptions, caller's callbacks and connected_, and is released before a caller's callback
 * runs, so that callback may use the connection again; changed_ wakes the threads waiting for a
 * change of state.
 */
#include "fleet/mqtt_connection.h"

#include <MQTTAsync.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "fleet/topics.h"

namespace corvane::fleet {

// One request to Paho that waits for the broker's answer: the context its callbacks get back.
struct MqttConnection::Call {
  MqttConnection* connection = nullptr;
  // May be empty: Connected renews subscriptions with nullptr, so Complete tests it before
  // calling.
  Completion done;
};

namespace {

// Bounds on what a message's MQTT 5 properties may carry.
constexpr std::size_t kMaxCorrelationData = 1024;
constexpr std::size_t kMaxContentType = 256;
// The largest payload published: Paho counts a payload's length in an int, and nothing the
// fleet sends comes near this.
constexpr std::size_t kMaxPublished = std::size_t{16} << 20U;
// The reason codes from 0x80 on are failures (MQTT 5, 2.4).
constexpr int kFirstFailure = 0x80;

// An answer can still carry a refusal, so the reason code decides: a subscription granted at QoS 1
// has code 1 and is ok, while 0x87 (not authorized) is not. No response at all counts as code 0,
// success.
extern "C" void PahoSuccess(void* context, MQTTAsync_successData5* response) {
  auto* call = static_cast<MqttConnection::Call*>(context);
  MqttOutcome outcome;
  outcome.reason_code = response != nullptr ? static_cast<int>(response->reasonCode) : 0;
  outcome.ok = outcome.reason_code < kFirstFailure;
  call->connection->Complete(call, outcome);
}

extern "C" void PahoFailure(void* context, MQTTAsync_failureData5* response) {
  auto* call = static_cast<MqttConnection::Call*>(context);
  MqttOutcome outcome;
  if (response != nullptr) {
    outcome.reason_code = static_cast<int>(response->reasonCode);
    if (outcome.reason_code == 0) {
      outcome.reason_code = -1;  // no answer from the broker: the client's own failure
    }
    // Paho's text for its own error code comes first, then its message if it gave one, as in
    // "text: message". Without a response the outcome keeps its initial values.
    outcome.detail = MQTTAsync_strerror(response->code);
    if (response->message != nullptr) {
      outcome.detail.append(": ").append(response->message);
    }
  }
  call->connection->Complete(call, outcome);
}

extern "C" int PahoArrived(void* context, char* topic, int topic_length,
                           MQTTAsync_message* message) {
  return static_cast<MqttConnection*>(context)->Arrived(topic, topic_length, message);
}

extern "C" void PahoConnected(void* context, char* /*cause*/) {
  static_cast<MqttConnection*>(context)->Connected();
}

extern "C" void PahoLost(void* context, char* /*cause*/) {
  static_cast<MqttConnection*>(context)->Lost();
}

// The match is on the exact lower-case prefix. The constructor compares the result with the TLS
// options, so a scheme added here changes which configurations it accepts.
bool IsTlsUrl(const std::string& url) {
  return url.starts_with("ssl://") || url.starts_with("mqtts://");
}

// The bytes of a string or binary property, or nothing when it is absent; `bad` is set when it
// is there but its length is out of bounds.
std::optional<std::string> PropertyBytes(MQTTProperties* properties, MQTTPropertyCodes code,
                                         std::size_t limit, bool& bad) {
  // Absent and malformed both return nothing; `bad` alone tells them apart. A property that is
  // present with length 0 gives an empty string instead.
  const MQTTProperty* property = MQTTProperties_getProperty(properties, code);
  if (property == nullptr) {
    return std::nullopt;
  }
  // String and binary properties share this union member, so one read serves topics, content types
  // and correlation data.
  const int length = property->value.data.len;
  if (length < 0 || static_cast<std::size_t>(length) > limit ||
      (length > 0 && property->value.data.data == nullptr)) {
    bad = true;
    return std::nullopt;
  }
  return std::string(property->value.data.data, static_cast<std::size_t>(length));
}

// Reads the MQTT 5 properties of a message into `out`; an empty text when they are sound, else
// why not.
std::string ReadProperties(MQTTProperties* properties, MqttMessage& out) {
  if (properties == nullptr) {
    return {};
  }
  if (const MQTTProperty* expiry =
          MQTTProperties_getProperty(properties, MQTTPROPERTY_CODE_MESSAGE_EXPIRY_INTERVAL)) {
    out.expiry = static_cast<std::uint32_t>(expiry->value.integer4);
  }
  // One flag serves all three reads: each failure returns at once, so it is still false when the
  // next read begins.
  bool bad = false;
  auto response = PropertyBytes(properties, MQTTPROPERTY_CODE_RESPONSE_TOPIC, kMaxTopic, bad);
  // A reply would be published to this topic, so it must pass the same test that Publish applies
  // to its own.
  if (bad || (response && !IsTopicName(*response))) {
    return "response topic is not a topic name";
  }
  out.response_topic = response.value_or("");
  auto correlation =
      PropertyBytes(properties, MQTTPROPERTY_CODE_CORRELATION_DATA, kMaxCorrelationData, bad);
  if (bad) {
    return "correlation data longer than " + std::to_string(kMaxCorrelationData) + " bytes";
  }
  out.correlation_data = correlation.value_or("");
  auto type = PropertyBytes(properties, MQTTPROPERTY_CODE_CONTENT_TYPE, kMaxContentType, bad);
  if (bad) {
    return "content type longer than " + std::to_string(kMaxContentType) + " bytes";
  }
  out.content_type = type.value_or("");
  return {};
}

void AddBytes(MQTTProperties& properties, MQTTPropertyCodes code, const std::string& bytes) {
  MQTTProperty property{};
  property.identifier = code;
  property.value.data.len = static_cast<int>(bytes.size());
  property.value.data.data = const_cast<char*>(bytes.data());  // copied by MQTTProperties_add
  MQTTProperties_add(&properties, &property);
}

// The MQTT 5 properties of an outgoing message (MQTTProperties_free releases them).
MQTTProperties OutgoingProperties(const MqttMessage& message) {
  MQTTProperties properties = MQTTProperties_initializer;
  // Tested for presence, not value: an expiry of 0 is sent. The text fields below are left out
  // when empty, matching ReadProperties, which turns an absent one into an empty string.
  if (message.expiry) {
    MQTTProperty expiry{};
    expiry.identifier = MQTTPROPERTY_CODE_MESSAGE_EXPIRY_INTERVAL;
    expiry.value.integer4 = *message.expiry;
    MQTTProperties_add(&properties, &expiry);
  }
  if (!message.response_topic.empty()) {
    AddBytes(properties, MQTTPROPERTY_CODE_RESPONSE_TOPIC, message.response_topic);
  }
  if (!message.correlation_data.empty()) {
    AddBytes(properties, MQTTPROPERTY_CODE_CORRELATION_DATA, message.correlation_data);
  }
  if (!message.content_type.empty()) {
    AddBytes(properties, MQTTPROPERTY_CODE_CONTENT_TYPE, message.content_type);
  }
  return properties;
}

}  // namespace

// Paho calls in from C: an exception must not cross its frames. One from a caller's callback is
// reported as a drop and goes no further.
template <typename Body>
void MqttConnection::Guarded(Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    Drop(std::string("a callback failed: ") + error.what());
  }
}

MqttConnection::MqttConnection(MqttOptions options) : options_(std::move(options)) {
  const bool tls = !options_.tls.ca.empty() || !options_.tls.cert.empty();
  if (tls != IsTlsUrl(options_.url) || (tls && options_.tls.ca.empty())) {
    throw std::runtime_error("MQTT: TLS needs an ssl:// URL and a CA file, and an ssl:// URL TLS");
  }
  // The broker keeps the session under this id, and Connect asks to resume it, so an id must be
  // given rather than left for the broker to assign.
  if (options_.client_id.empty() || options_.client_id.size() > kMaxTopic) {
    throw std::runtime_error("MQTT: the client id must be given");
  }
  if (!options_.will_topic.empty() && !IsTopicName(options_.will_topic)) {
    throw std::runtime_error("MQTT: the will's topic is not a topic name");
  }
  // The version 5 initializer is what makes the properties and the onSuccess5/onFailure5 callbacks
  // usable. With no persistence, messages in flight live in memory and end with the process.
  MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer5;
  MQTTAsync client = nullptr;
  const int rc =
      MQTTAsync_createWithOptions(&client, options_.url.c_str(), options_.client_id.c_str(),
                                  MQTTCLIENT_PERSISTENCE_NONE, nullptr, &create);
  if (rc != MQTTASYNC_SUCCESS) {
    throw std::runtime_error(std::string("MQTT: ") + MQTTAsync_strerror(rc));
  }
  client_ = client;
  // Paho keeps `this` as context, so the object must stay at one address. The callbacks are set
  // here because Paho accepts them only while the client is not connected. The null one is
  // delivery-complete: Publish learns of delivery through its Call instead.
  MQTTAsync_setCallbacks(client, this, PahoLost, PahoArrived, nullptr);
  MQTTAsync_setConnected(client, this, PahoConnected);
}

MqttConnection::~MqttConnection() {
  // Says goodbye without the will, waiting at most two seconds. The client is destroyed in the
  // body, while the members its callbacks use still exist.
  if (connected()) {
    Disconnect(false, std::chrono::seconds(2));
  }
  MQTTAsync client = client_;
  MQTTAsync_destroy(&client);
}

void MqttConnection::OnConnected(std::function<void()> callback) {
  const std::lock_guard lock(mutex_);
  on_connected_ = std::move(callback);
}

void MqttConnection::OnLost(std::function<void()> callback) {
  const std::lock_guard lock(mutex_);
  on_lost_ = std::move(callback);
}

void MqttConnection::OnDropped(std::function<void(const std::string&)> callback) {
  const std::lock_guard lock(mutex_);
  on_dropped_ = std::move(callback);
}

// calls_ owns the Call and its address is both key and Paho context, so it stays valid until
// erased. It must be registered before the request goes out, because the answer can arrive on
// Paho's thread before the request function returns.
MqttConnection::Call* MqttConnection::NewCall(Completion done) {
  auto call = std::make_unique<Call>();
  call->connection = this;
  call->done = std::move(done);
  Call* raw = call.get();
  const std::lock_guard lock(mutex_);
  calls_.emplace(raw, std::move(call));
  return raw;
}

void MqttConnection::Complete(Call* call, const MqttOutcome& outcome) {
  Completion done;
  {
    const std::lock_guard lock(mutex_);
    // A Call no longer in the map has been dealt with already, so it is ignored. Taking `done` out
    // and erasing under one lock means a completion runs at most once.
    const auto found = calls_.find(call);
    if (found == calls_.end()) {
      return;
    }
    done = std::move(found->second->done);
    calls_.erase(found);
  }
  if (done) {
    Guarded([&] { done(outcome); });
  }
}

void MqttConnection::Connect(Completion done) {
  MQTTAsync_connectOptions connect = MQTTAsync_connectOptions_initializer5;
  connect.keepAliveInterval = static_cast<int>(options_.keep_alive.count());
  connect.connectTimeout = static_cast<int>(options_.connect_timeout.count());
  // Together with the session expiry below, this lets the broker hold subscriptions and queued QoS
  // 1 messages across a break. Without that property the expiry is 0 and the session ends with the
  // connection.
  connect.cleanstart = 0;
  connect.automaticReconnect = 1;
  // Seconds; Paho doubles the wait after each failed retry, roughly 1, 2, 4, 8, 16, and then stays
  // at 30.
  connect.minRetryInterval = 1;
  connect.maxRetryInterval = 30;
  MQTTProperties properties = MQTTProperties_initializer;
  MQTTProperty expiry{};
  expiry.identifier = MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL;
  expiry.value.integer4 = static_cast<unsigned int>(options_.session_expiry.count());
  MQTTProperties_add(&properties, &expiry);
  connect.connectProperties = &properties;
  if (!options_.username.empty()) {
    connect.username = options_.username.c_str();
  }
  if (!options_.password.empty()) {
    connect.password = options_.password.c_str();
  }
  // Declared outside the `if`, as `ssl` is below, because `connect` holds a pointer to it until
  // MQTTAsync_connect is called. Retained, so that a client subscribing after the loss still gets
  // the will.
  MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
  if (!options_.will_topic.empty()) {
    will.topicName = options_.will_topic.c_str();
    will.payload.data = options_.will_payload.data();
    will.payload.len = static_cast<int>(options_.will_payload.size());
    will.retained = 1;
    will.qos = 1;
    connect.will = &will;
  }
  MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
  // The constructor has made sure that a CA is present exactly when the URL is a TLS one. The
  // certificate and key are for a broker that asks the client to identify itself; null means none
  // is offered.
  if (!options_.tls.ca.empty()) {
    ssl.trustStore = options_.tls.ca.c_str();
    ssl.keyStore = options_.tls.cert.empty() ? nullptr : options_.tls.cert.c_str();
    ssl.privateKey = options_.tls.key.empty() ? nullptr : options_.tls.key.c_str();
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;  // the broker's name or address must be in its certificate
    ssl.sslVersion = MQTT_SSL_VERSION_TLS_1_2;
    connect.ssl = &ssl;
  }
  // The connection is up for whoever `done` tells, even if Paho's connected callback, which
  // renews the subscriptions, comes after it.
  Call* call = NewCall([this, done = std::move(done)](const MqttOutcome& outcome) {
    if (outcome.ok) {
      {
        // Set under the mutex so that WaitConnected cannot test the flag and then miss the
        // notification.
        const std::lock_guard lock(mutex_);
        connected_ = true;
      }
      changed_.notify_all();
    }
    if (done) {
      done(outcome);
    }
  });
  connect.onSuccess5 = PahoSuccess;
  connect.onFailure5 = PahoFailure;
  connect.context = call;
  const int rc = MQTTAsync_connect(client_, &connect);
  // MQTTAsync_connect has taken its own copy, so these are freed whether it succeeded or not.
  MQTTProperties_free(&properties);
  // A request refused on the spot gets no callback from Paho, so it is completed here, on the
  // caller's thread and before Connect returns; -1 marks a local failure, as in PahoFailure.
  if (rc != MQTTASYNC_SUCCESS) {
    Complete(call, {false, -1, MQTTAsync_strerror(rc)});
  }
}

bool MqttConnection::WaitConnected(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return connected_; });
}

bool MqttConnection::connected() {
  const std::lock_guard lock(mutex_);
  return connected_;
}

// Runs on the first connection and after each automatic reconnection. The filters are copied first
// because SendSubscribe reaches NewCall, which takes mutex_ itself. When on_connected runs, the
// subscriptions have been requested but perhaps not yet answered.
void MqttConnection::Connected() {
  std::vector<std::string> filters;
  std::function<void()> on_connected;
  {
    const std::lock_guard lock(mutex_);
    connected_ = true;
    for (const auto& subscription : subscriptions_) {
      filters.push_back(subscription.first);
    }
    on_connected = on_connected_;
  }
  changed_.notify_all();
  // A session the broker let expire has lost the subscriptions; renewing one that is still
  // there changes nothing (retained messages come only with a new one).
  for (const auto& filter : filters) {
    SendSubscribe(filter, nullptr);
  }
  if (on_connected) {
    Guarded(on_connected);
  }
}

// The subscriptions stay listed: Paho reconnects by itself, and Connected then renews them.
void MqttConnection::Lost() {
  std::function<void()> on_lost;
  {
    const std::lock_guard lock(mutex_);
    connected_ = false;
    on_lost = on_lost_;
  }
  changed_.notify_all();
  if (on_lost) {
    Guarded(on_lost);
  }
}

bool MqttConnection::Publish(const MqttMessage& message, Completion done) {
  // Off line a message is refused, not queued, so the caller must keep it. False means `done` will
  // not run; true means only that Paho took the message, and `done` brings the broker's
  // acknowledgement.
  if (!IsTopicName(message.topic) || message.payload.size() > kMaxPublished ||
      !MQTTAsync_isConnected(client_)) {
    return false;
  }
  MQTTAsync_message out = MQTTAsync_message_initializer;
  out.payload = const_cast<char*>(message.payload.data());  // copied by MQTTAsync_sendMessage
  out.payloadlen = static_cast<int>(message.payload.size());
  out.qos = 1;
  out.retained = message.retained ? 1 : 0;
  out.properties = OutgoingProperties(message);
  Call* call = NewCall(std::move(done));
  MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
  response.onSuccess5 = PahoSuccess;
  response.onFailure5 = PahoFailure;
  response.context = call;
  const int rc = MQTTAsync_sendMessage(client_, message.topic.c_str(), &out, &response);
  MQTTProperties_free(&out.properties);
  if (rc != MQTTASYNC_SUCCESS) {
    const std::lock_guard lock(mutex_);
    // Erased without running `done`, unlike in Connect, since the false return already tells the
    // caller.
    calls_.erase(call);
    return false;
  }
  return true;
}

bool MqttConnection::Subscribe(const std::string& filter, Handler handler, Completion done) {
  if (!IsTopicFilter(filter) || !handler) {
    return false;
  }
  {
    // Listed before the request is sent, since a retained message may arrive at once and Arrived
    // must find its handler. Off line, nothing is sent, `done` is not kept and the result is true:
    // Connected subscribes later. A failed request also leaves the entry listed for the next
    // connection.
    const std::lock_guard lock(mutex_);
    subscriptions_.emplace_back(filter, std::move(handler));
  }
  return !MQTTAsync_isConnected(client_) || SendSubscribe(filter, std::move(done));
}

bool MqttConnection::SendSubscribe(const std::string& filter, Completion done) {
  Call* call = NewCall(std::move(done));
  MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
  response.onSuccess5 = PahoSuccess;
  response.onFailure5 = PahoFailure;
  response.context = call;
  response.subscribeOptions.retainHandling = 1;  // retained messages on a new subscription only
  const int rc = MQTTAsync_subscribe(client_, filter.c_str(), 1, &response);
  if (rc != MQTTASYNC_SUCCESS) {
    const std::lock_guard lock(mutex_);
    calls_.erase(call);
    return false;
  }
  return true;
}

void MqttConnection::Disconnect(bool with_will, std::chrono::milliseconds timeout) {
  // Shared with the completion because the answer may come after the wait below has timed out and
  // this frame is gone.
  auto told = std::make_shared<bool>(false);
  Call* call = NewCall([this, told](const MqttOutcome&) {
    {
      const std::lock_guard lock(mutex_);
      *told = true;
    }
    changed_.notify_all();
  });
  MQTTAsync_disconnectOptions disconnect = MQTTAsync_disconnectOptions_initializer5;
  disconnect.timeout = static_cast<int>(timeout.count());
  // With this code the broker publishes the will although the disconnection is orderly; with plain
  // success it discards it.
  disconnect.reasonCode =
      with_will ? MQTTREASONCODE_DISCONNECT_WITH_WILL_MESSAGE : MQTTREASONCODE_SUCCESS;
  disconnect.onSuccess5 = PahoSuccess;
  disconnect.onFailure5 = PahoFailure;
  disconnect.context = call;
  if (MQTTAsync_disconnect(client_, &disconnect) != MQTTASYNC_SUCCESS) {
    // Sets `told` through the same completion, so the wait below ends at once. It must come before
    // the lock, which the completion takes too.
    Complete(call, {});
  }
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&told] { return *told; });
  // Cleared even on a timeout, and needed here because Paho does not report a requested
  // disconnection as a lost one.
  connected_ = false;
}

// Takes mutex_ to copy the callback, so it must be called with the mutex free.
void MqttConnection::Drop(const std::string& reason) {
  std::function<void(const std::string&)> on_dropped;
  {
    const std::lock_guard lock(mutex_);
    on_dropped = on_dropped_;
  }
  if (on_dropped) {
    try {
      on_dropped(reason);
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing is left to tell; Paho must go on
    }
  }
}

// Paho's contract: 1 means the message is taken and both it and the topic are freed here; 0 means
// Paho keeps them and offers the message again. Dropped messages return 1, otherwise the same bad
// message would come back repeatedly.
int MqttConnection::Arrived(const char* topic, int topic_length, void* raw_message) {
  auto* message = static_cast<MQTTAsync_message*>(raw_message);
  auto release = [&] {
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(const_cast<char*>(topic));
    return 1;
  };
  if (topic == nullptr || message == nullptr || topic_length < 0) {
    Drop("a message without a topic or body");
    return release();
  }
  // Paho gives length 0 for an ordinary NUL-terminated topic and a real length only when the topic
  // contains NULs. The scan stops one byte past kMaxTopic, enough to show that a topic is too
  // long.
  const std::size_t length =
      topic_length > 0 ? static_cast<std::size_t>(topic_length) : ::strnlen(topic, kMaxTopic + 1);
  MqttMessage in;
  in.topic.assign(topic, length);
  if (!IsTopicName(in.topic)) {
    Drop("a topic that is not a topic name");
    return release();
  }
  // The sign is tested before the cast, which would turn -1 into a huge size. An empty payload is
  // valid.
  if (message->payloadlen < 0 || (message->payloadlen > 0 && message->payload == nullptr) ||
      static_cast<std::size_t>(message->payloadlen) > options_.max_payload) {
    Drop("a payload of " + std::to_string(message->payloadlen) + " bytes on " + in.topic);
    return release();
  }
  in.payload.assign(static_cast<const char*>(message->payload),
                    static_cast<std::size_t>(message->payloadlen));
  in.retained = message->retained != 0;
  if (const std::string problem = ReadProperties(&message->properties, in); !problem.empty()) {
    Drop(problem + " on " + in.topic);
    return release();
  }
  Handler handler;
  {
    const std::lock_guard lock(mutex_);
    // The first match in order of subscription wins: with "a/#" listed before "a/b", a message on
    // a/b goes to the handler of "a/#" alone. The handler is copied so that it runs unlocked and
    // may itself publish or subscribe.
    for (const auto& [filter, subscribed] : subscriptions_) {
      if (TopicMatches(filter, in.topic)) {
        handler = subscribed;
        break;
      }
    }
  }
  if (!handler) {
    Drop("no subscription for " + in.topic);
    return release();
  }
  // Stays false if the handler throws, so a failure counts like a refusal: nothing is freed and
  // Paho delivers the message again. A handler must therefore cope with seeing a message twice.
  bool taken = false;
  Guarded([&] { taken = handler(in); });
  return taken ? release() : 0;
}

}  // namespace corvane::fleet
