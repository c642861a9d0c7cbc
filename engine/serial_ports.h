// How a port number names a serial device on a POSIX system (first match wins):
//   1. the environment variable CORVANE_COM<N>, when set and not empty (the command-line tool's
//      --device sets it);
//   2. the line "COM<N>=/path" of the per-user port table, $XDG_CONFIG_HOME/corvane/ports
//      (XDG_CONFIG_HOME counts only when it is an absolute path), else
//      $HOME/.config/corvane/ports. Blank lines and lines starting with '#' are skipped, blanks
//      around the key and the path are trimmed, the key's "COM" may be in any case; a line that
//      is not of that form is ignored; the first line for N wins; a missing or unreadable file
//      counts as empty;
//   3. /dev/ttyS<N-1>.
// A line may set a device path of its own that comes before all of these
// (PosixSerialLine::SetDevicePath).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Reads one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment (getenv).
EnvironmentLookup ProcessEnvironment();

enum class DeviceSource { kExplicit, kEnvironment, kPortTable, kDefault };

struct ResolvedDevice {
  std::string path;
  DeviceSource source = DeviceSource::kDefault;
  std::string port_table;  // the port table consulted; empty when there is none (no HOME)
};

// The device path of a port table's "COM<port>=" line, nullopt when the table has none.
std::optional<std::string> LookUpPortTable(std::string_view table_text, int port);

// Where the per-user port table lives; empty when neither XDG_CONFIG_HOME nor HOME gives a place.
std::string PortTablePath(const EnvironmentLookup& env);

// The naming above for port numbers from 1; a lower number throws SerialLineError.
ResolvedDevice ResolveSerialDevice(int port, const EnvironmentLookup& env);

}  // namespace corvane
