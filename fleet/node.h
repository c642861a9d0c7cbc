// A site server joined to the fleet: its Service's printers reporting to head office.
//
// Topics (under corvane/v1/CHAIN/SHOP/, fleet/topics.h):
//
//   _server/state    retained: {"server": "online", "birth": N, "printers": [...]} while the
//                    server is connected; the Last Will puts {"server": "lost", ...} there when
//                    the connection goes without a disconnect (a crash, a cut cable), and a
//                    clean stop {"server": "offline", ...}. A printer may not be named "_server"
//                    (kServerLevel): the node refuses to start with one.
//   PRINTER/state    retained: the printer's status as the service gives it (GET /api/printers)
//                    with the server's "server" and "birth" members; published at every
//                    connection and again whenever the service publishes a status change.
//   PRINTER/events   the printer's events from the outbox, each with the server's "sequence"
//                    (one numbering for all the server's events, kept in the outbox file):
//                      {"type": "job", ...}     a job that ended (done, failed, needs-attention,
//                                               waiting-for-printer), with its result
//                      {"type": "status", ...}  the printer's state changed ("state", "previous"
//                                               and the whole "status"); going to printing and
//                                               back is told by the job events, not here
//                      {"type": "fperror", ...} an error the printer's control raised
//   _server/events   {"type": "events-missed", "count": N}: events the node could not take
//                    (the service's feed ran ahead of it, or the outbox refused them).
//
// The birth number is taken from the outbox file at each start: a state with a new birth is a
// fresh start, one with the same birth a reconnection. The client id is derived from the site
// (ClientId), so the broker keeps the server's session from one run to the next.
//
// The node reads the service's EventFeed on a thread of its own, so a slow disk or broker never
// holds up the printers; what it reads goes to the outbox (on disk before it is sent) and from
// there to the broker. The outbox is a file of its own beside the journal: an event the journal
// recorded just before a crash, which the node had not yet taken, is not sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fleet/mqtt_connection.h"
#include "fleet/outbox.h"
#include "fleet/topics.h"

namespace corvane::server {
class Service;
}  // namespace corvane::server

namespace corvane::fleet {

struct NodeOptions {
  Site site;
  // The broker's URL and the TLS files (and a user name and password, if the broker wants
  // them); the client id and the Last Will are the node's own and are set from the site.
  MqttOptions mqtt;
  // The outbox's SQLite file (OutboxFileFor gives the one beside a journal).
  std::filesystem::path outbox;
  // How long Stop waits for the outbox to be sent before it disconnects; what is left goes at
  // the next start.
  std::chrono::milliseconds stop_drain{std::chrono::seconds(3)};
};

// The client id of a site's server: "corvane/CHAIN/SHOP" (no level holds a '/', so two sites
// never share one).
std::string ClientId(const Site& site);

// The outbox file beside a journal: journal.sqlite gives journal.outbox.sqlite.
std::filesystem::path OutboxFileFor(const std::filesystem::path& journal);

class FleetNode {
 public:
  // Checks the site and the names of the service's printers (each must be a printer's level:
  // PrinterLevelProblem), opens the outbox and takes the next birth number. Throws
  // std::runtime_error (an OutboxError for the file) saying what is wrong. The service
  // outlives the node.
  FleetNode(server::Service& service, NodeOptions options);
  ~FleetNode();
  FleetNode(const FleetNode&) = delete;
  FleetNode& operator=(const FleetNode&) = delete;

  // Starts reading the service's events and connecting to the broker; a broker that cannot be
  // reached is tried again, every second at first, then less often. Call it before
  // Service::Start, so that what the service publishes as it takes up its journal is read.
  void Start();
  // Reads what the service's feed still holds (all of it once the service has stopped), waits
  // up to `stop_drain` for the outbox to be sent, marks the server and its printers offline
  // and disconnects (so the Last Will is not published).
  void Stop();

  std::int64_t birth() const { return birth_; }
  // Waits up to `timeout` for a connection to the broker.
  bool WaitConnected(std::chrono::milliseconds timeout);
  // Waits up to `timeout` until every event taken so far has been acknowledged by the broker.
  bool WaitDrained(std::chrono::milliseconds timeout);

 private:
  // What the MQTT client's callbacks reach (the states, the connection attempts): shared with
  // them, so that one that comes late finds it stopped rather than freed.
  struct Shared;

  void Read();
  void Take(const std::string& text);
  void TakeJob(const std::string& printer, const nlohmann::json& event);
  void TakeStatus(const std::string& printer, const nlohmann::json& event);
  // Appends an event for `printer`'s events topic (kServerLevel: the server's own).
  void Append(const std::string& printer, const nlohmann::json& event);

  server::Service& service_;
  NodeOptions options_;
  std::vector<std::string> printers_;
  std::int64_t birth_ = 0;
  EventOutbox outbox_;
  std::unique_ptr<MqttConnection> connection_;
  std::unique_ptr<OutboxPublisher> publisher_;
  std::shared_ptr<Shared> shared_;
  int on_connected_ = 0;

  // The reader's own (only its thread touches them once it runs).
  std::int64_t last_read_ = 0;
  std::map<std::string, std::string> condition_;  // printer: the state last told in an event
  std::int64_t missed_ = 0;                       // events not taken, not yet told

  std::mutex mutex_;  // stopping_, started_
  bool started_ = false;
  bool stopping_ = false;
  std::thread reader_;
};

}  // namespace corvane::fleet
