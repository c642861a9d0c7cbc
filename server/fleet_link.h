// corvane-server's door to the fleet (MQTT to head office). The server declares it here and
// includes nothing of the fleet layer: the fleet layer defines JoinFleet (fleet/server_link.cpp)
// when the server is built with Paho MQTT C; without it server/no_fleet.cpp does, and refuses.
#pragma once

#include <memory>
#include <string>

namespace corvane::server {

class Service;

// What corvane-server's --mqtt, --site, --mqtt-ca, --mqtt-cert and --mqtt-key give.
struct FleetSettings {
  std::string url;   // tcp://HOST:PORT, or ssl://HOST:PORT with the TLS files
  std::string site;  // CHAIN/SHOP
  std::string ca;
  std::string cert;
  std::string key;
  std::string journal;  // the server's journal: the fleet's outbox is a file beside it
};

// A service joined to the fleet.
class FleetLink {
 public:
  FleetLink() = default;
  virtual ~FleetLink() = default;
  FleetLink(const FleetLink&) = delete;
  FleetLink& operator=(const FleetLink&) = delete;

  // Before Service::Start, so that the events of the service's start reach head office.
  virtual void Start() = 0;
  // After Service::Stop: what the service published last is sent first.
  virtual void Stop() = 0;
  // One line for the server's start-up message.
  virtual std::string Describe() const = 0;
};

// Joins `service`'s printers to the fleet as `settings` say (started by Start). Throws
// std::runtime_error saying what is wrong: a site or URL that is not valid, a printer's name that
// cannot be a topic, an outbox that cannot be opened, a server built without MQTT.
std::unique_ptr<FleetLink> JoinFleet(Service& service, const FleetSettings& settings);

}  // namespace corvane::server
