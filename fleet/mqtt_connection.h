// One MQTT 5 connection to the fleet's broker, over Eclipse Paho MQTT C's asynchronous API.
//
// The session is persistent: a stable client id, clean start off and a session expiry, so the
// broker keeps the subscriptions and the QoS 1 messages for a server that is away. The Last Will
// (retained, QoS 1) tells head office that the server was lost. Publications are QoS 1 and report
// the broker's acknowledgement; a subscription's handler runs before the broker is acknowledged
// and its answer decides whether it is: a message whose handler returns false is offered to it
// again (Paho calls it anew) and the broker is not acknowledged meanwhile. After a lost
// connection Paho reconnects on its own; the subscriptions are renewed on every connection.
//
// Everything that comes from the broker is checked before a handler sees it: the topic's length
// and form, the payload's size, and each MQTT 5 property that is read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::fleet {

// A message as published or received. `expiry` is the MQTT 5 message expiry interval; the
// response topic and correlation data are those of a request that wants an answer.
struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
  std::optional<std::uint32_t> expiry;  // seconds
  std::string response_topic;
  std::string correlation_data;
  std::string content_type;
};

// Files for mutual TLS: the CA that signed the broker's certificate, this client's certificate
// and its key (PEM). All empty: no TLS.
struct TlsFiles {
  std::string ca;
  std::string cert;
  std::string key;
};

struct MqttOptions {
  std::string url;        // tcp://HOST:PORT or ssl://HOST:PORT
  std::string client_id;  // stable across runs: the broker keeps the session under it
  std::string username;   // empty: none
  std::string password;   // empty: none
  TlsFiles tls;
  std::chrono::seconds session_expiry{std::chrono::hours(24 * 7)};
  std::chrono::seconds keep_alive{30};
  std::chrono::seconds connect_timeout{10};
  // The Last Will: published retained at QoS 1 by the broker when the connection is lost
  // without a normal disconnect. An empty topic: no will.
  std::string will_topic;
  std::string will_payload;
  // The largest payload taken from the broker; a larger one is acknowledged and dropped.
  std::size_t max_payload = std::size_t{256} << 10U;
};

// The broker's answer to a publication or a subscription: whether it was taken, and the MQTT 5
// reason code (0 when taken, 0x87 not authorised, ...; -1 when no answer came, as when the
// connection went first).
struct MqttOutcome {
  bool ok = false;
  int reason_code = -1;
  std::string detail;
};

class MqttConnection {
 public:
  using Completion = std::function<void(const MqttOutcome&)>;
  // Returns true when the message was taken care of (the broker is then acknowledged), false to
  // be offered it again. Callbacks run on the MQTT client's thread and should not throw: an
  // exception is caught, reported through OnDropped, and a handler that threw is offered the
  // message again.
  using Handler = std::function<bool(const MqttMessage&)>;

  // Fails (std::runtime_error) when the options cannot make a client: a bad URL or client id.
  explicit MqttConnection(MqttOptions options);
  ~MqttConnection();
  MqttConnection(const MqttConnection&) = delete;
  MqttConnection& operator=(const MqttConnection&) = delete;

  // Called on every connection made (the first and each reconnection), and when a connection is
  // lost.
  void OnConnected(std::function<void()> callback);
  void OnLost(std::function<void()> callback);
  // Called with the reason when a message from the broker is dropped (not a fleet-sized payload,
  // a topic that matches no subscription, a property out of bounds).
  void OnDropped(std::function<void(const std::string& reason)> callback);

  // Starts connecting. The outcome of this first attempt goes to `done`; after a connection has
  // been made, losses are mended by reconnecting.
  void Connect(Completion done);
  // Waits up to `timeout` for the connection to be up.
  bool WaitConnected(std::chrono::milliseconds timeout);
  bool connected();

  // Publishes at QoS 1. False when the message could not be handed to the client (not
  // connected, too many in flight, a topic that is not a valid topic name): `done` is then not
  // called. Otherwise `done` hears the broker's acknowledgement.
  bool Publish(const MqttMessage& message, Completion done);
  // Subscribes to `filter` at QoS 1; messages that match it go to `handler`. The subscription
  // is renewed on every reconnection.
  bool Subscribe(const std::string& filter, Handler handler, Completion done);

  // Disconnects; with `with_will` the broker publishes the Last Will as for a lost connection.
  // Waits up to `timeout` for the broker to be told.
  void Disconnect(bool with_will = false,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Paho's callbacks (C functions) come in here; not for other callers.
  struct Call;
  void Complete(Call* call, const MqttOutcome& outcome);
  int Arrived(const char* topic, int topic_length, void* raw_message);
  void Connected();
  void Lost();

 private:
  Call* NewCall(Completion done);
  bool SendSubscribe(const std::string& filter, Completion done);
  void Drop(const std::string& reason);
  template <typename Body>
  void Guarded(Body&& body);

  MqttOptions options_;
  void* client_ = nullptr;  // MQTTAsync
  std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = false;
  std::map<Call*, std::unique_ptr<Call>> calls_;
  std::vector<std::pair<std::string, Handler>> subscriptions_;
  std::function<void()> on_connected_;
  std::function<void()> on_lost_;
  std::function<void(const std::string&)> on_dropped_;
};

}  // namespace corvane::fleet
