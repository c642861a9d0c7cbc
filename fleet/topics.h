// The fleet's MQTT topics: corvane/v1/CHAIN/SHOP/PRINTER/CHANNEL. Chain, shop and printer names
// come from configuration, from the server's printers and from the broker, so each is checked
// before it becomes a topic level: a name with a wildcard or a separator would widen or shift a
// subscription or reach another shop's topics.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::fleet {

// What a printer's topic carries.
enum class Channel {
  kState,    // retained: the printer's and the server's state
  kEvents,   // the server's events, numbered, in order
  kJobs,     // jobs from head office, taken at QoS 1
  kResults,  // the outcome of each job
};

// The channel's last topic level ("state", "events", "jobs", "results").
std::string_view ChannelName(Channel channel);
std::optional<Channel> ChannelFromName(std::string_view name);

// The longest name one topic level may have, in bytes.
constexpr std::size_t kMaxTopicLevel = 64;

// Why `level` cannot be a topic level, or an empty text when it can: it must be non-empty, at
// most kMaxTopicLevel bytes of valid UTF-8, and hold no '+', '#', '/' and no control character
// (C0, DEL or C1).
std::string TopicLevelProblem(std::string_view level);

// One printer's place in the fleet.
struct PrinterAddress {
  std::string chain;
  std::string shop;
  std::string printer;
};

// The printer's topic for `channel`, or nothing when one of its names is not a valid level.
std::optional<std::string> PrinterTopic(const PrinterAddress& address, Channel channel);

// A topic of the fleet read back into its printer and channel; nothing for any other topic
// (another prefix, a missing or extra level, a level that is not valid, an unknown channel).
struct ParsedTopic {
  PrinterAddress address;
  Channel channel = Channel::kState;
};
std::optional<ParsedTopic> ParsePrinterTopic(std::string_view topic);

// The longest topic name or filter MQTT carries, in bytes.
constexpr std::size_t kMaxTopic = 65535;

// Whether `topic` can be published to: non-empty, at most kMaxTopic bytes of valid UTF-8, no
// wildcard and no NUL.
bool IsTopicName(std::string_view topic);
// Whether `filter` can be subscribed to: as a topic name, but '+' may stand for a whole level
// and '#' for the last one.
bool IsTopicFilter(std::string_view filter);

// Whether `topic` (a topic name, without wildcards) matches the subscription `filter`, as the
// broker decides it: '+' is one whole level, '#' the rest (as the last level only). Topics that
// begin with '$' match no filter that begins with a wildcard.
bool TopicMatches(std::string_view filter, std::string_view topic);

}  // namespace corvane::fleet
