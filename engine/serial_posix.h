// The serial line on a POSIX system: a termios terminal device behind the SerialLine interface.
// The operating-system calls live in serial_posix.cpp only; this header is portable.
//
// The port number names the device: the path set with SetDevicePath when there is one, else
// the naming of serial_ports.h (environment, per-user port table, /dev/ttyS<N-1>).
//
// Choices this adapter makes where the line's contract leaves room:
// - SetCommPort refuses numbers below 1 (SerialLineError, EINVAL); a change while the port is
//   open takes effect at the next open, as does SetDevicePath.
// - Open on an open port and Close on a closed one do nothing.
// - Opening takes the device exclusively: ioctl(TIOCEXCL), which keeps other users out, and an
//   flock() lock, which also stops another Corvane line of a root process (TIOCEXCL does not
//   stop root). The line's previous termios is saved and put back on close and in the destructor.
//   The line runs raw, without flow control, with CLOCAL and CREAD; parity checking (INPCK) is on
//   when parity is, so a corrupted byte reads as NUL rather than as a control character.
// - Settings() returns the canonical text ("9600,N,8,1" reads back as "9600,n,8,1"). Settings
//   are checked when set: a string the parser refuses, a baud rate this system has no speed for
//   (14400 on Linux) or mark/space parity without CMSPAR throws CorvaneError(kBadSettings). Set
//   while open they are applied at once after the output drains; a driver that refuses them
//   throws SerialLineError and the line keeps the old settings. A pseudo-terminal always keeps 8
//   data bits and no parity whatever is asked (it has no wire to frame); that is accepted.
// - CTSHolding is false on a closed port; a line without modem-control lines (a
//   pseudo-terminal) counts as holding CTS.
// - InBufferCount, Received, Consume, Output and WaitReadable on a closed port throw
// SerialLineError
//   ("not open", EBADF). InBufferCount is capped at 32767 (the interface's 16-bit integer).
// - Every read, write or poll failure, and a hung-up device (read returning 0, POLLHUP/POLLERR),
//   throws SerialLineError naming the device. Output waits for a device that takes no bytes for at
//   most the write stall bound (10 s by default), then throws SerialLineError (ETIMEDOUT).
// - Closing after a hang-up succeeds. Otherwise, if the previous termios cannot be put back, the
//   port is closed all the same and then SerialLineError reports it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/device_access.h"
#include "engine/serial_line.h"
#include "engine/serial_ports.h"
#include "engine/serial_settings.h"

namespace corvane {

class PosixSerialLine final : public SerialLine {
 public:
  PosixSerialLine();
  // Takes the environment from `env` instead of the process (tests).
  explicit PosixSerialLine(EnvironmentLookup env);
  ~PosixSerialLine() override;

  PosixSerialLine(const PosixSerialLine&) = delete;
  PosixSerialLine& operator=(const PosixSerialLine&) = delete;

  std::int16_t CommPort() const override { return port_; }
  void SetCommPort(std::int16_t port) override;

  std::string Settings() const override { return FormatLineSettings(settings_); }
  void SetSettings(const std::string& settings) override;

  bool IsOpen() const override { return line_ != nullptr; }
  void Open() override;
  void Close() override;

  bool CTSHolding() override;
  int InBufferCount() override;
  std::string_view Received() override;
  void Consume(std::size_t count) override;
  void Output(std::string_view bytes) override;
  bool WaitReadable(std::chrono::milliseconds bound) override;
  // The terminal's descriptor while the port is open.
  WaitHandle ReadableHandle() const override;

  // A device path used instead of the port-number mapping; empty restores the mapping.
  void SetDevicePath(std::string path) { device_path_ = std::move(path); }
  const std::string& DevicePath() const { return device_path_; }
  // The device the next open will use.
  std::string ResolveDevicePath() const;

  // How long Output waits for a device that accepts no bytes, and closing for output to drain.
  void SetWriteStallBound(std::chrono::milliseconds bound) { write_stall_bound_ = bound; }

 private:
  struct OpenLine;

  ResolvedDevice Resolve() const;
  void OpenDevice();
  void CloseDevice();
  OpenLine& RequireOpen(const char* operation);
  // Moves what the device holds into the adapter's buffer; false when nothing waits.
  bool Fill(OpenLine& line);

  std::int16_t port_ = 1;
  LineSettings settings_;
  std::string device_path_;
  std::chrono::milliseconds write_stall_bound_{10000};
  EnvironmentLookup env_;
  std::unique_ptr<OpenLine> line_;
};

}  // namespace corvane
