// A restaurant's day on the virtual printer, through the control and a real pseudo-terminal:
// a receipt with sales, a percentage, a void, subtotals and two payments; the totals reports,
// the fiscal closure and the fiscal-memory report.
#include <gtest/gtest.h>

#include <string>

#include "rig.h"

namespace corvane::integration {
namespace {

// Runs whole sequences of sales, payments and reports, checking the registers after a command and
// then the paper it left. The printer keeps the open receipt, the totals and the document numbers
// from one command to the next, so the steps of a test depend on those before them and cannot be
// reordered freely. The registers describe the latest reply only, so they must be read before the
// next command. The fixture opens the control for each test and shares the checks that several
// replies have in common.
const std::string kDefaultCode(40, '0');

// GoogleTest builds a new fixture for every test, so each has its own Rig and its document numbers
// start at 1.
class ReceiptTest : public ::testing::Test {
 protected:
  void SetUp() override { rig_.Open(); }

  // Everything printed since the last call.
  std::string TakePaper() {
    // Copied before the roll is cleared. Without the clearing, a check could match an earlier
    // document: "TOTALE 8,00" stands in both the X and the Z report.
    std::string text = rig_.printer().paper().Text();
    rig_.printer().paper().Clear();
    return text;
  }

  // Price and amount are in cents. The amount is the line's total, so 0.75 at 3600 gives 2700; for
  // a plain sale the quantity is 1. A void reports positive figures as well, and only its opcode
  // tells it from a sale.
  void ExpectSale(std::int16_t opcode, float quantity, std::int64_t price, std::int64_t amount,
                  std::int16_t department) {
    const Registers& r = rig_.regs();
    EXPECT_EQ(r.Integer(Reg::LastOPCode), opcode);
    EXPECT_EQ(r.Integer(Reg::LastOP), 1);
    // These sales pass no product code, and the reply then carries forty zeros in its place.
    EXPECT_EQ(r.String(Reg::LastCodProd), kDefaultCode);
    EXPECT_FLOAT_EQ(r.Single(Reg::LastQta), quantity);
    EXPECT_EQ(r.Integer(Reg::LastTipoPre), 1);
    EXPECT_EQ(r.Money(Reg::LastPre), Cents(price));
    EXPECT_EQ(r.Money(Reg::LastImp), Cents(amount));
    EXPECT_EQ(r.Integer(Reg::LastRep), department);
    EXPECT_EQ(r.Integer(Reg::LastEERR), -2);
  }

  // The same moment as the 15-03-24 12:30 printed on the documents, with the year in two digits.
  // Only replies that close a receipt or end a report are checked for it here.
  void ExpectPrinterDate() {
    const Registers& r = rig_.regs();
    EXPECT_EQ(r.Integer(Reg::LastGG), 15);
    EXPECT_EQ(r.Integer(Reg::LastMM), 3);
    EXPECT_EQ(r.Integer(Reg::LastAA), 24);
    EXPECT_EQ(r.Integer(Reg::LastHH), 12);
    EXPECT_EQ(r.Integer(Reg::LastMin), 30);
  }

  // One cash sale of 8,00 in department 1, paid exactly.
  void SellPizza() {
    // The ASSERT macros return from the function they stand in, so this helper has to stay void.
    ASSERT_EQ(rig_.control().opReparto(1, "PIZZA", Eur("8"), 1), OP_OK);
    ASSERT_EQ(rig_.control().opContante(1), OP_OK);
    // An exact payment also answers with the "change" opcode: it marks a receipt that is closed,
    // whether or not money goes back.
    ASSERT_EQ(rig_.regs().Integer(Reg::LastOPCode), OP_CODE_CONT_REST);
  }

  Rig rig_;
};

TEST_F(ReceiptTest, RestaurantReceiptWithVoidPercentageAndTwoPayments) {
  CorvaneControl& c = rig_.control();
  // Drops whatever was printed so far, so that the paper taken at the end holds this receipt
  // alone.
  TakePaper();

  ASSERT_EQ(c.opReparto(1, "ACQUA MINERALE", Eur("2.50"), 2), OP_OK);
  ExpectSale(1003, 1.0f, 250, 250, 2);
  ASSERT_EQ(c.opRepartoQInt(1, "COPERTO", 3, Eur("2"), 1), OP_OK);
  ExpectSale(1004, 3.0f, 200, 600, 1);
  ASSERT_EQ(c.opRepartoQDec(1, "PESCE AL KG", 0.75f, Eur("36"), 1), OP_OK);
  ExpectSale(1005, 0.75f, 3600, 2700, 1);

  // 10% off the fish: the printer names the line and the net amount before the discount.
  ASSERT_EQ(c.opRepartoPercMinus(1, 10.0f), OP_OK);
  // The command names no department: the discount falls on the line just sold, and the reply gives
  // that line's department. LastImp is the discount itself, 10% of 27,00 = 2,70, without a sign.
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), 1023);
  EXPECT_EQ(rig_.regs().Money(Reg::LastNettoPrecedente), Cents(2700));
  EXPECT_FLOAT_EQ(rig_.regs().Single(Reg::LastPercReparto), 10.0f);
  EXPECT_EQ(rig_.regs().Money(Reg::LastImp), Cents(270));
  EXPECT_EQ(rig_.regs().Integer(Reg::LastRep), 1);

  // The water goes back: a void of the same department at the same price.
  ASSERT_EQ(c.opRepartoStorno(1, "ACQUA MINERALE", Eur("2.50"), 2), OP_OK);
  ExpectSale(1015, 1.0f, 250, 250, 2);
  ASSERT_EQ(c.opReparto(1, "VINO ROSSO", Eur("12"), 1), OP_OK);
  ExpectSale(1003, 1.0f, 1200, 1200, 1);

  // 2,50 + 6,00 + 27,00 - 2,70 - 2,50 + 12,00 = 42,30
  ASSERT_EQ(c.opSubTot(1), OP_OK);
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), OP_CODE_SUBT);
  EXPECT_EQ(rig_.regs().Money(Reg::LastSubTotFisc), Cents(4230));
  EXPECT_EQ(rig_.regs().Money(Reg::LastSubTotNFisc), Cents(0));
  EXPECT_EQ(rig_.regs().Money(Reg::LastRim), Cents(0));

  // 20,00 in cash leaves 22,30 to pay; the receipt stays open.
  ASSERT_EQ(c.opContante(1, Eur("20")), OP_OK);
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), OP_CODE_CONT_RIM);
  EXPECT_EQ(rig_.regs().Money(Reg::LastImp), Cents(2000));
  // 42,30 - 20,00 = 22,30. The opcode tells the host which register to read: LastRim while
  // something is owed, LastRest once the receipt is closed.
  EXPECT_EQ(rig_.regs().Money(Reg::LastRim), Cents(2230));
  EXPECT_EQ(rig_.regs().Money(Reg::LastRest), Cents(0));
  // Still 0, since the receipt gets its number only when it closes.
  EXPECT_EQ(rig_.regs().Long(Reg::LastNumSF), 0);

  ASSERT_EQ(c.opSubTot(1), OP_OK);
  // After a part payment the same command answers with another opcode and puts the amount still
  // owed in LastRim, leaving LastSubTotFisc at 0. A host that read only LastSubTotFisc would take
  // the receipt for empty.
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), OP_CODE_SUBT_RIM);
  EXPECT_EQ(rig_.regs().Money(Reg::LastRim), Cents(2230));
  EXPECT_EQ(rig_.regs().Money(Reg::LastSubTotFisc), Cents(0));

  // A cheque of 25,00 closes it with 2,70 change: receipt number 1 of the day.
  ASSERT_EQ(c.opAssegno(1, Eur("25")), OP_OK);
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), OP_CODE_ASSEG_REST);
  EXPECT_EQ(rig_.regs().Money(Reg::LastImp), Cents(2500));
  // 25,00 - 22,30 still owed = 2,70.
  EXPECT_EQ(rig_.regs().Money(Reg::LastRest), Cents(270));
  EXPECT_EQ(rig_.regs().Money(Reg::LastRim), Cents(0));
  EXPECT_EQ(rig_.regs().Long(Reg::LastNumSF), 1);
  ExpectPrinterDate();
  EXPECT_TRUE(rig_.TakeErrors().empty());

  // With the water voided, all that remains is at 22%, so the whole 42,30 is split on one VAT
  // line: 34,67 + 7,63.
  const std::string paper = TakePaper();
  EXPECT_TRUE(FitsTheRoll(paper));
  // 22% of 42,30 VAT included is 7,63 (42,30 * 22 / 122, rounded).
  EXPECT_TRUE(PrintsInOrder(paper, {"C O R V A N E",
                                    "STAMPANTE FISCALE VIRTUALE",
                                    "EURO",
                                    "ACQUA MINERALE 10% 2,50",
                                    "3 x 2,00",
                                    "COPERTO 22% 6,00",
                                    "0,750 x 36,00",
                                    "PESCE AL KG 22% 27,00",
                                    "SCONTO 10,00% 22% -2,70",
                                    "STORNO",
                                    "ACQUA MINERALE 10% -2,50",
                                    "VINO ROSSO 22% 12,00",
                                    "SUBTOTALE 42,30",
                                    std::string(40, '-'),
                                    "TOTALE EURO 42,30",
                                    "CONTANTE 20,00",
                                    "DA PAGARE 22,30",
                                    "ASSEGNO 25,00",
                                    "RESTO 2,70",
                                    "ALIQUOTA IMPONIBILE IMPOSTA",
                                    "22% 34,67 7,63",
                                    "15-03-24 12:30 SCONTRINO N. 0001",
                                    "MF 970042"}));
}

TEST_F(ReceiptTest, AReceiptRefusedMidwayKeepsItsLinesAndTheControlGoesOn) {
  CorvaneControl& c = rig_.control();
  ASSERT_EQ(c.opReparto(1, "CAFFE", Eur("1.20"), 1), OP_OK);
  // Nothing of department 2 at 1,20 is on the receipt: the printer refuses the void.
  EXPECT_EQ(c.opRepartoStorno(1, "CAFFE", Eur("1.20"), 2), EERR);
  EXPECT_EQ(rig_.regs().Integer(Reg::LastEERR), EERR_DATI_INESISTENTI);
  // A refusal resets the opcode, so the 1003 of the coffee sale does not linger and pass for an
  // answer to the void.
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), 0);
  EXPECT_EQ(rig_.TakeErrors(), (std::vector<FPErrorEvent>{{-1, EERR_DATI_INESISTENTI}}));
  // A report while the receipt is open: close the receipt first.
  EXPECT_EQ(c.opXTotFinGior(1), EERR);
  EXPECT_EQ(rig_.regs().Integer(Reg::LastEERR), EERR_CHIUDI_SCONTRINO);
  rig_.TakeErrors();

  ASSERT_EQ(c.opContante(1, Eur("5")), OP_OK);
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), OP_CODE_CONT_REST);
  // 5,00 - 1,20 = 3,80: the coffee is still the only line, so neither refusal changed the receipt.
  EXPECT_EQ(rig_.regs().Money(Reg::LastRest), Cents(380));
  EXPECT_EQ(rig_.regs().Long(Reg::LastNumSF), 1);
}

TEST_F(ReceiptTest, ReportsClosureAndFiscalMemory) {
  CorvaneControl& c = rig_.control();
  SellPizza();
  TakePaper();

  ASSERT_EQ(c.opXTotFinGior(1), OP_OK);
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), 2001);
  // Reports are numbered as non-fiscal documents, in a series apart from the receipts; this reply
  // carries no receipt number, hence the 0 below.
  EXPECT_EQ(rig_.regs().Long(Reg::LastNumSNF), 1);
  EXPECT_EQ(rig_.regs().Long(Reg::LastNumSF), 0);
  ExpectPrinterDate();
  std::string paper = TakePaper();
  EXPECT_TRUE(FitsTheRoll(paper));
  EXPECT_TRUE(PrintsInOrder(
      paper, {"LETTURA (X)", "TOTALI FINANZIARI GIORNALIERI", "VENDITE 8,00", "SCONTRINI FISCALI 1",
              "TOTALE 8,00", "CONTANTI 8,00", "15-03-24 12:30 NON FISCALE N. 0001"}));

  // The Z report prints the same totals and clears them; its reply carries both numbers.
  ASSERT_EQ(c.opZTotFinGior(1), OP_OK);
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), 3002);
  EXPECT_EQ(rig_.regs().Long(Reg::LastNumSNF), 2);
  EXPECT_EQ(rig_.regs().Long(Reg::LastNumSF), 1);
  paper = TakePaper();
  EXPECT_TRUE(PrintsInOrder(
      paper, {"AZZERAMENTO (Z)", "TOTALE 8,00", "15-03-24 12:30 NON FISCALE N. 0002"}));

  ASSERT_EQ(c.opXTotFinGior(1), OP_OK);
  // The Z report cleared the totals but not this series, which goes on from 2 to 3.
  EXPECT_EQ(rig_.regs().Long(Reg::LastNumSNF), 3);
  EXPECT_TRUE(PrintsInOrder(TakePaper(), {"LETTURA (X)", "SCONTRINI FISCALI 0", "TOTALE 0,00"}));

  // The fiscal closure still sees the day: the Z report does not clear the fiscal day.
  ASSERT_EQ(c.opZChiusuraFisc(1), OP_OK);
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), 3001);
  EXPECT_EQ(rig_.regs().Long(Reg::LastNumSF), 1);
  EXPECT_EQ(rig_.regs().Long(Reg::LastNumSNF), 0);
  ExpectPrinterDate();
  paper = TakePaper();
  EXPECT_TRUE(FitsTheRoll(paper));
  EXPECT_TRUE(
      PrintsInOrder(paper, {"CHIUSURA FISCALE", "SCONTRINI FISCALI 1", "TOTALE GIORNALIERO 8,00",
                            "GRAN TOTALE 8,00", "15-03-24 12:30 CHIUSURA N. 0001", "MF 970042"}));

  // Has to follow the closure, which is what the fiscal memory lists: one row with closure 0001,
  // its date, 1 receipt and 8,00.
  ASSERT_EQ(c.opZFiscMem(1), OP_OK);
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), 3015);
  EXPECT_EQ(rig_.regs().Long(Reg::LastNumSF), 0);
  ExpectPrinterDate();
  paper = TakePaper();
  EXPECT_TRUE(FitsTheRoll(paper));
  EXPECT_TRUE(PrintsInOrder(paper, {"LETTURA MEMORIA FISCALE", "Z N. DATA SCONTR. TOTALE",
                                    "0001 15-03-24 1 8,00 E", "CHIUSURE 1", "GRAN TOTALE 8,00"}));

  // A new fiscal day numbers its receipts from 1 again.
  SellPizza();
  // Without the closure above, this second sale would be number 2.
  EXPECT_EQ(rig_.regs().Long(Reg::LastNumSF), 1);
  EXPECT_TRUE(rig_.TakeErrors().empty());
}

TEST_F(ReceiptTest, OperatorAndDepartmentReportsNameTheirSubjects) {
  CorvaneControl& c = rig_.control();
  SellPizza();
  TakePaper();
  ASSERT_EQ(c.opXTotRepGior(1, 1), OP_OK);
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), 2003);
  // The row reads department 1, 1 sale, 8,00.
  EXPECT_TRUE(PrintsInOrder(TakePaper(), {"TOTALI REPARTI GIORNALIERI", "REPARTO 1 1 8,00"}));
  ASSERT_EQ(c.opZTotOprGior(1, 0), OP_OK);
  EXPECT_EQ(rig_.regs().Integer(Reg::LastOPCode), 3006);
  // With 0 as the second argument the report lists operator 2 as well, though it sold nothing.
  EXPECT_TRUE(PrintsInOrder(TakePaper(), {"AZZERAMENTO (Z)", "TOTALI OPERATORI GIORNALIERI",
                                          "OPERATORE 1 1 8,00", "OPERATORE 2 0 0,00"}));
}

}  // namespace
}  // namespace corvane::integration
