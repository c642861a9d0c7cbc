// The byte-level session fed request frames in memory: golden reply frames, acknowledgements,
// frame assembly.
#include "sim/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_test_util.h"

namespace corvane::sim {
namespace {

using std::chrono::milliseconds;
using testing::Cat;
using testing::FixedOptions;
using testing::kAck;
using testing::SalePayload;

// Everything the session sends, delays ignored.
std::string Bytes(const std::vector<Output>& outputs) {
  std::string all;
  for (const Output& o : outputs) all += o.bytes;
  return all;
}

class SessionTest : public ::testing::Test {
 protected:
  Printer printer_{FixedOptions()};
  Session session_{printer_};
};

TEST_F(SessionTest, StatusCommandGetsAckThenStatusReply) {
  // Keyboard lock, counter 02: "105501" sums with "02E" to 67.
  const std::vector<Output> out = session_.Feed(Cat("\x02", "02E105501", "67\x03"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (Output{milliseconds(0), kAck}));
  // Header "02R" and data "105501" add up to 480: checksum 80.
  EXPECT_EQ(out[1], (Output{milliseconds(0), Cat("\x02", "02R105501", "80\x03")}));
  EXPECT_TRUE(printer_.state().keyboard_locked);
}

TEST_F(SessionTest, SaleGetsTheSaleReplyFrame) {
  const std::string request = BuildRequestFrame(3, SalePayload("1003", "MARGHERITA", 1000, 700, 1));
  EXPECT_EQ(Bytes(session_.Feed(request)),
            kAck + Cat("\x02", "03R", "1003", "01") + std::string(40, '0') +
                Cat("0001000", "1", "000000700", "000000700", "01", "55\x03"));
}

TEST_F(SessionTest, BadChecksumIsAcknowledgedAndAnsweredWithError30) {
  // Right checksum would be 67.
  EXPECT_EQ(Bytes(session_.Feed(Cat("\x02", "02E105501", "68\x03"))),
            kAck + Cat("\x02", "02REERR 30", "13\x03"));
  EXPECT_FALSE(printer_.state().keyboard_locked);
  EXPECT_EQ(session_.stats().bad_checksums, 1);
}

TEST_F(SessionTest, PaymentWithoutReceiptIsAWrongSequence) {
  // Cash, operator 1, no amount: checksum 98.
  EXPECT_EQ(Bytes(session_.Feed(Cat("\x02", "02E103601000000000", "98\x03"))),
            kAck + Cat("\x02", "02REERR 11", "12\x03"));
}

TEST_F(SessionTest, ErrorCodeSitsAtFramePositionsTenAndEleven) {
  const std::string reply = Bytes(session_.Feed(BuildRequestFrame(2, "9999")));
  const std::string frame = reply.substr(1);  // after the ACK
  EXPECT_EQ(frame.substr(4, 4), "EERR");
  EXPECT_EQ(frame.substr(9, 2), "16");  // NON PREVISTO
}

TEST_F(SessionTest, FrameSplitAcrossReadsGivesTheSameAnswer) {
  const std::string request = BuildRequestFrame(2, "105501");
  std::string answer;
  for (char c : request) answer += Bytes(session_.Feed(std::string(1, c)));
  EXPECT_EQ(answer, kAck + Cat("\x02", "02R105501", "80\x03"));
}

TEST_F(SessionTest, BytesOutsideFramesAreIgnoredAndStxRestartsAFrame) {
  const std::string garbage = "xyz\x03\x06";
  const std::string broken = Cat("\x02", "02E10");  // cut short by the next STX
  EXPECT_EQ(Bytes(session_.Feed(garbage + broken + BuildRequestFrame(2, "105501"))),
            kAck + Cat("\x02", "02R105501", "80\x03"));
  EXPECT_EQ(session_.stats().frames, 1);
}

TEST_F(SessionTest, FrameThatIsNotARequestGetsNoAnswer) {
  const std::vector<std::string> not_requests = {
      Cat("\x02", "02X105501", "67\x03"),  // no "E"
      Cat("\x02", "A2E105501", "67\x03"),  // counter not digits
      Cat("\x02", "02\x03"),               // too short
  };
  for (const std::string& frame : not_requests) {
    SCOPED_TRACE(frame);
    EXPECT_TRUE(session_.Feed(frame).empty());
  }
  EXPECT_EQ(session_.stats().ignored, 3);
  EXPECT_EQ(session_.stats().frames, 0);
}

TEST_F(SessionTest, CountsTheControlsAcksAndTheMissingOnes) {
  session_.Feed(BuildRequestFrame(2, "4201"));
  session_.Feed(kAck);
  session_.Feed(BuildRequestFrame(3, "4201"));
  // No ACK: the control found the reply bad. The next request is served all the same.
  EXPECT_EQ(Bytes(session_.Feed(BuildRequestFrame(2, "105601"))),
            kAck + Cat("\x02", "02R105601", "81\x03"));
  const SessionStats s = session_.stats();
  EXPECT_EQ(s.replies, 3);
  EXPECT_EQ(s.acks, 1);
  EXPECT_EQ(s.missing_acks, 1);
  EXPECT_EQ(s.last_payload, "105601");
}

TEST_F(SessionTest, StateChangesAreReportedBeforeTheReplyAndReadsAreNot) {
  std::vector<std::string> saved;
  session_.OnStateChange(
      [&](const FiscalState& st) { saved.push_back(st.table(kVatTable).Field(6, 0)); });
  session_.Feed(BuildRequestFrame(2, "420506"));
  EXPECT_TRUE(saved.empty());
  session_.Feed(BuildRequestFrame(3, "4005062100"));
  EXPECT_EQ(saved, std::vector<std::string>{"2100"});
}

TEST_F(SessionTest, ReplyFrameChecksumCoversHeaderAndData) {
  // "01R" (48+49+82) and "4201" (52+50+48+49) add up to 378.
  EXPECT_EQ(Session::FrameReply("01R", "4201"), Cat("\x02", "01R4201", "78\x03"));
  EXPECT_EQ(Session::ErrorData(2), "EERR 02");
}

TEST_F(SessionTest, SwitchedOffItHearsNothingAndOnAgainItHasLostTheOpenReceipt) {
  ASSERT_EQ(Bytes(session_.Feed(BuildRequestFrame(2, SalePayload("1003", "PANE", 1000, 250, 1))))
                .substr(0, 9),
            kAck + Cat("\x02", "02R1003"));
  ASSERT_EQ(printer_.phase(), Phase::kFiscal);
  const int frames = session_.stats().frames;
  session_.SetPowered(false);
  EXPECT_FALSE(session_.powered());
  // Off: no ACK, no reply, nothing run; half a frame sent meanwhile is gone with the power.
  EXPECT_TRUE(session_.Feed(BuildRequestFrame(3, "105501")).empty());
  EXPECT_TRUE(session_.Feed(BuildRequestFrame(2, "4201").substr(0, 5)).empty());
  EXPECT_FALSE(printer_.state().keyboard_locked);
  EXPECT_EQ(session_.stats().frames, frames);
  session_.SetPowered(true);
  EXPECT_TRUE(session_.powered());
  EXPECT_EQ(printer_.phase(), Phase::kIdle);
  // No receipt is open any more: the subtotal is out of sequence, and it answers again.
  EXPECT_EQ(Bytes(session_.Feed(BuildRequestFrame(3, "105101"))).substr(1, 11),
            Cat("\x02", "03REERR 11"));
}

TEST(SerialNumber, AFreshPrinterHasTheOneItWasGivenAndKeepsItsOwnWhenRestored) {
  PrinterOptions options = testing::FixedOptions();
  EXPECT_EQ(testing::Answer(*std::make_unique<Printer>(options), "321701"), "321701970042");
  options.serial = "123456";
  Printer other(options);
  EXPECT_EQ(testing::Answer(other, "321701"), "321701123456");
  // A printer restored from its state is the printer it was.
  FiscalState state = other.state();
  state.serial = "654321";
  Printer restored(options, state);
  EXPECT_EQ(testing::Answer(restored, "321701"), "321701654321");
  for (const char* bad : {"12345", "1234567", "12345a"}) {
    options.serial = bad;
    EXPECT_THROW(Printer{options}, std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace corvane::sim
