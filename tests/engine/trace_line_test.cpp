#include "engine/trace_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/frame.h"
#include "support/fake_line.h"

namespace corvane {
namespace {

using testing::FakeClock;
using testing::FakeLine;
using testing::ReplyFrame;

// The trace's lines, each as direction and hex bytes (the timestamp varies from run to run).
std::vector<std::string> Lines(std::FILE* sink) {
  std::rewind(sink);
  std::vector<std::string> lines;
  char buf[512];
  while (std::fgets(buf, sizeof buf, sink) != nullptr) {
    std::string line(buf);
    const auto dir = line.find_first_of("<-");
    lines.push_back(line.substr(dir, line.find("  |") - dir));
  }
  return lines;
}

TEST(TracingSerialLine, OneLinePerFrameOrControlByte) {
  FakeClock clock;
  auto owned = std::make_unique<FakeLine>(clock);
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
    line.Consume(4);
    line.Consume(received.size() - 4);
    EXPECT_EQ(received, std::string("X") + ACK +
                            "\x02"
                            "01" +
                            ReplyFrame("10") + "Z");
    line.Output(std::string(1, ACK));
  }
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
  EXPECT_NE(text.find(" -- late reply with counter 03 acknowledged and set aside\n"),
            std::string::npos)
      << text;
  std::fclose(sink);
}

TEST(FormatTraceLine, TimestampDirectionHexAndText) {
  EXPECT_EQ(FormatTraceLine(std::chrono::milliseconds{12345}, "->",
                            "\x02"
                            "A\x03"),
            "    12.345 -> 02 41 03  |.A.|\n");
}

}  // namespace
}  // namespace corvane
