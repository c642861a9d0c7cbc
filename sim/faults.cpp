/*
 * Turns fault texts into Fault values and back, and makes the altered bytes that some faults send.
 * One table holds each fault's name and value limits: ParseFault searches it by name,
 * DescribeFault by kind, so both follow the same spelling. ParseFault checks everything before it
 * returns a fault. The functions keep no state between calls.
 */
#include "sim/faults.h"

#include <array>
#include <charconv>

namespace corvane::sim {
namespace {

struct FaultName {
  FaultKind kind;
  std::string_view name;
  bool needs_value;
  bool takes_value;
  // Stands in only when the text has no `=VALUE`; a row with `needs_value` never gets that far, so
  // its 0 may lie outside the range, as for error.
  int default_value;
  int min_value;
  int max_value;
};

constexpr std::array<FaultName, 14> kNames = {{
    {FaultKind::kNoAck, "no-ack", false, false, 0, 0, 0},
    {FaultKind::kLateAck, "late-ack", true, true, 0, 0, 600'000},
    {FaultKind::kLateReply, "late-reply", true, true, 0, 0, 600'000},
    {FaultKind::kBadChecksum, "bad-checksum", false, false, 0, 0, 0},
    {FaultKind::kNoise, "noise", false, true, 5, 1, 4096},
    {FaultKind::kStxRestart, "stx-restart", false, false, 0, 0, 0},
    {FaultKind::kError, "error", true, true, 0, 1, 99},
    {FaultKind::kPaperOut, "paper-out", false, false, 0, 0, 0},
    {FaultKind::kStaleReply, "stale-reply", false, true, 1, 1, kReplyHistory},
    {FaultKind::kForeignReply, "foreign-reply", false, true, 1, 1, kReplyHistory},
    {FaultKind::kDropReply, "drop-reply", false, false, 0, 0, 0},
    {FaultKind::kNoEcho, "no-echo", false, true, 0, 0, 99},
    {FaultKind::kSevenBit, "seven-bit", false, false, 0, 0, 0},
    {FaultKind::kOtherForm, "other-form", false, true, 1, 1, kOtherForms},
}};

std::optional<int> ToInt(std::string_view s) {
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use, so the end must be reached: "12x" is
  // refused, as are "", " 5", "+5" and a number too large for int. "-5" is accepted here and left
  // to the callers' range checks.
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<Fault> Bad(std::string* error, std::string why) {
  if (error != nullptr) *error = std::move(why);
  return std::nullopt;
}

}  // namespace

// Cuts the suffixes off from the right, each step shortening `text` for the next.
// "error=21@1008+1*3" gives count 3, then skip 1, then opcode 1008, and leaves "error=21". The
// order is fixed: in "error=21+1@1008" the skip would be "1@1008", which is no number.
std::optional<Fault> ParseFault(std::string_view text, std::string* error) {
  Fault fault;
  const std::size_t star = text.find('*');
  if (star != std::string_view::npos) {
    const std::string_view count = text.substr(star + 1);
    text = text.substr(0, star);
    if (count == "always") {
      fault.count = Fault::kAlways;
    } else {
      const auto n = ToInt(count);
      if (!n || *n < 1) return Bad(error, "count must be a positive number or \"always\"");
      fault.count = *n;
    }
  }
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    const auto n = ToInt(text.substr(plus + 1));
    if (!n || *n < 0) return Bad(error, "skip must be a number of requests (+N)");
    fault.skip = *n;
    text = text.substr(0, plus);
  }
  const std::size_t at = text.find('@');
  if (at != std::string_view::npos) {
    const std::string_view opcode = text.substr(at + 1);
    if (opcode.size() != 4 || opcode.find_first_not_of("0123456789") != std::string_view::npos) {
      return Bad(error, "opcode must be four digits (@NNNN)");
    }
    fault.opcode = std::string(opcode);
    text = text.substr(0, at);
  }
  const std::size_t eq = text.find('=');
  // Without '=' `eq` is npos and substr takes the whole text as the name.
  const std::string_view name = text.substr(0, eq);
  const FaultName* entry = nullptr;
  for (const FaultName& n : kNames) {
    if (n.name == name) entry = &n;
  }
  if (entry == nullptr) return Bad(error, "unknown fault \"" + std::string(name) + "\"");
  fault.kind = entry->kind;
  fault.value = entry->default_value;
  if (eq != std::string_view::npos) {
    if (!entry->takes_value) return Bad(error, std::string(name) + " takes no value");
    const auto v = ToInt(text.substr(eq + 1));
    if (!v || *v < entry->min_value || *v > entry->max_value) {
      return Bad(error, std::string(name) + " needs a value from " +
                            std::to_string(entry->min_value) + " to " +
                            std::to_string(entry->max_value));
    }
    fault.value = *v;
  } else if (entry->needs_value) {
    return Bad(error, std::string(name) + " needs a value (" + std::string(name) + "=N)");
  }
  // Tests for the star, not the count, so even "*1", which equals the default, is refused.
  if (fault.kind == FaultKind::kPaperOut && star != std::string_view::npos) {
    return Bad(error, "paper-out takes no count: it lasts until the restart command");
  }
  if (fault.kind == FaultKind::kSevenBit &&
      (star != std::string_view::npos || !fault.opcode.empty() || fault.skip != 0)) {
    return Bad(error, "seven-bit takes no count, opcode or skip: the line stays so until cleared");
  }
  if (fault.kind == FaultKind::kSevenBit) fault.count = Fault::kAlways;
  return fault;
}

std::string DescribeFault(const Fault& fault) {
  std::string out;
  for (const FaultName& n : kNames) {
    if (n.kind != fault.kind) continue;
    out = std::string(n.name);
    if (n.takes_value) out += "=" + std::to_string(fault.value);
  }
  if (!fault.opcode.empty()) out += "@" + fault.opcode;
  if (fault.skip != 0) out += "+" + std::to_string(fault.skip);
  // The count of seven-bit is left out because ParseFault refuses one there, and the text must
  // parse back to the same fault. A count of 1 is the default and is not written either.
  if (fault.count == Fault::kAlways && fault.kind != FaultKind::kSevenBit) out += "*always";
  if (fault.count > 1) out += "*" + std::to_string(fault.count);
  return out;
}

std::string OtherForm(std::string data, int form, int dated_at) {
  switch (form) {
    case 2:
      if (!data.empty()) data.pop_back();
      return data;
    case 3:
      if (data.size() >= 4) data.replace(0, 4, "9999");
      return data;
    case 4:
      return {};
    case 5:
      return "7";
    case 6:
      data.resize(500, '0');
      return data;
    case 7:
      // Needs all ten digits from the day to the minute. Day and month are at offsets 0 to 3, hour
      // and minute at 6 to 9, and the year between them stays: "0105241230" becomes "3213242561".
      // A reply without a date, or too short, is returned unchanged.
      if (dated_at >= 0 && data.size() >= static_cast<std::size_t>(dated_at) + 10) {
        const auto at = static_cast<std::size_t>(dated_at);
        data.replace(at, 4, "3213");
        data.replace(at + 6, 4, "2561");
      }
      return data;
    default:
      return data + "0";
  }
}

std::string NoiseBytes(int n) {
  static constexpr std::array<char, 6> kPattern = {'\x15', '\x02', '\x00', '\xFF', '\x03', '?'};
  std::string out;
  // Repeats the pattern from its start after six bytes. Bytes are added one at a time, so the zero
  // byte counts towards `n` and does not end the string.
  for (int i = 0; i < n; ++i) out += kPattern[static_cast<std::size_t>(i) % kPattern.size()];
  return out;
}

}  // namespace corvane::sim
