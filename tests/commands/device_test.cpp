/*
 * Checks what the device commands send to the printer and which registers their replies fill. One
 * table pairs each call with its exact payload and timeout, a second pairs a call with a scripted
 * reply and the values it must leave behind. The other tests drive a Bench by hand: they script
 * the printer's answer, make the call, then look at the payload, the result code or the control's
 * state. The answer has to be scripted before the call, since the call returns a result that
 * depends on it.
 */
#include <gtest/gtest.h>

#include "bench.h"

namespace corvane::testing {
namespace {

// "1050", operator 01, 15 July 2003 12:30, counter 42.
std::string DateCount(std::string_view opcode) {
  // Adjacent literals join before the + applies, so the break between them falls inside a
  // four-digit counter: 1050, 01, 150703, 1230, 0042.
  return std::string(opcode) +
         "01150703123000"
         "42";
}

TEST(DeviceCommands, RequestsAndTimeouts) {
  // Fifty different characters, so the payload shows which forty survive: A to Z, then a to n. The
  // case below puts a blank in front, which proves the text is trimmed before it is cut; cutting
  // first would leave only 39 letters.
  const std::string fifty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx";
  // Arguments left out of a call still take their place in the payload: opMsgVisoreCortesia(1, "")
  // sends 1062, 01, 0, forty blanks and a closing 0.
  const RequestCase cases[] = {
      {"opApriCassetto", [](CorvaneControl& c) { return c.opApriCassetto(1); }, "105001", 10},
      // No range check: a wider operator is written whole, a negative one with its sign.
      {"opApriCassetto", [](CorvaneControl& c) { return c.opApriCassetto(100); }, "1050100", 10},
      {"opApriCassetto", [](CorvaneControl& c) { return c.opApriCassetto(-5); }, "1050-05", 10},
      {"opAlzoCarta", [](CorvaneControl& c) { return c.opAlzoCarta(1, EPS_SCONTRINO_GIORNALE); },
       "1148013", 3},
      {"opAlzoCarta", [](CorvaneControl& c) { return c.opAlzoCarta(1, 4); }, "1148014", 3},
      {"opAttivazioneEuro", [](CorvaneControl& c) { return c.opAttivazioneEuro(1); }, "301801", 10},
      {"opBloccoTastiera", [](CorvaneControl& c) { return c.opBloccoTastiera(1); }, "105501", 10},
      {"opSBloccoTastiera", [](CorvaneControl& c) { return c.opSBloccoTastiera(1); }, "105601", 10},
      {"opMsgVisoreCortesia",
       [](CorvaneControl& c) { return c.opMsgVisoreCortesia(1, "  GRAZIE  "); },
       "1062010GRAZIE" + Blanks(34) + "0", 10},
      {"opMsgVisoreCortesia",
       [fifty](CorvaneControl& c) { return c.opMsgVisoreCortesia(1, " " + fifty); },
       "1062010" + fifty.substr(0, 40) + "0", 10},
      {"opMsgVisoreCortesia", [](CorvaneControl& c) { return c.opMsgVisoreCortesia(1, ""); },
       "1062010" + Blanks(40) + "0", 10},
      {"opMsgVisoreCortesia",
       [](CorvaneControl& c) { return c.opMsgVisoreCortesia(3, "CAFFÈ", 2, 12); },
       "1062032CAFFÈ" + Blanks(35) + "12", 10},
      {"opRiavvioStampaDaFineCarta",
       [](CorvaneControl& c) { return c.opRiavvioStampaDaFineCarta(1); }, "114901", 10},
      {"opRistampaScontr", [](CorvaneControl& c) { return c.opRistampaScontr(1); }, "104701", 10},
  };
  ExpectCoversFamily(DeviceCommands(), cases);
  ExpectRequests(cases);
}

TEST(DeviceCommands, CursorIsPlainDecimalAtTheEnd) {
  const struct {
    std::int16_t cursor;
    std::string tail;
  } cases[] = {{0, "0"}, {7, "7"}, {12, "12"}, {123, "123"}, {-1, "-1"}};
  for (const auto& c : cases) {
    Bench bench;
    bench.Answer("106201");
    EXPECT_EQ(bench.control().opMsgVisoreCortesia(1, "X", 0, c.cursor), OP_OK);
    const std::string payload = bench.LastPayload();
    EXPECT_EQ(payload, "1062010X" + Blanks(39) + c.tail);
    // 47 is the fixed part: opcode 4, operator 2, one digit, text 40. The cursor has no fixed
    // width, so 123 makes 50 characters and -1 makes 49.
    EXPECT_EQ(payload.size(), 47 + c.tail.size());
  }
}

TEST(DeviceCommands, Replies) {
  // The two date-and-counter replies must also fill the clock and LastNumSNF; the six-character
  // ones fill just the opcode and the operator.
  const DecoderCase cases[] = {
      {"opApriCassetto", [](CorvaneControl& c) { return c.opApriCassetto(1); }, DateCount("1050"),
       &kDateCountReply,
       WithClockAndCounter({{Reg::LastOPCode, I(1050)}, {Reg::LastOP, I(1)}}, Reg::LastNumSNF),
       ClockDate()},
      {"opRistampaScontr", [](CorvaneControl& c) { return c.opRistampaScontr(1); },
       DateCount("1047"), &kDateCountReply,
       WithClockAndCounter({{Reg::LastOPCode, I(1047)}, {Reg::LastOP, I(1)}}, Reg::LastNumSNF),
       ClockDate()},
      {"opAlzoCarta",
       [](CorvaneControl& c) { return c.opAlzoCarta(1, EPS_SCONTRINO); },
       "114801",
       &kStatusReply,
       {{Reg::LastOPCode, I(1148)}, {Reg::LastOP, I(1)}}},
      {"opAttivazioneEuro",
       [](CorvaneControl& c) { return c.opAttivazioneEuro(2); },
       "301802",
       &kStatusReply,
       {{Reg::LastOPCode, I(3018)}, {Reg::LastOP, I(2)}}},
      {"opBloccoTastiera",
       [](CorvaneControl& c) { return c.opBloccoTastiera(1); },
       "105501",
       &kStatusReply,
       {{Reg::LastOPCode, I(1055)}, {Reg::LastOP, I(1)}}},
      {"opSBloccoTastiera",
       [](CorvaneControl& c) { return c.opSBloccoTastiera(1); },
       "105601",
       &kStatusReply,
       {{Reg::LastOPCode, I(1056)}, {Reg::LastOP, I(1)}}},
      {"opMsgVisoreCortesia",
       [](CorvaneControl& c) { return c.opMsgVisoreCortesia(1, "CIAO"); },
       "106201",
       &kStatusReply,
       {{Reg::LastOPCode, I(1062)}, {Reg::LastOP, I(1)}}},
      {"opRiavvioStampaDaFineCarta",
       [](CorvaneControl& c) { return c.opRiavvioStampaDaFineCarta(1); },
       "114901",
       &kStatusReply,
       {{Reg::LastOPCode, I(1149)}, {Reg::LastOP, I(1)}}},
  };
  ExpectDecoders(cases);
}

// The printer accepts the activation, yet the control still reports lire, the mode the Bench was
// built with.
TEST(DeviceCommands, EuroActivationLeavesTheControlsCurrencyModeAlone) {
  Bench bench(EPS_EUROSETTINGS_LIRE);
  bench.Answer("301801");
  EXPECT_EQ(bench.control().opAttivazioneEuro(1), OP_OK);
  EXPECT_EQ(bench.control().EuroSettings(), EPS_EUROSETTINGS_LIRE);
}

TEST(DeviceCommands, RefusedWhileTheCurrencyModeIsUnset) {
  Bench bench(EPS_EUROSETTINGS_UNKNOWN);
  // A good reply is ready, as in the test above, so the refusal can come only from the unset mode.
  // The zero request count then shows that nothing was sent.
  bench.Answer("301801");
  EXPECT_EQ(bench.control().opAttivazioneEuro(1), OP_ERR_EUROLOCK);
  EXPECT_EQ(bench.RequestCount(), 0);
  EXPECT_EQ(bench.control().LastValues(), Cleared());
}

}  // namespace
}  // namespace corvane::testing
