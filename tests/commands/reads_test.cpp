/*
 * Checks the commands that read settings back from the printer, in both directions: the payload
 * and time-out of the request a call sends, and the registers its reply fills. The two tables pair
 * a member name and a lambda making the call with the expected wire text, and go to checkers
 * shared through bench.h. The last test drives a Bench itself: it sets the answer, makes the call,
 * then looks at LastValues, and the answer has to be in place before the call.
 */
#include <gtest/gtest.h>

#include "bench.h"

namespace corvane::testing {
namespace {

TEST(ReadCommands, RequestsAndTimeouts) {
  // A request is the four-digit opcode followed by the argument, if there is one. Apart from
  // opReadTipoRigaInt, arguments take at least two digits and grow rather than lose one:
  // department 1 is sent as 01, department 100 as 100. opReadTipoRigaInt does not pad, so 3 gives
  // 42163 and 12 gives 421612.
  const RequestCase cases[] = {
      {"opReadConf", [](CorvaneControl& c) { return c.opReadConf(5); }, "421505", 10},
      {"opReadCredCC", [](CorvaneControl& c) { return c.opReadCredCC(1); }, "420701", 10},
      {"opReadDataOra", [](CorvaneControl& c) { return c.opReadDataOra(); }, "4201", 5},
      {"opReadFlag", [](CorvaneControl& c) { return c.opReadFlag(3); }, "421403", 10},
      {"opReadMatrFisc", [](CorvaneControl& c) { return c.opReadMatrFisc(1); }, "321701", 10},
      {"opReadOpr", [](CorvaneControl& c) { return c.opReadOpr(1); }, "421301", 10},
      {"opReadReparto", [](CorvaneControl& c) { return c.opReadReparto(1); }, "420201", 10},
      {"opReadReparto", [](CorvaneControl& c) { return c.opReadReparto(100); }, "4202100", 10},
      {"opReadTassa", [](CorvaneControl& c) { return c.opReadTassa(1); }, "420501", 10},
      {"opReadTicket", [](CorvaneControl& c) { return c.opReadTicket(1); }, "421001", 10},
      {"opReadValuta", [](CorvaneControl& c) { return c.opReadValuta(2); }, "420602", 10},
      {"opReadTipoRigaInt", [](CorvaneControl& c) { return c.opReadTipoRigaInt(3); }, "42163", 10},
      {"opReadTipoRigaInt", [](CorvaneControl& c) { return c.opReadTipoRigaInt(12); }, "421612",
       10},
  };
  ExpectCoversFamily(ReadCommands(), cases);
  ExpectRequests(cases);
}

// Replies have no separators, so fields are cut by position: 4214031 is opcode 4214, flag number
// 03 and value 1. LastOP comes from the reply, not from the call: opReadMatrFisc sends 01 but
// expects the 0 of the 00 in its answer.
TEST(ReadCommands, Replies) {
  // Numbers carry no decimal point on the wire, so the scale belongs to the field: the operator's
  // 1250 becomes 12.5, the tax rate's 2200 becomes 22.0, and the currency's 001936270000000
  // becomes 1936.27, its last nine digits being decimals. Texts keep their padding: BEVANDE is
  // expected with its 13 blanks, 20 characters in all.
  const DecoderCase cases[] = {
      {"opReadDataOra", [](CorvaneControl& c) { return c.opReadDataOra(); }, "42011507031230",
       &kClockReply, WithClock({{Reg::LastOPCode, I(4201)}}), ClockDate()},
      {"opReadMatrFisc",
       [](CorvaneControl& c) { return c.opReadMatrFisc(1); },
       "321700987654",
       &kSerialNumberReply,
       {{Reg::LastOPCode, I(3217)}, {Reg::LastOP, I(0)}, {Reg::LastMatrFisc, L(987654)}}},
      {"opReadReparto",
       [](CorvaneControl& c) { return c.opReadReparto(1); },
       "420201BEVANDE" + Blanks(13) +
           "000001250"
           "000000800"
           "000000000"
           "1"
           "02"
           "000010000"
           "03"
           "04"
           "KG",
       &kDepartmentReply,
       {{Reg::LastOPCode, I(4202)},
        {Reg::LastNReparto, I(1)},
        {Reg::LastDescReparto, S("BEVANDE" + Blanks(13))},
        {Reg::LastPrezzo1, M(1250)},
        {Reg::LastPrezzo2, M(800)},
        {Reg::LastPrezzo3, M(0)},
        {Reg::LastItem, I(1)},
        {Reg::LastNTassaRep, I(2)},
        {Reg::LastLimite, M(10000)},
        {Reg::LastGruppoStampa, I(3)},
        {Reg::LastSuperGruppoMerceologico, I(4)},
        {Reg::LastUMFattura, S("KG")}}},
      {"opReadOpr",
       [](CorvaneControl& c) { return c.opReadOpr(1); },
       "421301MARIO" + Blanks(15) +
           "1234"
           "1250",
       &kOperatorReply,
       {{Reg::LastOPCode, I(4213)},
        {Reg::LastNumeroOperatore, I(1)},
        {Reg::LastDescOpr, S("MARIO" + Blanks(15))},
        {Reg::LastCodOprSegr, I(1234)},
        {Reg::LastPerOpr, F(12.5f)}}},
      {"opReadTassa",
       [](CorvaneControl& c) { return c.opReadTassa(1); },
       "4205012200",
       &kTaxRateReply,
       {{Reg::LastOPCode, I(4205)}, {Reg::LastNTassa, I(1)}, {Reg::LastAliquota, F(22.0f)}}},
      {"opReadTicket",
       [](CorvaneControl& c) { return c.opReadTicket(1); },
       "421001PASTO" + Blanks(15) + "000000700",
       &kTicketTypeReply,
       {{Reg::LastOPCode, I(4210)},
        {Reg::LastNTipoTicket, I(1)},
        {Reg::LastDescTicket, S("PASTO" + Blanks(15))},
        {Reg::LastValoreTicket, M(700)}}},
      {"opReadValuta",
       [](CorvaneControl& c) { return c.opReadValuta(2); },
       "420602CH001936270000000",
       &kCurrencyReply,
       {{Reg::LastOPCode, I(4206)},
        {Reg::LastNValuta, I(2)},
        {Reg::LastDescValuta, S("CH")},
        {Reg::LastValoreValuta, D(1936.27)}}},
      {"opReadFlag",
       [](CorvaneControl& c) { return c.opReadFlag(3); },
       "4214031",
       &kFlagReply,
       {{Reg::LastOPCode, I(4214)}, {Reg::LastNumFlag, I(3)}, {Reg::LastFlag, I(1)}}},
      // Six characters like a status reply, but two one-digit values: LastOP stays cleared.
      {"opReadTipoRigaInt",
       [](CorvaneControl& c) { return c.opReadTipoRigaInt(3); },
       "421632",
       &kHeaderLineTypeReply,
       {{Reg::LastOPCode, I(4216)}, {Reg::LastNumRiga, I(3)}, {Reg::LastTipoStampa, I(2)}}},
      {"opReadConf",
       [](CorvaneControl& c) { return c.opReadConf(5); },
       "421505001",
       &kConfigReply,
       {{Reg::LastOPCode, I(4215)}, {Reg::LastNumConf, I(5)}, {Reg::LastConf, I(1)}}},
      {"opReadCredCC",
       [](CorvaneControl& c) { return c.opReadCredCC(1); },
       "420701VISA" + Blanks(16),
       &kCardReply,
       {{Reg::LastOPCode, I(4207)},
        {Reg::LastNCartaCC, I(1)},
        {Reg::LastDescCartaCC, S("VISA" + Blanks(16))}}},
  };
  ExpectDecoders(cases);
}

TEST(ReadCommands, TextsComeBackInUtf8FromTheWireCodePage) {
  Bench bench;
  // Byte 0xC8 is È in Windows-1252 and Latin-1. Together with CAFF and 15 blanks it fills the
  // 20-byte description, which keeps the prices after it in their positions.
  bench.Answer(
      "420201"
      "CAFF\xC8" +
      Blanks(15) +
      "000001250"
      "000000800"
      "000000000"
      "1"
      "02"
      "000010000"
      "03"
      "04"
      "KG");
  EXPECT_EQ(bench.control().opReadReparto(1), OP_OK);
  // È takes two bytes in UTF-8, so the stored text is 21 bytes long although the wire field has
  // 20. Converting the reply before cutting it by bytes would shift the later fields by one.
  EXPECT_EQ(bench.control().LastValues().String(Reg::LastDescReparto), "CAFFÈ" + Blanks(15));
}

}  // namespace
}  // namespace corvane::testing
