// Faults of the printer and of the line, injected in the virtual printer, and what the control
// makes of each: the result code, the FPError event, the acknowledgement, the frame counter, and
// the next command going through.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <corvane/values.h>
#include "rig.h"

namespace corvane::integration {
namespace {

struct FaultCase {
  std::string name;
  std::string fault;
  std::function<std::int16_t(CorvaneControl&)> command;
  std::int16_t result;
  std::int16_t eerr;  // LastEERR afterwards; -2 when the printer reported no error
  bool acknowledged;  // whether the control acknowledged the reply
  // The reply comes during the next command, which acknowledges it and sets it aside.
  bool answers_late = false;
};

std::int16_t ReadSerial(CorvaneControl& c) {
  return c.opReadMatrFisc(1);
}
std::int16_t FeedPaper(CorvaneControl& c) {
  return c.opAlzoCarta(1, EPS_SCONTRINO);
}
std::int16_t SellBeer(CorvaneControl& c) {
  return c.opReparto(1, "BIRRA", Eur("5"), 1);
}

// Faults that cost no waiting come first; the last three each take up to 4.5 s of real time.
// Delays meant to fall inside or outside a 3 s time-out keep 1.5 s from it either way, so that a
// loaded machine's late wake-ups cannot move them across.
const std::vector<FaultCase>& Cases() {
  static const std::vector<FaultCase> cases = {
      {"BadChecksum", "bad-checksum", ReadSerial, OP_ERR_CHKS, -2, false},
      {"NoiseBeforeAck", "noise=12", ReadSerial, OP_OK, -2, true},
      {"StxRestart", "stx-restart", ReadSerial, OP_OK, -2, true},
      {"PrinterError", "error=13", ReadSerial, EERR, 13, true},
      {"PaperOut", "paper-out", SellBeer, EERR, EERR_CARTA_SCONTRINO, true},
      {"ShortLateAck", "late-ack=200", ReadSerial, OP_OK, -2, true},
      {"ShortLateReply", "late-reply=300", ReadSerial, OP_OK, -2, true},
      {"LateAckWithinThreeSeconds", "late-ack=1500", ReadSerial, OP_OK, -2, true},
      {"NoAck", "no-ack", ReadSerial, OP_ERR_TIMEOUT, -2, false},
      // opAlzoCarta allows 3 s from the write to the end of the reply; the reply comes 1.5 s
      // after that, and 1.5 s before the next command's own 3 s are up.
      {"LateReplyBeyondTheTimeOut", "late-reply=4500", FeedPaper, OP_ERR_TIMEOUT, -2, false, true},
  };
  return cases;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, GivesItsResultAndTheControlRecovers) {
  const FaultCase& tc = GetParam();
  Rig rig;
  rig.Open();
  // One good exchange first, so that the fault hits a frame with counter 03.
  ASSERT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
  ASSERT_TRUE(rig.WaitForAcks(2));
  rig.tap().Clear();

  ASSERT_TRUE(rig.printer().InjectFault(tc.fault));
  EXPECT_EQ(tc.command(rig.control()), tc.result);
  const Registers& r = rig.regs();
  EXPECT_EQ(r.Integer(Reg::LastEERR), tc.eerr);
  if (tc.result == OP_OK) {
    // The reply came through whole, noise and restarts notwithstanding.
    EXPECT_EQ(r.Integer(Reg::LastOPCode), 3217);
    EXPECT_EQ(r.Long(Reg::LastMatrFisc), 970042);
    EXPECT_TRUE(rig.TakeErrors().empty());
  } else {
    EXPECT_EQ(r.Integer(Reg::LastOPCode), 0);
    EXPECT_EQ(r.Long(Reg::LastMatrFisc), 0);
    const FPErrorEvent event =
        tc.result == EERR ? FPErrorEvent{-1, tc.eerr} : FPErrorEvent{tc.result, 0};
    EXPECT_EQ(rig.TakeErrors(), (std::vector<FPErrorEvent>{event}));
  }
  // Exactly one frame, counter 03, and an ACK only for a reply the control accepted.
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"03"}));
  EXPECT_EQ(rig.tap().Acks(), tc.acknowledged ? 1 : 0);
  // The counter moved on whatever happened after the write.
  EXPECT_EQ(rig.control().FrameCounter(), 2);

  if (tc.fault == "paper-out") {
    // Out of paper until the restart command; reads go on meanwhile.
    EXPECT_EQ(SellBeer(rig.control()), EERR);
    EXPECT_EQ(rig.regs().Integer(Reg::LastEERR), EERR_CARTA_SCONTRINO);
    ASSERT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
    ASSERT_EQ(rig.control().opRiavvioStampaDaFineCarta(1), OP_OK);
    EXPECT_EQ(rig.regs().Integer(Reg::LastOPCode), 1149);
    rig.TakeErrors();
    ASSERT_EQ(SellBeer(rig.control()), OP_OK);
    EXPECT_EQ(rig.regs().Money(Reg::LastImp), Cents(500));
  }

  // The next command goes through with the other counter.
  rig.tap().Clear();
  ASSERT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
  EXPECT_EQ(rig.regs().Long(Reg::LastMatrFisc), 970042);
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"02"}));
  EXPECT_EQ(rig.tap().Acks(), tc.answers_late ? 2 : 1);
  EXPECT_TRUE(rig.TakeErrors().empty());

  if (tc.fault != "paper-out") {
    // On the printer's side: the probe, the first read, the last read and the faulted reply
    // when it was accepted are acknowledged. A reply that was sent and not accepted is missing
    // its ACK: the next thing the printer read after it was a request. (No reply, none missing.)
    // A late reply's ACK comes too, but after the next request, so it is still counted missing.
    const int acks = tc.acknowledged ? 4 : 3;
    const int missing = !tc.acknowledged && tc.fault != "no-ack" ? 1 : 0;
    EXPECT_TRUE(rig.printer().session().WaitFor(
        [acks, missing](const sim::SessionStats& s) {
          return s.acks == acks && s.missing_acks == missing;
        },
        std::chrono::seconds(10)))
        << "acks " << rig.printer().stats().acks << ", missing "
        << rig.printer().stats().missing_acks;
  }
}

// Names the case in test output rather than dumping its bytes.
void PrintTo(const FaultCase& tc, std::ostream* out) {
  *out << tc.name << " (" << tc.fault << ")";
}

INSTANTIATE_TEST_SUITE_P(Injected, FaultTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return info.param.name;
                         });

TEST(FaultEffectsTest, BadChecksumOnAPaymentStillClosesTheReceiptOnThePrinter) {
  // The printer ran the command and only its answer was lost: the host learns of the closed
  // receipt from the next command, not from the payment.
  Rig rig;
  rig.Open();
  ASSERT_EQ(rig.control().opReparto(1, "BIRRA", Eur("5"), 1), OP_OK);
  ASSERT_TRUE(rig.printer().InjectFault("bad-checksum"));
  EXPECT_EQ(rig.control().opContante(1), OP_ERR_CHKS);
  EXPECT_EQ(rig.regs().Long(Reg::LastNumSF), 0);
  EXPECT_EQ(rig.control().opSubTot(1), EERR);
  EXPECT_EQ(rig.regs().Integer(Reg::LastEERR), EERR_SEQUENZA_ERRATA);
  EXPECT_EQ(rig.TakeErrors(),
            (std::vector<FPErrorEvent>{{OP_ERR_CHKS, 0}, {-1, EERR_SEQUENZA_ERRATA}}));
  EXPECT_TRUE(rig.printer().paper().WaitFor("SCONTRINO N. 0001", std::chrono::seconds(5)));
}

TEST(FaultEffectsTest, AHandlerThatClearsTheErrorLevelTurnsTheFailureIntoSuccess) {
  Rig rig;
  rig.Open();
  int raised = 0;
  rig.control().SetFPErrorHandler([&raised](std::int16_t& level, std::int32_t&) {
    ++raised;
    level = OP_OK;
  });
  ASSERT_TRUE(rig.printer().InjectFault("bad-checksum"));
  EXPECT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
  EXPECT_EQ(raised, 1);
  // Nothing was decoded: the reply was not accepted.
  EXPECT_EQ(rig.regs().Long(Reg::LastMatrFisc), 0);
}

// The device goes away while the control waits for the reply, as an unplugged USB adapter
// would: the printer thread pulls the terminal from under the control once the request is in.
TEST(VanishingPortTest, EndsTheTransactionWithAnErrorNamingTheDevice) {
  const int fds_before = OpenDescriptors();
  {
    Rig rig;
    rig.Open();
    const std::string device = rig.printer().path();
    ASSERT_TRUE(rig.printer().InjectFault("late-reply=8000"));

    std::unique_ptr<sim::PtyPrinter> printer = rig.TakePrinter();
    std::thread unplug([&printer] {
      printer->session().WaitFor([](const sim::SessionStats& s) { return s.frames >= 2; },
                                 std::chrono::seconds(10));
      printer.reset();
    });
    try {
      const std::int16_t result = rig.control().opReadMatrFisc(1);
      ADD_FAILURE() << "the command returned " << result << " on a vanished device";
    } catch (const SerialLineError& e) {
      EXPECT_NE(std::string(e.what()).find(device), std::string::npos) << e.what();
      EXPECT_EQ(e.kind(), ErrorKind::kSerialLine);
    }
    unplug.join();
    // Nothing was reported as a protocol outcome, and the counter moved on as after any write.
    EXPECT_TRUE(rig.TakeErrors().empty());
    EXPECT_EQ(rig.control().FrameCounter(), 3);

    // With the device gone, the next command fails the same way rather than waiting.
    EXPECT_THROW(rig.control().opReadMatrFisc(1), SerialLineError);

    // A device comes back: close, point at it, open; the probe and the next command go through.
    rig.SetPrinter(std::make_unique<sim::PtyPrinter>(FixedClockOptions()));
    rig.control().PortClose();
    EXPECT_FALSE(rig.control().PortIsOpen());
    rig.tap().Clear();
    rig.Open();
    ASSERT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
    EXPECT_EQ(rig.regs().Long(Reg::LastMatrFisc), 970042);
    EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"01", "02"}));
  }
  EXPECT_EQ(OpenDescriptors(), fds_before);
}

TEST(VanishingPortTest, UnpluggedBeforeTheAckEndsTheSameWay) {
  Rig rig;
  rig.Open();
  ASSERT_EQ(rig.control().opReparto(1, "BIRRA", Eur("5"), 1), OP_OK);
  ASSERT_TRUE(rig.printer().InjectFault("no-ack"));
  std::unique_ptr<sim::PtyPrinter> printer = rig.TakePrinter();
  std::thread unplug([&printer] {
    printer->session().WaitFor([](const sim::SessionStats& s) { return s.frames >= 3; },
                               std::chrono::seconds(10));
    printer.reset();
  });
  EXPECT_THROW(rig.control().opContante(1), SerialLineError);
  unplug.join();
  EXPECT_TRUE(rig.TakeErrors().empty());

  // The replacement printer knows nothing of the receipt the old one had open.
  rig.SetPrinter(std::make_unique<sim::PtyPrinter>(FixedClockOptions()));
  rig.control().PortClose();
  rig.Open();
  EXPECT_EQ(rig.control().opContante(1), EERR);
  EXPECT_EQ(rig.regs().Integer(Reg::LastEERR), EERR_SEQUENZA_ERRATA);
  ASSERT_EQ(rig.control().opReparto(1, "BIRRA", Eur("5"), 1), OP_OK);
  ASSERT_EQ(rig.control().opContante(1), OP_OK);
  EXPECT_EQ(rig.regs().Long(Reg::LastNumSF), 1);
}

}  // namespace
}  // namespace corvane::integration
