// The serial line on Windows: a communications device (\\.\COMn) behind the SerialLine interface.
// The operating-system calls live in serial_win32.cpp only; this header is portable.
//
// Choices this adapter makes where the line's contract leaves room, matching the termios one:
// - Port N is the device \\.\COMN; SetCommPort refuses numbers below 1. A change while the port
//   is open takes effect at the next open.
// - Open on an open port and Close on a closed one do nothing. The device is opened exclusively
//   (no sharing).
// - Settings go into the device control block: baud, parity, data and stop bits as given, binary
//   mode, no flow control, DTR and RTS raised. Set while open, they apply at once; a driver that
//   refuses them throws SerialLineError and the line keeps the old settings.
// - CTSHolding is false on a closed port. A device without modem-status lines
//   (GetCommModemStatus failing with ERROR_NOT_SUPPORTED or ERROR_INVALID_PARAMETER, as a
//   pseudo-terminal does under Wine) counts as holding CTS.
// - The device is opened for overlapped I/O and one read is kept outstanding while the port is
//   open. The read time-outs are an interval of 1 ms with no total time-out, so the read completes
//   as soon as the printer has sent something (at the first pause, or when its 256 bytes are
//   full) and never for nothing. Its manual-reset event is the line's ReadableHandle: signalled
//   from the moment that read completes (bytes came, or it failed and the next look reports why)
//   until the next one starts, so a host waits on it together with its own events
//   (MsgWaitForMultipleObjectsEx) and wakes only for a byte. InBufferCount, Received and
//   WaitReadable(0) take what completed reads brought and start the next read without waiting;
//   WaitReadable(bound) blocks on the event for the bound, without waking in between.
// - Why this way. Under Wine (8.0, the pseudo-terminal behind COM1 in the tests) an overlapped
//   read under the time-outs "first byte or a total time-out" (ReadIntervalTimeout and
//   ReadTotalTimeoutMultiplier MAXDWORD) never completes, neither for a byte nor for the
//   time-out: a first version with overlapped reads hung there. With the interval time-out alone
//   it completes for the first bytes, cancels at once (CancelIoEx) and leaves the port free to
//   open again. WaitCommEvent is not used: under Wine it never completes on a pseudo-terminal.
//   A reader thread doing blocking reads was not taken: on Windows, I/O on a handle opened
//   without FILE_FLAG_OVERLAPPED is serialised, so a write (or a modem-status query) would wait
//   behind the thread's blocked read until the printer sends something.
// - Close cancels the outstanding read and waits for it to end before closing the device; bytes
//   not yet consumed are dropped.
// - Output writes everything with a write time-out of the write stall bound (10 s by default);
//   a write the device takes nothing of in that time throws SerialLineError (ERROR_TIMEOUT).
// - InBufferCount, Received, Consume, Output and WaitReadable on a closed port throw
//   SerialLineError ("not open", ERROR_INVALID_HANDLE); ReadableHandle is kNoWaitHandle there.
//   Every failing system call throws SerialLineError naming the device, with the system's error
//   number.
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
  // The outstanding read's event (a HANDLE) while open.
  WaitHandle ReadableHandle() const override;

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
