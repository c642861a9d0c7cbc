/*
 * Checks the commands that program the printer's tables, such as departments, VAT rates, tickets
 * and currencies. A single list of calls and payloads serves two tests: one compares the requests,
 * the other builds a reply for each row from the opcode at the start of its payload. A separate
 * test follows the department's unit of measure, the one field whose form depends on what the text
 * looks like.
 */
#include <gtest/gtest.h>

#include "bench.h"

namespace corvane::testing {
namespace {

// Fixes every argument except the description and the unit of measure, so that the payload differs
// from kPizzeria in those two places alone.
std::int16_t Department(CorvaneControl& c, const std::string& desc, const std::string& um) {
  return c.opProgReparto(1, desc, Amt("7"), Amt("0"), Amt("0"), 1, 1, Amt("100"), 0, 0, um);
}

// Department 01, its prices, item 1, VAT rate 01, limit 100.00, groups 00 and 00.
const std::string kPizzeria = "400201PIZZERIA" + Blanks(12) +
                              "000000700"
                              "000000000"
                              "000000000"
                              "1"
                              "01"
                              "000010000"
                              "00"
                              "00";

// Rates go out times 100 in four digits: 4.0 becomes 0400. Exchange rates take fifteen digits,
// nine of them decimals: 1936.27 becomes 001936270000000, after a symbol cut or padded to two
// characters. Number widths are minimums, so opProgConf sends 1 as 001 but 1234 whole. A
// description of 21 characters loses its last one, and substr(26) skips the six-digit head and the
// twenty-character name to reuse the rest. An amount of 7 is sent as 700, or as 7 in lire mode.
std::vector<RequestCase> ProgrammingCases() {
  return {
      {"opProgConf", [](CorvaneControl& c) { return c.opProgConf(5, 1); }, "401505001", 10},
      {"opProgConf", [](CorvaneControl& c) { return c.opProgConf(5, 1234); }, "4015051234", 10},
      {"opProgCredCC", [](CorvaneControl& c) { return c.opProgCredCC(1, "VISA"); },
       "400701VISA" + Blanks(16), 10},
      {"opProgDataOra", [](CorvaneControl& c) { return c.opProgDataOra(15, 7, 3, 12, 30); },
       "40011507031230", 10},
      {"opProgDataOra", [](CorvaneControl& c) { return c.opProgDataOra(15, 7, 2003, 12, 30); },
       "4001150720031230", 10},
      {"opProgFlag", [](CorvaneControl& c) { return c.opProgFlag(0, 2); }, "4014002", 10},
      {"opProgOpr", [](CorvaneControl& c) { return c.opProgOpr(1, "MARIO", 1234, 12.5f); },
       "401301MARIO" + Blanks(15) +
           "1234"
           "1250",
       10},
      {"opProgOpr", [](CorvaneControl& c) { return c.opProgOpr(2, "LUCIA", 7, 4.0f); },
       "401302LUCIA" + Blanks(15) +
           "0007"
           "0400",
       10},
      {"opProgReparto", [](CorvaneControl& c) { return Department(c, "PIZZERIA", ""); }, kPizzeria,
       10},
      {"opProgReparto", [](CorvaneControl& c) { return Department(c, "PIZZERIA", "5"); },
       kPizzeria + "05", 10},
      {"opProgReparto", [](CorvaneControl& c) { return Department(c, "PIZZERIA", "LITRI"); },
       kPizzeria + "LITRI", 10},
      {"opProgReparto",
       [](CorvaneControl& c) { return Department(c, "PIZZERIA ROMANA E SUD", "12"); },
       "400201PIZZERIA ROMANA E SU" + kPizzeria.substr(26) + "12", 10},
      {"opProgReparto", [](CorvaneControl& c) { return Department(c, "PIZZERIA", "KG"); },
       kPizzeria + "KG", 10, EPS_EUROSETTINGS_EURO},
      {"opProgRigaInt", [](CorvaneControl& c) { return c.opProgRigaInt(1, "  BAR  "); },
       "301601BAR" + Blanks(24), 10},
      {"opProgTassa", [](CorvaneControl& c) { return c.opProgTassa(1, 22.0f); }, "4005012200", 10},
      {"opProgTassa", [](CorvaneControl& c) { return c.opProgTassa(1, 4.0f); }, "4005010400", 10},
      {"opProgTicket", [](CorvaneControl& c) { return c.opProgTicket(1, "PASTO", Amt("7")); },
       "401001PASTO" + Blanks(15) + "000000700", 10},
      {"opProgTicket", [](CorvaneControl& c) { return c.opProgTicket(1, "PASTO", Amt("7")); },
       "401001PASTO" + Blanks(15) + "000000007", 10, EPS_EUROSETTINGS_LIRE},
      {"opProgValuta", [](CorvaneControl& c) { return c.opProgValuta(2, "CHF", 1936.27); },
       "400602CH001936270000000", 10},
      {"opProgValuta", [](CorvaneControl& c) { return c.opProgValuta(2, "$", 0.987654321); },
       "400602$ 000000987654321", 10},
      {"opProgTipoRigaInt", [](CorvaneControl& c) { return c.opProgTipoRigaInt(1, 2); }, "401612",
       10},
  };
}

TEST(ProgrammingCommands, RequestsAndTimeouts) {
  const auto cases = ProgrammingCases();
  ExpectCoversFamily(ProgrammingCommands(), cases);
  ExpectRequests(cases);
}

// The unit of measure is a text that goes through the "00" pattern only when it reads as a
// number; the payload is 71 characters only for a two-character value.
TEST(ProgrammingCommands, DepartmentUnitOfMeasure) {
  // Blanks around a number are dropped (" 7 " gives 07) but kept around other text (" L "). A
  // fraction is rounded, 2.5 to 03, and the sign comes on top of the two digits, as in -03.
  const struct {
    std::string um;
    std::string sent;
  } cases[] = {
      {"", ""},      {"5", "05"},   {"05", "05"}, {"123", "123"},     {" 7 ", "07"},
      {"2.5", "03"}, {"-3", "-03"}, {"KG", "KG"}, {"LITRI", "LITRI"}, {" L ", " L "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("UMFattura \"" + c.um + "\"");
    Bench bench;
    bench.Answer("400201");
    EXPECT_EQ(Department(bench.control(), "PIZZERIA", c.um), OP_OK);
    EXPECT_EQ(bench.LastPayload(), kPizzeria + c.sent);
    // 69 is the length of kPizzeria: 6 for the head, 20 for the name, 27 for three prices, 1 for
    // the item, 2 for VAT, 9 for the limit and 4 for the groups. An empty unit adds nothing, LITRI
    // makes 74.
    EXPECT_EQ(bench.LastPayload().size(), 69 + c.sent.size());
  }
}

TEST(ProgrammingCommands, Replies) {
  // Every programming command answers with the status reply of its own opcode.
  std::vector<DecoderCase> cases;
  for (const RequestCase& rc : ProgrammingCases()) {
    // No request in the list has 07 after its opcode, so a LastOP of 7 can come only from the
    // reply.
    const std::string data = rc.payload.substr(0, 4) + "07";
    const auto opcode = static_cast<std::int16_t>(std::stoi(rc.payload.substr(0, 4)));
    // Only the name, the call and the opcode are taken from the request row; its currency mode is
    // not carried over.
    cases.push_back({rc.member,
                     rc.call,
                     data,
                     &kStatusReply,
                     {{Reg::LastOPCode, I(opcode)}, {Reg::LastOP, I(7)}}});
  }
  ExpectDecoders(cases);
}

}  // namespace
}  // namespace corvane::testing
