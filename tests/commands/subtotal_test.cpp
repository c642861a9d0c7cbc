#include <gtest/gtest.h>

#include <corvane/values.h>
#include "bench.h"

namespace corvane::testing {
namespace {

TEST(SubtotalCommands, RequestsAndTimeouts) {
  const RequestCase cases[] = {
      {"opSubTot", [](CorvaneControl& c) { return c.opSubTot(1); }, "105101", 10},
      {"opVoidTot", [](CorvaneControl& c) { return c.opVoidTot(1); }, "102801", 10},
      {"opSubTotAbbuono", [](CorvaneControl& c) { return c.opSubTotAbbuono(1, Amt("5000")); },
       "102401000005000", 10, EPS_EUROSETTINGS_LIRE},
      {"opSubTotAbbuono", [](CorvaneControl& c) { return c.opSubTotAbbuono(1, Amt("5000")); },
       "102401000500000", 10},
      {"opSubTotPercPlus", [](CorvaneControl& c) { return c.opSubTotPercPlus(1, 5.5f); },
       "1025010550", 10},
      // The sign is the host's: the control adds none and removes none.
      {"opSubTotPercPlus", [](CorvaneControl& c) { return c.opSubTotPercPlus(1, -5.5f); },
       "102501-0550", 10},
      {"opSubTotPercMinus", [](CorvaneControl& c) { return c.opSubTotPercMinus(1, 7.03f); },
       "1026010703", 10},
  };
  ExpectCoversFamily(SubtotalCommands(), cases);
  ExpectRequests(cases);
}

const Call kSubTot = [](CorvaneControl& c) { return c.opSubTot(1); };

TEST(SubtotalCommands, Replies) {
  const DecoderCase cases[] = {
      {"opSubTot subtotal",
       kSubTot,
       "105101000012500000000300",
       &kSubtotalReply,
       {{Reg::LastOPCode, I(1051)},
        {Reg::LastOP, I(1)},
        {Reg::LastSubTotFisc, M(12500)},
        {Reg::LastSubTotNFisc, M(300)}},
       true},
      {"opSubTot due",
       kSubTot,
       "118101000002500",
       &kSubtotalDueReply,
       {{Reg::LastOPCode, I(1181)}, {Reg::LastOP, I(1)}, {Reg::LastRim, M(2500)}},
       true},
      {"opSubTotAbbuono",
       [](CorvaneControl& c) { return c.opSubTotAbbuono(1, Amt("5")); },
       "102401000012000000000500",
       &kDiscountReply,
       {{Reg::LastOPCode, I(1024)},
        {Reg::LastOP, I(1)},
        {Reg::LastSubT, M(12000)},
        {Reg::LastImp, M(500)}}},
      {"opSubTotPercPlus",
       [](CorvaneControl& c) { return c.opSubTotPercPlus(1, 5.5f); },
       "102501"
       "000001000"
       "0550"
       "000000055",
       &kSubtotalPercReply,
       {{Reg::LastOPCode, I(1025)},
        {Reg::LastOP, I(1)},
        {Reg::LastSubT, M(1000)},
        {Reg::LastPerc, F(5.5f)},
        {Reg::LastImp, M(55)}}},
      {"opSubTotPercMinus",
       [](CorvaneControl& c) { return c.opSubTotPercMinus(1, 7.03f); },
       "102601"
       "000001000"
       "0703"
       "000000070",
       &kSubtotalPercReply,
       {{Reg::LastOPCode, I(1026)},
        {Reg::LastOP, I(1)},
        {Reg::LastSubT, M(1000)},
        {Reg::LastPerc, F(7.03f)},
        {Reg::LastImp, M(70)}}},
      {"opVoidTot", [](CorvaneControl& c) { return c.opVoidTot(1); },
       "10280100001250000000030015070312300042", &kVoidReply,
       WithClockAndCounter({{Reg::LastOPCode, I(1028)},
                            {Reg::LastOP, I(1)},
                            {Reg::LastTotFisc, M(12500)},
                            {Reg::LastTotNFisc, M(300)}},
                           Reg::LastNumSF),
       false, ClockDate()},
  };
  ExpectDecoders(cases);
}

// The subtotal's decoder is chosen by the reply's opcode: any other opcode decodes nothing more
// than the opcode itself, whatever the reply's length.
TEST(SubtotalCommands, SubtotalReplyOfAnotherOpcodeSetsOnlyTheOpcode) {
  const struct {
    std::string data;
    std::int16_t opcode;
  } cases[] = {
      {"105201000012500000000300", 1052},  // the subtotal's length, another opcode
      {"118201000002500", 1182},           // the due reply's length, another opcode
      {"117101000012500000002500", 1171},  // a payment's reply
      {"12", 12},                          // shorter than an opcode, but a number
      {"1051", 1051},                      // the opcode alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Bench bench;
    bench.Answer(c.data);
    EXPECT_EQ(bench.control().opSubTot(1), OP_OK);
    Registers expected = Cleared();
    expected.Set(Reg::LastOPCode, c.opcode);
    EXPECT_EQ(bench.control().LastValues(), expected);
  }
}

TEST(SubtotalCommands, SubtotalReplyWithoutANumericOpcodeIsATypeMismatch) {
  // An empty data part (a frame of seven characters) and letters where the opcode stands.
  for (const std::string data : {"", "SUBT01000012500000000300"}) {
    SCOPED_TRACE(data);
    Bench bench;
    bench.Answer(data);
    try {
      bench.control().opSubTot(1);
      ADD_FAILURE() << "no type mismatch";
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kTypeMismatch);
    }
    EXPECT_EQ(bench.control().LastValues(), Cleared());
  }
}

}  // namespace
}  // namespace corvane::testing
