// corvane-server: one or more fiscal printers behind a local HTTP/JSON API.
//
//   corvane-server --printer NAME=DEVICE[,SETTINGS] [--printer …] [--listen ADDRESS]
//                  [--port N] [--journal FILE] [--token-file FILE]
//
// DEVICE is a serial device path (/dev/ttyUSB0) or "sim" for a virtual printer inside the
// server. Any address other than the loopback needs --token-file: every API request must then
// carry "Authorization: Bearer <token>".
#include <httplib.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/http.h"
#include "server/service.h"
#include "sim/pty.h"

namespace {

const char* const kUsage =
    "usage: corvane-server --printer NAME=DEVICE[,SETTINGS] [--printer ...]\n"
    "                      [--listen ADDRESS] [--port N] [--journal FILE] [--token-file FILE]\n"
    "  DEVICE    a serial device path, or sim for a built-in virtual printer\n"
    "  SETTINGS  line settings such as 9600,n,8,1\n"
    "  --listen  address to listen on (default 127.0.0.1); any other needs --token-file\n"
    "  --port    TCP port (default 8750)\n"
    "  --journal the SQLite journal (default $XDG_STATE_HOME/corvane/journal.sqlite)\n"
    "  --token-file  a file holding the bearer token every API request must carry\n";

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

}  // namespace

int main(int argc, char** argv) {
  using corvane::server::PrinterConfig;
  std::vector<PrinterConfig> printers;
  std::string listen = "127.0.0.1";
  int port = 8750;
  std::string journal;
  std::string token_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "corvane-server: " << arg << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--printer") {
      const std::string printer = value();
      const auto eq = printer.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == printer.size()) {
        std::cerr << "corvane-server: --printer " << printer << ": expected NAME=DEVICE\n";
        return 2;
      }
      PrinterConfig c;
      c.name = printer.substr(0, eq);
      const std::string rest = printer.substr(eq + 1);
      const auto comma = rest.find(',');
      c.device = rest.substr(0, comma);
      if (comma != std::string::npos) c.settings = rest.substr(comma + 1);
      printers.push_back(c);
    } else if (arg == "--listen") {
      listen = value();
    } else if (arg == "--port") {
      try {
        port = std::stoi(value());
      } catch (const std::exception&) {
        port = -1;
      }
      if (port < 0 || port > 65535) {
        std::cerr << "corvane-server: --port must be 0 to 65535\n";
        return 2;
      }
    } else if (arg == "--journal") {
      journal = value();
    } else if (arg == "--token-file") {
      token_file = value();
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "corvane-server: unknown option " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (printers.empty()) {
    std::cerr << "corvane-server: name at least one printer with --printer\n" << kUsage;
    return 2;
  }
  corvane::server::HttpOptions http_options;
  if (!token_file.empty()) {
    std::ifstream in(token_file);
    std::getline(in, http_options.token);
    if (!in && http_options.token.empty()) {
      std::cerr << "corvane-server: cannot read the token file " << token_file << "\n";
      return 2;
    }
    if (http_options.token.size() < 16) {
      std::cerr << "corvane-server: the token in " << token_file
                << " is too short (16 characters at least)\n";
      return 2;
    }
  }
  if (!corvane::server::IsLoopback(listen) && http_options.token.empty()) {
    std::cerr << "corvane-server: listening on " << listen
              << " needs --token-file (only the loopback address is served without a token)\n";
    return 2;
  }

  // SIGINT and SIGTERM are taken by one thread with sigwait, so that stopping runs as ordinary
  // code, not in a signal handler; every thread started from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    if (journal.empty()) journal = DefaultJournal();
    corvane::server::Service service(journal);
    std::vector<std::unique_ptr<corvane::sim::PtyPrinter>> sims;
    for (PrinterConfig& c : printers) {
      if (c.device == "sim") {
        sims.push_back(std::make_unique<corvane::sim::PtyPrinter>());
        c.device = sims.back()->path();
      }
      service.AddPrinter(c);
    }
    service.Start();

    httplib::Server http;
    corvane::server::Route(http, service, http_options);
    const int bound =
        port == 0 ? http.bind_to_any_port(listen) : (http.bind_to_port(listen, port) ? port : -1);
    if (bound < 0) {
      std::cerr << "corvane-server: cannot listen on " << listen << ":" << port << "\n";
      return 1;
    }
    std::cout << "corvane-server: http://" << listen << ":" << bound << "/ (journal " << journal
              << ")" << std::endl;
    std::thread stopper([&] {
      int signal = 0;
      sigwait(&stop_signals, &signal);
      http.stop();
    });
    http.listen_after_bind();
    // Wakes the stopper when the server ended on its own.
    kill(getpid(), SIGTERM);
    stopper.join();
    service.Stop();
  } catch (const std::exception& e) {
    std::cerr << "corvane-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
