/*
 * Checks the payloads and time-outs of opCorr and of two commands that send a text, and the
 * decoding of their six-character status replies.
 */
#include <gtest/gtest.h>

#include "bench.h"

namespace corvane::testing {
namespace {

TEST(ReceiptExtraCommands, RequestsAndTimeouts) {
  // opDescAgg trims its text at both ends and then pads or cuts it to 20 characters, so the 25
  // letters lose U to Y. opRigheAgg pads its text to 40. The line number before that text is sent
  // as it is, unpadded, so -1 takes two places just as 12 does.
  const RequestCase cases[] = {
      {"opCorr", [](CorvaneControl& c) { return c.opCorr(1); }, "102701", 10},
      {"opDescAgg", [](CorvaneControl& c) { return c.opDescAgg(1, "+CIPOLLA"); },
       "106601+CIPOLLA" + Blanks(12), 10},
      {"opDescAgg", [](CorvaneControl& c) { return c.opDescAgg(1, "ABCDEFGHIJKLMNOPQRSTUVWXY"); },
       "106601ABCDEFGHIJKLMNOPQRST", 10},
      {"opDescAgg", [](CorvaneControl& c) { return c.opDescAgg(1, "   SENZA GLUTINE   "); },
       "106601SENZA GLUTINE" + Blanks(7), 10},
      {"opRigheAgg", [](CorvaneControl& c) { return c.opRigheAgg(1, 1, "GRAZIE E ARRIVEDERCI"); },
       "1067011GRAZIE E ARRIVEDERCI" + Blanks(20), 10},
      // A line number of two digits shifts the text one place: 48 characters.
      {"opRigheAgg", [](CorvaneControl& c) { return c.opRigheAgg(1, 12, "CIAO"); },
       "10670112CIAO" + Blanks(36), 10},
      {"opRigheAgg", [](CorvaneControl& c) { return c.opRigheAgg(1, -1, "CIAO"); },
       "106701-1CIAO" + Blanks(36), 10},
  };
  ExpectCoversFamily(ReceiptExtraCommands(), cases);
  ExpectRequests(cases);
}

TEST(ReceiptExtraCommands, Replies) {
  // LastOP must hold what the printer answered, not the call's argument: opDescAgg is called with
  // 1 and answered with 07, so 7 is expected.
  const DecoderCase cases[] = {
      {"opCorr",
       [](CorvaneControl& c) { return c.opCorr(1); },
       "102701",
       &kStatusReply,
       {{Reg::LastOPCode, I(1027)}, {Reg::LastOP, I(1)}}},
      {"opDescAgg",
       [](CorvaneControl& c) { return c.opDescAgg(1, "X"); },
       "106607",
       &kStatusReply,
       {{Reg::LastOPCode, I(1066)}, {Reg::LastOP, I(7)}}},
      {"opRigheAgg",
       [](CorvaneControl& c) { return c.opRigheAgg(1, 1, "X"); },
       "106701",
       &kStatusReply,
       {{Reg::LastOPCode, I(1067)}, {Reg::LastOP, I(1)}}},
  };
  ExpectDecoders(cases);
}

}  // namespace
}  // namespace corvane::testing
