/*
 * Lists the requests and replies of the closure commands and hands them to the shared bench
 * checks.
 */
#include <gtest/gtest.h>

#include "bench.h"

namespace corvane::testing {
namespace {

TEST(ClosureCommands, RequestsAndTimeouts) {
  // The argument is padded to two digits but not cut: 1 goes out as 01 and 100 as 100.
  const RequestCase cases[] = {
      {"opZChiusuraFisc", [](CorvaneControl& c) { return c.opZChiusuraFisc(1); }, "300101", 60},
      {"opZChiusuraFisc", [](CorvaneControl& c) { return c.opZChiusuraFisc(100); }, "3001100", 60},
      {"opZFiscMem", [](CorvaneControl& c) { return c.opZFiscMem(1); }, "301501", 120},
  };
  // Both opZChiusuraFisc cases count as one member here.
  ExpectCoversFamily(ClosureCommands(), cases);
  ExpectRequests(cases);
}

TEST(ClosureCommands, Replies) {
  // The counter goes to the fiscal receipt number; LastNumSNF stays cleared.
  const DecoderCase cases[] = {
      {"opZChiusuraFisc", [](CorvaneControl& c) { return c.opZChiusuraFisc(1); },
       "30010115070312300042", &kClosureReply,
       WithClockAndCounter({{Reg::LastOPCode, I(3001)}, {Reg::LastOP, I(1)}}, Reg::LastNumSF),
       ClockDate()},
      {"opZFiscMem",
       [](CorvaneControl& c) { return c.opZFiscMem(1); },
       "30150131129923590999",
       &kClosureReply,
       {{Reg::LastOPCode, I(3015)},
        {Reg::LastOP, I(1)},
        {Reg::LastGG, I(31)},
        {Reg::LastMM, I(12)},
        {Reg::LastAA, I(99)},
        {Reg::LastHH, I(23)},
        {Reg::LastMin, I(59)},
        {Reg::LastNumSF, L(999)}},
       MakeAutomationDate(1999, 12, 31, 23, 59, 0)},
  };
  // The second case spells out its fields because its clock differs from the shared one; its year
  // 99 must give 1999, where 03 gives 2003.
  ExpectDecoders(cases);
}

}  // namespace
}  // namespace corvane::testing
