// The Windows serial line under Wine, against the virtual printer on COM1: the line's contract
// (what a closed port does, bytes after a reply's ETX kept for the next read, Close dropping
// what was not read) and its waits (the event handle signalled by bytes and only by them, a wait
// without a message pump that blocks without waking until the printer's late reply).
//
// Usage: corvane-line-test CONTROLFIFO
//   COM1 must reach corvane-sim; CONTROLFIFO is the simulator's --control FIFO, as a Windows path
//   (Z:\...), through which the test asks for a late reply.
// Prints "ok ..." per check and "PASS corvane-line-test" at the end; exit code 0 on success.
#include "windows/win32.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <corvane/values.h>
#include "engine/frame.h"
#include "engine/serial_win32.h"
#include "tests/windows/sim_fifo.h"
#include "tests/windows/wine_wakeups.h"

namespace {

using corvane::SerialLineError;
using corvane::Win32SerialLine;
using std::chrono::milliseconds;

int g_failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

// The clock read: a short request the printer answers at once with a short reply.
constexpr std::string_view kClockRead = "4201";
// How long the printer is told to hold its reply back for the long wait.
constexpr int kLateReplyMs = 3000;

bool Throws(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const SerialLineError&) {
    return true;
  }
  return false;
}

std::size_t Count(std::string_view bytes, char c) {
  std::size_t n = 0;
  for (char b : bytes) n += b == c ? 1 : 0;
  return n;
}

// Takes what the line receives, without consuming, until `done` holds for the received bytes or
// `bound` passes; sleeps on the line's handle in between.
bool ReceiveUntil(Win32SerialLine& line, const std::function<bool(std::string_view)>& done,
                  milliseconds bound) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound.count());
  for (;;) {
    line.InBufferCount();
    if (done(line.Received())) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    WaitForSingleObject(reinterpret_cast<HANDLE>(line.ReadableHandle()),
                        static_cast<DWORD>(deadline - now));
  }
}

// Every operation that needs an open port throws on a closed one; the closed port has no handle.
void CheckClosed(Win32SerialLine& line, const char* when) {
  const struct {
    const char* name;
    std::function<void()> run;
  } operations[] = {
      {"InBufferCount", [&] { line.InBufferCount(); }},
      {"Received", [&] { line.Received(); }},
      {"Consume", [&] { line.Consume(0); }},
      {"Output", [&] { line.Output("x"); }},
      {"WaitReadable", [&] { line.WaitReadable(milliseconds{0}); }},
  };
  for (const auto& op : operations) {
    Check(Throws(op.run), std::string(op.name) + " on a closed port throws (" + when + ")");
  }
  Check(line.ReadableHandle() == corvane::kNoWaitHandle,
        std::string("a closed port has no handle (") + when + ")");
}

// Two replies on the line at once: consuming the first, up to its ETX, leaves the second.
void TestWhatFollowsAReply(Win32SerialLine& line, std::int16_t& counter) {
  const HANDLE handle = reinterpret_cast<HANDLE>(line.ReadableHandle());
  line.Output(corvane::BuildRequestFrame(counter++, kClockRead));
  Check(WaitForSingleObject(handle, 5000) == WAIT_OBJECT_0,
        "the printer's answer signals the handle");
  Check(
      ReceiveUntil(
          line, [](std::string_view b) { return Count(b, corvane::ETX) >= 1; }, milliseconds{5000}),
      "the first reply arrives");
  line.Output(std::string(1, corvane::ACK) + corvane::BuildRequestFrame(counter++, kClockRead));
  Check(
      ReceiveUntil(
          line, [](std::string_view b) { return Count(b, corvane::ETX) >= 2; }, milliseconds{5000}),
      "the second reply arrives behind the first, unconsumed");
  {
    const std::string_view both = line.Received();
    const std::size_t first_end = both.find(corvane::ETX);
    const std::string second(both.substr(first_end + 1));
    line.Consume(first_end + 1);
    const std::string_view rest = line.Received();
    const std::size_t stx = rest.find(corvane::STX);
    Check(rest == second && !rest.empty() && rest.front() == corvane::ACK &&
              stx != std::string_view::npos && rest.back() == corvane::ETX &&
              corvane::ChecksumIsValid(rest.substr(stx)),
          "the bytes after the first reply's ETX stay for the next read: the ACK and the whole "
          "second reply");
    line.Consume(rest.size());
    Check(line.InBufferCount() == 0 && !line.WaitReadable(milliseconds{0}),
          "nothing left once everything is consumed");
    line.Output(std::string(1, corvane::ACK));
  }
}

// A long wait without a pump blocks on the line until the late reply, without waking.
void TestLongWait(Win32SerialLine& line, const char* fifo, std::int16_t& counter) {
  Check(corvane::windows::TellPrinter(fifo, "fault late-reply=" + std::to_string(kLateReplyMs)),
        "the printer is told to answer late");
  Sleep(200);  // the simulator reads its control FIFO between frames
  line.Output(corvane::BuildRequestFrame(counter++, kClockRead));
  Check(line.WaitReadable(milliseconds{3000}) && line.Received().front() == corvane::ACK,
        "the late printer acknowledges at once");
  line.Consume(1);
  {
    const long long wakeups = corvane::windows::ThreadWakeups();
    const ULONGLONG start = GetTickCount64();
    const bool readable = line.WaitReadable(milliseconds{15000});
    const ULONGLONG waited = GetTickCount64() - start;
    const long long woke = corvane::windows::ThreadWakeups() - wakeups;
    std::printf("   the wait lasted %llu ms; the thread woke %lld times\n", waited, woke);
    Check(readable && waited >= kLateReplyMs / 2, "WaitReadable waits for the late reply");
    // A wait in turns of 10 ms would wake some 300 times here; a loaded machine adds some
    // wake-ups (16 were seen), and a fifth of the periodic count still tells them apart.
    Check(wakeups >= 0 && woke <= 60, "WaitReadable blocks without periodic wake-ups");
    Check(ReceiveUntil(
              line, [](std::string_view b) { return Count(b, corvane::ETX) >= 1; },
              milliseconds{5000}),
          "the late reply arrives whole");
    line.Consume(line.Received().size());
    line.Output(std::string(1, corvane::ACK));
  }
}

// Close drops what was received and not consumed.
void TestCloseDrops(Win32SerialLine& line, std::int16_t& counter) {
  line.Output(corvane::BuildRequestFrame(counter++, kClockRead));
  Check(
      ReceiveUntil(
          line, [](std::string_view b) { return Count(b, corvane::ETX) >= 1; }, milliseconds{5000}),
      "a reply waits unconsumed");
  line.Close();
  Check(!line.IsOpen(), "Close closes the port");
  CheckClosed(line, "after Close");
  line.Open();
  Check(!line.WaitReadable(milliseconds{500}) && line.InBufferCount() == 0,
        "the reopened port holds none of the bytes left unread at Close");
  line.Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane-line-test CONTROLFIFO\n");
    return 2;
  }
  Win32SerialLine line;
  line.SetCommPort(1);
  CheckClosed(line, "before opening");

  line.Open();
  const HANDLE handle = reinterpret_cast<HANDLE>(line.ReadableHandle());
  Check(line.ReadableHandle() != corvane::kNoWaitHandle, "an open port has a handle");
  Check(WaitForSingleObject(handle, 300) == WAIT_TIMEOUT && !line.WaitReadable(milliseconds{0}) &&
            line.InBufferCount() == 0,
        "a silent printer leaves the handle unsignalled and the line empty");
  std::int16_t counter = 1;
  TestWhatFollowsAReply(line, counter);
  TestLongWait(line, argv[1], counter);
  TestCloseDrops(line, counter);

  if (g_failures == 0) std::printf("PASS corvane-line-test\n");
  return g_failures == 0 ? 0 : 1;
}
