// corvane-server: one or more fiscal printers behind a local HTTP/JSON API.
//
//   corvane-server --printer NAME=DEVICE[,SETTINGS][,lines=N][,serial=NNNNNN] [--printer …]
//   [--listen ADDRESS[:PORT]]
//                  [--port N] [--journal FILE] [--token-file FILE]
//                  [--allow-host NAME …] [--allow-origin ORIGIN …] [--currency euro|lire]
//                  [--presence-interval S]
//
// DEVICE is a serial device path (/dev/ttyUSB0) or "sim" for a virtual printer inside the
// server. Any address other than the loopback needs --token-file: every API request must then
// carry "Authorization: Bearer <token>".
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/api.h"
#include "server/documents.h"
#include "server/listen.h"
#include "server/service.h"
#include "server/token_file.h"
#include "sim/pty.h"

namespace {

using corvane::server::ApiOptions;
using corvane::server::PrinterConfig;

const char* const kUsage =
    "usage: corvane-server --printer NAME=DEVICE[,SETTINGS][,lines=N][,serial=NNNNNN]\n"
    "                      [--printer ...]\n"
    "                      [--listen ADDRESS[:PORT]] [--port N] [--journal FILE]\n"
    "                      [--token-file FILE] [--allow-host NAME] [--allow-origin ORIGIN]\n"
    "                      [--currency euro|lire]\n"
    "  DEVICE    a serial device path, or sim for a built-in virtual printer\n"
    "  SETTINGS  line settings such as 9600,n,8,1\n"
    "  lines=N   the lines one receipt holds on this printer: a longer receipt is refused\n"
    "            (400) before anything is sent; sim states its own (200)\n"
    "  serial=NNNNNN  the fiscal serial number of the printer that must be there: another\n"
    "            one is held (other-printer) and nothing is sent to it; without it, the\n"
    "            one the journal last knew under NAME, or the first one found\n"
    "  --listen  address to listen on, with its port or not: 127.0.0.1 (the default),\n"
    "            127.0.0.1:8750, [::1]:8750; any but the loopback needs --token-file\n"
    "  --port    TCP port (default 8750; 0 for any free one)\n"
    "  --journal the SQLite journal (default $XDG_STATE_HOME/corvane/journal.sqlite)\n"
    "  --token-file    a file holding the bearer token every API request must carry (its\n"
    "                  first line; the owner's only: mode 600)\n"
    "  --allow-host    a further name the server answers as (Host header); repeatable\n"
    "  --allow-origin  a web origin (http://till.local:8080) whose pages may use the API;\n"
    "                  repeatable\n"
    "  --currency      euro (the default) or lire: the printers' currency; amounts in and\n"
    "                  out are in its units (\"7.50\" in euro, \"7500\" in lire)\n"
    "  --presence-interval  seconds between the clock reads that tell whether an idle\n"
    "                  printer answers (default 5; 0: none)\n";

constexpr int kDefaultPort = 8750;
// Exit status for a bad command line, an unreadable token file or a missing token; an exception
// while serving gives 1 instead.
constexpr int kUsageError = 2;
constexpr int kDefaultPresenceSeconds = 5;
constexpr int kMaxPresenceSeconds = 86400;

// Filled by ReadOptions, then completed by ReadToken and Serve. The currency is kept here and
// reaches the printers only in Serve, so --currency works before or after the --printer options it
// applies to.
struct Options {
  std::vector<PrinterConfig> printers;
  // Held without brackets or port, as ParseListen returns it; UrlHost puts the brackets back where
  // a URL or Host header needs them.
  std::string listen = "127.0.0.1";
  int port = kDefaultPort;
  // Empty until --journal names a file; Serve then falls back to DefaultJournal.
  std::string journal;
  std::string token_file;
  std::int32_t euro_settings = 2;  // EuroSettings of every printer: 2 euro, 1 lire
  int presence_seconds = kDefaultPresenceSeconds;
  ApiOptions api;
};

// Ends the process, so callers need no return after it. std::exit does not destroy the callers'
// local objects, which fits its use here: every call comes before Serve has created the service or
// a thread.
[[noreturn]] void Fail(const std::string& message, bool usage = false) {
  std::cerr << "corvane-server: " << message << "\n" << (usage ? kUsage : "");
  std::exit(kUsageError);
}

// An environment variable that is set but empty counts as unset. With HOME=/home/till and no
// XDG_STATE_HOME the result is /home/till/.local/state/corvane/journal.sqlite. The directory is
// created on the way, and a failure to do so throws, which main reports with exit status 1.
std::string DefaultJournal() {
  std::filesystem::path dir;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0') {
    dir = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    dir = std::filesystem::path(home) / ".local" / "state";
  } else {
    dir = ".";
  }
  dir /= "corvane";
  std::filesystem::create_directories(dir);
  return (dir / "journal.sqlite").string();
}

// Peels the text from its right end. For bar=/dev/ttyUSB0,9600,n,8,1,lines=200 the name is bar,
// the loop takes off lines=200 and stops at the last comma, since "1" holds no equals sign; the
// device is then what precedes the first comma, and 9600,n,8,1 the settings.
PrinterConfig ReadPrinter(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
    Fail("--printer " + text + ": expected NAME=DEVICE");
  }
  PrinterConfig c;
  c.name = text.substr(0, eq);
  std::string rest = text.substr(eq + 1);
  // What is known of the printer, last and in any order: ",lines=N" (its receipt capacity) and
  // ",serial=NNNNNN" (its fiscal serial number).
  for (auto at = rest.rfind(',');
       at != std::string::npos && rest.find('=', at) != std::string::npos; at = rest.rfind(',')) {
    const std::string item = rest.substr(at + 1);
    const std::string value = item.substr(item.find('=') + 1);
    if (item.starts_with("lines=")) {
      // The length is checked before stoi, so the number fits an int. Zero is refused because a
      // max_receipt_lines of 0 means that no capacity was given, as Serve reads it for a virtual
      // printer.
      if (value.empty() || value.size() > 6 ||
          value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) == 0) {
        Fail("--printer " + text + ": lines= takes the lines one receipt holds, 1 to 999999");
      }
      c.max_receipt_lines = static_cast<std::size_t>(std::stoi(value));
    } else if (item.starts_with("serial=")) {
      if (!corvane::server::IsSerial(value)) {
        Fail("--printer " + text +
             ": serial= takes the printer's fiscal serial number, six digits");
      }
      c.serial = value;
    } else {
      std::string why = "--printer " + text;
      why += ": unknown setting " + item + " (lines=N or serial=NNNNNN)";
      Fail(why);
    }
    // Drops the item with its comma, which exposes the one before it and lets the loop end. As
    // items are read from right to left, the leftmost of two equal keys wins.
    rest.resize(at);
  }
  const auto comma = rest.find(',');
  // Without a comma the count is npos, and substr then takes the whole rest as the device.
  c.device = rest.substr(0, comma);
  if (comma != std::string::npos) c.settings = rest.substr(comma + 1);
  return c;
}

int ReadPort(const std::string& text) {
  // Borrows the port rules of ParseListen by putting a fixed IPv4 address in front. The port is
  // always set when this succeeds: a text without a colon makes exactly one colon, the
  // ADDRESS:PORT form, and a text with its own colon makes an address that does not parse.
  if (const auto listen = corvane::server::ParseListen("127.0.0.1:" + text)) return *listen->port;
  Fail("--port must be 0 to 65535");
}

int ReadPresenceInterval(const std::string& text) {
  // The order of the tests matters: stoi runs only on one to five digits, so it neither throws nor
  // overflows.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(text) > kMaxPresenceSeconds) {
    Fail("--presence-interval must be a whole number of seconds, 0 to 86400");
  }
  return std::stoi(text);
}

Options ReadOptions(int argc, char** argv) {
  Options o;
  std::optional<int> listen_port;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the option and moves i onto it, so that the loop does not read the
    // value as an option. Each branch must call it once at most.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value", true);
      return argv[++i];
    };
    if (arg == "--printer") {
      o.printers.push_back(ReadPrinter(value()));
    } else if (arg == "--listen") {
      const std::string text = value();
      const auto listen = corvane::server::ParseListen(text);
      if (!listen) Fail("--listen " + text + ": expected ADDRESS or ADDRESS:PORT");
      o.listen = listen->address;
      // Assigned even when no port was named, so a later --listen without a port also drops the
      // port of an earlier one.
      listen_port = listen->port;
    } else if (arg == "--port") {
      o.port = ReadPort(value());
    } else if (arg == "--journal") {
      o.journal = value();
    } else if (arg == "--token-file") {
      o.token_file = value();
    } else if (arg == "--allow-host") {
      o.api.hosts.push_back(value());
    } else if (arg == "--allow-origin") {
      o.api.origins.push_back(value());
    } else if (arg == "--currency") {
      const std::string mode = value();
      if (mode != "euro" && mode != "lire") Fail("--currency takes euro or lire, not " + mode);
      o.euro_settings = mode == "euro" ? 2 : 1;
    } else if (arg == "--presence-interval") {
      o.presence_seconds = ReadPresenceInterval(value());
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      Fail("unknown option " + arg, true);
    }
  }
  if (listen_port) o.port = *listen_port;
  if (o.printers.empty()) Fail("name at least one printer with --printer", true);
  return o;
}

void ReadToken(Options& o) {
  // Without a file the token stays empty, which main accepts for a loopback address only.
  if (o.token_file.empty()) return;
  try {
    o.api.token = corvane::server::ReadTokenFile(o.token_file);
  } catch (const std::runtime_error& e) {
    Fail(e.what());
  }
}

// Serves until SIGINT or SIGTERM, which one thread takes with sigwait: stopping runs as ordinary
// code, not in a signal handler.
int Serve(Options& o, const sigset_t& stop_signals) {
  if (o.journal.empty()) o.journal = DefaultJournal();
  corvane::server::Service service(o.journal);
  service.SetPresenceInterval(std::chrono::seconds(o.presence_seconds));
  // Owns the virtual printers until Serve returns, so their device paths outlast the service's
  // work, which service.Stop ends first.
  std::vector<std::unique_ptr<corvane::sim::PtyPrinter>> sims;
  for (PrinterConfig& c : o.printers) {
    // Works on the stored configuration by reference; currency, device path and capacity must all
    // be settled before AddPrinter receives it.
    c.euro_settings = o.euro_settings;
    if (c.device == "sim") {
      corvane::sim::PtyPrinter::Options sim;
      sim.currency = o.euro_settings == 1 ? corvane::sim::CurrencyMode::kLire
                                          : corvane::sim::CurrencyMode::kEuro;
      sim.serial = c.serial;  // a pinned number is the virtual printer's own
      sims.push_back(std::make_unique<corvane::sim::PtyPrinter>(sim));
      // From here on the service meets an ordinary device path and need not know that the printer
      // is virtual.
      c.device = sims.back()->path();
      // The virtual printer states its own capacity.
      if (c.max_receipt_lines == 0) c.max_receipt_lines = corvane::sim::kMaxReceiptLines;
    }
    service.AddPrinter(c);
  }
  // The server's own address joins the names from --allow-host in the form a Host header has, so
  // ::1 is added as [::1]. This must come before Api is given the options.
  o.api.hosts.push_back(corvane::server::UrlHost(o.listen));
  o.api.any_ip_host = corvane::server::IsWildcard(o.listen);
  corvane::server::Api api(service, o.api);
  corvane::server::HttpLimits limits;
  limits.max_body = o.api.max_body;
  corvane::server::HttpServer http(api, limits);
  // Bind returns the port in use, which the printed URL needs because o.port may be 0, a request
  // for any free one.
  const int bound = http.Bind(o.listen, o.port);
  // The listener refers to http itself, so it must be removed before http is destroyed at the end
  // of Serve.
  service.events().SetListener([&http] { http.Notify(); });
  service.Start();
  http.Start();
  std::cout << "corvane-server: " << corvane::server::BrowserUrl(o.listen, bound) << " (journal "
            << o.journal << ")" << std::endl;
  int signal = 0;
  // Works only because main has blocked both signals; unblocked, they would end the process by
  // default before any of the stopping below ran.
  sigwait(&stop_signals, &signal);
  // Requests end first, while the service behind them still runs; then the listener goes, and only
  // then do the printers' workers stop. Both signals lead here and give exit status 0.
  http.Stop();
  service.events().SetListener(nullptr);
  service.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ReadOptions(argc, argv);
  ReadToken(options);
  if (!corvane::server::IsLoopback(options.listen) && options.api.token.empty()) {
    Fail("listening on " + options.listen +
         " needs --token-file (only the loopback address is served without a token)");
  }
  // Every thread started from here on inherits the mask, so that only sigwait takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  try {
    return Serve(options, stop_signals);
  } catch (const std::exception& e) {
    std::cerr << "corvane-server: " << e.what() << "\n";
    return 1;
  }
}
