/*
 * Turns a port number into the path of a serial device, and records which source supplied it.
 * ResolveSerialDevice tries an environment variable, then the user's port table, then a computed
 * default, and returns at the first hit. The table is read from disk again on each call that gets
 * as far as the table, so edits count at the next resolution. Environment access goes through a
 * passed-in lookup, so a caller can replace the process environment. Nothing here opens the device
 * or checks that it exists.
 */
#include "engine/serial_ports.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include <corvane/values.h>
#include "engine/text.h"

namespace corvane {
namespace {

constexpr std::size_t kMaxPortTable = std::size_t{64} * 1024;

// Blanks around the port table's names and paths; a table written on Windows ends its lines
// with a carriage return.
std::string_view TrimTableText(std::string_view s) {
  return Trim(s, " \t\r");
}

// The text of the port table; empty when it is missing, unreadable or not a regular file (a
// FIFO would block, a directory cannot be read). Only the first 64 KiB count.
std::string ReadPortTable(const std::string& path) {
  std::error_code error;
  // The error_code overload reports a missing file as false instead of throwing.
  if (!std::filesystem::is_regular_file(path, error)) return {};
  std::string text;
  try {
    std::ifstream file(path, std::ios::binary);
    char chunk[4096];
    while (file && text.size() < kMaxPortTable) {
      file.read(chunk, sizeof chunk);
      // The last read usually comes up short and sets the stream's fail state, which ends the
      // loop; gcount still tells how many bytes it delivered.
      text.append(chunk, static_cast<std::size_t>(file.gcount()));
    }
  } catch (...) {
    return {};
  }
  if (text.size() > kMaxPortTable) text.resize(kMaxPortTable);
  return text;
}

}  // namespace

EnvironmentLookup ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    // Copied, because getenv's buffer may change when the environment is modified.
    return std::string(value);
  };
}

std::optional<std::string> LookUpPortTable(std::string_view table_text, int port) {
  std::size_t start = 0;
  while (start <= table_text.size()) {
    std::size_t end = table_text.find('\n', start);
    if (end == std::string_view::npos) end = table_text.size();
    const std::string_view line = TrimTableText(table_text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = TrimTableText(line.substr(0, eq));
    const std::string_view path = TrimTableText(line.substr(eq + 1));
    // "COM" plus one to five digits: the number is at most 99999, so the sum below cannot overflow
    // an int. An empty path is skipped too, so a later line for the same port can still match.
    if (key.size() < 4 || key.size() > 8 || path.empty()) continue;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    if (upper(key[0]) != 'C' || upper(key[1]) != 'O' || upper(key[2]) != 'M') continue;
    const std::string_view digits = key.substr(3);
    if (!std::all_of(digits.begin(), digits.end(), IsDigit)) {
      continue;
    }
    int number = 0;
    // Leading zeros do not matter: "COM03" gives 3.
    for (char c : digits) number = number * 10 + (c - '0');
    if (number == port) return std::string(path);
  }
  return std::nullopt;
}

std::string PortTablePath(const EnvironmentLookup& env) {
  if (const auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return *xdg + "/corvane/ports";
  }
  if (const auto home = env("HOME"); home && !home->empty()) {
    return *home + "/.config/corvane/ports";
  }
  return {};
}

ResolvedDevice ResolveSerialDevice(int port, const EnvironmentLookup& env) {
  if (port < 1) {
    throw SerialLineError(
        "serial port number " + std::to_string(port) + " is not valid: ports are numbered from 1",
        EINVAL);
  }
  ResolvedDevice device;
  // Filled in before any source is tried, so the result names the table even when another source
  // wins.
  device.port_table = PortTablePath(env);
  if (const auto value = env("CORVANE_COM" + std::to_string(port)); value && !value->empty()) {
    device.path = *value;
    device.source = DeviceSource::kEnvironment;
    return device;
  }
  if (!device.port_table.empty()) {
    if (auto path = LookUpPortTable(ReadPortTable(device.port_table), port)) {
      device.path = std::move(*path);
      device.source = DeviceSource::kPortTable;
      return device;
    }
  }
  // Ports count from 1 and ttyS devices from 0: port 1 gives /dev/ttyS0.
  device.path = "/dev/ttyS" + std::to_string(port - 1);
  device.source = DeviceSource::kDefault;
  return device;
}

}  // namespace corvane
