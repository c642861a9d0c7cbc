// JoinFleet in a server built without Paho MQTT C: the fleet options are refused.
#include <stdexcept>

#include "server/fleet_link.h"

namespace corvane::server {

std::unique_ptr<FleetLink> JoinFleet(Service& /*service*/, const FleetSettings& /*settings*/) {
  throw std::runtime_error(
      "this corvane-server was built without MQTT (Paho MQTT C): it cannot join a fleet");
}

}  // namespace corvane::server
