// Answers that come after their command has given up, and replies that hold "EERR" as text: each
// command must get its own reply, whatever arrives late, and a booked sale is a success.
//
// The virtual printer echoes the request's counter in its reply header, as the probe shows; a
// printer busy with a late answer reads nothing meanwhile, so the requests sent in that time are
// answered in order once it is free.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "rig.h"

namespace corvane::integration {
namespace {

TEST(LateReplyTest, TheProbeFindsThatThePrinterEchoesTheCounter) {
  Rig rig;
  rig.Open();
  EXPECT_EQ(rig.control().ReplyCounterEcho(), CounterEcho::kEchoed);
  rig.control().PortClose();
  EXPECT_EQ(rig.control().ReplyCounterEcho(), CounterEcho::kUnknown);
}

TEST(LateReplyTest, AckLaterThanThreeSecondsThenARefusedSale) {
  Rig rig;
  rig.Open();
  // 1.5 s after the control's 3 s, and 1.5 s before the next command's are up.
  ASSERT_TRUE(rig.printer().InjectFault("late-ack=4500"));
  // The printer books the sale but acknowledges too late: the control gives up.
  EXPECT_EQ(Sell(rig.control(), "BIRRA", "5"), OP_ERR_TIMEOUT);
  EXPECT_EQ(rig.TakeErrors(), (std::vector<FPErrorEvent>{{OP_ERR_TIMEOUT, 0}}));

  // The next sale is refused; the late ACK and the first sale's reply arrive during its wait.
  ASSERT_TRUE(rig.printer().InjectFault("error=22"));
  rig.tap().Clear();
  EXPECT_EQ(Sell(rig.control(), "VINO", "7"), EERR);
  EXPECT_EQ(rig.regs().Integer(Reg::LastEERR), EERR_NON_PROGRAMMATO);
  EXPECT_EQ(rig.regs().Integer(Reg::LastOPCode), 0);
  EXPECT_EQ(rig.regs().Money(Reg::LastImp), Cents(0));
  EXPECT_EQ(rig.TakeErrors(), (std::vector<FPErrorEvent>{{-1, EERR_NON_PROGRAMMATO}}));
  // One request; the first sale's late reply and its own error reply both acknowledged.
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"03"}));
  EXPECT_EQ(rig.tap().Acks(), 2);

  // And the command after it gets its own answer.
  EXPECT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
  EXPECT_EQ(rig.regs().Long(Reg::LastMatrFisc), 970042);
  // The first sale was booked: the host must re-read before it sells again.
  EXPECT_EQ(rig.control().opSubTot(1), OP_OK);
  EXPECT_EQ(rig.regs().Money(Reg::LastSubTotFisc), Cents(500));
  EXPECT_TRUE(rig.printer().paper().WaitFor("BIRRA", std::chrono::seconds(5)));
}

TEST(LateReplyTest, ReplyAfterTheTimeOutThenTheNextCommandsGetTheirOwn) {
  Rig rig;
  rig.Open();
  // opAlzoCarta allows 3 s; its reply comes 7.5 s after the ACK: 1.5 s after the next command
  // has given up too, and 1.5 s before the third one's 3 s are up.
  ASSERT_TRUE(rig.printer().InjectFault("late-reply=7500"));
  EXPECT_EQ(rig.control().opAlzoCarta(1, EPS_SCONTRINO), OP_ERR_TIMEOUT);
  // While the printer still holds that reply it reads nothing: no ACK within 3 s.
  ASSERT_TRUE(rig.printer().InjectFault("error=22"));
  EXPECT_EQ(Sell(rig.control(), "VINO", "7"), OP_ERR_TIMEOUT);
  // The third command carries the first one's counter again; the paper feed's reply, then the
  // sale's refusal, then its own answer arrive during its wait, and only its own counts.
  rig.tap().Clear();
  EXPECT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
  EXPECT_EQ(rig.regs().Integer(Reg::LastOPCode), 3217);
  EXPECT_EQ(rig.regs().Long(Reg::LastMatrFisc), 970042);
  EXPECT_EQ(rig.regs().Integer(Reg::LastEERR), -2);
  EXPECT_EQ(rig.tap().Acks(), 3);
  EXPECT_EQ(rig.TakeErrors(),
            (std::vector<FPErrorEvent>{{OP_ERR_TIMEOUT, 0}, {OP_ERR_TIMEOUT, 0}}));

  EXPECT_EQ(rig.control().opReadTassa(1), OP_OK);
  EXPECT_EQ(rig.regs().Integer(Reg::LastNTassa), 1);
  EXPECT_EQ(Sell(rig.control(), "ACQUA", "1"), OP_OK);
  EXPECT_EQ(rig.regs().Money(Reg::LastImp), Cents(100));
  EXPECT_TRUE(rig.TakeErrors().empty());
  // Every reply the printer sent was acknowledged in the end.
  EXPECT_TRUE(rig.printer().session().WaitFor(
      [](const sim::SessionStats& s) { return s.acks + s.missing_acks == s.replies; },
      std::chrono::seconds(5)));
}

TEST(LateReplyTest, APrinterStalledThroughTheProbeAndTwoSales) {
  // The printer stops answering from the probe on (it reads nothing for 7.5 s, as a stopped
  // process would), then answers everything it was sent, in order: 1.5 s after the first sale
  // has given up, and 1.5 s before the retried sale's 3 s are up.
  Rig rig;
  ASSERT_TRUE(rig.printer().InjectFault("late-ack=7500"));
  rig.Open();
  EXPECT_EQ(rig.control().ReplyCounterEcho(), CounterEcho::kProbeUnanswered);
  // The control probes again before the sale. Both probes' late answers come during the sale's
  // wait, then the sale's own ACK and reply, within its limits: it gets its own reply, not a
  // probe's. (Before, the probe went out again only once a command had been left unanswered:
  // this sale then timed out, and the one after it went out behind a second probe.)
  rig.tap().Clear();
  EXPECT_EQ(Sell(rig.control(), "BIRRA", "4"), OP_OK);
  EXPECT_EQ(rig.regs().Integer(Reg::LastOPCode), 1003);
  EXPECT_EQ(rig.regs().Money(Reg::LastImp), Cents(400));
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"01", "02"}));
  EXPECT_EQ(rig.control().ReplyCounterEcho(), CounterEcho::kEchoed);
  EXPECT_FALSE(rig.control().ReplyOwed());

  rig.tap().Clear();
  EXPECT_EQ(Sell(rig.control(), "BIRRA", "4"), OP_OK);
  EXPECT_EQ(rig.regs().Money(Reg::LastImp), Cents(400));
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"03"}));
  EXPECT_EQ(rig.control().opSubTot(1), OP_OK);
  EXPECT_EQ(rig.regs().Money(Reg::LastSubTotFisc), Cents(800));
}

TEST(LateReplyTest, AProbeThatNeverGetsAnAnswerThenALateReply) {
  // The printer drops the probe (as one restarting at that moment would), so the control cannot
  // know from it whether replies carry their counter. The paper feed's reply then comes after
  // the feed has given up, while the next command waits: that command must not take it.
  Rig rig;
  ASSERT_TRUE(rig.printer().InjectFault("no-ack"));
  rig.Open();
  ASSERT_EQ(rig.control().ReplyCounterEcho(), CounterEcho::kProbeUnanswered);
  ASSERT_TRUE(rig.printer().InjectFault("late-reply=4500@1148"));
  // The probe goes out again first, and settles the question.
  rig.tap().Clear();
  EXPECT_EQ(rig.control().opAlzoCarta(1, EPS_SCONTRINO), OP_ERR_TIMEOUT);
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"01", "02"}));
  EXPECT_EQ(rig.control().ReplyCounterEcho(), CounterEcho::kEchoed);
  EXPECT_TRUE(rig.control().ReplyOwed());

  rig.tap().Clear();
  EXPECT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
  EXPECT_EQ(rig.regs().Integer(Reg::LastOPCode), 3217);
  EXPECT_EQ(rig.regs().Long(Reg::LastMatrFisc), 970042);
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"03"}));
  EXPECT_EQ(rig.TakeErrors(), (std::vector<FPErrorEvent>{{OP_ERR_TIMEOUT, 0}}));
  EXPECT_FALSE(rig.control().ReplyOwed());

  // Once it is known, no more probes.
  rig.tap().Clear();
  EXPECT_EQ(rig.control().opReadTassa(1), OP_OK);
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"02"}));
}

TEST(LateReplyTest, AnUnansweredProbeIsSentAgainUntilAnswered) {
  // A printer that skipped the probe is probed again before the next command; once that probe
  // is answered, never again. (Before, a printer that skipped the probe and answered every
  // command in time was never probed again, and its headers stayed unknown.)
  Rig rig;
  ASSERT_TRUE(rig.printer().InjectFault("no-ack"));
  rig.Open();
  rig.tap().Clear();
  EXPECT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
  EXPECT_EQ(rig.control().opReadTassa(1), OP_OK);
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"01", "02", "03"}));
  EXPECT_EQ(rig.control().ReplyCounterEcho(), CounterEcho::kEchoed);
}

TEST(EerrInReplyTextTest, ABookedSaleWhoseProductCodeHoldsEerrIsASuccess) {
  Rig rig;
  rig.Open();
  for (const char* code : {"SKU-EERR-01", "5EERR", "EERR"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(rig.control().opReparto(1, "BIRRA", Eur("4"), 1, 1, code), OP_OK);
    EXPECT_EQ(rig.regs().Integer(Reg::LastOPCode), 1003);
    EXPECT_EQ(rig.regs().Money(Reg::LastImp), Cents(400));
    EXPECT_EQ(rig.regs().String(Reg::LastCodProd).rfind(code, 0), 0u)
        << rig.regs().String(Reg::LastCodProd);
    EXPECT_EQ(rig.regs().Integer(Reg::LastEERR), -2);
  }
  EXPECT_TRUE(rig.TakeErrors().empty());
  // A refusal still reads as one.
  ASSERT_TRUE(rig.printer().InjectFault("error=15"));
  EXPECT_EQ(rig.control().opReparto(1, "BIRRA", Eur("4"), 1), EERR);
  EXPECT_EQ(rig.regs().Integer(Reg::LastEERR), 15);
}

}  // namespace
}  // namespace corvane::integration
