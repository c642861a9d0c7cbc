// JoinFleet for corvane-server (server/fleet_link.h): the service joined through a FleetNode.
#include <stdexcept>

#include "fleet/node.h"
#include "server/fleet_link.h"

namespace corvane::fleet {
namespace {

// Both calls go straight to the node. The description is fixed at construction, so Describe gives
// the same text before Start and after Stop.
class NodeLink : public server::FleetLink {
 public:
  NodeLink(server::Service& service, NodeOptions options, std::string description)
      : node_(service, std::move(options)), description_(std::move(description)) {
    // Done in the body because the birth number comes from the node, which exists only once the
    // initializer list has run.
    description_ += " (birth " + std::to_string(node_.birth()) + ")";
  }
  void Start() override { node_.Start(); }
  void Stop() override { node_.Stop(); }
  std::string Describe() const override { return description_; }

 private:
  FleetNode node_;
  std::string description_;
};

}  // namespace
}  // namespace corvane::fleet

namespace corvane::server {

// Throws runtime_error naming the option when a setting is refused, before a node is built.
// Nothing here calls Start; that is left to the caller.
std::unique_ptr<FleetLink> JoinFleet(Service& service, const FleetSettings& settings) {
  std::string problem;
  const auto site = fleet::ParseSite(settings.site, problem);
  if (!site) {
    throw std::runtime_error("--site " + settings.site + ": " + problem);
  }
  // True when exactly one of the two is given; both empty or both set passes.
  if (settings.cert.empty() != settings.key.empty()) {
    throw std::runtime_error("--mqtt-cert and --mqtt-key go together");
  }
  fleet::NodeOptions options;
  options.site = *site;
  options.mqtt.url = settings.url;
  options.mqtt.tls = {settings.ca, settings.cert, settings.key};
  options.outbox = fleet::OutboxFileFor(settings.journal);
  // The text is put together from settings and site, not from options, which this same call gives
  // away.
  return std::make_unique<fleet::NodeLink>(service, std::move(options),
                                           settings.url + " as " + site->chain + "/" + site->shop +
                                               ", outbox " +
                                               fleet::OutboxFileFor(settings.journal).string());
}

}  // namespace corvane::server
