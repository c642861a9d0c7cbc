// Which reply each command gets, against the virtual printer: the cases of the reply-matching
// review, reproduced with the printer's faults. No command may be given another request's reply
// (its opcode and registers say whose it is), and each must get its own when it comes in time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rig.h"

namespace corvane::integration {
namespace {

// The sale's own reply: its opcode and its amount.
void ExpectSale(const Rig& rig, std::int64_t cents) {
  EXPECT_EQ(rig.regs().Integer(Reg::LastOPCode), 1003);
  EXPECT_EQ(rig.regs().Money(Reg::LastImp), Cents(cents));
}

TEST(ReplyMatchingTest, Finding1AnUnacknowledgedRequestsLateReplyIsNotTheNextOnes) {
  // BBB's ACK comes 6.5 s late: CCC and DDD are written meanwhile, and the printer then answers
  // all three in order. DDD was given BBB's reply (its counter and opcode) and returned 0 with
  // BBB's amount.
  Rig rig;
  rig.Open();
  ASSERT_TRUE(rig.printer().InjectFault("late-ack=6500@1003+1"));
  EXPECT_EQ(Sell(rig.control(), "AAA", "1"), OP_OK);
  ExpectSale(rig, 100);
  EXPECT_EQ(Sell(rig.control(), "BBB", "2"), OP_ERR_TIMEOUT);
  EXPECT_EQ(Sell(rig.control(), "CCC", "4"), OP_ERR_TIMEOUT);
  EXPECT_TRUE(rig.control().ReplyOwed());
  EXPECT_EQ(Sell(rig.control(), "DDD", "8"), OP_OK);
  ExpectSale(rig, 800);
  EXPECT_FALSE(rig.control().ReplyOwed());
  // All four lines are on the receipt, as on the paper.
  EXPECT_EQ(rig.control().opSubTot(1), OP_OK);
  EXPECT_EQ(rig.regs().Money(Reg::LastSubTotFisc), Cents(1500));
}

TEST(ReplyMatchingTest, Finding2AnOwnReplyAfterAnUnansweredRequestIsTaken) {
  // The paper feed is acknowledged and never answered (a power blip), the next request gets no
  // ACK, and the feed after it (the first one's counter again) is answered at once: that reply is
  // its own. It was set aside as the first feed's, and the call reported a time-out.
  Rig rig;
  rig.Open();
  ASSERT_TRUE(rig.printer().InjectFault("drop-reply@1148"));
  ASSERT_TRUE(rig.printer().InjectFault("no-ack@3217"));
  rig.tap().Clear();
  EXPECT_EQ(rig.control().opAlzoCarta(1, EPS_SCONTRINO), OP_ERR_TIMEOUT);
  EXPECT_EQ(rig.control().opReadMatrFisc(1), OP_ERR_TIMEOUT);
  EXPECT_EQ(rig.control().opAlzoCarta(1, EPS_SCONTRINO), OP_OK);
  EXPECT_EQ(rig.regs().Integer(Reg::LastOPCode), 1148);
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"02", "03", "02"}));
  EXPECT_FALSE(rig.control().ReplyOwed());
  EXPECT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
  EXPECT_EQ(rig.regs().Long(Reg::LastMatrFisc), 970042);
}

TEST(ReplyMatchingTest, Finding3ACorruptProbeReplyIsSentAgainAndStaleRepliesNotTaken) {
  // The probe's answer is corrupt, then a sale's ACK comes 3.3 s late. The echo stayed unknown
  // while the port was open, and the second sale returned 0 with the first one's registers.
  Rig rig;
  ASSERT_TRUE(rig.printer().InjectFault("bad-checksum"));
  rig.Open();
  EXPECT_EQ(rig.control().ReplyCounterEcho(), CounterEcho::kProbeUnanswered);
  ASSERT_TRUE(rig.printer().InjectFault("late-ack=3300@1003"));
  rig.tap().Clear();
  EXPECT_EQ(Sell(rig.control(), "AAA", "1"), OP_ERR_TIMEOUT);
  EXPECT_EQ(rig.control().ReplyCounterEcho(), CounterEcho::kEchoed);
  EXPECT_EQ(Sell(rig.control(), "BBB", "2"), OP_OK);
  ExpectSale(rig, 200);
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"01", "02", "03"}));
  EXPECT_EQ(rig.control().opSubTot(1), OP_OK);
  EXPECT_EQ(rig.regs().Money(Reg::LastSubTotFisc), Cents(300));
}

TEST(ReplyMatchingTest, Finding4AReplyOwedBeforeAReopenIsNotTheProbesNorALaterCommands) {
  // A sale's ACK and reply come 3.3 s late, after the port was closed and opened again (a new
  // process): they arrive during the probe, whose own answer is late too. The probe took the
  // sale's reply as its answer, judged the headers by it, and a later sale got a stale reply.
  Rig rig;
  rig.Open();
  ASSERT_TRUE(rig.printer().InjectFault("late-ack=3300*2"));
  EXPECT_EQ(Sell(rig.control(), "AAA", "1"), OP_ERR_TIMEOUT);
  rig.control().PortClose();
  rig.control().PortOpen();
  EXPECT_EQ(rig.control().ReplyCounterEcho(), CounterEcho::kProbeUnanswered)
      << "a sale's reply is no clock reply";
  EXPECT_EQ(Sell(rig.control(), "BBB", "2"), OP_OK);
  ExpectSale(rig, 200);
  EXPECT_EQ(Sell(rig.control(), "CCC", "4"), OP_OK);
  ExpectSale(rig, 400);
  EXPECT_EQ(rig.control().opSubTot(1), OP_OK);
  EXPECT_EQ(rig.regs().Money(Reg::LastSubTotFisc), Cents(700));
}

TEST(ReplyMatchingTest, RepliesOutOfPlaceAreSetAsideOrTakenByWhatTheySay) {
  // A reply sent again before the ACK (a late answer) is set aside. An earlier reply under this
  // request's counter after its ACK is set aside when it contradicts the request (the earlier
  // sale's price is not this one's), and the sale gets its own; one that contradicts nothing
  // (the serial number's reply) is the sale's reply in another form: OP_OK with nothing read,
  // and the sale's own reply is drained before the next request. With a printer that echoes and
  // with one that does not.
  for (const char* echo : {"", "no-echo*always"}) {
    SCOPED_TRACE(echo);
    Rig rig;
    if (*echo != '\0') {
      ASSERT_TRUE(rig.printer().InjectFault(echo));
    }
    rig.Open();
    EXPECT_EQ(Sell(rig.control(), "AAA", "1"), OP_OK);
    ExpectSale(rig, 100);
    ASSERT_TRUE(rig.printer().InjectFault("foreign-reply"));
    EXPECT_EQ(Sell(rig.control(), "BBB", "2"), OP_OK);
    ExpectSale(rig, 200);
    ASSERT_TRUE(rig.printer().InjectFault("stale-reply"));
    EXPECT_EQ(Sell(rig.control(), "CCC", "3"), OP_OK);
    ExpectSale(rig, 300);

    EXPECT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
    ASSERT_TRUE(rig.printer().InjectFault("foreign-reply"));
    EXPECT_EQ(Sell(rig.control(), "DDD", "4"), OP_OK);
    EXPECT_FALSE(rig.control().LastReplyReadWhole());
    EXPECT_EQ(rig.regs().Integer(Reg::LastOPCode), 0);
    EXPECT_EQ(Sell(rig.control(), "EEE", "5"), OP_OK);
    ExpectSale(rig, 500);
    EXPECT_TRUE(rig.TakeErrors().empty());
  }
}

}  // namespace
}  // namespace corvane::integration
