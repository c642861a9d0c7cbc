// The receipt state machine: item lines, percentages, subtotal, payments, void, corrections and
// non-fiscal receipts, with the replies' fields and the printed receipt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/codepage.h"
#include "sim/paper.h"
#include "sim/printer.h"
#include "sim_test_util.h"

namespace corvane::sim {
namespace {

using testing::Answer;
using testing::Cat;
using testing::FixedOptions;
using testing::kNoCode;
using testing::Pad;
using testing::SalePayload;

// Each test gets a new fixture, so receipt numbers and daily totals start afresh. Tests send wire
// payloads and check three things: the reply, the printer's own state and the text collected in
// paper_.
class ReceiptTest : public ::testing::Test {
 protected:
  // Runs a command that must succeed and returns its reply data.
  std::string Ok(const std::string& payload) {
    const std::string answer = Answer(printer_, payload);
    // A refusal starts with EERR and a success with an opcode, so four characters tell them apart.
    // EXPECT lets the helper go on and return the answer; ASSERT would need a void function.
    EXPECT_NE(answer.substr(0, 4), "EERR") << payload;
    return answer;
  }
  // Must stay declared before printer_: members are built in declaration order and destroyed in
  // reverse, and printer_ is given this object's address.
  MemoryPaper paper_;
  Printer printer_{FixedOptions(&paper_)};
};

// Quantities are in thousandths and prices in cents, so 2000 at 150 makes 300. The lines add up to
// 7,00 + 3,00 + 4,00 - 4,00 + 5,00 - 0,50 = 14,50.
TEST_F(ReceiptTest, RestaurantReceiptWithVoidPercentagePartialCashAndChequeChange) {
  EXPECT_EQ(Ok(SalePayload("1003", "MARGHERITA", 1000, 700, 1)),
            "100301" + kNoCode + Cat("0001000", "1", "000000700", "000000700", "01"));
  EXPECT_EQ(printer_.phase(), Phase::kFiscal);
  EXPECT_EQ(Ok(SalePayload("1004", "ACQUA", 2000, 150, 2)),
            "100401" + kNoCode + Cat("0002000", "1", "000000150", "000000300", "02"));
  Ok(SalePayload("1003", "BIRRA", 1000, 400, 2));
  EXPECT_EQ(Ok(SalePayload("1015", "BIRRA", 1000, 400, 2)),
            "101501" + kNoCode + Cat("0001000", "1", "000000400", "000000400", "02"));
  const std::string code = Pad("TIRAMISU-01", 40);
  Ok(SalePayload("1003", "TIRAMISU", 1000, 500, 1, code));
  // 10% off the tiramisu: net before 5,00, percentage 10,00, amount 0,50.
  EXPECT_EQ(Ok("1023011000"), "102301" + code + Cat("000000500", "1000", "000000050", "01"));
  EXPECT_EQ(Ok("105101"), Cat("105101", "000001450", "000000000"));
  // Cash 10,00 leaves 4,50 to pay; the receipt stays open.
  EXPECT_EQ(Ok("103601000001000"), Cat("117101", "000001000", "000000450"));
  EXPECT_EQ(printer_.phase(), Phase::kPayment);
  // The same subtotal request gets another reply once payment has begun: opcode 1181 with just the
  // sum still due, instead of 1051 with the total.
  EXPECT_EQ(Ok("105101"), Cat("118101", "000000450"));
  // A cheque of 20,00 closes it: change 15,50, 15 July 2003 12:30, receipt 1.
  EXPECT_EQ(Ok("104401000002000"),
            Cat("117601", "000002000", "000001550", "15", "07", "03", "12", "30", "0001"));
  EXPECT_EQ(printer_.phase(), Phase::kIdle);

  // The whole transcript is compared, so spacing counts. The VAT table splits prices that include
  // tax: 22% covers 7,00 + 5,00 - 0,50 = 11,50, of which 11,50 x 22 / 122 = 2,07 is tax and 9,43
  // net. The 10% group keeps just the 3,00 of water, as the beer was voided.
  EXPECT_EQ(paper_.Text(),
            R"(             C O R V A N E
       STAMPANTE FISCALE VIRTUALE
        VIA DEL PORTO 1 - GENOVA
           P.IVA 01234567897
                                    EURO
MARGHERITA              22%         7,00
  2 x 1,50
ACQUA                   10%         3,00
BIRRA                   10%         4,00
STORNO
BIRRA                   10%        -4,00
TIRAMISU                22%         5,00
SCONTO 10,00%           22%        -0,50
SUBTOTALE                          14,50
----------------------------------------
TOTALE EURO                        14,50
CONTANTE                           10,00
DA PAGARE                           4,50
ASSEGNO                            20,00
RESTO                              15,50
----------------------------------------
ALIQUOTA       IMPONIBILE        IMPOSTA
22%                  9,43           2,07
10%                  2,73           0,27
15-07-03 12:30         SCONTRINO N. 0001
               MF 970042

)");
}

TEST_F(ReceiptTest, CommandsOutOfSequenceGetTheMatchingPrinterError) {
  const std::string sale = SalePayload("1003", "PANE", 1000, 250, 1);
  struct Case {
    const char* what;
    std::vector<std::string> before;
    std::string command;
    const char* expected;
  };
  // Each case lists the setup, the refused command and its error. Similar mistakes can have
  // different codes: department 9 is in range but not programmed (EERR 22), while 41 is out of
  // range (EERR 13). Amounts are checked against the open receipt: a discount of 251 on a total of
  // 250 gives EERR 20.
  const std::vector<Case> cases = {
      {"payment with no receipt", {}, "103601000000000", "EERR 11"},
      {"subtotal with no receipt", {}, "105101", "EERR 11"},
      {"percentage with no receipt", {}, "1022011000", "EERR 11"},
      {"programming while a receipt is open", {sale}, "4005062100", "EERR 23"},
      {"report while a receipt is open", {sale}, "200101", "EERR 23"},
      {"non-fiscal receipt inside a fiscal one", {sale}, "106301", "EERR 23"},
      {"sale while paying", {sale, "103601000000100"}, sale, "EERR 24"},
      {"discount while paying", {sale, "103601000000100"}, "102401000000010", "EERR 24"},
      {"closure while paying", {sale, "103601000000100"}, "300101", "EERR 24"},
      {"sale inside a non-fiscal receipt", {"106301"}, sale, "EERR 23"},
      {"payment inside a non-fiscal receipt", {"106301"}, "103601000000000", "EERR 11"},
      {"non-fiscal line with none open", {}, Cat("106401", "1") + Pad("CIAO", 40), "EERR 11"},
      {"department not programmed", {}, SalePayload("1003", "X", 1000, 100, 9), "EERR 22"},
      {"department out of range", {}, SalePayload("1003", "X", 1000, 100, 41), "EERR 13"},
      {"card not programmed", {sale}, "10450107", "EERR 22"},
      {"ticket not programmed", {sale}, "10460105000000100", "EERR 22"},
      {"currency not programmed", {sale}, "1035014000000100", "EERR 22"},
      {"void of an item not sold", {sale}, SalePayload("1015", "PANE", 1000, 300, 1), "EERR 12"},
      {"void of more than was sold", {sale}, SalePayload("1015", "PANE", 2000, 250, 1), "EERR 12"},
      {"return beyond the receipt total",
       {sale},
       SalePayload("1009", "VINO", 1000, 900, 1),
       "EERR 26"},
      {"percentage after a void",
       {sale, SalePayload("1015", "PANE", 1000, 250, 1)},
       "1023011000",
       "EERR 11"},
      {"discount above the subtotal", {sale}, "102401000000251", "EERR 20"},
      {"zero quantity", {}, SalePayload("1003", "X", 0, 100, 1), "EERR 13"},
      {"price not a number",
       {},
       SalePayload("1003", "X", 1000, 100, 1).replace(74, 1, "A"),
       "EERR 13"},
      {"control character in a description",
       {},
       SalePayload("1003", "A\x01", 1000, 100, 1),
       "EERR 19"},
      {"operator not programmed", {}, "105009", "EERR 25"},
      {"payload of the wrong length", {}, "10510", "EERR 13"},
      {"unknown opcode", {}, "9999", "EERR 16"},
      {"opcode not digits", {}, "X1", "EERR 16"},
      {"price above the department limit",
       {"400207" + Pad("VINI", 20) +
        Cat("000000000000000000000000000", "1", "01", "000001000", "00", "00", "  ")},
       SalePayload("1003", "BAROLO", 1000, 1500, 7),
       "EERR 21"},
      {"preset price that is not set", {}, SalePayload("1003", "X", 1000, 0, 1), "EERR 13"},
      {"Euro activation in Euro mode", {}, "301801", "EERR 18"},
      {"reprint before any receipt", {}, "104701", "EERR 12"},
      {"correction with no line", {sale, "102701"}, "102701", "EERR 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new printer per case, so that a receipt left open by one case can't change the phase in
    // which the next one starts.
    Printer printer(FixedOptions());
    for (const std::string& p : c.before) {
      // ASSERT ends the test if a setup command is refused, since the error checked below would
      // then come from a state other than the one the case describes.
      ASSERT_NE(Answer(printer, p).substr(0, 4), "EERR") << p;
    }
    const Phase phase = printer.phase();
    EXPECT_EQ(Answer(printer, c.command), c.expected);
    EXPECT_EQ(printer.phase(), phase);  // a refused command changes nothing
  }
}

// 199 sales and one extra description make 200, so descriptions count as lines too. The discount
// of 0,10 is well below the 19,90 total, so its EERR 27 comes from the line count and not from the
// amount.
TEST_F(ReceiptTest, AReceiptHoldsAtMostTwoHundredLines) {
  for (int i = 0; i < 199; ++i) Ok(SalePayload("1003", "GRISSINI", 1000, 10, 1));
  EXPECT_EQ(Ok("106601" + Pad("ULTIMA", 20)), "106601");
  EXPECT_EQ(Answer(printer_, SalePayload("1003", "GRISSINI", 1000, 10, 1)), "EERR 27");
  EXPECT_EQ(Answer(printer_, "1023011000"), "EERR 27");
  EXPECT_EQ(Answer(printer_, "102401000000010"), "EERR 27");
  // A full receipt still accepts payment, so it can be closed. A cash amount of zero pays exactly
  // what is due.
  EXPECT_EQ(Ok("103601000000000").substr(0, 4), "1172");
}

TEST_F(ReceiptTest, CorrectionCancelsTheLastLine) {
  Ok(SalePayload("1003", "PANE", 1000, 250, 1));
  Ok(SalePayload("1003", "VINO", 1000, 900, 1));
  EXPECT_EQ(Ok("102701"), "102701");
  EXPECT_EQ(Ok("105101"), Cat("105101", "000000250", "000000000"));
  EXPECT_NE(paper_.Text().find("CORREZIONE                         -9,00\n"), std::string::npos);
  // The corrected line is not booked.
  Ok("103601000000000");
  EXPECT_EQ(printer_.state().totals[kDaily].fin[kFinSales], 250);
}

TEST_F(ReceiptTest, PresetPriceAndSubtotalAdjustmentsSpreadOverVatGroups) {
  Ok("400206" + Pad("PIZZE", 20) +
     Cat("000000800", "000000900", "000000000", "0", "01", "000000000", "00", "00", "PZ"));
  // Price 0 with price type 2 takes the department's second preset price.
  EXPECT_EQ(Ok(SalePayload("1003", "", 1000, 0, 6).replace(73, 1, "2")),
            "100301" + kNoCode + Cat("0001000", "2", "000000900", "000000900", "06"));
  Ok(SalePayload("1003", "ACQUA", 1000, 100, 2));
  // +5,50% of 10,00 is 0,55; then 0,55 off by amount.
  EXPECT_EQ(Ok("1025010550"), Cat("102501", "000001055", "0550", "000000055"));
  EXPECT_EQ(Ok("102401000000055"), Cat("102401", "000001000", "000000055"));
  EXPECT_EQ(Ok("1026010703"), Cat("102601", "000000930", "0703", "000000070"));
  // Read while the receipt is still open. The split must match the total to the cent: 9,00 and
  // 1,00 share the 0,70 as 0,63 and 0,07, giving 8,37 + 0,93 = 9,30.
  const auto groups = printer_.receipt().VatGroups();
  EXPECT_EQ(groups[1] + groups[2], 930);
  EXPECT_EQ(groups[1], 837);                                  // 9,00 less 0,63 of the 0,70 off
  EXPECT_NE(paper_.Text().find("PIZZE"), std::string::npos);  // blank description: the department's
}

TEST_F(ReceiptTest, VoidReceiptConsumesANumberAndIsCountedAsVoided) {
  Ok(SalePayload("1003", "PANE", 1000, 250, 1));
  EXPECT_EQ(Ok("102801"), Cat("102801", "000000250", "000000000", "1507031230", "0001"));
  EXPECT_EQ(printer_.phase(), Phase::kIdle);
  const Totals& day = printer_.state().totals[kDaily];
  EXPECT_EQ(day.fin[kFinVoidedCount], 1);
  EXPECT_EQ(day.fin[kFinVoidedAmount], 250);
  EXPECT_EQ(day.fin[kFinReceipts], 0);
  Ok(SalePayload("1003", "PANE", 1000, 250, 1));
  // The receipt number starts at position 34 of the cash reply, after 6 leading digits, two
  // amounts of 9 and a date and time of 10.
  EXPECT_EQ(Ok("103601000000000").substr(34), "0002");
}

TEST_F(ReceiptTest, AReceiptBelowZeroIsNeitherPaidNorClosed) {
  // 10,00 sold, 50% off that line, then the sale voided: the receipt stands at -5,00.
  Ok(SalePayload("1003", "PANE", 1000, 1000, 1));
  Ok("1023015000");
  // The void takes off the full 10,00 but leaves the 5,00 discount in place. A void may thus bring
  // the receipt below zero, whereas a return beyond the total gets EERR 26.
  Ok(SalePayload("1015", "PANE", 1000, 1000, 1));
  EXPECT_EQ(printer_.receipt().Total(), -500);
  // Cash, cheque, card, currency and ticket are tried, cash both with no amount and with 10,00, as
  // the refusal must not depend on the sum sent.
  for (const char* payment : {"103601000000000", "103601000001000", "104401000000000", "10450101",
                              "1035011000000000", "10460101000000000"}) {
    SCOPED_TRACE(payment);
    EXPECT_EQ(Answer(printer_, payment), "EERR 11");
  }
  EXPECT_EQ(printer_.phase(), Phase::kFiscal);
  EXPECT_EQ(printer_.state().receipt_number, 0);
  EXPECT_EQ(printer_.state().totals[kDaily].fin[kFinReceipts], 0);
  // Corrected back above zero, it is paid and closed as usual.
  EXPECT_EQ(Ok("102701"), "102701");
  EXPECT_EQ(Ok("103601000000000").substr(0, 4), "1172");
  EXPECT_EQ(printer_.phase(), Phase::kIdle);
}

TEST_F(ReceiptTest, CardTicketAndForeignCurrencyPayments) {
  Ok(SalePayload("1003", "MENU", 1000, 2000, 1));
  // Ticket type 1 at its face value of 7,00.
  EXPECT_EQ(Ok("10460101000000000"), Cat("117901", "01", "000000700", "000001300"));
  // 5,00 US at 0,92: 4,60.
  EXPECT_EQ(Ok("1035011000000500"), Cat("117301", "1", "000000500", "000000460", "000000840"));
  // The card pays what is left and closes the receipt.
  EXPECT_EQ(Ok("10450102"), Cat("117701", "02", "000000840", "1507031230", "0001"));
  const Totals& day = printer_.state().totals[kDaily];
  EXPECT_EQ(day.fin[kFinTicket], 700);
  EXPECT_EQ(day.fin[kFinForeign], 460);
  EXPECT_EQ(day.fin[kFinCard], 840);
  EXPECT_NE(paper_.Text().find("CARTA BANCOMAT                      8,40\n"), std::string::npos);
}

TEST_F(ReceiptTest, ForeignCurrencyAndTicketCanGiveChange) {
  Ok(SalePayload("1003", "CAFFE", 1000, 100, 1));
  // No amount: enough dollars to cover 1,00 at 0,92, rounded up: 1,09 US = 1,00 (rounded).
  EXPECT_EQ(Ok("1035011000000000"),
            Cat("117401", "1", "000000109", "000000100", "000000000", "1507031230", "0001"));
  Ok(SalePayload("1003", "PRANZO", 1000, 650, 1));
  EXPECT_EQ(Ok("10460101000000000"),
            Cat("118001", "01", "000000700", "000000050", "1507031230", "0002"));
}

TEST_F(ReceiptTest, ExtraDescriptionsPrintAtOnceAndExtraLinesAtTheFoot) {
  Ok(SalePayload("1003", "PIZZA", 1000, 600, 1));
  EXPECT_EQ(Ok("106601" + Pad("+CIPOLLA", 20)), "106601");
  // The digit after 106701 is the line's position at the foot. Position 2 is sent before position
  // 1, so the order found on paper must come from the digit and not from the order of arrival.
  EXPECT_EQ(Ok("1067012" + Pad("A PRESTO", 40)), "106701");
  EXPECT_EQ(Ok("1067011" + Pad("GRAZIE E ARRIVEDERCI", 40)), "106701");
  // A correction skips the description and cancels the pizza.
  Ok("102701");
  EXPECT_EQ(Ok("105101"), Cat("105101", "000000000", "000000000"));
  Ok("103601000000000");
  const std::string text = paper_.Text();
  const std::size_t cipolla = text.find("+CIPOLLA\n");
  const std::size_t thanks = text.find("          GRAZIE E ARRIVEDERCI\n");
  const std::size_t soon = text.find("                A PRESTO\n");
  // npos is the largest size_t, so a text that was not found could pass as coming later. These
  // checks end the test before the positions are compared.
  ASSERT_NE(cipolla, std::string::npos);
  ASSERT_NE(thanks, std::string::npos);
  ASSERT_NE(soon, std::string::npos);
  EXPECT_LT(cipolla, thanks);
  EXPECT_LT(thanks, soon);
  EXPECT_LT(soon, text.find("SCONTRINO N. 0001"));
}

TEST_F(ReceiptTest, NonFiscalReceiptPrintsItsLinesAndTakesANumber) {
  EXPECT_EQ(Ok("106301"), "106301");
  EXPECT_EQ(printer_.phase(), Phase::kNonFiscal);
  EXPECT_EQ(Ok(Cat("106401", "1") + Pad("TAVOLO 4", 40)), "106401");
  // The digit before the text picks the print style: 1 prints it as sent, 2 spreads the letters
  // out with spaces. Style 7 is refused, yet the receipt stays open and can be closed normally.
  EXPECT_EQ(Ok(Cat("106401", "2") + Pad("COPERTI 3", 40)), "106401");
  EXPECT_EQ(Answer(printer_, Cat("106401", "7") + Pad("X", 40)), "EERR 13");
  EXPECT_EQ(Ok("106501"), "106501");
  EXPECT_EQ(printer_.state().nonfiscal_number, 1);
  const std::string text = paper_.Text();
  EXPECT_NE(text.find("         SCONTRINO NON FISCALE\nTAVOLO 4\nC O P E R T I   3\n"),
            std::string::npos);
  EXPECT_NE(text.find("15-07-03 12:30       NON FISCALE N. 0001\n"), std::string::npos);
}

TEST_F(ReceiptTest, AccentedDescriptionsArePrintedAsUtf8) {
  Ok(SalePayload("1003", Utf8ToWire("CAFFÈ"), 1000, 110, 1));
  // È takes two bytes in UTF-8 but one column on paper, so the VAT rate starts at the same column
  // as for a name without accents.
  EXPECT_NE(paper_.Text().find("CAFFÈ                   22%         1,10\n"), std::string::npos);
}

TEST_F(ReceiptTest, LireModeAmountsAndEuroActivation) {
  MemoryPaper paper;
  Printer lire(FixedOptions(&paper, CurrencyMode::kLire));
  ASSERT_EQ(Answer(lire, "400201" + Pad("PANE", 20) + "000003000" + std::string(18, '0') +
                             Cat("0", "03") + Cat("000000000", "00", "00", "  ")),
            "400201");
  // Positions 54 to 71 hold the unit price and the line amount. Price 0 takes the preset of 3.000
  // lire, and 1,5 units make 4.500; 10.000 in cash then gives 5.500 change.
  ASSERT_EQ(Answer(lire, SalePayload("1003", "PANE", 1500, 0, 1)).substr(54, 18),
            Cat("000003000", "000004500"));
  EXPECT_EQ(Answer(lire, "103601000010000"),
            Cat("117201", "000010000", "000005500", "1507031230", "0001"));
  EXPECT_NE(paper.Text().find("TOTALE LIRE                        4.500\n"), std::string::npos)
      << paper.Text();
  // Euro activation waits for the day's fiscal closure.
  EXPECT_EQ(Answer(lire, "301801"), "EERR 17");
  ASSERT_EQ(Answer(lire, "300101").substr(0, 4), "3001");
  EXPECT_EQ(Answer(lire, "301801"), "301801");
  EXPECT_EQ(lire.state().currency, CurrencyMode::kEuro);
  // 3.000 lire are 1,55 euro.
  EXPECT_EQ(Answer(lire, "420201").substr(26, 9), "000000155");
  EXPECT_EQ(lire.state().table(kTicketTable).Field(1, kTicketValue), "000000516");
}

TEST_F(ReceiptTest, DisplayDrawerAndKeyboardAreEventsOnThePaper) {
  EXPECT_EQ(Ok("1062010" + Pad("BENVENUTI", 40) + "0"), "106201");
  EXPECT_EQ(Answer(printer_, "1062010" + Pad("X", 40) + "12"), "106201");
  EXPECT_EQ(Ok("105001"), Cat("105001", "1507031230", "0000"));
  EXPECT_EQ(Ok("105501"), "105501");
  EXPECT_EQ(Ok("1148013"), "114801");
  EXPECT_EQ(Answer(printer_, "1148014"), "EERR 13");
  EXPECT_EQ(printer_.display(), "X");
  EXPECT_EQ(printer_.drawer_openings(), 1);
  EXPECT_TRUE(printer_.state().keyboard_locked);
  EXPECT_EQ(paper_.Text(),
            "[VISORE 0: BENVENUTI]\n[VISORE 0: X]\n[CASSETTO APERTO]\n[TASTIERA BLOCCATA]\n\n");
}

TEST_F(ReceiptTest, ReprintCopiesTheLastReceiptAsANonFiscalDocument) {
  Ok(SalePayload("1003", "PANE", 1000, 250, 1));
  Ok("103601000000000");
  // Cleared so that the checks below can match just the copy and not the original, which has the
  // same lines.
  paper_.Clear();
  EXPECT_EQ(Ok("104701"), Cat("104701", "1507031230", "0001"));
  const std::string text = paper_.Text();
  EXPECT_EQ(text.find("       *** COPIA NON FISCALE ***\n"), 0u) << text;
  EXPECT_NE(text.find("PANE                    22%         2,50\n"), std::string::npos);
  EXPECT_NE(text.find("SCONTRINO N. 0001\n"), std::string::npos);
  EXPECT_NE(text.find("NON FISCALE N. 0001\n"), std::string::npos);
}

// Dates are sent as day, month, two-digit year, hour and minute: 2802041705 is 28 February 2004,
// 17:05. Impossible values get EERR 10.
TEST_F(ReceiptTest, ClockIsSetReadAndChecked) {
  EXPECT_EQ(Ok("4201"), Cat("4201", "1507031230"));
  EXPECT_EQ(Ok("40012802041705"), "400128");
  EXPECT_EQ(Ok("4201"), Cat("4201", "2802041705"));
  EXPECT_EQ(Answer(printer_, "40013002041705"), "EERR 10");  // 30 February
  EXPECT_EQ(Answer(printer_, "40011513031705"), "EERR 10");  // month 13
  EXPECT_EQ(Answer(printer_, "40011502042405"), "EERR 10");  // hour 24
  EXPECT_EQ(Ok("40012902041705"), "400129");                 // 2004 is a leap year
  Ok("300101");                                              // closure on 29 February 2004
  // The clock may not go back before the last fiscal closure: 28 February is refused after a
  // closure on the 29th, while 1 March is accepted.
  EXPECT_EQ(Answer(printer_, "40012802041705"), "EERR 09");
  EXPECT_EQ(Ok("40010103041705"), "400101");
}

}  // namespace
}  // namespace corvane::sim
