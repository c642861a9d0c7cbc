/*
 * Checks the trace of serial traffic: how bytes are grouped into lines, how notes look, the exact
 * layout of a line, and which CORVANE_TRACE targets are used. The first tests wrap a fake line,
 * pass traffic or a note through the wrapper and read the temporary file back. The environment
 * test runs TraceIfAsked on a second thread, so that an open that blocks becomes a failure instead
 * of a hung run.
 */
#include "engine/trace_line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/default_line.h"
#include "engine/frame.h"
#include "support/fake_line.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::FakeClock;
using testing::FakeLine;
using testing::ReplyFrame;
using testing::ScopedEnv;
using testing::TempDir;

// The trace's lines, each as direction and hex bytes (the timestamp varies from run to run).
std::vector<std::string> Lines(std::FILE* sink) {
  // C streams need a repositioning call between writing and reading; this one also returns to the
  // first line.
  std::rewind(sink);
  std::vector<std::string> lines;
  char buf[512];
  while (std::fgets(buf, sizeof buf, sink) != nullptr) {
    std::string line(buf);
    // Finds the first '<' or '-', which starts the arrow, and cuts before the text column: "
    // 12.345 -> 02 41 03  |.A.|" becomes "-> 02 41 03".
    const auto dir = line.find_first_of("<-");
    lines.push_back(line.substr(dir, line.find("  |") - dir));
  }
  return lines;
}

TEST(TracingSerialLine, OneLinePerFrameOrControlByte) {
  FakeClock clock;
  auto owned = std::make_unique<FakeLine>(clock);
  // The wrapper takes ownership below, so this reference is good only while the wrapper lives.
  FakeLine& fake = *owned;
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  {
    TracingSerialLine line(std::move(owned), sink, false);
    line.Open();
    line.Output(BuildRequestFrame(2, "10"));
    // Noise, the ACK, a frame restarted by STX, and a byte left after it.
    fake.Deliver(std::string("X") + ACK +
                 "\x02"
                 "01" +
                 ReplyFrame("10") + "Z");
    // Taken in two uneven pieces: the trace groups by frame, not by read.
    std::string received(line.Received());
    // Four bytes are X, ACK, STX and '0', so the cut falls inside the broken-off frame, which must
    // still come out as one line, "<- 02 30 31".
    line.Consume(4);
    line.Consume(received.size() - 4);
    EXPECT_EQ(received, std::string("X") + ACK +
                            "\x02"
                            "01" +
                            ReplyFrame("10") + "Z");
    line.Output(std::string(1, ACK));
  }
  // In the request, the bytes of "02E10" add up to 264, whose last two digits give the checksum
  // characters 36 34.
  EXPECT_EQ(Lines(sink), (std::vector<std::string>{
                             "-> 02 30 32 45 31 30 36 34 03",
                             "<- 58",
                             "<- 06",
                             "<- 02 30 31",
                             "<- 02 30 31 52 31 30 37 36 03",
                             "<- 5A",
                             "-> 06",
                         }));
  std::fclose(sink);
}

TEST(TracingSerialLine, NotesGoOnALineOfTheirOwn) {
  FakeClock clock;
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  {
    TracingSerialLine line(std::make_unique<FakeLine>(clock), sink, false);
    line.Note("late reply with counter 03 acknowledged and set aside");
  }
  std::rewind(sink);
  char buf[256] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, sink), nullptr);
  const std::string text(buf);
  // The search starts after the varying timestamp and includes the newline, so nothing may follow
  // the note on its line.
  EXPECT_NE(text.find(" -- late reply with counter 03 acknowledged and set aside\n"),
            std::string::npos)
      << text;
  std::fclose(sink);
}

// CORVANE_TRACE is opened without waiting, and only a regular file, a terminal or a pipe that
// has a reader is traced to: a FIFO that nobody reads once held the control in its constructor.
TEST(TraceIfAsked, OpensWithoutWaitingAndTracesOnlyWhereSomeoneCanRead) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // ptsname returns a static buffer, hence the copy.
  const std::string terminal = ::ptsname(master);

  const struct {
    const char* name;
    std::string path;
    bool traced;
    std::function<int()> reader;  // opens the other end first; -1: none
  } cases[] = {
      {"new regular file", dir.File("trace.log"), true, nullptr},
      {"terminal", terminal, true, nullptr},
      {"FIFO with a reader", fifo, true,
       [&] { return ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }},
      {"FIFO nobody reads", fifo, false, nullptr},
      {"directory", dir.path().string(), false, nullptr},
      {"missing directory", dir.File("missing/trace.log"), false, nullptr},
      {"device", "/dev/null", false, nullptr},
  };
  // Two rows share one FIFO: the reader opened for the first is closed at the end of its turn, so
  // the second really has none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int reader = c.reader ? c.reader() : -1;
    if (c.reader) {
      ASSERT_GE(reader, 0);
    }
    ScopedEnv env("CORVANE_TRACE", c.path);
    FakeClock clock;
    // Without launch::async the call could be deferred, and the wait below would never report it
    // ready.
    auto opening = std::async(std::launch::async,
                              [&] { return TraceIfAsked(std::make_unique<FakeLine>(clock)); });
    if (opening.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Release the open that hangs, so that the test can end.
      const int release = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
      // The releasing descriptor stays open until the blocked open has returned.
      opening.wait();
      if (release >= 0) ::close(release);
      ADD_FAILURE() << "the open of the trace waited for a reader";
    }
    std::unique_ptr<SerialLine> line = opening.get();
    // A target that is refused must still leave the caller with a usable line.
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(dynamic_cast<TracingSerialLine*>(line.get()) != nullptr, c.traced);
    line->Output("\x06");
    line.reset();
    if (reader >= 0) {
      char buf[256];
      const ssize_t n = ::read(reader, buf, sizeof buf);
      ::close(reader);
      // The reader does not block, so an empty FIFO gives 0 or -1 here; the check must precede the
      // cast to an unsigned size.
      ASSERT_GT(n, 0);
      EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)).find("-> 06"), std::string::npos);
    }
  }
  EXPECT_NE(testing::ReadAll(dir.File("trace.log")).find("-> 06"), std::string::npos);
  ::close(master);
}

TEST(FormatTraceLine, TimestampDirectionHexAndText) {
  // 12345 ms prints as seconds with three decimals, padded to ten characters; the control bytes 02
  // and 03 show as dots.
  EXPECT_EQ(FormatTraceLine(std::chrono::milliseconds{12345}, "->",
                            "\x02"
                            "A\x03"),
            "    12.345 -> 02 41 03  |.A.|\n");
}

}  // namespace
}  // namespace corvane
