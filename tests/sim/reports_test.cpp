// X and Z totals reports, the fiscal closure and the fiscal memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/paper.h"
#include "sim/printer.h"
#include "sim_test_util.h"

namespace corvane::sim {
namespace {

using testing::Answer;
using testing::Cat;
using testing::FixedOptions;
using testing::SalePayload;

// The tests send command payloads to a printer and check the answer, the lines on an in-memory
// paper and the state kept inside. Each test gets a new printer with the fixed clock and an empty
// paper. A sale adds to the daily, periodic and fiscal-day totals together, and the tests tell
// apart which of these a later command clears. Printed searches everything since the last Clear,
// so a test clears the paper before the commands whose output it checks.
class ReportsTest : public ::testing::Test {
 protected:
  std::string Ok(const std::string& payload) {
    const std::string answer = Answer(printer_, payload);
    // A refused payload is recorded as a failure but does not stop the test, so later checks may
    // fail as a consequence.
    EXPECT_NE(answer.substr(0, 4), "EERR") << payload;
    return answer;
  }
  // One receipt: a sale in department 1 by operator 1, paid in cash.
  void Sell(long price) {
    Ok(SalePayload("1003", "PANE", 1000, price, 1));
    Ok("103601000000000");
  }
  ::testing::AssertionResult Printed(const std::string& line) {
    const std::string text = paper_.Text();
    // The added line end pins the end of the line but not its start, so the text may also match
    // the tail of a longer line.
    if (text.find(line + "\n") != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line \"" << line << "\" on\n" << text;
  }

  // Declared before the printer, which is built with its address, so the paper exists first and is
  // destroyed last.
  MemoryPaper paper_;
  Printer printer_{FixedOptions(&paper_)};
};

TEST_F(ReportsTest, EveryReportAnswersWithDateAndDocumentNumber) {
  struct Case {
    std::string payload;
    std::string reply;  // after the opcode and operator
  };
  // Order matters: X and Z reports draw on one document count, so the replies run from 0001 to
  // 0014. The sale made before them takes no document number.
  const std::vector<Case> cases = {
      {"200101", Cat("1507031230", "0001")},
      {"200701", Cat("1507031230", "0002")},
      {"20030101", Cat("1507031230", "0003")},
      {"20090100", Cat("1507031230", "0004")},
      {"200501", Cat("1507031230", "0005")},
      {"201101", Cat("1507031230", "0006")},
      {"20060100", Cat("1507031230", "0007")},
      {"20120101", Cat("1507031230", "0008")},
      {"300701", Cat("1507031230", "0009")},
      {"300501", Cat("1507031230", "0010")},
      {"301001", Cat("1507031230", "0011")},
      {"30060101", Cat("1507031230", "0012")},
      {"30110100", Cat("1507031230", "0013")},
      // The daily financial Z adds the fiscal receipt number.
      {"300201", Cat("1507031230", "0014", "0001")},
  };
  Sell(250);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // Only six characters of the payload come back: 20030101 is answered with 200301, without the
    // last two digits.
    EXPECT_EQ(Answer(printer_, c.payload), c.payload.substr(0, 6) + c.reply);
  }
  EXPECT_EQ(Answer(printer_, "20060113"), "EERR 13");  // operator 13
  EXPECT_EQ(Answer(printer_, "20030141"), "EERR 13");  // department 41
}

TEST_F(ReportsTest, XReadsTotalsAndZClearsThem) {
  Sell(250);
  Sell(1000);
  paper_.Clear();
  Ok("200101");
  EXPECT_TRUE(Printed("              LETTURA (X)"));
  EXPECT_TRUE(Printed("     TOTALI FINANZIARI GIORNALIERI"));
  EXPECT_TRUE(Printed("VENDITE                            12,50"));
  EXPECT_TRUE(Printed("SCONTRINI FISCALI                      2"));
  EXPECT_TRUE(Printed("CONTANTI                           12,50"));
  // The sales include the tax: 1250 / 1.22 rounds to 1025 net, which leaves 225 of tax.
  EXPECT_TRUE(Printed("22%                 10,25           2,25"));

  Ok("300201");
  const FiscalState& st = printer_.state();
  EXPECT_EQ(st.totals[kDaily].fin[kFinTotal], 0);
  EXPECT_EQ(st.totals[kPeriodic].fin[kFinTotal], 1250);
  EXPECT_EQ(st.totals[kFiscalDay].fin[kFinTotal], 1250);  // the closure still sees the day
  paper_.Clear();
  Ok("200101");
  EXPECT_TRUE(Printed("VENDITE                             0,00"));
  // Still 12,50, because the daily Z left these totals alone.
  Ok("200701");
  EXPECT_TRUE(Printed("VENDITE                            12,50"));
}

TEST_F(ReportsTest, HourlyOperatorAndDepartmentTotals) {
  Sell(250);
  // Three pieces at 1,00 in department 2, so the day comes to 2,50 + 3,00 = 5,50 over two sales.
  Ok(SalePayload("1004", "ACQUA", 3000, 100, 2));
  Ok("103601000000000");
  paper_.Clear();
  Ok("200501");
  EXPECT_TRUE(Printed("12:00-12:59          2              5,50"));
  Ok("20060101");
  EXPECT_TRUE(Printed("OPERATORE 1             2           5,50"));
  Ok("20030100");
  EXPECT_TRUE(Printed("REPARTO 1                 1         2,50"));
  // Departments count pieces, here 3, while the operator and hour lines count the two sales.
  EXPECT_TRUE(Printed("REPARTO 2                 3         3,00"));

  // Z of operator 1 clears that operator only; Z hourly clears the hours.
  Ok("30060101");
  Ok("300501");
  EXPECT_EQ(printer_.state().totals[kDaily].operators[1], CountAmount{});
  EXPECT_EQ(printer_.state().totals[kDaily].hours[12], CountAmount{});
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(printer_.state().totals[kPeriodic].operators[1], (CountAmount{2, 550}));
  EXPECT_EQ(printer_.state().totals[kDaily].departments[2], (CountAmount{3000, 300}));
}

TEST_F(ReportsTest, FiscalClosureRecordsTheDayAndRestartsNumbering) {
  Sell(250);
  Sell(1000);
  // This receipt takes number 3 but stays out of the receipt count and the total, which remain 2
  // and 12,50.
  Ok(SalePayload("1003", "PANE", 1000, 100, 1));
  Ok("102801");  // a voided receipt
  // Uses up document number 0001, so that 0001 after the closure proves the count restarted.
  Ok("200101");
  paper_.Clear();
  // Last receipt of the day was number 3.
  EXPECT_EQ(Ok("300101"), Cat("300101", "1507031230", "0003"));
  EXPECT_TRUE(Printed("            CHIUSURA FISCALE"));
  EXPECT_TRUE(Printed("SCONTRINI FISCALI                      2"));
  EXPECT_TRUE(Printed("SCONTRINI ANNULLATI                    1"));
  EXPECT_TRUE(Printed("TOTALE GIORNALIERO                 12,50"));
  EXPECT_TRUE(Printed("15-07-03 12:30          CHIUSURA N. 0001"));

  // A reference to the live state, so the checks after the second closure see the new values.
  const FiscalState& st = printer_.state();
  EXPECT_EQ(st.z_counter, 1);
  ASSERT_EQ(st.fiscal_memory.size(), 1u);
  const FiscalRecord& rec = st.fiscal_memory[0];
  EXPECT_EQ(rec.z, 1);
  EXPECT_EQ(rec.total, 1250);
  EXPECT_EQ(rec.tax, 225);
  EXPECT_EQ(rec.receipts, 2);
  EXPECT_EQ(rec.voided, 1);
  EXPECT_EQ(rec.grand_total, 1250);
  EXPECT_EQ((std::vector<int>{rec.year, rec.month, rec.day, rec.hour, rec.minute}),
            (std::vector<int>{2003, 7, 15, 12, 30}));
  EXPECT_TRUE(st.totals[kDaily] == Totals{});
  EXPECT_TRUE(st.totals[kFiscalDay] == Totals{});
  EXPECT_EQ(st.totals[kPeriodic].fin[kFinReceipts], 2);

  // A new day: receipts and documents count from 1 again, the grand total goes on.
  Sell(500);
  EXPECT_EQ(st.receipt_number, 1);
  // Skips six characters of opcode and operator and ten of date and time, leaving the document
  // number.
  EXPECT_EQ(Ok("200101").substr(16), "0001");
  EXPECT_EQ(Ok("300101"), Cat("300101", "1507031230", "0001"));
  EXPECT_EQ(st.z_counter, 2);
  EXPECT_EQ(st.fiscal_memory.back().grand_total, 1750);

  paper_.Clear();
  EXPECT_EQ(Ok("301501"), Cat("301501", "1507031230", "0000"));
  EXPECT_TRUE(Printed("      LETTURA MEMORIA FISCALE"));
  EXPECT_TRUE(Printed("0001  15-07-03         2         12,50 E"));
  EXPECT_TRUE(Printed("0002  15-07-03         1          5,00 E"));
  EXPECT_TRUE(Printed("GRAN TOTALE                        17,50"));
}

TEST_F(ReportsTest, ClosureWithNoSalesIsAllowedAndZeroed) {
  // With no receipt that day the number is 0000, yet a record is still added to the fiscal memory.
  EXPECT_EQ(Ok("300101"), Cat("300101", "1507031230", "0000"));
  ASSERT_EQ(printer_.state().fiscal_memory.size(), 1u);
  EXPECT_EQ(printer_.state().fiscal_memory[0].total, 0);
}

}  // namespace
}  // namespace corvane::sim
