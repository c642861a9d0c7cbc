// corvane-sim: a virtual fiscal printer on a pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/paper.h"
#include "sim/printer.h"
#include "sim/pty.h"
#include "sim/session.h"
#include "sim/state_file.h"

namespace {

using namespace corvane::sim;

constexpr const char* kUsage = R"(Usage: corvane-sim [OPTION]...
A virtual fiscal printer on a pseudo-terminal. It prints the path of the terminal
device on the first line of its standard output and serves until SIGINT or SIGTERM.

Options:
  --link PATH       also make PATH a symbolic link to the device (removed at exit)
  --baud N          send at the pace of an N-baud line, ten bits a byte
                    (default: as fast as the terminal takes it)
  --paper FILE      append what the printer prints to FILE (default: standard error)
  --state FILE      keep the fiscal state in FILE, saved after every change;
                    created when missing, refused (exit 2) when damaged; one
                    printer to a file: FILE.lock is locked while it serves, and
                    a second printer on FILE refuses to start (exit 3); a save
                    that fails stops the printer (exit 4)
  --lire            a fresh printer works in Lire (default: Euro)
  --serial NNNNNN   the fiscal serial number of a fresh printer, six digits
                    (default 970042); a state file keeps its own
  --fault FAULT     inject a fault before serving; may be repeated
  --control PATH    read control commands from the FIFO at PATH (made when missing,
                    removed at exit), or from standard input when PATH is "-"
  --help            show this text

Faults (FAULT is NAME[=VALUE][@OPCODE][+SKIP][*COUNT]; COUNT is how many requests in a
row the fault applies to, default 1, or "always"; @OPCODE aims it at one opcode, +SKIP
lets that many of those pass first; faults of different kinds combine):
  no-ack            no ACK and no reply; the command is not run
  late-ack=MS       ACK sent MS milliseconds late
  late-reply=MS     reply sent MS milliseconds after the ACK
  bad-checksum      reply with a wrong checksum (the command is run)
  noise[=N]         N noise bytes (default 5) before the ACK
  stx-restart       part of the reply, then STX and the whole reply
  error=CODE        printer error CODE (1-99) instead of running the command
  paper-out         out of paper until the restart command (1149); no COUNT;
                    paper-out@1003+1 runs out on the second sale
  stale-reply[=N]   before the ACK, the reply sent N replies ago (default 1) again
  foreign-reply[=N] after the ACK, the reply sent N replies ago under this
                    request's counter, then this request's own reply
  drop-reply        the command is run and acknowledged; its reply is never sent
  no-echo[=NN]      reply header counter NN (default 00) instead of the request's
  seven-bit         every byte received loses bit 7 until "clear"; no COUNT

Control commands, one a line; each is answered on standard output with a line
starting "ok" or "error":
  fault FAULT       inject a fault into the running printer
  clear             drop the faults not yet used
  power off         switch the printer off: it hears and answers nothing
  power on          switch it on again: a receipt that was open is lost
  status            receipt state, paper, power, serial number, pending faults,
                    frames and ACKs seen

Example:
  corvane-sim --link /tmp/corvane-com1 --state ~/.corvane-sim.state &
  CORVANE_COM1=/tmp/corvane-com1 corvane opReparto 1 MARGHERITA 7 1 -- opContante 1 10
)";

// OnSignal writes to end 1 and the serving loop is given end 0. Global because a signal handler
// receives no context of its own.
int g_signal_pipe[2] = {-1, -1};

extern "C" void OnSignal(int) {
  // The signal may land between a failed call and the code that reads its errno, as in
  // ControlChannel::OnReadable, so the value is put back. Only calls allowed in a signal handler
  // belong here; write is one of them.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // Standard output is buffered in blocks when it is a pipe or a file; without the flush a program
  // waiting for the device path or for a command's answer would see nothing yet.
  std::fflush(stdout);
}

const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::kIdle:
      return "idle";
    case Phase::kFiscal:
      return "fiscal";
    case Phase::kPayment:
      return "payment";
    case Phase::kNonFiscal:
      return "non-fiscal";
  }
  return "?";
}

// Gives each line that is not blank exactly one answer, so a script can pair commands with
// answers. Trailing spaces and CRs are cut first, which lets CRLF input work; leading spaces are
// not, and make the command unknown.
void RunControlCommand(Session& session, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return;
  if (line.rfind("fault ", 0) == 0) {
    std::string why;
    const std::string text = line.substr(6);
    const std::optional<Fault> fault = ParseFault(text, &why);
    if (!fault) return Say("error " + why);
    session.InjectFault(*fault);
    // Answers with the fault as understood, defaults filled in: "fault noise" gives "ok fault
    // noise=5".
    return Say("ok fault " + DescribeFault(*fault));
  }
  if (line == "clear") {
    session.ClearFaults();
    return Say("ok clear");
  }
  if (line == "power off" || line == "power on") {
    session.SetPowered(line == "power on");
    return Say("ok " + line);
  }
  if (line == "status") {
    std::string faults;
    for (const Fault& f : session.faults())
      faults += (faults.empty() ? "" : ",") + DescribeFault(f);
    const SessionStats s = session.stats();
    std::string state = session.WithPrinter([](const Printer& p) {
      return std::string("receipt=") + PhaseName(p.phase()) +
             " paper=" + (p.paper_out() ? "out" : "ok") +
             " receipt-number=" + std::to_string(p.state().receipt_number);
    });
    // The lambda returns its own copy of the serial, so nothing here refers to the printer's state
    // after WithPrinter ends.
    const std::string serial =
        session.WithPrinter([](const Printer& p) { return p.state().serial; });
    return Say("ok status " + state + " faults=" + (faults.empty() ? "none" : faults) +
               " frames=" + std::to_string(s.frames) + " replies=" + std::to_string(s.replies) +
               " acks=" + std::to_string(s.acks) + " serial=" + serial +
               " power=" + (session.powered() ? "on" : "off"));
  }
  Say("error unknown command: " + line);
}

// Reads control commands line by line from a descriptor.
class ControlChannel {
 public:
  ControlChannel(int fd, Session& session) : fd_(fd), session_(session) {}
  // False at end of input.
  bool OnReadable() {
    char buf[512];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n == 0) return false;
    // EAGAIN (nothing to read on the non-blocking FIFO) and EINTR are passing conditions and keep
    // the channel going; any other error counts as the end of input.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    pending_.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    // One read may bring several commands or only part of one. After "clear\nsta" the first is run
    // and "sta" waits in `pending_` for the rest of its line.
    while ((nl = pending_.find('\n')) != std::string::npos) {
      RunControlCommand(session_, pending_.substr(0, nl));
      pending_.erase(0, nl + 1);
    }
    // Bounds the memory an unfinished line can take. The text is dropped without an answer, and
    // what follows it is read as the start of a new line.
    if (pending_.size() > 4096) pending_.clear();
    return true;
  }

 private:
  // Borrowed: main opens the descriptor and closes it after serving.
  int fd_;
  Session& session_;
  std::string pending_;
};

struct Args {
  // An empty string means the option was not given; main and its helpers test for that and skip
  // the feature.
  std::string link, paper, state, control, serial;
  int baud = 0;
  bool lire = false;
  std::vector<Fault> faults;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "corvane-sim: %s\nTry 'corvane-sim --help'.\n", problem.c_str());
  // 64 is EX_USAGE of sysexits.h, distinct from the statuses 1 to 4 that main returns. Since this
  // never returns, ParseArgs can call it in the middle of a check and go on as if the check had
  // passed.
  std::exit(64);
}

Args ParseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // Advances the loop's own `i`, so the value is not read again as an option; call it once for
    // each option. The next argument is taken whatever it looks like: "--link --paper" makes
    // "--paper" the link's path.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(opt + " needs a value");
      return argv[++i];
    };
    if (opt == "--help" || opt == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (opt == "--link") {
      a.link = value();
    } else if (opt == "--paper") {
      a.paper = value();
    } else if (opt == "--state") {
      a.state = value();
    } else if (opt == "--control") {
      a.control = value();
    } else if (opt == "--lire") {
      a.lire = true;
    } else if (opt == "--serial") {
      a.serial = value();
      if (a.serial.size() != 6 || a.serial.find_first_not_of("0123456789") != std::string::npos) {
        Usage("--serial needs the six digits of a fiscal serial number");
      }
    } else if (opt == "--baud") {
      const std::string v = value();
      char* end = nullptr;
      const long baud = std::strtol(v.c_str(), &end, 10);
      // `end` still at the start means no digits, and text left after the number refuses "9600x".
      // A number too large for long comes back as LONG_MAX or LONG_MIN, which the range check
      // refuses, so errno need not be read.
      if (end == v.c_str() || *end != '\0' || baud < 50 || baud > 4'000'000) {
        Usage("--baud needs a line speed from 50 to 4000000");
      }
      a.baud = static_cast<int>(baud);
    } else if (opt == "--fault") {
      std::string why;
      const std::optional<Fault> f = ParseFault(value(), &why);
      if (!f) Usage("--fault: " + why);
      a.faults.push_back(*f);
    } else {
      Usage("unknown option " + opt);
    }
  }
  return a;
}

// Locks the state file and reads what it holds; 0, or the exit status of a refusal (the reason
// written to stderr).
int TakeState(const std::string& state, std::unique_ptr<StateFileLock>& lock,
              std::optional<FiscalState>& restored) {
  // The lock comes before the read, so that two simulators started together cannot both load the
  // same state and go on from it. The lock is handed to the caller, which has to keep it for as
  // long as it saves to the file. Without a state file both outputs stay empty and the printer
  // starts fresh.
  if (!state.empty()) {
    try {
      lock = std::make_unique<StateFileLock>(state);
    } catch (const StateFileInUse&) {
      std::fprintf(stderr,
                   "corvane-sim: the state file %s is in use by another corvane-sim (it holds "
                   "%s)\ncorvane-sim: refusing to start; two printers on one fiscal state "
                   "would overwrite each other\n",
                   state.c_str(), StateFileLock::PathFor(state).c_str());
      return 3;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "corvane-sim: cannot lock the state file %s: %s\n", state.c_str(),
                   e.what());
      return 3;
    }
    try {
      restored = LoadStateFile(state);
    } catch (const StateFileError& e) {
      std::fprintf(stderr,
                   "corvane-sim: the state file %s is damaged: %s\n"
                   "corvane-sim: refusing to start; move the file away to start a fresh printer\n",
                   state.c_str(), e.what());
      return 2;
    }
  }
  return 0;
}

// Saves the printer to the state file after every change, and a fresh printer at once; false
// when that first save fails (the reason written to stderr).
bool KeepState(const std::string& state, bool fresh, Printer& printer, Session& session) {
  if (state.empty()) return true;
  // A failed save throws: the session stops answering and the serving loop ends.
  auto save = [state](const FiscalState& fiscal) { SaveStateFile(state, fiscal); };
  // Saving at once shows a path that cannot be written before the device is offered to anyone, not
  // at the first receipt. A restored printer has nothing new to save.
  if (fresh) {
    try {
      save(printer.state());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "corvane-sim: cannot save the state to %s: %s\n", state.c_str(),
                   e.what());
      return false;
    }
  }
  // The session keeps this callback after the function has returned, which is why `save` holds its
  // own copy of the path. It is set after the first save, so a failure there leaves the session
  // without it.
  session.OnStateChange(save);
  return true;
}

// SIGINT and SIGTERM end the serving loop through the signal pipe; SIGPIPE is ignored.
bool CatchSignals() {
  // The pipe must exist before the handlers are installed, or an early signal would write to
  // descriptor -1 and be lost.
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
    std::perror("corvane-sim: pipe2");
    return false;
  }
  // Zeroed flags leave out SA_RESTART, so a blocking call that a signal interrupts may fail with
  // EINTR. SIGPIPE is ignored below because its default action would kill the process, and main's
  // cleanup would not run, once the reader of standard output has gone.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

// The control channel: "-" for standard input, else a FIFO at that path (made when missing);
// false when it cannot be opened (the reason written to stderr).
bool OpenControl(const std::string& control, bool& made_fifo, int& control_fd) {
  if (control == "-") {
    control_fd = STDIN_FILENO;
  } else if (!control.empty()) {
    // A path that already exists is accepted and opened as it is, but `made_fifo` stays false, so
    // main removes only a FIFO made in this run. With no path given, `control_fd` keeps the
    // caller's -1.
    if (::mkfifo(control.c_str(), 0600) == 0) {
      made_fifo = true;
    } else if (errno != EEXIST) {
      std::fprintf(stderr, "corvane-sim: cannot make the FIFO %s: %s\n", control.c_str(),
                   std::strerror(errno));
      return false;
    }
    // Opened for writing too, so that the FIFO never reads as closed between writers.
    control_fd = ::open(control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (control_fd < 0) {
      std::fprintf(stderr, "corvane-sim: cannot open %s: %s\n", control.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  return true;
}

}  // namespace

// The order of the steps matters: state locked and loaded, printer and session built, signals
// caught, terminal opened, control channel and link made, and only then the path printed. Whoever
// waits for that first line can use the link and the control channel at once.
int main(int argc, char** argv) {
  const Args args = ParseArgs(argc, argv);

  std::FILE* paper_file = stderr;
  if (!args.paper.empty()) {
    paper_file = std::fopen(args.paper.c_str(), "a");
    if (paper_file == nullptr) {
      std::fprintf(stderr, "corvane-sim: cannot open %s: %s\n", args.paper.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  StreamPaper paper(paper_file);

  std::optional<FiscalState> restored;
  // Declared before the printer and the session, so it is destroyed after them and the lock object
  // outlives whatever may still save.
  std::unique_ptr<StateFileLock> lock;
  if (const int failed = TakeState(args.state, lock, restored)) return failed;

  PrinterOptions options;
  options.currency = args.lire ? CurrencyMode::kLire : CurrencyMode::kEuro;
  options.paper = &paper;
  options.serial = args.serial;
  // The move empties the state inside `restored` but not the optional itself, which still holds a
  // value; so `!restored` in the next step still tells a fresh printer from a restored one.
  Printer printer = restored ? Printer(options, std::move(*restored)) : Printer(options);
  Session session(printer);
  if (!KeepState(args.state, !restored, printer, session)) return 4;
  for (const Fault& f : args.faults) session.InjectFault(f);

  // Done before the FIFO and the link are made: from here SIGINT and SIGTERM no longer kill the
  // process but leave a byte in the pipe, and the cleanup after Serve can run.
  if (!CatchSignals()) return 1;

  std::unique_ptr<PtyServer> server;
  try {
    server = std::make_unique<PtyServer>(session, args.baud);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane-sim: cannot open a pseudo-terminal: %s\n", e.what());
    return 1;
  }

  bool made_fifo = false;
  int control_fd = -1;
  if (!OpenControl(args.control, made_fifo, control_fd)) return 1;
  std::unique_ptr<ControlChannel> channel;
  if (control_fd >= 0) {
    channel = std::make_unique<ControlChannel>(control_fd, session);
    // The callback refers to the `channel` variable, which therefore has to keep its object until
    // Serve has returned.
    server->Watch(control_fd, [&channel] { return channel->OnReadable(); });
  }

  if (!args.link.empty()) {
    struct stat st {};
    // lstat looks at the link itself, so a link left by an earlier run is replaced even when its
    // device is gone. Anything other than a symbolic link is left alone, and symlink then fails
    // with EEXIST.
    if (::lstat(args.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(args.link.c_str());
    if (::symlink(server->path().c_str(), args.link.c_str()) != 0) {
      std::fprintf(stderr, "corvane-sim: cannot link %s: %s\n", args.link.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }

  Say(server->path());
  server->Serve(g_signal_pipe[0]);

  if (!args.link.empty()) {
    char target[512];
    // readlink adds no terminating zero, so `n` gives the length. The link is removed only while
    // it still names this device: if another simulator has since pointed it from /dev/pts/5 to
    // /dev/pts/7, it belongs to that one and stays.
    const ssize_t n = ::readlink(args.link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == server->path()) {
      ::unlink(args.link.c_str());
    }
  }
  if (made_fifo) ::unlink(args.control.c_str());
  // Passes over both -1 (no channel) and standard input, which this program did not open.
  if (control_fd > STDIN_FILENO) ::close(control_fd);
  if (paper_file != stderr) std::fclose(paper_file);
  // Looked at after the cleanup, so the link and the FIFO are removed on this way out too; status
  // 4 is also what a failed first save returns.
  if (const std::optional<std::string> why = session.save_failure()) {
    std::fprintf(stderr,
                 "corvane-sim: cannot save the state to %s: %s\n"
                 "corvane-sim: stopped without answering that request: a fiscal change that "
                 "is not saved would be lost at the next start\n",
                 args.state.c_str(), why->c_str());
    return 4;
  }
  return 0;
}
