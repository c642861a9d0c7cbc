/*
 * Builds, parses, validates and matches the fleet's topics as plain functions without shared
 * state. Text is walked one UTF-8 code point at a time, so the checks see characters rather than
 * raw bytes, and is cut at '/' into levels. Building and parsing put the chain, shop and printer
 * names through the same level check, so both directions accept the same names. Matching does no
 * validation: it expects a filter and a topic that are already well formed.
 */
#include "fleet/topics.h"

#include <array>
#include <utility>
#include <vector>

namespace corvane::fleet {

namespace {

// The trailing slash belongs to the prefix, so "corvane/v10/..." does not pass for version 1 and
// the rest starts right at the chain.
constexpr std::string_view kPrefix = "corvane/v1/";

// Read in both directions, by ChannelName and ChannelFromName, so a channel's name is spelled in
// one place.
constexpr std::array<std::pair<Channel, std::string_view>, 4> kChannels{{
    {Channel::kState, "state"},
    {Channel::kEvents, "events"},
    {Channel::kJobs, "jobs"},
    {Channel::kResults, "results"},
}};

// The code point of the UTF-8 sequence at `text[at]` and its length, or nothing when the bytes
// there are not a well-formed sequence (overlong forms and surrogates included).
std::optional<std::pair<char32_t, std::size_t>> DecodeUtf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest code point that needs this many bytes. C0 AF decodes to 0x2F, below the 0x80 of a
  // two-byte form, and is refused; otherwise a '/' could be smuggled in as an overlong form.
  char32_t least = 0;
  if (lead < 0x80) {
    return std::pair<char32_t, std::size_t>{lead, 1};
  }
  if ((lead & 0xE0U) == 0xC0) {
    length = 2, value = lead & 0x1FU, least = 0x80;
  } else if ((lead & 0xF0U) == 0xE0) {
    length = 3, value = lead & 0x0FU, least = 0x800;
  } else if ((lead & 0xF8U) == 0xF0) {
    length = 4, value = lead & 0x07U, least = 0x10000;
  } else {
    return std::nullopt;
  }
  // Needs `at` to be inside the text, as in both callers' loops; past the end the unsigned
  // subtraction would wrap.
  if (text.size() - at < length) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0U) != 0x80) {
      return std::nullopt;
    }
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    value = (value << 6U) | (next & 0x3FU);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair<char32_t, std::size_t>{value, length};
}

// Empty levels are kept: "a//b" gives three levels and an empty text gives one empty level. The
// views point into `text`, which must outlive them.
std::vector<std::string_view> SplitLevels(std::string_view text) {
  std::vector<std::string_view> levels;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      levels.push_back(text.substr(start));
      return levels;
    }
    levels.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

// Whether `text` is non-empty, at most kMaxTopic bytes and valid UTF-8 without NUL.
bool IsTopicText(std::string_view text) {
  if (text.empty() || text.size() > kMaxTopic) {
    return false;
  }
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = DecodeUtf8(text, at);
    if (!decoded || decoded->first == 0) {
      return false;
    }
    at += decoded->second;
  }
  return true;
}

}  // namespace

bool IsTopicName(std::string_view topic) {
  return IsTopicText(topic) && topic.find_first_of("+#") == std::string_view::npos;
}

bool IsTopicFilter(std::string_view filter) {
  if (!IsTopicText(filter)) {
    return false;
  }
  const auto levels = SplitLevels(filter);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::string_view level = levels[i];
    // A '#' before the last level is no wildcard here, so "a/#/b" fails on the next test, as does
    // "a+", where the sign is only part of a level.
    const bool wildcard = level == "+" || (level == "#" && i + 1 == levels.size());
    if (!wildcard && level.find_first_of("+#") != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string_view ChannelName(Channel channel) {
  for (const auto& [value, name] : kChannels) {
    if (value == channel) {
      return name;
    }
  }
  return {};
}

std::optional<Channel> ChannelFromName(std::string_view name) {
  for (const auto& [value, channel_name] : kChannels) {
    if (channel_name == name) {
      return value;
    }
  }
  return std::nullopt;
}

std::string TopicLevelProblem(std::string_view level) {
  if (level.empty()) {
    return "is empty";
  }
  if (level.size() > kMaxTopicLevel) {
    return "is longer than " + std::to_string(kMaxTopicLevel) + " bytes";
  }
  for (std::size_t at = 0; at < level.size();) {
    const auto decoded = DecodeUtf8(level, at);
    if (!decoded) {
      return "is not valid UTF-8";
    }
    const char32_t c = decoded->first;
    if (c == '+' || c == '#' || c == '/') {
      return std::string("holds '") + static_cast<char>(c) + "'";
    }
    // Compares code points, not bytes: the 0x80 inside C3 80 (U+00C0) is accepted, while C2 85
    // (U+0085) is refused as a C1 control.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      return "holds a control character";
    }
    at += decoded->second;
  }
  return {};
}

std::optional<std::string> PrinterTopic(const PrinterAddress& address, Channel channel) {
  for (const std::string* level : {&address.chain, &address.shop, &address.printer}) {
    if (!TopicLevelProblem(*level).empty()) {
      return std::nullopt;
    }
  }
  std::string topic(kPrefix);
  topic.append(address.chain).append("/").append(address.shop).append("/");
  topic.append(address.printer).append("/").append(ChannelName(channel));
  return topic;
}

std::optional<ParsedTopic> ParsePrinterTopic(std::string_view topic) {
  if (!topic.starts_with(kPrefix)) {
    return std::nullopt;
  }
  const auto levels = SplitLevels(topic.substr(kPrefix.size()));
  // Exactly chain, shop, printer and channel; an extra or trailing slash makes a fifth level and
  // is refused.
  if (levels.size() != 4) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!TopicLevelProblem(levels[i]).empty()) {
      return std::nullopt;
    }
  }
  const auto channel = ChannelFromName(levels[3]);
  if (!channel) {
    return std::nullopt;
  }
  return ParsedTopic{{std::string(levels[0]), std::string(levels[1]), std::string(levels[2])},
                     *channel};
}

bool TopicMatches(std::string_view filter, std::string_view topic) {
  if (topic.starts_with('$') && (filter.starts_with('+') || filter.starts_with('#'))) {
    return false;
  }
  const auto wanted = SplitLevels(filter);
  const auto given = SplitLevels(topic);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i] == "#") {
      // Tested before the topic's end is, so "a/#" also matches "a" itself, its parent level.
      return i + 1 == wanted.size();
    }
    if (i == given.size()) {
      return false;
    }
    if (wanted[i] != "+" && wanted[i] != given[i]) {
      return false;
    }
  }
  // The filter is used up here; a topic with levels left over, such as "a/b/c" against "a/b", does
  // not match.
  return wanted.size() == given.size();
}

}  // namespace corvane::fleet
