/*
 * Drives a Windows communications device with overlapped I/O, so a pending read does not hold up a
 * write. The port number and settings outlast a close, while an OpenLine exists only between open
 * and close and owns the handle, the events and the received bytes. Input goes from StartRead
 * through Collect and Keep into its buffer, where Received shows it and Consume drops it. Output
 * waits for its writes on a separate event. Settings made on a closed port reach the device when
 * OpenDevice runs.
 */
#include "engine/serial_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

#include <corvane/values.h>

namespace corvane {
namespace {

using std::chrono::milliseconds;

// Bytes above the cap stay buffered: with 40000 waiting, InBufferCount reports 32767.
constexpr int kMaxInBufferCount = 32767;
constexpr DWORD kReadChunk = 256;
// Reads one look at the line takes at most, so that a printer that never stops talking cannot
// hold the caller.
constexpr int kMaxReadsPerLook = 64;

// The system allocates the text, hence LocalFree. The ending is stripped so that the text fits
// inside a longer message: "Access is denied." plus its line end becomes "Access is denied". An
// error without a text gives its number instead.
std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text != nullptr) {
    // Passing the length n rather than -1 leaves the terminating NUL out of the size, so out holds
    // the text alone.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr, nullptr);
  }
  if (text != nullptr) LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) out = "system error " + std::to_string(error);
  return out;
}

[[noreturn]] void Throw(const std::string& name, const std::string& what, DWORD error) {
  throw SerialLineError(name + ": " + what + ": " + SystemMessage(error), static_cast<int>(error));
}

BYTE ParityOf(char parity) {
  switch (parity) {
    case 'e':
      return EVENPARITY;
    case 'o':
      return ODDPARITY;
    case 'm':
      return MARKPARITY;
    case 's':
      return SPACEPARITY;
    default:
      return NOPARITY;
  }
}

BYTE StopBitsOf(StopBits stop) {
  switch (stop) {
    case StopBits::kOneAndHalf:
      return ONE5STOPBITS;
    case StopBits::kTwo:
      return TWOSTOPBITS;
    case StopBits::kOne:
      break;
  }
  return ONESTOPBIT;
}

// Raw binary line without flow control, DTR and RTS raised.
void FillControlBlock(DCB& dcb, const LineSettings& s) {
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = static_cast<DWORD>(s.baud);
  dcb.ByteSize = static_cast<BYTE>(s.data_bits);
  dcb.Parity = ParityOf(s.parity);
  dcb.StopBits = StopBitsOf(s.stop_bits);
  dcb.fBinary = TRUE;
  dcb.fParity = s.parity != 'n' ? TRUE : FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  // With fNull set the driver would discard received NUL bytes.
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  // With fAbortOnError set, a line error would stop all reads and writes until ClearCommError is
  // called, and nothing here calls it.
  dcb.fAbortOnError = FALSE;
}

}  // namespace

// While a read is outstanding the system writes into read and chunk, so the object must stay at
// one address; the unique_ptr that holds it sees to that. The unconsumed bytes are those of buffer
// from next on, and next never exceeds the buffer's size.
struct Win32SerialLine::OpenLine {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string name;
  std::string buffer;
  std::size_t next = 0;
  DWORD write_ms = 0;
  bool timeouts_set = false;
  // The read kept outstanding while the port is open: its event is set when it completes, that
  // is when bytes came (or it failed), and reset when the next one starts.
  HANDLE read_event = nullptr;
  OVERLAPPED read{};
  char chunk[kReadChunk];
  bool reading = false;
  HANDLE write_event = nullptr;

  // Also cleans up after an OpenDevice that throws halfway, so each handle is tested before it is
  // released. The events go last, since the cancelled read still signals read_event when it ends.
  ~OpenLine() {
    if (handle != INVALID_HANDLE_VALUE) {
      if (reading) {
        // The outstanding read writes into this object: it must be over before the memory goes.
        DWORD got = 0;
        CancelIoEx(handle, &read);
        GetOverlappedResult(handle, &read, &got, TRUE);
      }
      CloseHandle(handle);
    }
    if (read_event != nullptr) CloseHandle(read_event);
    if (write_event != nullptr) CloseHandle(write_event);
  }

  std::size_t Buffered() const { return buffer.size() - next; }

  [[noreturn]] void Fail(const std::string& what, DWORD error) const { Throw(name, what, error); }

  // Reads end at the first pause after some bytes (the interval time-out, with no total
  // time-out), so a read completes as soon as the printer has sent something. Writes give up
  // after write_bound.
  void SetTimeouts(DWORD write_bound) {
    // Output calls this for each message; the system call is made only when the bound has changed.
    if (timeouts_set && write_bound == write_ms) return;
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 1;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = write_bound;
    if (!SetCommTimeouts(handle, &t)) Fail("cannot set the time-outs", GetLastError());
    write_ms = write_bound;
    timeouts_set = true;
  }

  // Consumed bytes are dropped only when none are left unread. Clearing or appending may
  // invalidate a view that Received returned earlier.
  void Keep(const char* data, DWORD n) {
    if (next == buffer.size()) {
      buffer.clear();
      next = 0;
    }
    buffer.append(data, n);
  }

  // Starts the next read unless one is outstanding.
  void StartRead() {
    if (reading) return;
    read = OVERLAPPED{};
    read.hEvent = read_event;
    // A read that completes at once is treated like a pending one: its event is set too, and
    // Collect fetches the bytes in the same way.
    if (!ReadFile(handle, chunk, kReadChunk, nullptr, &read)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) Fail("read failed", error);
    }
    reading = true;
  }

  // Moves what completed reads brought into the buffer, keeping a read outstanding; true when
  // bytes came. Does not wait: the event says whether the outstanding read is over.
  bool Collect() {
    bool came = false;
    // With 300 bytes waiting, one round may bring 256 and the next 44; the third finds its read
    // still pending and stops. If all 64 rounds bring a completed read, no new one is started, but
    // the manual-reset event stays signalled, so a waiting host looks again at once.
    for (int round = 0; round < kMaxReadsPerLook; ++round) {
      StartRead();
      const DWORD state = WaitForSingleObject(read_event, 0);
      if (state == WAIT_FAILED) Fail("cannot watch the read", GetLastError());
      if (state != WAIT_OBJECT_0) break;
      DWORD got = 0;
      const BOOL ok = GetOverlappedResult(handle, &read, &got, FALSE);
      if (!ok && GetLastError() == ERROR_IO_INCOMPLETE) break;
      // Cleared before a failure is thrown, so that the next look starts a new read instead of
      // asking about the finished one.
      reading = false;
      if (!ok) Fail("read failed", GetLastError());
      Keep(chunk, got);
      came = came || got > 0;
    }
    return came;
  }
};

Win32SerialLine::Win32SerialLine() = default;

Win32SerialLine::~Win32SerialLine() = default;

void Win32SerialLine::SetCommPort(std::int16_t port) {
  if (port < 1) {
    throw SerialLineError(
        "serial port number " + std::to_string(port) + " is not valid: ports are numbered from 1",
        ERROR_INVALID_PARAMETER);
  }
  port_ = port;
}

void Win32SerialLine::SetSettings(const std::string& text) {
  // Parsing comes first and settings_ is assigned last, so a refused text or a driver failure
  // leaves the stored settings as they were.
  const LineSettings settings = ParseLineSettings(text);
  if (line_) {
    DCB old{};
    old.DCBlength = sizeof old;
    if (!GetCommState(line_->handle, &old)) {
      line_->Fail("cannot read the line settings", GetLastError());
    }
    // Starting from the current block keeps the driver's values in the fields that
    // FillControlBlock does not set.
    DCB dcb = old;
    FillControlBlock(dcb, settings);
    if (!SetCommState(line_->handle, &dcb)) {
      const DWORD error = GetLastError();
      // The error number is saved before this call, which can overwrite it.
      SetCommState(line_->handle, &old);
      line_->Fail("the driver does not support settings \"" + FormatLineSettings(settings) + "\"",
                  error);
    }
  }
  settings_ = settings;
}

void Win32SerialLine::Open() {
  if (!line_) OpenDevice();
}

void Win32SerialLine::Close() {
  if (line_) CloseDevice();
}

// Everything is set up on a local OpenLine and moved to line_ at the very end, so any failure
// releases the handles and leaves the port closed.
void Win32SerialLine::OpenDevice() {
  auto line = std::make_unique<OpenLine>();
  line->name = "COM" + std::to_string(port_);
  // Port 12 gives \\.\COM12; without the prefix Windows opens only COM1 to COM9 by name.
  const std::string device = "\\\\.\\" + line->name;
  line->handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (line->handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      line->Fail("cannot open the port: no such device", error);
    }
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      line->Fail("cannot open the port: it is in use", error);
    }
    line->Fail("cannot open the port", error);
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(line->handle, &dcb))
    line->Fail("cannot read the line settings", GetLastError());
  FillControlBlock(dcb, settings_);
  if (!SetCommState(line->handle, &dcb)) {
    line->Fail("the driver does not support settings \"" + FormatLineSettings(settings_) + "\"",
               GetLastError());
  }
  SetupComm(line->handle, 4096, 4096);  // a hint only; drivers may keep their own sizes
  PurgeComm(line->handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
  line->SetTimeouts(static_cast<DWORD>(write_stall_bound_.count()));
  line->read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  line->write_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (line->read_event == nullptr || line->write_event == nullptr) {
    line->Fail("cannot make the line's events", GetLastError());
  }
  // Must follow the time-outs, which decide when the read completes, and the creation of
  // read_event, which reports it.
  line->StartRead();
  line_ = std::move(line);
}

void Win32SerialLine::CloseDevice() {
  line_.reset();
}

Win32SerialLine::OpenLine& Win32SerialLine::RequireOpen(const char* operation) {
  if (!line_) {
    throw SerialLineError(std::string(operation) + ": COM" + std::to_string(port_) + " is not open",
                          ERROR_INVALID_HANDLE);
  }
  return *line_;
}

bool Win32SerialLine::CTSHolding() {
  if (!line_) return false;
  DWORD status = 0;
  if (!GetCommModemStatus(line_->handle, &status)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER ||
        error == ERROR_INVALID_FUNCTION) {
      return true;  // no modem-status lines to read
    }
    line_->Fail("cannot read the modem-status lines", error);
  }
  return (status & MS_CTS_ON) != 0;
}

int Win32SerialLine::InBufferCount() {
  OpenLine& line = RequireOpen("InBufferCount");
  line.Collect();
  return static_cast<int>(std::min<std::size_t>(line.Buffered(), kMaxInBufferCount));
}

std::string_view Win32SerialLine::Received() {
  OpenLine& line = RequireOpen("Received");
  // The device is looked at only when the buffer is empty. Bytes that arrive behind unconsumed
  // ones appear after InBufferCount or once everything is consumed.
  if (line.Buffered() == 0) line.Collect();
  return std::string_view(line.buffer).substr(line.next);
}

void Win32SerialLine::Consume(std::size_t count) {
  OpenLine& line = RequireOpen("Consume");
  // Only the position moves, so a count larger than what is buffered just empties the buffer.
  line.next += std::min(count, line.Buffered());
}

bool Win32SerialLine::WaitReadable(milliseconds bound) {
  OpenLine& line = RequireOpen("WaitReadable");
  if (line.Buffered() > 0 || line.Collect()) return true;
  if (bound <= milliseconds{0}) return false;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound.count());
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    // MAXDWORD itself means INFINITE, so the wait is kept one below it.
    const DWORD left = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, MAXDWORD - 1));
    // Blocks until the outstanding read completes or the bound passes.
    const DWORD state = WaitForSingleObject(line.read_event, left);
    if (state == WAIT_FAILED) line.Fail("cannot wait for the line", GetLastError());
    // Collecting even after a time-out catches bytes that came at the last moment. A read that
    // ended without bytes leads to another round with the time that is left.
    if (line.Collect()) return true;
    if (state == WAIT_TIMEOUT) return false;
  }
}

WaitHandle Win32SerialLine::ReadableHandle() const {
  if (!line_) return kNoWaitHandle;
  return reinterpret_cast<WaitHandle>(line_->read_event);
}

void Win32SerialLine::Output(std::string_view bytes) {
  OpenLine& line = RequireOpen("Output");
  const DWORD bound = static_cast<DWORD>(write_stall_bound_.count());
  // The bound may have been changed since the port was opened.
  line.SetTimeouts(bound);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Long output goes in pieces: 100000 bytes are sent as 65536 and then 34464, if the device
    // takes each piece whole.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 65536));
    OVERLAPPED write{};
    write.hEvent = line.write_event;
    if (!WriteFile(line.handle, bytes.data() + done, want, nullptr, &write)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) line.Fail("write failed", error);
      // The driver's write time-out ends the write; the wait here only backs it up.
      if (WaitForSingleObject(line.write_event, bound) != WAIT_OBJECT_0) {
        CancelIoEx(line.handle, &write);
      }
    }
    DWORD wrote = 0;
    // Waits until the write is really over, even after a cancel, because write and the caller's
    // bytes must outlive it. A write cut short is no failure here; the bytes it reports still
    // count.
    if (!GetOverlappedResult(line.handle, &write, &wrote, TRUE)) {
      const DWORD error = GetLastError();
      if (error != ERROR_OPERATION_ABORTED && error != ERROR_TIMEOUT) {
        line.Fail("write failed", error);
      }
    }
    // Only a write that moved nothing is a stall. After partial progress the loop sends the rest
    // with a fresh bound.
    if (wrote == 0) {
      throw SerialLineError(line.name + ": write timed out: the device took no data for " +
                                std::to_string(bound) + " ms (" +
                                std::to_string(bytes.size() - done) + " of " +
                                std::to_string(bytes.size()) + " bytes unsent)",
                            ERROR_TIMEOUT);
    }
    done += wrote;
  }
}

}  // namespace corvane
