#include <gtest/gtest.h>

#include <corvane/values.h>
#include "bench.h"
#include "engine/frame.h"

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
        {Reg::LastSubTotNFisc, M(300)}}},
      {"opSubTot due",
       kSubTot,
       "118101000002500",
       &kSubtotalDueReply,
       {{Reg::LastOPCode, I(1181)}, {Reg::LastOP, I(1)}, {Reg::LastRim, M(2500)}}},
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
       ClockDate()},
  };
  ExpectDecoders(cases);
}

// The subtotal's decoder is chosen by the reply's opcode: any other opcode decodes nothing more
// than the opcode itself, whatever the reply's length, and the call returns OP_OK (these were set
// aside, and the subtotal waited out its time-out). An opcode that does not read as a number
// cannot be stored: that reply is unreadable, OP_ERR_CHKS with FPError(4, 0).
TEST(SubtotalCommands, AReplyOfAnotherOpcodeStoresTheOpcodeAlone) {
  const struct {
    std::string data;
    std::int16_t result;
    std::int16_t opcode;
  } cases[] = {
      {"105201000012500000000300", OP_OK, 1052},  // the subtotal's length, another opcode
      {"118201000002500", OP_OK, 1182},           // the due reply's length, another opcode
      {"117201000012500000002500", OP_OK, 1172},  // a payment's closing reply
      {"10510100001250000000030", OP_OK, 1051},   // 23 characters
      {"12", OP_OK, 12},                          // shorter than an opcode, a number
      {"7", OP_OK, 7},
      {"", OP_ERR_CHKS, 0},                          // no opcode at all
      {"SUBT01000012500000000300", OP_ERR_CHKS, 0},  // letters where the opcode stands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Bench bench;
    bench.Answer(c.data);
    std::int16_t result = OP_OK;
    EXPECT_NO_THROW(result = bench.control().opSubTot(1));
    EXPECT_EQ(result, c.result);
    Registers expected = Cleared();
    if (c.opcode != 0) expected.Set(Reg::LastOPCode, c.opcode);
    EXPECT_EQ(bench.control().LastValues(), expected);
    EXPECT_EQ(bench.line().writes.back(), std::string(1, ACK));
    EXPECT_TRUE(bench.line().notes.size() == (c.result == OP_OK ? 0u : 1u));
  }
}

// A subtotal the caller knows (ExpectFigures) tells an earlier subtotal reply from this one's:
// the earlier one is set aside and the own one taken.
TEST(SubtotalCommands, AReplyDisagreeingWithTheKnownSubtotalIsSetAside) {
  Bench bench;
  bench.line().on_write = [](FakeLine& line, const std::string& written) {
    if (written.empty() || written[0] != STX) return;
    line.Deliver(std::string(1, ACK) + ReplyFrame("105101000012500000000300") +
                 ReplyFrame("105101000013700000000300"));
  };
  bench.control().ExpectFigures({{Reg::LastSubTotFisc, {13700}}});
  EXPECT_EQ(bench.control().opSubTot(1), OP_OK);
  EXPECT_EQ(bench.control().LastValues().Money(Reg::LastSubTotFisc), Currency::FromUnits(13700));
  EXPECT_EQ(bench.line().notes.size(), 1u);
  // The figure served that command only.
  bench.line().on_write = [](FakeLine& line, const std::string& written) {
    if (written.empty() || written[0] != STX) return;
    line.Deliver(std::string(1, ACK) + ReplyFrame("105101000012500000000300"));
  };
  EXPECT_EQ(bench.control().opSubTot(1), OP_OK);
  EXPECT_EQ(bench.control().LastValues().Money(Reg::LastSubTotFisc), Currency::FromUnits(12500));
}

}  // namespace
}  // namespace corvane::testing
