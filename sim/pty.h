// The virtual printer on a pseudo-terminal: the pty itself, the loop that serves a Session on it,
// and PtyPrinter, a whole printer serving on a background thread for tests (see session.h for an
// example).
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sim/faults.h"
#include "sim/paper.h"
#include "sim/printer.h"
#include "sim/session.h"
#include "sim/state_file.h"

namespace corvane::sim {

// A pseudo-terminal in raw mode. The slave side stays open in this process as well, so that a
// control closing and reopening the device never hangs up the master.
class Pty {
 public:
  Pty();  // throws std::system_error
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Serves a Session on a pty: reads what the control writes, writes the session's answers after
// their delays and, when `baud` is not 0, at the pace of that line speed (ten bits a byte).
class PtyServer {
 public:
  PtyServer(Session& session, int baud) : session_(session), baud_(baud) {}

  const std::string& path() const { return pty_.path(); }
  // Another descriptor for the loop to watch (a control channel); `on_readable` returns false
  // to stop watching it.
  void Watch(int fd, std::function<bool()> on_readable);
  // Serves until `stop_fd` becomes readable.
  void Serve(int stop_fd);

 private:
  bool Emit(const std::vector<Output>& outputs, int stop_fd);
  bool WritePaced(std::string_view bytes, int stop_fd);
  bool WriteAll(std::string_view bytes, int stop_fd);

  Session& session_;
  int baud_;
  Pty pty_;
  std::vector<std::pair<int, std::function<bool()>>> watched_;
};

// A complete virtual printer on a fresh pty, served on a background thread from construction to
// destruction.
class PtyPrinter {
 public:
  struct Options {
    CurrencyMode currency = CurrencyMode::kEuro;  // of a fresh printer
    std::string state_file;                       // empty: the state lives in memory only
    std::function<std::time_t()> clock;           // default: the host's clock
    int baud = 0;                                 // 0: answer at full speed
    std::string serial;  // the fiscal serial number of a fresh printer; empty: 970042
  };

  PtyPrinter() : PtyPrinter(Options{}) {}
  // Throws StateFileError when the state file is damaged, StateFileInUse when another printer
  // serves on it, std::system_error when no pty can be had or a fresh state cannot be saved.
  // A later save that fails stops the printer: it answers nothing more, and
  // session().save_failure() says why.
  explicit PtyPrinter(const Options& options);
  ~PtyPrinter();
  PtyPrinter(const PtyPrinter&) = delete;
  PtyPrinter& operator=(const PtyPrinter&) = delete;

  // The slave device the control opens.
  const std::string& path() const { return server_->path(); }

  void InjectFault(const Fault& fault) { session_->InjectFault(fault); }
  // Parses and injects a fault in the syntax of faults.h; false (and why) when it does not parse.
  bool InjectFault(std::string_view text, std::string* error = nullptr);
  void ClearFaults() { session_->ClearFaults(); }
  // Switches the printer off (nothing heard, nothing answered) or on again (an open receipt
  // lost); see Session::SetPowered.
  void SetPowered(bool on) { session_->SetPowered(on); }

  MemoryPaper& paper() { return paper_; }
  Session& session() { return *session_; }
  SessionStats stats() const { return session_->stats(); }
  template <typename F>
  decltype(auto) WithPrinter(F&& f) {
    return session_->WithPrinter(std::forward<F>(f));
  }

 private:
  std::unique_ptr<StateFileLock> lock_;
  MemoryPaper paper_;
  std::unique_ptr<Printer> printer_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<PtyServer> server_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace corvane::sim
