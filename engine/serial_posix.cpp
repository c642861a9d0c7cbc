#include "engine/serial_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <corvane/values.h>

namespace corvane {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadChunk = 256;
constexpr int kMaxInBufferCount = 32767;

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// The termios speed for a baud rate; nullopt when this system has none.
std::optional<speed_t> SpeedFor(int baud) {
  switch (baud) {
    case 110:
      return B110;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
#ifdef B14400
    case 14400:
      return B14400;
#endif
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return std::nullopt;
  }
}

// The c_cflag bits that settings decide.
#ifdef CMSPAR
constexpr tcflag_t kMarkSpace = CMSPAR;
#else
constexpr tcflag_t kMarkSpace = 0;
#endif
constexpr tcflag_t kFramingBits = CSIZE | PARENB | PARODD | CSTOPB | kMarkSpace;

tcflag_t FramingFor(const LineSettings& s) {
  tcflag_t bits = 0;
  switch (s.data_bits) {
    case 5:
      bits |= CS5;
      break;
    case 6:
      bits |= CS6;
      break;
    case 7:
      bits |= CS7;
      break;
    default:
      bits |= CS8;
      break;
  }
  switch (s.parity) {
    case 'e':
      bits |= PARENB;
      break;
    case 'o':
      bits |= PARENB | PARODD;
      break;
    case 'm':  // CMSPAR with PARODD: the parity bit is always 1
      bits |= PARENB | PARODD | kMarkSpace;
      break;
    case 's':  // CMSPAR without PARODD: the parity bit is always 0
      bits |= PARENB | kMarkSpace;
      break;
    default:
      break;
  }
  // With 5 data bits a UART sends 1.5 stop bits for CSTOPB; the parser allows 1.5 only there.
  if (s.stop_bits != StopBits::kOne) bits |= CSTOPB;
  return bits;
}

int Retry(const std::function<int()>& call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

bool NoModemLines(int error) {
  return error == ENOTTY || error == EINVAL;
}

bool DeviceGone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV;
}

// Waits, without spinning, until the device has sent what it holds, giving up when the count of
// bytes still to send has not gone down for `stall_bound`. Lines that cannot tell (TIOCOUTQ
// refused) are not waited for.
void WaitOutputDrained(int fd, milliseconds stall_bound) {
  int last = INT_MAX;
  auto last_progress = Steady::now();
  while (true) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    const auto now = Steady::now();
    if (queued < last) {
      last = queued;
      last_progress = now;
    } else if (now - last_progress >= stall_bound) {
      return;
    }
    poll(nullptr, 0, 5);
  }
}

}  // namespace

// ---- The open line ----

struct PosixSerialLine::OpenLine {
  int fd = -1;
  std::string name;  // "COM1 (/dev/ttyS0)", for messages
  termios saved{};
  std::vector<char> buffer;  // bytes read from the device and not yet consumed
  std::size_t next = 0;      // the first byte of `buffer` not yet consumed

  std::size_t Buffered() const { return buffer.size() - next; }

  [[noreturn]] void Fail(const std::string& what, int error) const {
    throw SerialLineError(name + ": " + what + ": " + ErrnoText(error), error);
  }
  [[noreturn]] void HungUp() const {
    throw SerialLineError(name + ": the device hung up (unplugged or closed at the other end)",
                          EIO);
  }
};

namespace {

// Applies settings to an open terminal and checks that the driver took them. On failure the
// terminal gets back the termios it had and SerialLineError is thrown.
void ApplySettings(int fd, const std::string& name, const LineSettings& settings) {
  termios before{};
  if (tcgetattr(fd, &before) != 0) {
    const int error = errno;
    throw SerialLineError(name + ": cannot read the line settings: " + ErrnoText(error), error);
  }
  const speed_t speed = SpeedFor(settings.baud).value_or(B9600);  // checked when set
  termios t = before;
  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
  if (settings.parity != 'n') t.c_iflag |= INPCK;
  t.c_cflag &= ~(kFramingBits | CRTSCTS);
  t.c_cflag |= FramingFor(settings) | CLOCAL | CREAD;
  // VMIN 1: with O_NONBLOCK an empty line reads as EAGAIN, so a read of 0 means a hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) {
    throw SerialLineError(
        name + ": baud rate " + std::to_string(settings.baud) + " is not available", EINVAL);
  }
  const auto refuse = [&](const std::string& what, int error) {
    Retry([&] { return tcsetattr(fd, TCSANOW, &before); });
    throw SerialLineError(name + ": " + what, error);
  };
  if (Retry([&] { return tcsetattr(fd, TCSANOW, &t); }) != 0) {
    const int error = errno;
    refuse("cannot apply settings \"" + FormatLineSettings(settings) + "\": " + ErrnoText(error),
           error);
  }
  // tcsetattr succeeds when any part was applied: read back what the driver kept.
  termios now{};
  if (tcgetattr(fd, &now) != 0) {
    const int error = errno;
    refuse("cannot read the line settings back: " + ErrnoText(error), error);
  }
  const tcflag_t wanted = t.c_cflag & (kFramingBits | CRTSCTS);
  const tcflag_t kept = now.c_cflag & (kFramingBits | CRTSCTS);
  bool framing_ok = wanted == kept;
  if (!framing_ok) {
    // A pseudo-terminal forces 8 data bits and no parity; it has no wire, so that is harmless.
    // It is told apart from a real line by having no modem-control lines.
    const tcflag_t differ = wanted ^ kept;
    int bits = 0;
    const bool pseudo = ioctl(fd, TIOCMGET, &bits) != 0 && NoModemLines(errno);
    framing_ok = pseudo && (differ & ~(CSIZE | PARENB)) == 0 && (kept & CSIZE) == CS8 &&
                 (kept & PARENB) == 0;
  }
  if (!framing_ok || cfgetospeed(&now) != speed || cfgetispeed(&now) != speed) {
    refuse("the driver does not support settings \"" + FormatLineSettings(settings) + "\"", EINVAL);
  }
}

}  // namespace

// ---- PosixSerialLine ----

PosixSerialLine::PosixSerialLine() : PosixSerialLine(ProcessEnvironment()) {}

PosixSerialLine::PosixSerialLine(EnvironmentLookup env) : env_(std::move(env)) {}

PosixSerialLine::~PosixSerialLine() {
  if (line_) {
    try {
      CloseDevice();
    } catch (...) {
      // The port is closed whatever Close reports; a destructor has nobody to tell.
    }
  }
}

void PosixSerialLine::SetCommPort(std::int16_t port) {
  if (port < 1) {
    throw SerialLineError(
        "serial port number " + std::to_string(port) + " is not valid: ports are numbered from 1",
        EINVAL);
  }
  port_ = port;
}

void PosixSerialLine::SetSettings(const std::string& text) {
  const LineSettings settings = ParseLineSettings(text);
  const std::string quoted = "Settings \"" + text + "\": ";
  if (!SpeedFor(settings.baud)) {
    throw CorvaneError(ErrorKind::kBadSettings,
                       quoted + "baud rate '" + std::to_string(settings.baud) +
                           "' is not supported by this system's serial driver");
  }
  if ((settings.parity == 'm' || settings.parity == 's') && kMarkSpace == 0) {
    throw CorvaneError(ErrorKind::kBadSettings,
                       quoted + "parity '" + std::string(1, settings.parity) +
                           "' (mark or space) is not supported by this system's serial driver");
  }
  if (line_) {
    WaitOutputDrained(line_->fd, write_stall_bound_);
    ApplySettings(line_->fd, line_->name, settings);
  }
  settings_ = settings;
}

void PosixSerialLine::Open() {
  if (!line_) OpenDevice();
}

void PosixSerialLine::Close() {
  if (line_) CloseDevice();
}

ResolvedDevice PosixSerialLine::Resolve() const {
  if (!device_path_.empty()) {
    ResolvedDevice device;
    device.path = device_path_;
    device.source = DeviceSource::kExplicit;
    return device;
  }
  return ResolveSerialDevice(port_, env_);
}

std::string PosixSerialLine::ResolveDevicePath() const {
  return Resolve().path;
}

namespace {

// What a refused open of the device means for the user, and what to do about it.
std::string WhyOpenFailed(int error, const ResolvedDevice& device, const std::string& com) {
  std::string why;
  if (error == ENOENT || error == ENODEV || error == ENXIO) {
    why = "no such device";
    switch (device.source) {
      case DeviceSource::kExplicit:
        break;
      case DeviceSource::kEnvironment:
        why += " (named by CORVANE_" + com + ")";
        break;
      case DeviceSource::kPortTable:
        why += " (named by the line " + com + " of " + device.port_table + ")";
        break;
      case DeviceSource::kDefault:
        why += "; name the printer's device with the environment variable CORVANE_" + com +
               "=/dev/... or a line " + com + "=/dev/... in " +
               (device.port_table.empty() ? std::string("~/.config/corvane/ports")
                                          : device.port_table);
        break;
    }
  } else if (error == EACCES || error == EPERM) {
    const std::optional<DeviceAccess> access = AccessOf(device.path);
    why = access ? PermissionAdvice(*access)
                 : "permission denied: the user must be in the group that owns the device "
                   "(typically dialout)";
  } else if (error == EBUSY) {
    why = "device busy: another program has it open";
  } else if (error == EIO) {
    why = "the port does not answer (is there serial hardware behind it?): " + ErrnoText(error);
  } else {
    why = "cannot open: " + ErrnoText(error);
  }
  return why;
}

}  // namespace

void PosixSerialLine::OpenDevice() {
  const ResolvedDevice device = Resolve();
  const std::string com = "COM" + std::to_string(port_);
  auto line = std::make_unique<OpenLine>();
  line->name =
      device.source == DeviceSource::kExplicit ? device.path : com + " (" + device.path + ")";
  const std::string& name = line->name;

  const int fd = Retry(
      [&] { return ::open(device.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    const int error = errno;
    throw SerialLineError(name + ": " + WhyOpenFailed(error, device, com), error);
  }
  line->fd = fd;
  // From here a failure closes the descriptor, which also drops the flock lock.
  struct Guard {
    int fd;
    bool armed = true;
    ~Guard() {
      if (armed) ::close(fd);
    }
  } guard{fd};

  if (Retry([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      throw SerialLineError(name + ": device busy: another program has it open", EBUSY);
    }
    throw SerialLineError(name + ": cannot lock the device: " + ErrnoText(error), error);
  }
  if (tcgetattr(fd, &line->saved) != 0) {
    const int error = errno;
    if (error == ENOTTY) {
      throw SerialLineError(name + ": not a serial device", error);
    }
    throw SerialLineError(name + ": cannot read the line settings: " + ErrnoText(error), error);
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    const int error = errno;
    throw SerialLineError(name + ": cannot take the device exclusively: " + ErrnoText(error),
                          error);
  }
  try {
    ApplySettings(fd, name, settings_);
  } catch (...) {
    ioctl(fd, TIOCNXCL);
    throw;
  }
  guard.armed = false;
  line_ = std::move(line);
}

void PosixSerialLine::CloseDevice() {
  std::unique_ptr<OpenLine> line = std::move(line_);
  WaitOutputDrained(line->fd, write_stall_bound_);
  int error = 0;
  if (Retry([&] { return tcsetattr(line->fd, TCSANOW, &line->saved); }) != 0) error = errno;
  if (ioctl(line->fd, TIOCNXCL) != 0 && error == 0) error = errno;
  ::close(line->fd);  // also drops the flock lock; not retried on EINTR (the fd is gone)
  if (error != 0 && !DeviceGone(error)) {
    throw SerialLineError(line->name +
                              ": closed, but the line's previous settings could not "
                              "be restored: " +
                              ErrnoText(error),
                          error);
  }
}

PosixSerialLine::OpenLine& PosixSerialLine::RequireOpen(const char* operation) {
  if (!line_) {
    const std::string name = device_path_.empty() ? "COM" + std::to_string(port_) : device_path_;
    throw SerialLineError(name + ": port not open (" + operation + " needs an open port)", EBADF);
  }
  return *line_;
}

bool PosixSerialLine::Fill(OpenLine& line) {
  if (line.next == line.buffer.size()) {
    line.buffer.clear();
    line.next = 0;
  }
  char chunk[kReadChunk];
  const ssize_t n = Retry([&] { return static_cast<int>(::read(line.fd, chunk, sizeof chunk)); });
  if (n > 0) {
    line.buffer.insert(line.buffer.end(), chunk, chunk + n);
    return true;
  }
  if (n == 0) line.HungUp();
  if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
  // cppcheck-suppress missingReturn ; HungUp() and Fail() do not return
  if (DeviceGone(errno)) line.HungUp();
  line.Fail("read failed", errno);
}

bool PosixSerialLine::CTSHolding() {
  if (!line_) return false;
  int bits = 0;
  if (ioctl(line_->fd, TIOCMGET, &bits) != 0) {
    const int error = errno;
    if (NoModemLines(error)) return true;
    line_->Fail("cannot read the modem-control lines", error);
  }
  return (bits & TIOCM_CTS) != 0;
}

int PosixSerialLine::InBufferCount() {
  OpenLine& line = RequireOpen("InBufferCount");
  int waiting = 0;
  if (ioctl(line.fd, FIONREAD, &waiting) != 0) {
    const int error = errno;
    if (DeviceGone(error)) line.HungUp();
    line.Fail("cannot count the received bytes", error);
  }
  const long long total = static_cast<long long>(waiting) + static_cast<long long>(line.Buffered());
  return static_cast<int>(std::min<long long>(total, kMaxInBufferCount));
}

std::string_view PosixSerialLine::Received() {
  OpenLine& line = RequireOpen("Received");
  if (line.Buffered() == 0) Fill(line);
  return {line.buffer.data() + line.next, line.Buffered()};
}

void PosixSerialLine::Consume(std::size_t count) {
  OpenLine& line = RequireOpen("Consume");
  line.next += std::min(count, line.Buffered());
}

WaitHandle PosixSerialLine::ReadableHandle() const {
  return line_ ? line_->fd : kNoWaitHandle;
}

bool PosixSerialLine::WaitReadable(milliseconds bound) {
  OpenLine& line = RequireOpen("WaitReadable");
  if (line.Buffered() > 0) return true;
  const auto deadline = Steady::now() + std::max(bound, milliseconds(0));
  while (true) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Steady::now());
    const int timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    pollfd p{line.fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      line.Fail("poll failed", errno);
    }
    if (r == 0) return false;
    if (p.revents & POLLNVAL) line.Fail("poll failed", EBADF);
    if (Fill(line)) return true;
    // Nothing to read although poll reported the descriptor: an error or hang-up condition.
    if (p.revents & (POLLERR | POLLHUP)) line.HungUp();
  }
}

void PosixSerialLine::Output(std::string_view bytes) {
  OpenLine& line = RequireOpen("Output");
  std::size_t done = 0;
  auto last_progress = Steady::now();
  while (done < bytes.size()) {
    const ssize_t n = ::write(line.fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      last_progress = Steady::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (DeviceGone(errno)) line.HungUp();
      line.Fail("write failed", errno);
    }
    // The device takes no more for now: wait until it does, for at most the stall bound.
    while (true) {
      const auto left =
          std::chrono::ceil<milliseconds>(write_stall_bound_ - (Steady::now() - last_progress));
      if (left.count() <= 0) {
        throw SerialLineError(line.name + ": write timed out: the device took no data for " +
                                  std::to_string(write_stall_bound_.count()) + " ms (" +
                                  std::to_string(bytes.size() - done) + " of " +
                                  std::to_string(bytes.size()) + " bytes unsent)",
                              ETIMEDOUT);
      }
      pollfd p{line.fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
      if (r < 0) {
        if (errno == EINTR) continue;
        line.Fail("poll failed", errno);
      }
      if (r == 0) continue;  // the bound is checked at the top
      if (p.revents & POLLNVAL) line.Fail("poll failed", EBADF);
      if (p.revents & POLLOUT) break;
      if (p.revents & (POLLERR | POLLHUP)) line.HungUp();
    }
  }
}

}  // namespace corvane
