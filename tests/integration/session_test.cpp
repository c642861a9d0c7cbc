// Opening the port on the virtual printer, and a printer restarted on its state file.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "engine/frame.h"
#include "rig.h"
#include "support/temp_dir.h"

namespace corvane::integration {
namespace {

using corvane::testing::TempDir;

// The expected frame is written as two literals because the \x02 escape would otherwise take the
// hex digits after it as its own.
TEST(PortOpenTest, ProbesOnceWithCounterOneAndTheNextCommandCarriesTwo) {
  Rig rig;
  rig.Open();
  ASSERT_TRUE(rig.control().PortIsOpen());

  // One frame: STX "01" "E" "4201" checksum 65 ETX; its reply is acknowledged.
  EXPECT_EQ(rig.tap().writes(), (std::vector<std::string>{"\x02"
                                                          "01E420165\x03",
                                                          std::string(1, ACK)}));
  // The printer counts the ACK on its own thread, so the test waits for it before reading the
  // statistics.
  EXPECT_TRUE(rig.WaitForAcks(1));
  const sim::SessionStats stats = rig.printer().stats();
  EXPECT_EQ(stats.frames, 1);
  EXPECT_EQ(stats.last_payload, "4201");
  EXPECT_EQ(stats.bad_checksums, 0);
  // The probe raises nothing and decodes nothing.
  EXPECT_TRUE(rig.TakeErrors().empty());
  EXPECT_EQ(rig.regs().Integer(Reg::LastOPCode), 0);
  // -2 is what this register holds when the printer has reported no error.
  EXPECT_EQ(rig.regs().Integer(Reg::LastEERR), -2);
  EXPECT_EQ(rig.control().FrameCounter(), 2);

  rig.tap().Clear();
  ASSERT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"02"}));
  EXPECT_EQ(rig.regs().Long(Reg::LastMatrFisc), 970042);
  ASSERT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
  // The tap was not cleared between the two reads, so both counters are listed. Requests after the
  // probe alternate between 02 and 03.
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"02", "03"}));
}

TEST(PortOpenTest, ClosedPortRefusesCommandsAndReopeningProbesAgain) {
  Rig rig;
  rig.Open();
  ASSERT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
  rig.control().PortClose();
  EXPECT_FALSE(rig.control().PortIsOpen());
  // Cleared after the close, so the check below sees just what the refused command wrote: nothing.
  rig.tap().Clear();
  EXPECT_EQ(rig.control().opReadMatrFisc(1), OP_ERR_PORTCLOSE);
  EXPECT_TRUE(rig.tap().writes().empty());
  // A refusal by the control carries its result code as the level and 0 as the code; a printer
  // error comes with level -1 and the printer's own code.
  EXPECT_EQ(rig.TakeErrors(), (std::vector<FPErrorEvent>{{OP_ERR_PORTCLOSE, 0}}));

  rig.control().PortOpen();
  ASSERT_EQ(rig.control().opReadMatrFisc(1), OP_OK);
  // Reopening restarts the count: without it the read would have carried 03, since the one before
  // the close took 02.
  EXPECT_EQ(rig.tap().Counters(), (std::vector<std::string>{"01", "02"}));
}

TEST(StateFileTest, ARestartedPrinterContinuesTheReceiptNumbering) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string state = dir.File("printer.state");

  // Declared after the directory, so the printer is gone before the directory object is destroyed.
  Rig rig(FixedClockOptions(state));
  rig.Open();
  for (int receipt = 1; receipt <= 2; ++receipt) {
    ASSERT_EQ(rig.control().opReparto(1, "PANINO", Eur("4.50"), 1), OP_OK);
    ASSERT_EQ(rig.control().opContante(1), OP_OK);
    EXPECT_EQ(rig.regs().Long(Reg::LastNumSF), receipt);
  }
  // Read back from the second printer below, which shows that programmed settings are kept in the
  // state file as well as the numbering.
  ASSERT_EQ(rig.control().opProgTassa(6, 7.5f), OP_OK);

  // The first printer goes away with the control's port still open on it; the second one
  // starts from the same file.
  rig.ReplacePrinter(FixedClockOptions(state));
  ASSERT_EQ(rig.control().opReadTassa(6), OP_OK);
  EXPECT_FLOAT_EQ(rig.regs().Single(Reg::LastAliquota), 7.5f);
  ASSERT_EQ(rig.control().opReparto(1, "PANINO", Eur("4.50"), 1), OP_OK);
  ASSERT_EQ(rig.control().opContante(1, Eur("10")), OP_OK);
  EXPECT_EQ(rig.regs().Long(Reg::LastNumSF), 3);
  // 10.00 paid on a sale of 4.50 leaves 5.50 change.
  EXPECT_EQ(rig.regs().Money(Reg::LastRest), Cents(550));
  EXPECT_TRUE(rig.printer().paper().WaitFor("SCONTRINO N. 0003", std::chrono::seconds(5)));

  // The day's totals came through the restart too.
  ASSERT_EQ(rig.control().opXTotFinGior(1), OP_OK);
  EXPECT_TRUE(rig.printer().paper().WaitFor("TOTALE", std::chrono::seconds(5)));
  // Three receipts of 4.50 make 13,50; the second printer issued one of them, so the other 9,00
  // can come only from the state file.
  EXPECT_TRUE(PrintsInOrder(rig.printer().paper().Text(),
                            {"LETTURA (X)", "SCONTRINI FISCALI 3", "TOTALE 13,50"}));
  // Covers the swap as well: losing the first printer with the port open raised no event.
  EXPECT_TRUE(rig.TakeErrors().empty());
}

}  // namespace
}  // namespace corvane::integration
