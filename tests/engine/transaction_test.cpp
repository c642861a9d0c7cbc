#include "engine/transaction.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/frame.h"
#include "engine/registers.h"
#include "engine/types.h"
#include "support/fake_line.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;
using testing::FakeLine;
using testing::kAck;
using testing::ReplyFrame;

// A host without events that records every wait the transaction hands it.
class RecordingPump final : public EventPump {
 public:
  bool WaitReadable(SerialLine& line, milliseconds bound) override {
    bounds.push_back(bound);
    return line.WaitReadable(bound);
  }
  void RunPending() override { ++turns; }
  std::vector<milliseconds> bounds;
  int turns = 0;  // of RunPending
};

class TransactionTest : public ::testing::Test {
 public:
  TransactionTest() {
    line.Open();
    state.FrameCounter = 2;
    state.PendingCommand = "105001";
    on_error = [this](std::int16_t& level, std::int32_t& code) {
      events.emplace_back(level, code);
      if (rewrite) rewrite(level, code);
    };
  }

  // The printer answers every request frame with `bytes`, `delay` after the write.
  void Answer(std::string bytes, milliseconds delay = milliseconds{0}) {
    line.on_write = [bytes, delay](FakeLine& l, const std::string& w) {
      if (!w.empty() && w[0] == STX) l.Deliver(bytes, delay);
    };
  }

  std::int16_t Send(std::int16_t timeout = 10, bool forced = false) {
    start = clock.Now();
    const TransactionResult out =
        SendCommand({line, clock, pump, on_error}, state, euro, timeout,
                    forced ? CounterMode::kProbe : CounterMode::kAlternating);
    reply = out.reply;
    written = out.written;
    if (out.printer_error) eerr = *out.printer_error;
    return out.code;
  }

  // Marks a reply owed under `counter` to an earlier request with `opcode`.
  void Owe(std::string counter, std::string opcode = "1148", bool acknowledged = false,
           bool probe = false) {
    state.replies_owed.push_back(OwedReply{std::move(counter), std::move(opcode), ReplyDecoder{},
                                           acknowledged, probe, clock.Now() + milliseconds{60000}});
  }
  std::vector<std::string> OwedCounters() const {
    std::vector<std::string> counters;
    for (const OwedReply& owed : state.replies_owed) counters.push_back(owed.counter);
    return counters;
  }

  milliseconds Elapsed() const { return const_cast<FakeClock&>(clock).Now() - start; }

  FakeClock clock;
  FakeLine line{clock};
  RecordingPump pump;
  FrameState state;
  std::int32_t euro = EPS_EUROSETTINGS_EURO;
  std::string reply = "stale";
  bool written = false;
  std::int32_t eerr = 0;
  FPErrorHandler on_error;
  std::function<void(std::int16_t&, std::int32_t&)> rewrite;
  std::vector<std::pair<std::int16_t, std::int32_t>> events;
  milliseconds start{};
};

TEST_F(TransactionTest, TheResultSaysWhetherTheRequestWentOut) {
  const struct {
    const char* name;
    std::int32_t euro;
    bool open;
    bool cts;
    std::string answer;  // to the request, if any
    std::int16_t code;
    bool written;
  } cases[] = {
      {"currency not set", EPS_EUROSETTINGS_UNKNOWN, true, true, "", OP_ERR_EUROLOCK, false},
      {"port closed", EPS_EUROSETTINGS_EURO, false, true, "", OP_ERR_PORTCLOSE, false},
      {"CTS not held", EPS_EUROSETTINGS_EURO, true, false, "", OP_ERR_NOCOLL, false},
      {"answered", EPS_EUROSETTINGS_EURO, true, true, kAck + ReplyFrame("102701"), OP_OK, true},
      {"printer error", EPS_EUROSETTINGS_EURO, true, true, kAck + ReplyFrame("EERR 12"), EERR,
       true},
      {"silent printer", EPS_EUROSETTINGS_EURO, true, true, "", OP_ERR_TIMEOUT, true},
      {"corrupt reply", EPS_EUROSETTINGS_EURO, true, true,
       kAck + "\x02"
              "02R102701xx\x03",
       OP_ERR_CHKS, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line.writes.clear();
    state.request_written = !c.written;  // a stale report is replaced
    euro = c.euro;
    c.open ? line.Open() : line.Close();
    line.cts = c.cts;
    Answer(c.answer);
    EXPECT_EQ(Send(1), c.code);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(state.request_written, c.written);
    EXPECT_EQ(!line.writes.empty(), c.written);
  }
}

TEST_F(TransactionTest, TheWriteIsReportedEvenWhenAnFPErrorHandlerThrows) {
  Answer(kAck + ReplyFrame("EERR 12"));
  rewrite = [](std::int16_t&, std::int32_t&) { throw std::runtime_error("the host's handler"); };
  EXPECT_THROW(Send(), std::runtime_error);
  EXPECT_TRUE(state.request_written);
}

TEST_F(TransactionTest, AReplyIsReadOnceIntoTheGivenRegisters) {
  const TransactionServices services{line, clock, pump, on_error};
  Registers registers;
  registers.ClearLastValues();
  state.PendingCommand = "105001";
  Answer(kAck + ReplyFrame("10500115070312300042"));
  TransactionResult out = SendCommand(services, state, euro, 10, CounterMode::kAlternating,
                                      &DecodeDateCountReply, {}, &registers);
  EXPECT_EQ(out.code, OP_OK);
  EXPECT_TRUE(out.read_whole);
  EXPECT_EQ(registers.Long(Reg::LastNumSNF), 42);
  EXPECT_EQ(registers.Integer(Reg::LastOPCode), 1050);

  // Another form of reply: taken, read as far as it goes, not whole.
  registers.ClearLastValues();
  Answer(kAck + ReplyFrame("1050"));
  out = SendCommand(services, state, euro, 10, CounterMode::kAlternating, &DecodeDateCountReply, {},
                    &registers);
  EXPECT_EQ(out.code, OP_OK);
  EXPECT_FALSE(out.read_whole);

  // A reply that does not read: nothing is stored.
  registers.ClearLastValues();
  const Registers cleared = registers;
  Answer(kAck + ReplyFrame("1050013213992599XXXX"));
  out = SendCommand(services, state, euro, 10, CounterMode::kAlternating, &DecodeDateCountReply, {},
                    &registers);
  EXPECT_EQ(out.code, OP_ERR_CHKS);
  EXPECT_FALSE(out.read_whole);
  EXPECT_EQ(registers, cleared);
}

TEST_F(TransactionTest, ValidReplyIsAcknowledgedAndReturned) {
  const std::string frame = ReplyFrame("102701");
  Answer(kAck + frame);
  EXPECT_EQ(Send(), OP_OK);
  EXPECT_EQ(reply, frame);
  ASSERT_EQ(line.writes.size(), 2u);
  EXPECT_EQ(line.writes[0], BuildRequestFrame(2, "105001"));
  EXPECT_EQ(line.writes[1], kAck);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(state.FrameCounter, 3);
}

TEST_F(TransactionTest, ErrorReplyIsAcknowledgedAndReported) {
  const std::string frame = ReplyFrame("EERR 11");
  Answer(kAck + frame);
  EXPECT_EQ(Send(), EERR);
  EXPECT_EQ(reply, frame);
  EXPECT_EQ(line.writes.back(), kAck);
  EXPECT_EQ(eerr, 11);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(std::int16_t{-1}, std::int32_t{11}));
}

TEST_F(TransactionTest, HandlerRewritesPrinterCode) {
  Answer(kAck + ReplyFrame("EERR 11"));
  rewrite = [](std::int16_t& level, std::int32_t& code) {
    level = 0;  // has no effect on a printer error
    code = 22;
  };
  EXPECT_EQ(Send(), EERR);
  EXPECT_EQ(eerr, 22);
}

TEST_F(TransactionTest, ErrorReplyWithoutReadableCode) {
  // Positions 10-11 that are not digits: an error reply without a code leaves eerr alone and
  // raises nothing, but is still acknowledged.
  const std::string frames[] = {ReplyFrame("EERR XY"), ReplyFrame("EERR")};
  for (const std::string& frame : frames) {
    ASSERT_TRUE(IsErrorReply(frame));
    events.clear();
    eerr = 5;
    Answer(kAck + frame);
    EXPECT_EQ(Send(), EERR) << frame;
    EXPECT_EQ(eerr, 5);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(line.writes.back(), kAck);
  }
}

TEST_F(TransactionTest, WrongChecksumIsNotAcknowledged) {
  std::string frame = ReplyFrame("102701");
  frame[frame.size() - 2] = frame[frame.size() - 2] == '9' ? '0' : frame[frame.size() - 2] + 1;
  Answer(kAck + frame);
  EXPECT_EQ(Send(), OP_ERR_CHKS);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(line.writes.size(), 1u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(std::int16_t{4}, std::int32_t{0}));
}

TEST_F(TransactionTest, MalformedChecksumIsAChecksumFailureNotAnError) {
  const std::vector<std::string> frames = {
      std::string("\x02"
                  "01R1027016X\x03"),  // checksum characters not digits
      std::string("\x02\x03"),         // shorter than three characters
      std::string("\x03"),
  };
  for (const auto& frame : frames) {
    events.clear();
    line.writes.clear();
    Answer(kAck + frame);
    EXPECT_EQ(Send(), OP_ERR_CHKS);
    EXPECT_EQ(line.writes.size(), 1u) << "no ACK for a bad frame";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, 4);
  }
}

TEST_F(TransactionTest, NoAckWithinThreeSecondsEvenWithLongTimeout) {
  Answer("", milliseconds{0});
  EXPECT_EQ(Send(120), OP_ERR_TIMEOUT);
  EXPECT_GT(Elapsed(), milliseconds{2000});
  EXPECT_EQ(Elapsed(), milliseconds{3000});
  EXPECT_EQ(reply, "");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(std::int16_t{3}, std::int32_t{0}));
  EXPECT_EQ(state.FrameCounter, 3) << "a time-out leaves the counter advanced";
}

TEST_F(TransactionTest, AckAfterTwoSecondsIsAccepted) {
  line.on_write = [](FakeLine& l, const std::string& w) {
    if (w[0] != STX) return;
    l.Deliver(kAck, milliseconds{2000});
    l.Deliver(ReplyFrame("102701"), milliseconds{2500});
  };
  EXPECT_EQ(Send(), OP_OK);
}

TEST_F(TransactionTest, ReplyTimeoutCountsFromTheWrite) {
  struct Case {
    std::int16_t timeout;
    milliseconds reply_at;
    std::int16_t result;
  } cases[] = {
      {10, milliseconds{9900}, OP_OK},    {10, milliseconds{10100}, OP_ERR_TIMEOUT},
      {120, milliseconds{119500}, OP_OK}, {120, milliseconds{121000}, OP_ERR_TIMEOUT},
      {3, milliseconds{2999}, OP_OK},
  };
  for (const auto& c : cases) {
    line.on_write = [&c](FakeLine& l, const std::string& w) {
      if (w[0] != STX) return;
      l.Deliver(kAck, milliseconds{2000});
      l.Deliver(ReplyFrame("102701"), c.reply_at);
    };
    EXPECT_EQ(Send(c.timeout), c.result) << c.timeout << " " << c.reply_at.count();
    if (c.result == OP_ERR_TIMEOUT) {
      EXPECT_GT(Elapsed(), milliseconds{(c.timeout - 1) * 1000});
      EXPECT_LE(Elapsed(), milliseconds{c.timeout * 1000});
    }
    while (line.Pending() > 0) {  // drop what the late printer still sends
      clock.Advance(milliseconds{200000});
      line.DropArrived();
    }
  }
}

TEST_F(TransactionTest, APumpLessWaitBlocksUntilAByteOrTheDeadline) {
  // A host without events: every wait ends with a byte or at its limit, never before. A silent
  // printer costs one wait for the ACK and one for the reply, whatever the time-out.
  struct Case {
    const char* name;
    std::function<void(FakeLine&)> printer;
    std::vector<milliseconds> waits;
    milliseconds elapsed;
  } cases[] = {
      {"no ACK", [](FakeLine&) {}, {milliseconds{3000}}, milliseconds{3000}},
      {"ACK at once, no reply",
       [](FakeLine& l) { l.Deliver(kAck); },
       {milliseconds{120000}},
       milliseconds{120000}},
      {"ACK after 2 s, no reply",
       [](FakeLine& l) { l.Deliver(kAck, milliseconds{2000}); },
       {milliseconds{3000}, milliseconds{118000}},
       milliseconds{120000}},
      {"ACK after 2 s, reply after 100 s",
       [](FakeLine& l) {
         l.Deliver(kAck, milliseconds{2000});
         l.Deliver(ReplyFrame("102701"), milliseconds{100000});
       },
       {milliseconds{3000}, milliseconds{118000}},
       milliseconds{100000}},
  };
  for (const Case& c : cases) {
    line.on_write = [&c](FakeLine& l, const std::string& w) {
      if (w[0] == STX) c.printer(l);
    };
    line.wait_bounds.clear();
    // Each case is a printer of its own: nothing is owed from the case before.
    state.replies_owed.clear();
    NullEventPump null_pump;
    start = clock.Now();
    SendCommand({line, clock, null_pump, on_error}, state, euro, 120, CounterMode::kAlternating);
    EXPECT_EQ(line.wait_bounds, c.waits) << c.name;
    EXPECT_EQ(Elapsed(), c.elapsed) << c.name;
  }
}

TEST_F(TransactionTest, ByteRulesHoldWithinOneChunk) {
  // The printer's answer arrives in one piece: it is walked in memory from a single read, with
  // the same rules as byte by byte, and what follows the reply's ETX stays on the line.
  const std::string frame = ReplyFrame("102701");
  const std::string next = ReplyFrame("102801");
  struct Case {
    const char* name;
    std::string answer;
    std::string left;  // what the line still holds afterwards
  } cases[] = {
      {"ACK and reply together", kAck + frame, ""},
      {"noise before the ACK", "X\x02" + kAck + frame, ""},
      {"STX restarts the frame", kAck + "\x02" + "01R10" + frame, ""},
      {"bytes after the ETX", kAck + frame + "junk", "junk"},
      {"a second frame after the ETX", kAck + frame + next, next},
  };
  for (const Case& c : cases) {
    Answer(c.answer);
    line.chunks = 0;
    pump.turns = 0;
    EXPECT_EQ(Send(), OP_OK) << c.name;
    EXPECT_EQ(reply, frame) << c.name;
    EXPECT_EQ(line.chunks, 1) << c.name << ": one read of the line";
    EXPECT_TRUE(pump.bounds.empty()) << c.name << ": nothing to wait for";
    EXPECT_EQ(pump.turns, 1) << c.name << ": the host's events still had their turn";
    EXPECT_EQ(line.writes.back(), kAck) << c.name;
    EXPECT_EQ(line.InBufferCount(), static_cast<int>(c.left.size())) << c.name;
    EXPECT_EQ(line.Received(), c.left) << c.name;
    // The next transaction drains what was left and takes its own reply only.
    Answer(kAck + ReplyFrame("102901"));
    EXPECT_EQ(Send(), OP_OK) << c.name;
    EXPECT_EQ(ReplyData(reply), "102901") << c.name;
    EXPECT_EQ(line.Pending(), 0u) << c.name;
  }
}

TEST_F(TransactionTest, NoiseBeforeAckIsIgnoredAndLaterAckIsText) {
  // "X" before the ACK is dropped; the second ACK is text of the reply (and breaks its checksum
  // unless the printer counted it, which this one does).
  const std::string data = std::string("1027") + ACK + "1";
  Answer("X" + kAck + ReplyFrame(data));
  EXPECT_EQ(Send(), OP_OK);
  EXPECT_EQ(ReplyData(reply), data);
}

TEST_F(TransactionTest, StxRestartsTheFrame) {
  const std::string frame = ReplyFrame("102701");
  Answer(kAck +
         "\x02"
         "01R10" +
         frame);
  EXPECT_EQ(Send(), OP_OK);
  EXPECT_EQ(reply, frame);
}

TEST_F(TransactionTest, BytesAfterEtxStayForTheNextTransactionToDrain) {
  Answer(kAck + ReplyFrame("102701") + "junk");
  EXPECT_EQ(Send(), OP_OK);
  EXPECT_EQ(line.InBufferCount(), 4);
  line.on_write = nullptr;
  Answer(kAck + ReplyFrame("102801"));
  EXPECT_EQ(Send(), OP_OK);
  EXPECT_EQ(ReplyData(reply), "102801");
}

TEST_F(TransactionTest, RefusalsBeforeWriting) {
  struct Case {
    const char* name;
    std::function<void(TransactionTest&)> setup;
    std::int16_t result;
    bool reply_cleared;
  } cases[] = {
      {"euro unset", [](TransactionTest& t) { t.euro = 0; }, OP_ERR_EUROLOCK, true},
      {"euro unset, port closed",
       [](TransactionTest& t) {
         t.euro = 0;
         t.line.Close();
       },
       OP_ERR_EUROLOCK, true},
      {"port closed", [](TransactionTest& t) { t.line.Close(); }, OP_ERR_PORTCLOSE, true},
      {"no CTS", [](TransactionTest& t) { t.line.cts = false; }, OP_ERR_NOCOLL, true},
  };
  for (const auto& c : cases) {
    for (bool forced : {false, true}) {
      TransactionTest& t = *this;
      t.euro = EPS_EUROSETTINGS_EURO;
      t.line.Open();
      t.line.cts = true;
      t.line.writes.clear();
      t.events.clear();
      t.reply = "stale";
      t.state.FrameCounter = 2;
      t.line.Deliver("old");
      c.setup(t);
      EXPECT_EQ(Send(10, forced), c.result) << c.name;
      EXPECT_TRUE(t.line.writes.empty()) << c.name;
      EXPECT_EQ(t.state.FrameCounter, 2) << c.name;
      EXPECT_EQ(t.line.Pending(), 3u) << c.name << ": the input is not drained";
      EXPECT_EQ(t.reply, "") << c.name;
      if (forced) {
        EXPECT_TRUE(t.events.empty()) << c.name;
      } else {
        ASSERT_EQ(t.events.size(), 1u) << c.name;
        EXPECT_EQ(t.events[0], std::make_pair(c.result, std::int32_t{0})) << c.name;
        EXPECT_EQ(t.reply, "") << c.name;
      }
      t.line.DropArrived();
    }
  }
}

TEST_F(TransactionTest, HandlerTurnsTimeoutIntoSuccess) {
  Answer("");
  rewrite = [](std::int16_t& level, std::int32_t&) { level = 0; };
  EXPECT_EQ(Send(), 0);
}

TEST_F(TransactionTest, ForcedModeAcknowledgesButReportsTimeout) {
  state.FrameCounter = 1;
  state.PendingCommand = "4201";
  const std::string frame = ReplyFrame("420115120326101030");
  Answer(kAck + frame);
  EXPECT_EQ(Send(2, true), OP_ERR_TIMEOUT);
  ASSERT_EQ(line.writes.size(), 2u);
  EXPECT_EQ(line.writes[0], std::string("\x02"
                                        "01E420165\x03"));
  EXPECT_EQ(line.writes[1], kAck);
  EXPECT_EQ(reply, "") << "the probe's reply is not handed out";
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(state.FrameCounter, 2);
}

TEST_F(TransactionTest, ForcedModeAcknowledgesEvenABadChecksum) {
  std::string frame = ReplyFrame("4201");
  frame[frame.size() - 2] ^= 1;
  Answer(kAck + frame);
  EXPECT_EQ(Send(2, true), OP_ERR_TIMEOUT);
  EXPECT_EQ(line.writes.back(), kAck);
}

TEST_F(TransactionTest, ForcedModeWithoutReplySendsNoAck) {
  Answer("");
  EXPECT_EQ(Send(2, true), OP_ERR_TIMEOUT);
  EXPECT_EQ(line.writes.size(), 1u);
  EXPECT_TRUE(events.empty());
}

TEST_F(TransactionTest, CounterAlternatesAfterEveryWrite) {
  Answer(kAck + ReplyFrame("102701"));
  std::vector<std::string> counters;
  state.FrameCounter = 1;
  for (int i = 0; i < 4; ++i) {
    line.writes.clear();
    Send();
    counters.push_back(line.writes[0].substr(1, 2));
  }
  EXPECT_EQ(counters, (std::vector<std::string>{"01", "02", "03", "02"}));
}

TEST_F(TransactionTest, InputWaitingBeforeTheWriteIsDrained) {
  line.Deliver(kAck + ReplyFrame("999999"));  // a stale answer from an earlier exchange
  Answer(kAck + ReplyFrame("102701"));
  EXPECT_EQ(Send(), OP_OK);
  EXPECT_EQ(ReplyData(reply), "102701");
}

// A printer that echoes the request's counter in its reply header (the probe found it so): a
// frame with another counter answers an earlier request.
TEST_F(TransactionTest, LateRepliesOfAnEchoingPrinterAreAcknowledgedAndSetAside) {
  const std::string own = ReplyFrame("102701", "02R");
  const std::string late = ReplyFrame("100301BIRRA", "03R");
  const std::string late_error = ReplyFrame("EERR 22", "03R");
  const std::string probe_late = ReplyFrame("420115120326101030", "01R");
  struct Case {
    const char* name;
    std::string bytes;  // what the printer sends after the request
    int set_aside;      // late frames acknowledged and dropped
  } cases[] = {
      {"late ACK and reply, then its own", kAck + late + kAck + own, 1},
      {"late error reply, then its own", kAck + late_error + kAck + own, 1},
      {"two late replies", kAck + probe_late + late + kAck + own, 2},
      {"late reply before any ACK", late + kAck + own, 1},
      {"late reply before the ACK, among noise", "X\x03" + late + "Y" + kAck + own, 1},
      {"its own ACK as text before the reply", kAck + late + kAck + "Z" + own, 1},
      {"restart inside its own reply",
       kAck + late + kAck +
           "\x02"
           "02R10" +
           own,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.counter_echo = CounterEcho::kEchoed;
    state.FrameCounter = 2;
    line.writes.clear();
    line.notes.clear();
    events.clear();
    Answer(c.bytes);
    EXPECT_EQ(Send(), OP_OK);
    EXPECT_EQ(reply, own);
    EXPECT_TRUE(events.empty());
    // The request, one ACK per late frame, then the ACK of its own reply.
    EXPECT_EQ(line.writes.size(), 2u + static_cast<std::size_t>(c.set_aside));
    for (std::size_t i = 1; i < line.writes.size(); ++i) EXPECT_EQ(line.writes[i], kAck);
    EXPECT_EQ(line.notes.size(), static_cast<std::size_t>(c.set_aside));
    EXPECT_EQ(state.counter_echo, CounterEcho::kEchoed);
  }
}

TEST_F(TransactionTest, OnlyALateReplyArrives) {
  // The late ACK is taken as this request's, so the wait runs to the command's time-out; the
  // late reply is acknowledged and never returned.
  state.counter_echo = CounterEcho::kEchoed;
  Answer(kAck + ReplyFrame("100301BIRRA", "03R"));
  EXPECT_EQ(Send(10), OP_ERR_TIMEOUT);
  EXPECT_EQ(reply, "");
  EXPECT_GT(Elapsed(), milliseconds{9000});
  EXPECT_LE(Elapsed(), milliseconds{10000});
  ASSERT_EQ(line.writes.size(), 2u);
  EXPECT_EQ(line.writes[1], kAck);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(std::int16_t{OP_ERR_TIMEOUT}, std::int32_t{0}));
  ASSERT_EQ(line.notes.size(), 1u);
  EXPECT_NE(line.notes[0].find("03"), std::string::npos);
}

TEST_F(TransactionTest, LateRepliesWithinTheSameLimits) {
  // Set-aside frames do not stretch the wait: the reply limit still counts from the write.
  state.counter_echo = CounterEcho::kEchoed;
  line.on_write = [](FakeLine& l, const std::string& w) {
    if (w[0] != STX) return;
    l.Deliver(kAck + ReplyFrame("1003", "03R"), milliseconds{500});
    l.Deliver(kAck + ReplyFrame("102701", "02R"), milliseconds{10500});
  };
  EXPECT_EQ(Send(10), OP_ERR_TIMEOUT);
  EXPECT_LE(Elapsed(), milliseconds{10000});
}

TEST_F(TransactionTest, AReplyOwedUnderTheSameCounterIsSetAside) {
  // A (counter 02) is acknowledged, its reply comes 6.5 s late; B (03) gets no ACK in time; C
  // (02 again) then sees A's reply, B's and its own, in that order, and takes only its own.
  state.counter_echo = CounterEcho::kEchoed;
  const std::string reply_a = ReplyFrame("1148", "02R");
  const std::string reply_b = ReplyFrame("EERR 22", "03R");
  const std::string reply_c = ReplyFrame("321701970042", "02R");
  int request = 0;
  line.on_write = [&](FakeLine& l, const std::string& w) {
    if (w[0] != STX) return;
    if (++request == 1) {
      l.Deliver(kAck);
      l.Deliver(reply_a, milliseconds{6500});
      l.Deliver(kAck + reply_b, milliseconds{6500});
      l.Deliver(kAck + reply_c, milliseconds{6500});
    }
  };
  EXPECT_EQ(Send(3), OP_ERR_TIMEOUT);
  EXPECT_EQ(OwedCounters(), std::vector<std::string>{"02"});
  EXPECT_EQ(Send(10), OP_ERR_TIMEOUT) << "no ACK within 3 s";
  // B is owed too, though never acknowledged: the printer may have read it.
  EXPECT_EQ(OwedCounters(), (std::vector<std::string>{"02", "03"}));
  line.writes.clear();
  EXPECT_EQ(Send(10), OP_OK);
  EXPECT_EQ(reply, reply_c);
  EXPECT_TRUE(state.replies_owed.empty());
  EXPECT_EQ(line.writes.size(), 4u) << "the request, the ACKs of A's and B's replies, then C's";
  EXPECT_EQ(line.notes.size(), 2u);
}

TEST_F(TransactionTest, AnOwedReplyDrainedBeforeTheNextRequestIsNoLongerOwed) {
  state.counter_echo = CounterEcho::kEchoed;
  line.on_write = [](FakeLine& l, const std::string& w) {
    if (w[0] == STX) l.Deliver(kAck);
  };
  EXPECT_EQ(Send(3), OP_ERR_TIMEOUT);
  ASSERT_EQ(OwedCounters(), std::vector<std::string>{"02"});
  line.Deliver(ReplyFrame("1148", "02R"));  // arrives between the two transactions
  Answer(kAck + ReplyFrame("102701", "03R"));
  EXPECT_EQ(Send(), OP_OK);
  EXPECT_TRUE(state.replies_owed.empty());
  Answer(kAck + ReplyFrame("102801", "02R"));
  EXPECT_EQ(Send(), OP_OK);
  EXPECT_EQ(ReplyData(reply), "102801");
}

TEST_F(TransactionTest, CorruptFrameIsAChecksumFailureWhateverItsHeader) {
  std::string late = ReplyFrame("100301BIRRA", "03R");
  late[late.size() - 2] = late[late.size() - 2] == '9' ? '0' : late[late.size() - 2] + 1;
  state.counter_echo = CounterEcho::kEchoed;
  Answer(kAck + late + kAck + ReplyFrame("102701", "02R"));
  EXPECT_EQ(Send(), OP_ERR_CHKS);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(line.writes.size(), 1u) << "no ACK for a corrupt frame";
  EXPECT_TRUE(line.notes.empty());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, OP_ERR_CHKS);
}

TEST_F(TransactionTest, PrinterThatDoesNotEchoKeepsTakingRepliesAsTheyCome) {
  // Without the probe's word that the printer echoes, a header says nothing: the first complete
  // frame after the ACK is the reply, whatever its counter.
  const std::string other = ReplyFrame("100301BIRRA", "03R");
  for (CounterEcho echo : {CounterEcho::kNotEchoed, CounterEcho::kUnknown}) {
    state.counter_echo = echo;
    state.FrameCounter = 2;
    line.writes.clear();
    Answer(kAck + other + kAck + ReplyFrame("102701", "02R"));
    EXPECT_EQ(Send(), OP_OK);
    EXPECT_EQ(reply, other);
    EXPECT_EQ(line.writes.size(), 2u);
    EXPECT_TRUE(line.notes.empty());
    EXPECT_EQ(state.counter_echo, echo);
    line.DropArrived();
  }
}

TEST_F(TransactionTest, TheProbeTellsWhetherThePrinterEchoesTheCounter) {
  std::string corrupt = ReplyFrame("420115120326101030", "01R");
  corrupt[corrupt.size() - 2] ^= 1;
  struct Case {
    std::string answer;
    CounterEcho verdict;
  } cases[] = {
      {kAck + ReplyFrame("420115120326101030", "01R"), CounterEcho::kEchoed},
      {kAck + ReplyFrame("420115120326101030", "00R"), CounterEcho::kNotEchoed},
      {kAck + ReplyFrame("420115120326101030", "ABC"), CounterEcho::kNotEchoed},
      // A corrupt answer says nothing, and the probe must go out again (it said kUnknown, for
      // as long as the port stayed open).
      {kAck + corrupt, CounterEcho::kProbeUnanswered},
      {kAck, CounterEcho::kProbeUnanswered},
      {"", CounterEcho::kProbeUnanswered},
  };
  for (const Case& c : cases) {
    state.FrameCounter = 1;
    state.PendingCommand = "4201";
    state.counter_echo = CounterEcho::kUnknown;
    Answer(c.answer);
    EXPECT_EQ(Send(2, true), OP_ERR_TIMEOUT);
    EXPECT_EQ(state.counter_echo, c.verdict) << c.answer;
    EXPECT_TRUE(events.empty());
  }
}

TEST_F(TransactionTest, TheUnansweredProbesLateReplyIsSetAside) {
  // The printer stalled through the probe: its answer (counter 01) comes during the next
  // command, which must not take it as its own. The printer echoes, then.
  state.counter_echo = CounterEcho::kProbeUnanswered;
  Owe("01", "4201", false, true);
  const std::string own = ReplyFrame("102701", "02R");
  Answer(kAck + ReplyFrame("420115120326101030", "01R") + kAck + own);
  EXPECT_EQ(Send(), OP_OK);
  EXPECT_EQ(reply, own);
  EXPECT_EQ(line.writes.size(), 3u);
  EXPECT_EQ(state.counter_echo, CounterEcho::kEchoed);

  // A reply with another counter than 01 says nothing while the probe is unanswered.
  state.counter_echo = CounterEcho::kProbeUnanswered;
  const std::string other = ReplyFrame("1003", "02R");
  Answer(kAck + other + kAck + ReplyFrame("102701", "03R"));
  EXPECT_EQ(Send(), OP_OK);
  EXPECT_EQ(reply, other);
  EXPECT_EQ(state.counter_echo, CounterEcho::kProbeUnanswered);
}

TEST_F(TransactionTest, EveryRequestLeftWithoutReplyIsOwed) {
  // A printer may be stalled with the request read, ACK or not, whatever is known of its headers.
  struct Case {
    const char* name;
    std::string answer;
  } cases[] = {{"no ACK", ""}, {"ACK, no reply", kAck}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.counter_echo = CounterEcho::kProbeUnanswered;
    state.replies_owed.clear();
    state.FrameCounter = 2;
    Answer(c.answer);
    EXPECT_EQ(Send(3), OP_ERR_TIMEOUT);
    EXPECT_EQ(OwedCounters(), std::vector<std::string>{"02"});
    line.DropArrived();
  }
  // So is one to a printer that does not echo, or of which nothing is known: the order of the
  // answers still tells (before, it owed nothing, and its late reply passed for the next
  // request's own).
  for (CounterEcho echo : {CounterEcho::kNotEchoed, CounterEcho::kUnknown, CounterEcho::kEchoed}) {
    state.counter_echo = echo;
    state.replies_owed.clear();
    state.FrameCounter = 3;
    Answer(kAck);
    EXPECT_EQ(Send(3), OP_ERR_TIMEOUT);
    EXPECT_EQ(OwedCounters(), std::vector<std::string>{"03"});
    ASSERT_EQ(state.replies_owed.size(), 1u);
    EXPECT_TRUE(state.replies_owed[0].acknowledged);
    EXPECT_EQ(state.replies_owed[0].request_opcode, "1050");
  }
}

TEST_F(TransactionTest, WhileTheProbeIsUnansweredAReplyUnderAnOwedCounterIsSetAside) {
  // A (02) went unanswered; B (03) sees A's reply, then its own.
  state.counter_echo = CounterEcho::kProbeUnanswered;
  Owe("02");
  state.FrameCounter = 3;
  const std::string own = ReplyFrame("321701970042", "03R");
  Answer(kAck + ReplyFrame("1148", "02R") + kAck + own);
  EXPECT_EQ(Send(), OP_OK);
  EXPECT_EQ(reply, own);
  EXPECT_TRUE(state.replies_owed.empty());
  EXPECT_EQ(line.notes.size(), 1u);
  EXPECT_EQ(state.counter_echo, CounterEcho::kProbeUnanswered) << "02 says nothing of echoing";

  // Under the same counter the frame is still set aside: with no word on echoing it may be A's,
  // and ending this wait in a time-out is the safe side of taking it.
  Owe("02");
  state.FrameCounter = 2;
  Answer(kAck + ReplyFrame("1148", "02R"));
  EXPECT_EQ(Send(3), OP_ERR_TIMEOUT);
  EXPECT_EQ(reply, "");
}

TEST_F(TransactionTest, TheProbeAgainSetsAsideTheRepliesOwedAndJudgesByTheNextFrame) {
  const std::string owed = ReplyFrame("1148", "02R");
  struct Case {
    const char* name;
    std::string answer;
    CounterEcho verdict;
  } cases[] = {
      {"echoes", kAck + owed + kAck + ReplyFrame("420115120326101030", "01R"),
       CounterEcho::kEchoed},
      {"does not echo", kAck + owed + kAck + ReplyFrame("420115120326101030", "00R"),
       CounterEcho::kNotEchoed},
      {"only the owed reply comes", kAck + owed, CounterEcho::kProbeUnanswered},
      {"the owed reply after the probe's", kAck + ReplyFrame("420115120326101030", "01R") + owed,
       CounterEcho::kEchoed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.counter_echo = CounterEcho::kProbeUnanswered;
    state.replies_owed.clear();
    Owe("02");
    state.FrameCounter = 1;
    state.PendingCommand = "4201";
    line.writes.clear();
    line.DropArrived();
    Answer(c.answer);
    EXPECT_EQ(Send(2, true), OP_ERR_TIMEOUT);
    EXPECT_EQ(state.counter_echo, c.verdict);
    EXPECT_TRUE(events.empty());
  }
}

}  // namespace
}  // namespace corvane
