/*
 * Serves a Session over a pseudo-terminal on a single thread: the loop polls for input, feeds it
 * to the session and writes the answers in order before it reads again. Each wait on that path
 * also polls the stop descriptor, and a false result travels up through Emit to end Serve.
 * PtyPrinter builds the printer, session and server, starts the loop last, and stops it from the
 * destructor by writing to a pipe and joining the thread.
 */
#include "sim/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "sim/state_file.h"

namespace corvane::sim {
namespace {

using Clock = std::chrono::steady_clock;

// How long a write may wait for room in the pty before the rest is dropped (nobody reads).
constexpr std::chrono::milliseconds kWriteBound{2000};
// The serving loop wakes at least this often.
constexpr int kPollBoundMs = 1000;

// Call it directly after the failing call, before anything else can change errno.
[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Waits up to `d` for `stop_fd`; false when it became readable (stop requested).
bool WaitUnlessStopped(Clock::duration d, int stop_fd) {
  // A fixed deadline means that a wait interrupted by a signal resumes with only the time left.
  const auto deadline = Clock::now() + d;
  while (true) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // Nanoseconds matter for pacing: a byte at 9600 baud takes about 1.04 ms, which poll's whole
    // milliseconds cannot express.
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd p{stop_fd, POLLIN, 0};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r > 0) return false;
    // Other errors count as a stop, so the loop ends instead of retrying forever.
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

Pty::Pty() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) ThrowErrno("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    // Saved because close may change errno. The destructor does not run when the constructor
    // throws, so the master is closed here.
    const int err = errno;
    ::close(master_);
    throw std::system_error(err, std::generic_category(), "unlockpt");
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    const int err = errno;
    ::close(master_);
    throw std::system_error(err, std::generic_category(), "ptsname_r");
  }
  path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    const int err = errno;
    ::close(master_);
    throw std::system_error(err, std::generic_category(), "open " + path_);
  }
  // A serial line carries bytes as they are: no echo, no line editing, no translation.
  termios tio{};
  // The speed set here does not slow a pseudo-terminal down; WritePaced does the pacing.
  if (::tcgetattr(slave_, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ::tcsetattr(slave_, TCSANOW, &tio);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void PtyServer::Watch(int fd, std::function<bool()> on_readable) {
  // The list has no lock, so add descriptors before Serve runs or from its own thread.
  watched_.emplace_back(fd, std::move(on_readable));
}

void PtyServer::Serve(int stop_fd) {
  char buf[4096];
  while (true) {
    // Rebuilt each round because the watched list can change. Positions 0 and 1 are fixed, so
    // watched descriptors start at 2.
    std::vector<pollfd> fds = {{stop_fd, POLLIN, 0}, {pty_.master(), POLLIN, 0}};
    for (const auto& w : watched_) fds.push_back({w.first, POLLIN, 0});
    const int r = ::poll(fds.data(), fds.size(), kPollBoundMs);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    // Checked before the data, so input still pending at a stop is left unread.
    if (fds[0].revents != 0) return;
    if ((fds[1].revents & POLLIN) != 0) {
      const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
      if (n > 0) {
        if (!Emit(session_.Feed(std::string_view(buf, static_cast<std::size_t>(n))), stop_fd)) {
          return;
        }
        // Comes after Emit, so what Feed returned is still written before the loop ends.
        if (session_.save_failure()) return;  // the printer has stopped answering
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The terminal reports a condition instead of data: wait a little rather than spin.
        if (!WaitUnlessStopped(std::chrono::milliseconds(50), stop_fd)) return;
      }
    } else if (fds[1].revents != 0) {
      // Hang-up without data: wait a little rather than spin on it.
      if (!WaitUnlessStopped(std::chrono::milliseconds(50), stop_fd)) return;
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      // Searched by descriptor, not by position, because an erase earlier in this round shifts the
      // later entries.
      for (auto it = watched_.begin(); it != watched_.end(); ++it) {
        if (it->first != fd) continue;
        if (!it->second()) watched_.erase(it);
        break;
      }
    }
  }
}

bool PtyServer::Emit(const std::vector<Output>& outputs, int stop_fd) {
  for (const Output& o : outputs) {
    // The delay runs from the end of the previous output's write, so delays in one batch add up.
    if (o.delay.count() > 0 && !WaitUnlessStopped(o.delay, stop_fd)) return false;
    if (!WritePaced(o.bytes, stop_fd)) return false;
  }
  return true;
}

bool PtyServer::WritePaced(std::string_view bytes, int stop_fd) {
  if (baud_ <= 0) return WriteAll(bytes, stop_fd);
  // Ten bits a byte: at 9600 baud this is 1,041,666 ns.
  const auto per_byte = std::chrono::nanoseconds(10'000'000'000LL / baud_);
  const auto start = Clock::now();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Byte i leaves at start + i * per_byte.
    const auto elapsed = Clock::now() - start;
    // The extra one is the first byte, due at once. At 9600 baud, 2.5 ms after the start, the
    // division gives 2, so three bytes are due. Counting from one start lets a late wake-up catch
    // up instead of slowing the whole answer.
    const std::size_t due =
        std::min(bytes.size(), static_cast<std::size_t>(elapsed / per_byte) + 1);
    if (due > sent) {
      if (!WriteAll(bytes.substr(sent, due - sent), stop_fd)) return false;
      sent = due;
      continue;
    }
    if (!WaitUnlessStopped(start + per_byte * sent - Clock::now(), stop_fd)) return false;
  }
  return true;
}

// True means carry on, even when bytes were dropped; false is returned only for a stop.
bool PtyServer::WriteAll(std::string_view bytes, int stop_fd) {
  // One limit for the whole call, not renewed when part of the bytes go out.
  const auto deadline = Clock::now() + kWriteBound;
  while (!bytes.empty()) {
    const ssize_t n = ::write(pty_.master(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return true;  // nobody to talk to: drop
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return true;  // nobody reads: drop the rest
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {pty_.master(), POLLOUT, 0}};
    // Room in the pty, a timeout or a signal all lead back to the write and the deadline check.
    if (::poll(fds, 2, static_cast<int>(left.count())) > 0 && fds[0].revents != 0) return false;
  }
  return true;
}

PtyPrinter::PtyPrinter(const Options& options) {
  PrinterOptions po;
  po.currency = options.currency;
  po.clock = options.clock;
  po.paper = &paper_;
  po.serial = options.serial;
  std::optional<FiscalState> restored;
  if (!options.state_file.empty()) {
    // Locked before loading, so that no other printer can take the file between the load and the
    // first save. As the first member, the lock is also released last.
    lock_ = std::make_unique<StateFileLock>(options.state_file);
    restored = LoadStateFile(options.state_file);
  }
  printer_ = restored ? std::make_unique<Printer>(po, std::move(*restored))
                      : std::make_unique<Printer>(po);
  session_ = std::make_unique<Session>(*printer_);
  if (!options.state_file.empty()) {
    // A copy, because the callback outlives the caller's options.
    const std::string path = options.state_file;
    // A failed save throws: the session then stops answering (see Session::OnStateChange).
    auto save = [path](const FiscalState& state) { SaveStateFile(path, state); };
    // The optional still tests true after its value was moved into the printer, so this saves only
    // a fresh state, and an unwritable file shows up at construction.
    if (!restored) save(printer_->state());
    session_->OnStateChange(save);
  }
  server_ = std::make_unique<PtyServer>(*session_, options.baud);
  if (::pipe2(stop_, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  // Started last, because the loop uses the server, the session and the pipe at once.
  thread_ = std::thread([this] { server_->Serve(stop_[0]); });
}

PtyPrinter::~PtyPrinter() {
  if (stop_[1] >= 0) {
    const char byte = 1;
    // Nobody reads this byte, so the pipe stays readable and each later wait in the loop sees the
    // stop too.
    while (::write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // Must come before the pipe is closed and the members are destroyed, as the loop uses them until
  // it returns.
  if (thread_.joinable()) thread_.join();
  for (int fd : stop_) {
    if (fd >= 0) ::close(fd);
  }
}

bool PtyPrinter::InjectFault(std::string_view text, std::string* error) {
  const std::optional<Fault> fault = ParseFault(text, error);
  // A text that does not parse leaves the session untouched.
  if (!fault) return false;
  session_->InjectFault(*fault);
  return true;
}

}  // namespace corvane::sim
