/*
 * Checks the three commands that open, fill and close a non-fiscal receipt. Tables cover the
 * payload each call sends and the registers its reply sets. The last test puts the opening and the
 * closing command through the same good and failing conditions and expects the same result and the
 * same registers from both, apart from the opcode.
 */
#include <gtest/gtest.h>

#include "bench.h"

namespace corvane::testing {
namespace {

TEST(NonFiscalCommands, RequestsAndTimeouts) {
  // Five characters more than the text field holds, so the payload keeps forty. Shorter text is
  // trimmed and padded to the same width: "  MENU  " becomes MENU and 36 blanks.
  const std::string long_text(45, 'L');
  const RequestCase cases[] = {
      {"opIniSNoFisc", [](CorvaneControl& c) { return c.opIniSNoFisc(1); }, "106301", 10},
      {"opDatiSNoFisc", [](CorvaneControl& c) { return c.opDatiSNoFisc(1, 2, ""); },
       "1064012" + Blanks(40), 10},
      {"opDatiSNoFisc", [long_text](CorvaneControl& c) { return c.opDatiSNoFisc(1, 2, long_text); },
       "1064012" + std::string(40, 'L'), 10},
      {"opDatiSNoFisc", [](CorvaneControl& c) { return c.opDatiSNoFisc(1, 0, "  MENU  "); },
       "1064010MENU" + Blanks(36), 10},
      // A two-digit font takes positions 7-8; the text starts at 9.
      {"opDatiSNoFisc", [](CorvaneControl& c) { return c.opDatiSNoFisc(1, 12, "MENU"); },
       "10640112MENU" + Blanks(36), 10},
      {"opEndSNoFisc", [](CorvaneControl& c) { return c.opEndSNoFisc(1); }, "106501", 10},
  };
  ExpectCoversFamily(NonFiscalCommands(), cases);
  ExpectRequests(cases);
}

TEST(NonFiscalCommands, Replies) {
  const DecoderCase cases[] = {
      {"opIniSNoFisc",
       [](CorvaneControl& c) { return c.opIniSNoFisc(1); },
       "106301",
       &kStatusReply,
       {{Reg::LastOPCode, I(1063)}, {Reg::LastOP, I(1)}}},
      {"opDatiSNoFisc",
       [](CorvaneControl& c) { return c.opDatiSNoFisc(1, 1, "X"); },
       "106401",
       &kStatusReply,
       {{Reg::LastOPCode, I(1064)}, {Reg::LastOP, I(1)}}},
      {"opEndSNoFisc",
       [](CorvaneControl& c) { return c.opEndSNoFisc(1); },
       "106501",
       &kStatusReply,
       {{Reg::LastOPCode, I(1065)}, {Reg::LastOP, I(1)}}},
  };
  ExpectDecoders(cases);
}

// The closing command's generic result carries the same result code the others return.
TEST(NonFiscalCommands, EndResultIsTheTransactionsResultCode) {
  // Each script sets up one outcome before the call: a good reply, silence, a printer error, a
  // closed port or a missing CTS. Only the first uses the opcode, because a good reply must carry
  // that of its own command.
  const struct {
    std::string_view name;
    // Scripts the printer's answer to the command with this opcode.
    std::function<void(Bench&, std::string_view)> script;
    std::int16_t result;
  } cases[] = {
      {"good reply",
       [](Bench& b, std::string_view opcode) { b.Answer(std::string(opcode) + "01"); }, OP_OK},
      {"no reply", [](Bench& b, std::string_view) { b.AnswerNothing(); }, OP_ERR_TIMEOUT},
      {"printer error", [](Bench& b, std::string_view) { b.AnswerError(EERR_SEQUENZA_ERRATA); },
       EERR},
      {"port closed", [](Bench& b, std::string_view) { b.line().Close(); }, OP_ERR_PORTCLOSE},
      {"no CTS", [](Bench& b, std::string_view) { b.line().cts = false; }, OP_ERR_NOCOLL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each command gets its own Bench, so neither sees registers or line state left by the other.
    Bench end;
    c.script(end, "1065");
    Bench start;
    c.script(start, "1063");
    const std::int16_t result = end.control().opEndSNoFisc(1);
    // Checked against the table first: comparing the two commands alone would pass if both
    // returned the same wrong code.
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(result, start.control().opIniSNoFisc(1));
    // The same registers but for the opcode each reply carries.
    Registers end_values = end.control().LastValues();
    // Works on a copy of the registers. After a good reply this turns 1065 into 1063, so any
    // difference that remains is a real one.
    end_values.Set(Reg::LastOPCode, start.control().LastValues().Integer(Reg::LastOPCode));
    EXPECT_EQ(end_values, start.control().LastValues());
  }
}

}  // namespace
}  // namespace corvane::testing
