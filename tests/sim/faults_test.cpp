// Fault injection: the syntax, and the bytes each fault makes the session send.
#include "sim/faults.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/frame.h"
#include "sim/session.h"
#include "sim_test_util.h"

namespace corvane::sim {
namespace {

using std::chrono::milliseconds;
using testing::Answer;
using testing::Cat;
using testing::FixedOptions;
using testing::kAck;
using testing::SalePayload;

// The keyboard-lock request with counter 02, and the printer's reply to it.
const std::string kRequest = Cat("\x02", "02E105501", "67\x03");
const std::string kReply = Cat("\x02", "02R105501", "80\x03");

TEST(FaultSyntaxTest, ParsesEveryFault) {
  struct Case {
    const char* text;
    Fault fault;
  };
  const std::vector<Case> cases = {
      {"no-ack", {FaultKind::kNoAck, 0, 1, "", 0}},
      {"late-ack=2500", {FaultKind::kLateAck, 2500, 1, "", 0}},
      {"late-reply=400*3", {FaultKind::kLateReply, 400, 3, "", 0}},
      {"bad-checksum*always", {FaultKind::kBadChecksum, 0, Fault::kAlways, "", 0}},
      {"noise", {FaultKind::kNoise, 5, 1, "", 0}},
      {"noise=12", {FaultKind::kNoise, 12, 1, "", 0}},
      {"stx-restart*2", {FaultKind::kStxRestart, 0, 2, "", 0}},
      {"error=11", {FaultKind::kError, 11, 1, "", 0}},
      {"paper-out", {FaultKind::kPaperOut, 0, 1, "", 0}},
      {"paper-out@1003+1", {FaultKind::kPaperOut, 0, 1, "1003", 1}},
      {"error=21@1008", {FaultKind::kError, 21, 1, "1008", 0}},
      {"no-ack+1", {FaultKind::kNoAck, 0, 1, "", 1}},
      {"late-reply=500@1001+2*3", {FaultKind::kLateReply, 500, 3, "1001", 2}},
      {"stale-reply=1", {FaultKind::kStaleReply, 1, 1, "", 0}},
      {"foreign-reply=2@1051", {FaultKind::kForeignReply, 2, 1, "1051", 0}},
      {"drop-reply@1003+1", {FaultKind::kDropReply, 0, 1, "1003", 1}},
      {"no-echo=0*always", {FaultKind::kNoEcho, 0, Fault::kAlways, "", 0}},
      {"seven-bit", {FaultKind::kSevenBit, 0, Fault::kAlways, "", 0}},
      {"other-form=1", {FaultKind::kOtherForm, 1, 1, "", 0}},
      {"other-form=6@1051*2", {FaultKind::kOtherForm, 6, 2, "1051", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Fault> f = ParseFault(c.text);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(*f, c.fault);
    EXPECT_EQ(DescribeFault(*f), c.text == std::string("noise") ? "noise=5" : c.text);
  }
}

TEST(FaultSyntaxTest, RefusesWhatDoesNotParseAndSaysWhy) {
  struct Case {
    const char* text;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"no-answer", "unknown fault \"no-answer\""},
      {"late-ack", "late-ack needs a value (late-ack=N)"},
      {"late-ack=soon", "late-ack needs a value from 0 to 600000"},
      {"error=0", "error needs a value from 1 to 99"},
      {"error=100", "error needs a value from 1 to 99"},
      {"no-ack=3", "no-ack takes no value"},
      {"no-ack*0", "count must be a positive number or \"always\""},
      {"no-ack*", "count must be a positive number or \"always\""},
      {"paper-out*2", "paper-out takes no count: it lasts until the restart command"},
      {"error=21@10", "opcode must be four digits (@NNNN)"},
      {"error=21@10a8", "opcode must be four digits (@NNNN)"},
      {"error=21+x", "skip must be a number of requests (+N)"},
      {"error=21+-1", "skip must be a number of requests (+N)"},
      {"stale-reply=9", "stale-reply needs a value from 1 to 8"},
      {"foreign-reply=0", "foreign-reply needs a value from 1 to 8"},
      {"no-echo=100", "no-echo needs a value from 0 to 99"},
      {"drop-reply=1", "drop-reply takes no value"},
      {"seven-bit*2", "seven-bit takes no count, opcode or skip: the line stays so until cleared"},
      {"seven-bit@1003",
       "seven-bit takes no count, opcode or skip: the line stays so until cleared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    EXPECT_FALSE(ParseFault(c.text, &why).has_value());
    EXPECT_EQ(why, c.why);
  }
}

TEST(FaultSyntaxTest, NoiseNeverHoldsAnAck) {
  const std::string noise = NoiseBytes(40);
  EXPECT_EQ(noise.size(), 40u);
  EXPECT_EQ(noise.find('\x06'), std::string::npos);
  EXPECT_EQ(NoiseBytes(5), std::string("\x15\x02\x00\xFF\x03", 5));
}

class FaultTest : public ::testing::Test {
 protected:
  void Inject(const char* text) {
    const std::optional<Fault> f = ParseFault(text);
    ASSERT_TRUE(f.has_value()) << text;
    session_.InjectFault(*f);
  }
  Printer printer_{FixedOptions()};
  Session session_{printer_};
};

TEST_F(FaultTest, EachFaultSendsItsBytes) {
  struct Case {
    const char* text;
    std::vector<Output> out;
    bool runs;  // whether the command reached the printer
  };
  const std::vector<Case> cases = {
      {"no-ack", {}, false},
      {"late-ack=250", {{milliseconds(250), kAck}, {milliseconds(0), kReply}}, true},
      {"late-reply=400", {{milliseconds(0), kAck}, {milliseconds(400), kReply}}, true},
      {"bad-checksum",
       {{milliseconds(0), kAck}, {milliseconds(0), Cat("\x02", "02R105501", "81\x03")}},
       true},
      {"noise=3",
       {{milliseconds(0), std::string("\x15\x02\x00\x06", 4)}, {milliseconds(0), kReply}},
       true},
      {"stx-restart",
       {{milliseconds(0), kAck}, {milliseconds(0), Cat("\x02", "02R105") + kReply}},
       true},
      {"error=22",
       {{milliseconds(0), kAck}, {milliseconds(0), Cat("\x02", "02REERR 22", "14\x03")}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Printer printer(FixedOptions());
    Session session(printer);
    session.InjectFault(*ParseFault(c.text));
    EXPECT_EQ(session.Feed(kRequest), c.out);
    EXPECT_EQ(printer.state().keyboard_locked, c.runs);
    // The fault was for one request only.
    EXPECT_EQ(session.Feed(kAck + kRequest),
              (std::vector<Output>{{milliseconds(0), kAck}, {milliseconds(0), kReply}}));
  }
}

TEST_F(FaultTest, FaultsOfDifferentKindsCombineOnOneFrame) {
  Inject("late-ack=100");
  Inject("noise=2");
  Inject("late-reply=300");
  EXPECT_EQ(session_.Feed(kRequest),
            (std::vector<Output>{{milliseconds(100), std::string("\x15\x02\x06", 3)},
                                 {milliseconds(300), kReply}}));
}

TEST_F(FaultTest, CountAppliesToThatManyFramesAndAlwaysStays) {
  Inject("error=11*2");
  const std::string error11 = kAck + Cat("\x02", "02REERR 11", "12\x03");
  auto bytes = [this] {
    std::string all;
    for (const Output& o : session_.Feed(kRequest)) all += o.bytes;
    session_.Feed(kAck);
    return all;
  };
  EXPECT_EQ(bytes(), error11);
  EXPECT_EQ(bytes(), error11);
  EXPECT_EQ(bytes(), kAck + kReply);

  Inject("no-ack*always");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bytes(), "");
  ASSERT_EQ(session_.faults().size(), 1u);
  session_.ClearFaults();
  EXPECT_EQ(bytes(), kAck + kReply);
}

TEST_F(FaultTest, OpcodeAndSkipAimTheFaultPastOtherRequests) {
  // The clock read (4201) that opening the port sends, answered normally.
  const std::string probe = Cat("\x02", "01E4201", "65\x03");
  auto bytes = [this](const std::string& request) {
    std::string all;
    for (const Output& o : session_.Feed(request)) all += o.bytes;
    session_.Feed(kAck);
    return all;
  };
  const std::string error21 = kAck + Cat("\x02", "02REERR 21", "13\x03");

  // Aimed at the keyboard lock: the probe passes and does not use the fault up.
  Inject("error=21@1055");
  EXPECT_NE(bytes(probe).find("R4201"), std::string::npos);
  EXPECT_EQ(bytes(kRequest), error21);
  EXPECT_EQ(bytes(kRequest), kAck + kReply);

  // Skipping one request: the probe is spared, the next request takes the fault.
  Inject("error=21+1");
  EXPECT_NE(bytes(probe).find("R4201"), std::string::npos);
  EXPECT_EQ(bytes(kRequest), error21);
  EXPECT_TRUE(session_.faults().empty());
}

TEST_F(FaultTest, OtherFormAnswersTheCommandInAnotherForm) {
  // The keyboard lock (reply 105501) is run and answered in each other form; a dated reply (the
  // clock read) gets a day, month, hour and minute that do not exist; an error reply stays one.
  const struct {
    int form;
    std::string data;
  } cases[] = {
      {1, "1055010"}, {2, "10550"}, {3, "999901"},
      {4, ""},        {5, "7"},     {6, "105501" + std::string(494, '0')},
      {7, "105501"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Printer printer(FixedOptions());
    Session session(printer);
    session.InjectFault(*ParseFault("other-form=" + std::to_string(c.form)));
    EXPECT_EQ(session.Feed(kRequest),
              (std::vector<Output>{{milliseconds(0), kAck},
                                   {milliseconds(0), Session::FrameReply("02R", c.data)}}));
    EXPECT_TRUE(printer.state().keyboard_locked);
  }
  Printer printer(FixedOptions());
  Session session(printer);
  session.InjectFault(*ParseFault("other-form=7"));
  const std::vector<Output> clock =
      session.Feed(std::string("\x02"
                               "02E4201"
                               "66\x03"));
  ASSERT_EQ(clock.size(), 2u);
  const std::string data = clock[1].bytes.substr(4, clock[1].bytes.size() - 7);
  ASSERT_EQ(data.size(), 14u) << data;
  EXPECT_EQ(data.substr(4, 4), "3213");
  EXPECT_EQ(data.substr(10, 4), "2561");
  session.Feed(kAck);
  session.InjectFault(*ParseFault("other-form=1"));
  session.InjectFault(*ParseFault("error=22"));
  EXPECT_EQ(session.Feed(kRequest)[1].bytes, Cat("\x02", "02REERR 22", "14\x03"));
}

TEST_F(FaultTest, RepliesOutOfPlaceAndDroppedOnes) {
  // Keyboard lock (1055) and unlock (1056), counters 02 and 03, and the printer's replies.
  const std::string lock02 = kRequest;
  const std::string lock03 = Cat("\x02", "03E105501", "68\x03");
  const std::string unlock03 = Cat("\x02", "03E105601", "69\x03");
  const std::string lock_reply03 = Cat("\x02", "03R105501", "81\x03");
  const std::string unlock_reply03 = Cat("\x02", "03R105601", "82\x03");
  auto feed = [this](const std::string& request) {
    std::vector<Output> out = session_.Feed(request);
    session_.Feed(kAck);
    return out;
  };
  const milliseconds now(0);

  // With no earlier reply there is nothing to send again: the request is answered as usual.
  Inject("stale-reply");
  EXPECT_EQ(feed(lock02), (std::vector<Output>{{now, kAck}, {now, kReply}}));
  // The previous reply, under its own counter, comes before this request's ACK.
  Inject("stale-reply");
  EXPECT_EQ(feed(unlock03), (std::vector<Output>{{now, kReply + kAck}, {now, unlock_reply03}}));
  // The reply two back (the lock's), under this request's counter, then the request's own.
  Inject("foreign-reply=2");
  EXPECT_EQ(feed(unlock03),
            (std::vector<Output>{{now, kAck}, {now, lock_reply03 + unlock_reply03}}));
  EXPECT_FALSE(printer_.state().keyboard_locked);

  // A dropped reply: the command runs and is acknowledged, and its reply can come late later.
  Inject("drop-reply");
  EXPECT_EQ(feed(lock03), (std::vector<Output>{{now, kAck}}));
  EXPECT_TRUE(printer_.state().keyboard_locked);
  Inject("stale-reply");
  EXPECT_EQ(feed(unlock03),
            (std::vector<Output>{{now, lock_reply03 + kAck}, {now, unlock_reply03}}));

  // A printer that does not echo the counter.
  Inject("no-echo*always");
  EXPECT_EQ(feed(lock02),
            (std::vector<Output>{{now, kAck}, {now, Cat("\x02", "00R105501", "78\x03")}}));
}

TEST_F(FaultTest, SevenBitLineStripsBitSevenOfEveryByteReceived) {
  // The lock request with bit 7 set on one digit: on a seven-bit line it arrives as kRequest.
  const std::string high = Cat("\x02", "02E1055", "\xB0", "1", "67\x03");
  auto bytes = [this](const std::string& request) {
    std::string all;
    for (const Output& o : session_.Feed(request)) all += o.bytes;
    session_.Feed(kAck);
    return all;
  };
  EXPECT_NE(bytes(high).find("EERR 30"), std::string::npos);
  Inject("seven-bit");
  EXPECT_EQ(bytes(high), kAck + kReply);
  // 0x82 arrives as STX: the frame starts again there.
  EXPECT_EQ(bytes(Cat("\x02", "03E1056", "\x82", "02E105501", "67\x03")), kAck + kReply);
  EXPECT_EQ(session_.faults().size(), 1u);
  session_.ClearFaults();
  EXPECT_NE(bytes(high).find("EERR 30"), std::string::npos);
}

TEST_F(FaultTest, PaperOutRefusesPrintingUntilRestart) {
  Inject("paper-out");
  EXPECT_EQ(Answer(printer_, SalePayload("1003", "CAFFE", 1000, 100, 1)), "EERR 02");
  EXPECT_EQ(Answer(printer_, "200101"), "EERR 02");
  // Commands that print nothing still work.
  EXPECT_EQ(Answer(printer_, "420501"), "4205012200");
  EXPECT_EQ(Answer(printer_, "114901"), "114901");
  EXPECT_FALSE(printer_.paper_out());
  EXPECT_EQ(Answer(printer_, SalePayload("1003", "CAFFE", 1000, 100, 1)).substr(0, 4), "1003");
}

// Aimed at the second sale: the first sale and what is not a sale pass; the second sale is the
// first request refused, and from then on every printing command until the restart.
TEST_F(FaultTest, PaperOutAimedRunsOutOnThatRequest) {
  Inject("paper-out@1003+1");
  auto answer = [this](int counter, const std::string& payload) {
    std::string all;
    for (const Output& o : session_.Feed(BuildRequestFrame(counter, payload))) all += o.bytes;
    session_.Feed(kAck);
    return all;
  };
  const std::string sale = SalePayload("1003", "CAFFE", 1000, 100, 1);
  EXPECT_EQ(answer(1, sale).find("EERR"), std::string::npos);
  EXPECT_FALSE(printer_.paper_out());
  EXPECT_EQ(answer(2, "105101").find("EERR"), std::string::npos);  // the subtotal prints too
  EXPECT_NE(answer(3, sale).find("EERR 02"), std::string::npos);
  EXPECT_TRUE(printer_.paper_out());
  EXPECT_TRUE(session_.faults().empty());
  EXPECT_NE(answer(4, "105101").find("EERR 02"), std::string::npos);
  EXPECT_EQ(answer(5, "114901").find("EERR"), std::string::npos);
  const std::string after = answer(6, sale);
  EXPECT_EQ(after.find("EERR"), std::string::npos) << after;
}

}  // namespace
}  // namespace corvane::sim
