// The serial line on Windows: a communications device (\\.\COMn) behind the SerialLine interface.
// The operating-system calls live in serial_win32.cpp only; this header is portable.
//
// Choices this adapter makes where the line's contract leaves room, matching the termios one:
// - Port N is the device \\.\COMN; SetCommPort refuses numbers below 1. A change while the port
//   is open takes effect at the next open.
// - Open on an open port and Close on a closed one do nothing. The
//   device is opened exclusively (no sharing).
// - Settings go into the device control block: baud, parity, data and stop bits as given, binary
//   mode, no flow control, DTR and RTS raised. Set while open, they apply at once; a driver that
//   refuses them throws SerialLineError and the line keeps the old settings.
// - CTSHolding is false on a closed port. A device without modem-status lines
//   (GetCommModemStatus failing with ERROR_NOT_SUPPORTED or ERROR_INVALID_PARAMETER, as a
//   pseudo-terminal does under Wine) counts as holding CTS.
// - Reads are plain ReadFile calls under COMMTIMEOUTS: InBufferCount and Received read what the
//   driver holds and return at once; WaitReadable reads with a time-out for the first byte equal
//   to its bound, so the wait blocks in the driver instead of spinning. WaitCommEvent is not
//   used (under Wine it never completes on a pseudo-terminal), nor overlapped reads (a first
//   version with them hung there).
// - So the line has no handle an event loop could wait on (ReadableHandle is kNoWaitHandle): a
//   host with window messages runs them in turns between waits of at most kEventTurnSlice on the
//   line (TurnEventPump), while a host without a pump blocks in the driver for the whole wait.
// - Output writes everything with a write time-out of the write stall bound (10 s by default);
//   a shorter write throws SerialLineError (ERROR_TIMEOUT).
// - InBufferCount, Received, Consume, Output and WaitReadable on a closed port throw
// SerialLineError
//   ("not open", ERROR_INVALID_HANDLE). Every failing system call throws SerialLineError naming the
//   device, with the system's error number.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/serial_line.h"
#include "engine/serial_settings.h"

namespace corvane {

class Win32SerialLine final : public SerialLine {
 public:
  Win32SerialLine();
  ~Win32SerialLine() override;

  Win32SerialLine(const Win32SerialLine&) = delete;
  Win32SerialLine& operator=(const Win32SerialLine&) = delete;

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

  void SetWriteStallBound(std::chrono::milliseconds bound) { write_stall_bound_ = bound; }

 private:
  struct OpenLine;

  void OpenDevice();
  void CloseDevice();
  OpenLine& RequireOpen(const char* operation);

  std::int16_t port_ = 1;
  LineSettings settings_;
  std::chrono::milliseconds write_stall_bound_{10000};
  std::unique_ptr<OpenLine> line_;
};

}  // namespace corvane
