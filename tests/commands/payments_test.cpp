#include <gtest/gtest.h>

#include "bench.h"
#include "engine/frame.h"

namespace corvane::testing {
namespace {

TEST(PaymentCommands, RequestsAndTimeouts) {
  const RequestCase cases[] = {
      {"opContante", [](CorvaneControl& c) { return c.opContante(1); }, "103601000000000", 10},
      {"opContante", [](CorvaneControl& c) { return c.opContante(1, Amt("5")); }, "103601000000005",
       10, EPS_EUROSETTINGS_LIRE},
      {"opContante", [](CorvaneControl& c) { return c.opContante(1, Amt("5")); }, "103601000000500",
       10},
      {"opContante", [](CorvaneControl& c) { return c.opContante(1, Amt("98765432.10")); },
       "1036019876543210", 10},
      // One digit of currency number, where the currency table commands send two.
      {"opContanteVal", [](CorvaneControl& c) { return c.opContanteVal(1, 3); }, "1035013000000000",
       10},
      {"opContanteVal", [](CorvaneControl& c) { return c.opContanteVal(1, 3, Amt("12.50")); },
       "1035013000001250", 10},
      {"opContanteVal", [](CorvaneControl& c) { return c.opContanteVal(1, 12, Amt("12.50")); },
       "10350112000001250", 10},
      {"opAssegno", [](CorvaneControl& c) { return c.opAssegno(1, Amt("1500")); },
       "104401000001500", 10, EPS_EUROSETTINGS_LIRE},
      {"opCredCC", [](CorvaneControl& c) { return c.opCredCC(1, 2); }, "10450102", 10},
      {"opTicket", [](CorvaneControl& c) { return c.opTicket(1, 2, Amt("7")); },
       "10460102000000700", 10},
  };
  ExpectCoversFamily(PaymentCommands(), cases);
  ExpectRequests(cases);
}

const Call kCash = [](CorvaneControl& c) { return c.opContante(1); };
const Call kForeignCash = [](CorvaneControl& c) { return c.opContanteVal(1, 3); };
const Call kCheque = [](CorvaneControl& c) { return c.opAssegno(1, Amt("10")); };
const Call kTicket = [](CorvaneControl& c) { return c.opTicket(1, 2, Amt("7")); };
std::vector<Expect> Due(std::int16_t opcode) {
  return {{Reg::LastOPCode, I(opcode)},
          {Reg::LastOP, I(0)},
          {Reg::LastImp, M(12500)},
          {Reg::LastRim, M(2500)}};
}

std::vector<Expect> Change(std::int16_t opcode) {
  return WithClockAndCounter({{Reg::LastOPCode, I(opcode)},
                              {Reg::LastOP, I(0)},
                              {Reg::LastImp, M(15000)},
                              {Reg::LastRest, M(500)}},
                             Reg::LastNumSF);
}

TEST(PaymentCommands, Replies) {
  const DecoderCase cases[] = {
      {"opContante due", kCash, "117100000012500000002500", &kPaymentDueReply, Due(1171)},
      {"opContante change", kCash, "11720000001500000000050015070312300042", &kPaymentChangeReply,
       Change(1172), ClockDate()},
      // A cheque's reply repeats the amount paid.
      {"opAssegno due", [](CorvaneControl& c) { return c.opAssegno(1, Amt("125")); },
       "117500000012500000002500", &kPaymentDueReply, Due(1175)},
      {"opAssegno change", [](CorvaneControl& c) { return c.opAssegno(1, Amt("150")); },
       "11760000001500000000050015070312300042", &kPaymentChangeReply, Change(1176), ClockDate()},
      {"opContanteVal due",
       kForeignCash,
       "1173013000002000000012500000002500",
       &kCurrencyDueReply,
       {{Reg::LastOPCode, I(1173)},
        {Reg::LastOP, I(1)},
        {Reg::LastNValuta, I(3)},
        {Reg::LastImportoValuta, M(2000)},
        {Reg::LastImp, M(12500)},
        {Reg::LastRim, M(2500)}}},
      {"opContanteVal change", kForeignCash,
       "1174013"
       "000002000"
       "000015000"
       "000000500"
       "15070312300042",
       &kCurrencyChangeReply,
       WithClockAndCounter({{Reg::LastOPCode, I(1174)},
                            {Reg::LastOP, I(1)},
                            {Reg::LastNValuta, I(3)},
                            {Reg::LastImportoValuta, M(2000)},
                            {Reg::LastImp, M(15000)},
                            {Reg::LastRest, M(500)}},
                           Reg::LastNumSF),
       ClockDate()},
      {"opTicket due",
       kTicket,
       "11790102000000700000001800",
       &kTicketDueReply,
       {{Reg::LastOPCode, I(1179)},
        {Reg::LastOP, I(1)},
        {Reg::LastNumTick, I(2)},
        {Reg::LastImp, M(700)},
        {Reg::LastRim, M(1800)}}},
      {"opTicket change", kTicket, "1180010200000070000000020015070312300042", &kTicketChangeReply,
       WithClockAndCounter({{Reg::LastOPCode, I(1180)},
                            {Reg::LastOP, I(1)},
                            {Reg::LastNumTick, I(2)},
                            {Reg::LastImp, M(700)},
                            {Reg::LastRest, M(200)}},
                           Reg::LastNumSF),
       ClockDate()},
      // One reply form only: a wrong length leaves even LastOPCode cleared.
      {"opCredCC", [](CorvaneControl& c) { return c.opCredCC(1, 2); },
       "1045010200000250015070312300042", &kCardPaymentReply,
       WithClockAndCounter({{Reg::LastOPCode, I(1045)},
                            {Reg::LastOP, I(1)},
                            {Reg::LastCC, I(2)},
                            {Reg::LastImp, M(2500)}},
                           Reg::LastNumSF),
       ClockDate()},
  };
  ExpectDecoders(cases);
}

// A payment's reply under an opcode that is not one of its two forms is still its reply: the
// opcode is stored and nothing else is decoded, and the call returns OP_OK (a cheque answered
// with the cash opcode 1171). A reply of one of its forms at another length stores the opcode
// alone. These replies were set aside or refused: a time-out or OP_ERR_CHKS for a payment the
// printer took, which a till answers by paying again.
TEST(PaymentCommands, AReplyInAnotherFormStoresItsOpcodeAlone) {
  const struct {
    std::string_view name;
    Call call;
    std::string data;
    std::int16_t opcode;
  } cases[] = {
      {"cheque answered with a cash opcode", kCheque, "117100000012500000002500", 1171},
      {"cash answered with a cheque opcode", kCash, "11760000001500000000050015070312300042", 1176},
      {"ticket answered with a cash opcode", kTicket, "117100000012500000002500", 1171},
      {"foreign cash answered with a cash due form", kForeignCash, "117100000012500000002500",
       1171},
      {"cash answered with the subtotal", kCash, "105101000012500000000300", 1051},
      {"ticket due one character long", kTicket, "117901020000007000000018000", 1179},
      {"a cash closing reply of 37 characters", kCash, "1172000000150000000005001507031230004",
       1172},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.Answer(c.data);
    EXPECT_EQ(c.call(bench.control()), OP_OK);
    Registers expected = Cleared();
    expected.Set(Reg::LastOPCode, c.opcode);
    EXPECT_EQ(bench.control().LastValues(), expected);
    EXPECT_FALSE(bench.control().LastReplyReadWhole());
    EXPECT_EQ(bench.line().writes.back(), std::string(1, ACK));
  }
  // The card payment always reads its one layout, whatever the opcode (stored as received); at
  // another length it stores nothing, not even the opcode.
  {
    Bench bench;
    bench.Answer("1172010200000250015070312300042");
    EXPECT_EQ(bench.control().opCredCC(1, 2), OP_OK);
    EXPECT_EQ(bench.control().LastValues().Integer(Reg::LastOPCode), 1172);
    EXPECT_EQ(bench.control().LastValues().Integer(Reg::LastCC), 2);
    EXPECT_TRUE(bench.control().LastReplyReadWhole());
  }
  Bench bench;
  bench.Answer("11720102000002500150703123000420");
  EXPECT_EQ(bench.control().opCredCC(1, 2), OP_OK);
  EXPECT_EQ(bench.control().LastValues(), Cleared());
}

// The amount paid that a payment's reply repeats tells whose it is: the closing reply of an
// earlier receipt (paid 20.00) cannot answer a payment of 1.00, and is set aside; the payment's
// own reply that follows is taken.
TEST(PaymentCommands, AReplyPayingAnotherAmountAnswersAnotherPayment) {
  Bench bench;
  bench.line().on_write = [](FakeLine& line, const std::string& written) {
    if (written.empty() || written[0] != STX) return;
    line.Deliver(std::string(1, ACK) + ReplyFrame("11720000002000000000010015070312300041") +
                 ReplyFrame("117100000000100000000250"));
  };
  EXPECT_EQ(bench.control().opContante(1, Currency::FromUnits(1)), OP_OK);
  EXPECT_EQ(bench.control().LastValues().Integer(Reg::LastOPCode), OP_CODE_CONT_RIM);
  EXPECT_EQ(bench.control().LastValues().Money(Reg::LastRim), Currency::FromUnits(250));
  EXPECT_EQ(bench.control().LastValues().Long(Reg::LastNumSF), 0);
  ASSERT_EQ(bench.line().notes.size(), 1u);
  EXPECT_NE(bench.line().notes[0].find("LastImp"), std::string::npos) << bench.line().notes[0];
}

TEST(PaymentCommands, TheCardReplyIsTakenUnderTheCardOpcodeOrTheRequestsOwn) {
  for (const char* opcode : {"1177", "1045"}) {
    SCOPED_TRACE(opcode);
    Bench bench;
    bench.Answer(std::string(opcode) + "010200000250015070312300042");
    EXPECT_EQ(bench.control().opCredCC(1, 2), OP_OK);
    EXPECT_EQ(bench.control().LastValues().Integer(Reg::LastCC), 2);
    EXPECT_EQ(bench.control().LastValues().Money(Reg::LastImp), Currency::FromUnits(2500));
    EXPECT_EQ(bench.control().LastValues().Long(Reg::LastNumSF), 42);
  }
}

TEST(PaymentCommands, PrinterErrorDuringCardPaymentLeavesTheOpcodeCleared) {
  Bench bench;
  // (A card not programmed: "close the payment" cannot answer a payment, and is set aside.)
  bench.AnswerError(EERR_NON_PROGRAMMATO);
  EXPECT_EQ(bench.control().opCredCC(1, 2), EERR);
  EXPECT_EQ(bench.control().LastValues().Integer(Reg::LastOPCode), 0);
  EXPECT_EQ(bench.control().LastValues().Integer(Reg::LastEERR), EERR_NON_PROGRAMMATO);
}

}  // namespace
}  // namespace corvane::testing
