/*
 * Converts between the text of serial settings and LineSettings. ParseLineSettings cuts the text
 * at its commas, hands each part to its own parser and then checks the one rule that joins two
 * parts, stop bits against data bits. Each parser also gets the whole text, because Refuse quotes
 * it in the exception. A caller therefore gets complete settings or an exception, never a partly
 * filled result.
 */
#include "engine/serial_settings.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <corvane/values.h>

namespace corvane {
namespace {

// Both the check in ParseBaud and the list in its error message come from this table, so the two
// cannot disagree.
constexpr std::array<int, 12> kStandardBaudRates = {110,  300,   600,   1200,  2400,  4800,
                                                    9600, 14400, 19200, 38400, 57600, 115200};

// Being noreturn lets the parsers below end in this call without returning a value.
[[noreturn]] void Refuse(std::string_view text, const std::string& reason) {
  throw CorvaneError(ErrorKind::kBadSettings, "Settings \"" + std::string(text) + "\": " + reason);
}

std::string Quote(std::string_view part) {
  return "'" + std::string(part) + "'";
}

// The parts are views into text and live only as long as it does. Empty parts are kept:
// "9600,,8,1" gives four parts and is refused for its empty parity, while an empty text gives one
// empty part.
std::vector<std::string_view> SplitOnCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

std::string BaudList() {
  std::string list;
  for (int baud : kStandardBaudRates) {
    if (!list.empty()) list += ", ";
    list += std::to_string(baud);
  }
  return list;
}

int ParseBaud(std::string_view text, std::string_view part) {
  // Six digits are enough for 115200 and keep the sum below far from overflow. The test for an
  // empty part also protects the front() call that follows.
  const bool digits_only =
      !part.empty() && part.size() <= 6 &&
      std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits_only && part.front() != '0') {
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    if (std::find(kStandardBaudRates.begin(), kStandardBaudRates.end(), value) !=
        kStandardBaudRates.end()) {
      return value;
    }
  }
  Refuse(text, "baud rate " + Quote(part) + " is not one of " + BaudList());
}

char ParseParity(std::string_view text, std::string_view part) {
  if (part.size() == 1) {
    switch (part.front()) {
      case 'n':
      case 'N':
        return 'n';
      case 'e':
      case 'E':
        return 'e';
      case 'o':
      case 'O':
        return 'o';
      case 'm':
      case 'M':
        return 'm';
      case 's':
      case 'S':
        return 's';
      default:
        break;
    }
  }
  Refuse(text, "parity " + Quote(part) + " is not one of n, e, o, m, s");
}

int ParseDataBits(std::string_view text, std::string_view part) {
  // The digit's distance from '0' is its value, so '7' gives 7.
  if (part.size() == 1 && part.front() >= '5' && part.front() <= '8') return part.front() - '0';
  Refuse(text, "data bits " + Quote(part) + " is not one of 5, 6, 7, 8");
}

StopBits ParseStopBits(std::string_view text, std::string_view part) {
  if (part == "1") return StopBits::kOne;
  if (part == "1.5") return StopBits::kOneAndHalf;
  if (part == "2") return StopBits::kTwo;
  Refuse(text, "stop bits " + Quote(part) + " is not one of 1, 1.5, 2");
}

}  // namespace

LineSettings ParseLineSettings(std::string_view text) {
  const std::vector<std::string_view> parts = SplitOnCommas(text);
  if (parts.size() != 4) {
    Refuse(text,
           "expected four parts \"baud,parity,data bits,stop bits\" separated by commas, "
           "found " +
               std::to_string(parts.size()));
  }
  LineSettings settings;
  settings.baud = ParseBaud(text, parts[0]);
  settings.parity = ParseParity(text, parts[1]);
  settings.data_bits = ParseDataBits(text, parts[2]);
  settings.stop_bits = ParseStopBits(text, parts[3]);
  // Each part can be valid alone and the pair still wrong: "9600,n,8,1.5" passes all four parsers
  // and is refused here.
  if (settings.stop_bits == StopBits::kOneAndHalf && settings.data_bits != 5) {
    Refuse(text, "stop bits '1.5' need 5 data bits, not " + std::to_string(settings.data_bits));
  }
  if (settings.stop_bits == StopBits::kTwo && settings.data_bits == 5) {
    Refuse(text, "stop bits '2' cannot be used with 5 data bits (use 1.5)");
  }
  return settings;
}

std::string FormatLineSettings(const LineSettings& settings) {
  const char* stop = settings.stop_bits == StopBits::kOne          ? "1"
                     : settings.stop_bits == StopBits::kOneAndHalf ? "1.5"
                                                                   : "2";
  return std::to_string(settings.baud) + "," + std::string(1, settings.parity) + "," +
         std::to_string(settings.data_bits) + "," + stop;
}

}  // namespace corvane
