// Programming the printer's tables and reading them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/paper.h"
#include "sim/printer.h"
#include "sim_test_util.h"

namespace corvane::sim {
namespace {

using testing::Answer;
using testing::Cat;
using testing::FixedOptions;
using testing::Pad;
using testing::SalePayload;

// The tests program table entries with 40xx payloads and read them back with the matching 42xx
// ones, so 4005 writes a VAT rate and 4205 reads it. A read reply is the read opcode followed by
// the entry number and its fields in the programmed layout. The cases are tables of payloads, each
// run on a new printer so that no entry carries over to the next. Other tests cover the factory
// entries, refusals that must leave the state untouched, and the header lines as they come out on
// paper.
TEST(TablesTest, EachTableReadsBackWhatWasProgrammed) {
  struct Case {
    const char* table;
    std::string program;  // programming payload
    std::string read;     // read request
    std::string reply;    // read reply: read opcode and the programmed fields
  };
  // For VAT slot 6, 4005062100 stores the rate 2100, and reading 420506 gives 4205062100. A
  // department may be sent without its two-character unit of measure; the reply then ends in two
  // blanks and is longer than what was programmed.
  const std::vector<Case> cases = {
      {"configuration", "401505001", "421505", "421505001"},
      {"credit card", "400703" + Pad("AMEX", 20), "420703", "420703" + Pad("AMEX", 20)},
      {"flag", "4014021", "421402", "4214021"},
      {"flag zero", "4014002", "421400", "4214002"},
      {"operator", "401305" + Pad("MARIO", 20) + Cat("6850", "1200"), "421305",
       "421305" + Pad("MARIO", 20) + Cat("6850", "1200")},
      {"department",
       "400206" + Pad("PIZZE", 20) +
           Cat("000000650", "000000700", "000000000", "1", "02", "000005000", "03", "04", "PZ"),
       "420206",
       "420206" + Pad("PIZZE", 20) +
           Cat("000000650", "000000700", "000000000", "1", "02", "000005000", "03", "04", "PZ")},
      {"department without unit of measure",
       "400208" + Pad("BIBITE", 20) + std::string(27, '0') + Cat("0", "02") + std::string(9, '0') +
           Cat("00", "00"),
       "420208",
       "420208" + Pad("BIBITE", 20) + std::string(27, '0') + Cat("0", "02") + std::string(9, '0') +
           Cat("00", "00", "  ")},
      {"VAT rate", "4005062100", "420506", "4205062100"},
      {"ticket", "401003" + Pad("PASTO", 20) + "000000700", "421003",
       "421003" + Pad("PASTO", 20) + "000000700"},
      {"currency", "400602CH001936270000000", "420602", "420602CH001936270000000"},
      {"header line print type", "401612", "42161", "421612"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Printer printer(FixedOptions());
    // Programming is confirmed with the first six characters of the payload, so 4014021 is
    // answered with 401402.
    EXPECT_EQ(Answer(printer, c.program), c.program.substr(0, 6));
    EXPECT_EQ(Answer(printer, c.read), c.reply);
  }
}

TEST(TablesTest, FreshPrinterCanSellAtOnce) {
  Printer printer(FixedOptions());
  // After the name come three nine-digit prices, all zero, then a 0 and VAT slot 01. That slot
  // must hold a rate for the department to sell, and the next check finds 2200 in it, which is
  // 22%.
  EXPECT_EQ(Answer(printer, "420201"), "420201" + Pad("REPARTO 1", 20) + std::string(27, '0') +
                                           Cat("0", "01") + std::string(9, '0') +
                                           Cat("00", "00", "  "));
  EXPECT_EQ(Answer(printer, "420501"), "4205012200");
  EXPECT_EQ(Answer(printer, "420502"), "4205021000");
  EXPECT_EQ(Answer(printer, "421301"), "421301" + Pad("OPERATORE 1", 20) + Cat("0000", "0000"));
  EXPECT_EQ(Answer(printer, "420701"), "420701" + Pad("CARTA DI CREDITO", 20));
  EXPECT_EQ(Answer(printer, "321701"), Cat("321701", "970042"));
  EXPECT_EQ(Answer(printer, "421401"), "4214010");
}

TEST(TablesTest, OutOfRangeEntriesAndBadFieldsAreRefused) {
  struct Case {
    const char* what;
    std::string payload;
    const char* expected;
  };
  // Both ends of the VAT range are tried, and a valid department is still refused when it names a
  // slot that does not exist. The department payload is 69 characters without a unit of measure
  // and 71 with one, so 70 fits neither. A control character in a text gives error 19, where the
  // other cases give 13.
  const std::vector<Case> cases = {
      {"VAT rate 9", "4005092200", "EERR 13"},
      {"VAT rate 0", "4005002200", "EERR 13"},
      {"read VAT rate 9", "420509", "EERR 13"},
      {"department 41", "420241", "EERR 13"},
      {"operator 13", "421313", "EERR 13"},
      {"department naming VAT slot 9",
       "400206" + Pad("X", 20) + std::string(27, '0') + Cat("0", "09") + std::string(9, '0') +
           Cat("00", "00", "  "),
       "EERR 13"},
      {"department of 70 characters",
       "400206" + Pad("X", 20) + std::string(27, '0') + Cat("0", "01") + std::string(9, '0') +
           Cat("00", "00", " "),
       "EERR 13"},
      {"header print type 4", "401614", "EERR 13"},
      {"header line 10", "301610" + Pad("X", 27), "EERR 13"},
      {"rate not digits", "40050622A0", "EERR 13"},
      {"text with a control character", "400703" + Pad("A\tB", 20), "EERR 19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Printer printer(FixedOptions());
    // This must be a copy: a reference would follow the printer and the comparison below would
    // always hold.
    const FiscalState before = printer.state();
    EXPECT_EQ(Answer(printer, c.payload), c.expected);
    EXPECT_TRUE(printer.state() == before);
  }
}

TEST(TablesTest, HeaderLinesAndTheirPrintTypesShapeTheReceipt) {
  MemoryPaper paper;
  Printer printer(FixedOptions(&paper));
  // The outer blanks are dropped before centring: BAR starts after 18 blanks, (40 - 3) / 2 rounded
  // down on a 40-column line.
  ASSERT_EQ(Answer(printer, "301601" + Pad("  BAR  ", 27)), "301601");
  ASSERT_EQ(Answer(printer, "301602" + Pad("", 27)), "301602");
  ASSERT_EQ(Answer(printer, "301603" + Pad("VIA ROMA 1", 27)), "301603");
  ASSERT_EQ(Answer(printer, "301604" + Pad("", 27)), "301604");
  ASSERT_EQ(Answer(printer, "401610"), "401610");
  ASSERT_EQ(Answer(printer, "401633"), "401633");
  ASSERT_EQ(Answer(printer, SalePayload("1003", "CAFFE", 1000, 110, 1)).substr(0, 4), "1003");
  // The receipt is still open, so the text stops after the item line.
  EXPECT_EQ(paper.Text(), R"(                  BAR
          V I A   R O M A   1
                                    EURO
CAFFE                   22%         1,10
)");
}

}  // namespace
}  // namespace corvane::sim
