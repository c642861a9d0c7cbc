/*
 * Checks the X and Z report commands: what they send, their time-outs and which registers their
 * replies fill. ReportCases feeds both table-driven tests, and the reply test builds its answers
 * from the same rows, so a new row there is tested in both directions. The last test drives a
 * Bench by hand to show what a call returns and stores when the answer has another report's length
 * or opcode.
 */
#include <gtest/gtest.h>

#include "bench.h"

namespace corvane::testing {
namespace {

// Opcodes beginning with 20 go with a time-out of 20, those beginning with 30 with one of 40. A
// second argument is padded to two digits, and zero is sent too: operator 0 gives 20060100.
std::vector<RequestCase> ReportCases() {
  return {
      {"opXTotFinGior", [](CorvaneControl& c) { return c.opXTotFinGior(1); }, "200101", 20},
      {"opXTotFinPer", [](CorvaneControl& c) { return c.opXTotFinPer(1); }, "200701", 20},
      {"opXTotRepGior", [](CorvaneControl& c) { return c.opXTotRepGior(1, 5); }, "20030105", 20},
      // A department of 100 is written with three digits: 9 characters.
      {"opXTotRepGior", [](CorvaneControl& c) { return c.opXTotRepGior(1, 100); }, "200301100", 20},
      {"opXTotRepPer", [](CorvaneControl& c) { return c.opXTotRepPer(1, 5); }, "20090105", 20},
      {"opXTotRepPer", [](CorvaneControl& c) { return c.opXTotRepPer(1, 100); }, "200901100", 20},
      {"opXTotOreGior", [](CorvaneControl& c) { return c.opXTotOreGior(1); }, "200501", 20},
      {"opXTotOrePer", [](CorvaneControl& c) { return c.opXTotOrePer(1); }, "201101", 20},
      {"opXTotOprGior", [](CorvaneControl& c) { return c.opXTotOprGior(1, 0); }, "20060100", 20},
      {"opXTotOprPer", [](CorvaneControl& c) { return c.opXTotOprPer(1, 3); }, "20120103", 20},
      {"opZTotFinGior", [](CorvaneControl& c) { return c.opZTotFinGior(1); }, "300201", 40},
      {"opZTotFinPer", [](CorvaneControl& c) { return c.opZTotFinPer(1); }, "300701", 40},
      {"opZTotOreGior", [](CorvaneControl& c) { return c.opZTotOreGior(1); }, "300501", 40},
      {"opZTotOrePer", [](CorvaneControl& c) { return c.opZTotOrePer(1); }, "301001", 40},
      {"opZTotOprGior", [](CorvaneControl& c) { return c.opZTotOprGior(1, 3); }, "30060103", 40},
      {"opZTotOprPer", [](CorvaneControl& c) { return c.opZTotOprPer(1, 3); }, "30110103", 40},
  };
}

TEST(ReportCommands, RequestsAndTimeouts) {
  const auto cases = ReportCases();
  ExpectCoversFamily(ReportCommands(), cases);
  ExpectRequests(cases);
}

std::vector<Expect> DateCount(std::int16_t opcode) {
  // The 1 expected in LastOP is the 01 that the replies below carry after their opcode, so the two
  // have to change together.
  return WithClockAndCounter({{Reg::LastOPCode, I(opcode)}, {Reg::LastOP, I(1)}}, Reg::LastNumSNF);
}

TEST(ReportCommands, Replies) {
  std::vector<DecoderCase> cases;
  for (const RequestCase& rc : ReportCases()) {
    // The opcode is the first four digits of the request, and the simulated reply repeats it. The
    // longer department-100 payloads give the same opcode as their short forms.
    const std::string opcode = rc.payload.substr(0, 4);
    const auto number = static_cast<std::int16_t>(std::stoi(opcode));
    if (rc.member == "opZTotFinGior") {
      // Both counters: non-fiscal at 17-20, fiscal at 21-24.
      auto expect = DateCount(number);
      expect.push_back({Reg::LastNumSF, L(43)});
      // The two counters differ, 42 and 43, so a decoder that swapped them would fail here.
      cases.push_back({rc.member, rc.call,
                       opcode + "011507031230"
                                "0042"
                                "0043",
                       &kFinancialZReply, expect, ClockDate()});
    } else {
      cases.push_back({rc.member, rc.call,
                       opcode + "011507031230"
                                "0042",
                       &kDateCountReply, DateCount(number), ClockDate()});
    }
  }
  ExpectDecoders(cases);
}

// A report answered at another report's length is its reply all the same: nothing is stored
// and the call returns OP_OK (it gave OP_ERR_CHKS for a report the printer printed). The fiscal
// closure answered under another report's opcode is read by its layout, the opcode as received.
TEST(ReportCommands, AReportAnsweredInAnotherFormIsStillItsReply) {
  {
    Bench bench;
    // This answer has 20 characters where the report's own reply has 24, the fiscal counter being
    // absent. Not even the opcode is stored, hence the comparison with Cleared().
    bench.Answer("30020115070312300042");
    EXPECT_EQ(bench.control().opZTotFinGior(1), OP_OK);
    EXPECT_EQ(bench.control().LastValues(), Cleared());
  }
  {
    Bench bench;
    // The reverse case: 24 characters for a report whose own reply has 20.
    bench.Answer("300701150703123000420043");
    EXPECT_EQ(bench.control().opZTotFinPer(1), OP_OK);
    EXPECT_EQ(bench.control().LastValues(), Cleared());
  }
  {
    Bench bench;
    bench.Answer("30020115070312300042");
    EXPECT_EQ(bench.control().opZChiusuraFisc(1), OP_OK);
    EXPECT_EQ(bench.control().LastValues().Integer(Reg::LastOPCode), 3002);
    // The closure's layout puts 0042 in LastNumSF. The 20-character report layout puts the same
    // four digits in LastNumSNF, so this shows that the command chose the layout, not the opcode
    // received.
    EXPECT_EQ(bench.control().LastValues().Long(Reg::LastNumSF), 42);
  }
}

}  // namespace
}  // namespace corvane::testing
