// Every programming command, read back by its read command on the virtual printer: the values
// come back equal, and the reply opcodes are the programming opcode and that opcode plus 200.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "rig.h"

namespace corvane::integration {
namespace {

// Checks that what a host programs into the printer's tables can be read back and takes effect in
// a sale. Each case holds a programming call, its matching read and a check of the registers. One
// parameterised test runs them in that order, because every reply overwrites the registers and the
// check must see the read's. The tests after it sell from a programmed department and send entries
// the printer refuses.
struct ReadBackCase {
  std::string name;
  std::int16_t prog_opcode;
  std::function<std::int16_t(CorvaneControl&)> program;
  std::function<std::int16_t(CorvaneControl&)> read;
  std::function<void(const Registers&)> expect;
};

// Texts come back at a fixed width with blanks on the right, so "AMEX" is compared as those 4
// letters and 16 blanks. A text longer than the width would be cut here.
std::string Padded(const std::string& text, std::size_t width) {
  std::string s = text;
  s.resize(width, ' ');
  return s;
}

const std::vector<ReadBackCase>& ReadBackCases() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const std::vector<ReadBackCase> cases = {
      {"Reparto", 4002,
       [](CorvaneControl& c) {
         // All the arguments differ (prices 8.50, 9, 10.20 and limit 50, then 1, 2, 3, 4 and
         // "05"), so two fields swapped on the way out or back would fail the check.
         return c.opProgReparto(7, "PIZZE ROSSE", Eur("8.50"), Eur("9"), Eur("10.20"), 1, 2,
                                Eur("50"), 3, 4, "05");
       },
       [](CorvaneControl& c) { return c.opReadReparto(7); },
       [](const Registers& r) {
         EXPECT_EQ(r.Integer(Reg::LastNReparto), 7);
         EXPECT_EQ(r.String(Reg::LastDescReparto), Padded("PIZZE ROSSE", 20));
         EXPECT_EQ(r.Money(Reg::LastPrezzo1), Cents(850));
         EXPECT_EQ(r.Money(Reg::LastPrezzo2), Cents(900));
         EXPECT_EQ(r.Money(Reg::LastPrezzo3), Cents(1020));
         EXPECT_EQ(r.Integer(Reg::LastItem), 1);
         EXPECT_EQ(r.Integer(Reg::LastNTassaRep), 2);
         EXPECT_EQ(r.Money(Reg::LastLimite), Cents(5000));
         EXPECT_EQ(r.Integer(Reg::LastGruppoStampa), 3);
         EXPECT_EQ(r.Integer(Reg::LastSuperGruppoMerceologico), 4);
         EXPECT_EQ(r.String(Reg::LastUMFattura), "05");
       }},
      {"Opr", 4013, [](CorvaneControl& c) { return c.opProgOpr(5, "MARIO", 1234, 12.5f); },
       [](CorvaneControl& c) { return c.opReadOpr(5); },
       [](const Registers& r) {
         EXPECT_EQ(r.Integer(Reg::LastNumeroOperatore), 5);
         EXPECT_EQ(r.String(Reg::LastDescOpr), Padded("MARIO", 20));
         EXPECT_EQ(r.Integer(Reg::LastCodOprSegr), 1234);
         EXPECT_FLOAT_EQ(r.Single(Reg::LastPerOpr), 12.5f);
       }},
      {"Tassa", 4005, [](CorvaneControl& c) { return c.opProgTassa(5, 7.03f); },
       [](CorvaneControl& c) { return c.opReadTassa(5); },
       [](const Registers& r) {
         EXPECT_EQ(r.Integer(Reg::LastNTassa), 5);
         // 7.03 has no exact binary form; the comparison allows a few units in the last place, not
         // a lost decimal.
         EXPECT_FLOAT_EQ(r.Single(Reg::LastAliquota), 7.03f);
       }},
      {"CredCC", 4007, [](CorvaneControl& c) { return c.opProgCredCC(3, "  AMEX  "); },
       [](CorvaneControl& c) { return c.opReadCredCC(3); },
       [](const Registers& r) {
         EXPECT_EQ(r.Integer(Reg::LastNCartaCC), 3);
         // The blanks around the name do not survive: it comes back at the left edge, padded only
         // on the right.
         EXPECT_EQ(r.String(Reg::LastDescCartaCC), Padded("AMEX", 20));
       }},
      {"Ticket", 4010, [](CorvaneControl& c) { return c.opProgTicket(2, "PASTO", Eur("7.50")); },
       [](CorvaneControl& c) { return c.opReadTicket(2); },
       [](const Registers& r) {
         EXPECT_EQ(r.Integer(Reg::LastNTipoTicket), 2);
         EXPECT_EQ(r.String(Reg::LastDescTicket), Padded("PASTO", 20));
         EXPECT_EQ(r.Money(Reg::LastValoreTicket), Cents(750));
       }},
      {"Valuta", 4006, [](CorvaneControl& c) { return c.opProgValuta(2, "CHF", 1.052375); },
       [](CorvaneControl& c) { return c.opReadValuta(2); },
       [](const Registers& r) {
         EXPECT_EQ(r.Integer(Reg::LastNValuta), 2);
         // Three letters go in and two come back, so the expected text is not the one programmed.
         EXPECT_EQ(r.String(Reg::LastDescValuta), "CH");
         // The tight tolerance shows that all six decimals survive in a double: passed through a
         // float, this rate would be off by about 4e-8.
         EXPECT_NEAR(r.Double(Reg::LastValoreValuta), 1.052375, 1e-12);
       }},
      {"Flag", 4014, [](CorvaneControl& c) { return c.opProgFlag(7, 1); },
       [](CorvaneControl& c) { return c.opReadFlag(7); },
       [](const Registers& r) {
         EXPECT_EQ(r.Integer(Reg::LastNumFlag), 7);
         EXPECT_EQ(r.Integer(Reg::LastFlag), 1);
       }},
      {"Conf", 4015, [](CorvaneControl& c) { return c.opProgConf(12, 345); },
       [](CorvaneControl& c) { return c.opReadConf(12); },
       [](const Registers& r) {
         EXPECT_EQ(r.Integer(Reg::LastNumConf), 12);
         EXPECT_EQ(r.Integer(Reg::LastConf), 345);
       }},
      {"TipoRigaInt", 4016, [](CorvaneControl& c) { return c.opProgTipoRigaInt(3, 2); },
       [](CorvaneControl& c) { return c.opReadTipoRigaInt(3); },
       [](const Registers& r) {
         EXPECT_EQ(r.Integer(Reg::LastNumRiga), 3);
         EXPECT_EQ(r.Integer(Reg::LastTipoStampa), 2);
       }},
      {"DataOra", 4001, [](CorvaneControl& c) { return c.opProgDataOra(28, 2, 25, 23, 59); },
       [](CorvaneControl& c) { return c.opReadDataOra(); },
       [](const Registers& r) {
         EXPECT_EQ(r.Integer(Reg::LastGG), 28);
         EXPECT_EQ(r.Integer(Reg::LastMM), 2);
         EXPECT_EQ(r.Integer(Reg::LastAA), 25);
         EXPECT_EQ(r.Integer(Reg::LastHH), 23);
         EXPECT_EQ(r.Integer(Reg::LastMin), 59);
         // The registers keep the year as 25, while the date built from them has 2025. Its seconds
         // are 0 since the command takes none. 23:59 on 28 February is the month's last minute, so
         // an error of one minute upwards would change the month too.
         const DateParts d = SplitAutomationDate(r.BuildLastDate());
         EXPECT_EQ(d, (DateParts{2025, 2, 28, 23, 59, 0}));
       }},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadBackCase; without it a failure would show the struct as raw bytes.
void PrintTo(const ReadBackCase& tc, std::ostream* out) {
  *out << tc.name;
}

class ReadBackTest : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(ReadBackTest, ReadsBackWhatWasProgrammed) {
  const ReadBackCase& tc = GetParam();
  Rig rig;
  rig.Open();

  // Fatal, since a read after a refused programming command would only compare whatever the table
  // held before.
  ASSERT_EQ(tc.program(rig.control()), OP_OK);
  EXPECT_EQ(rig.regs().Integer(Reg::LastOPCode), tc.prog_opcode);
  // -2 is what LastEERR holds after an accepted command; a refusal puts the printer's error code
  // there.
  EXPECT_EQ(rig.regs().Integer(Reg::LastEERR), -2);

  ASSERT_EQ(tc.read(rig.control()), OP_OK);
  EXPECT_EQ(rig.regs().Integer(Reg::LastOPCode), tc.prog_opcode + 200);
  // Only the serial-number read carries the field after the opcode.
  EXPECT_EQ(rig.regs().Integer(Reg::LastOP), 0);
  tc.expect(rig.regs());
  EXPECT_TRUE(rig.TakeErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryTable, ReadBackTest, ::testing::ValuesIn(ReadBackCases()),
                         [](const ::testing::TestParamInfo<ReadBackCase>& info) {
                           // The name becomes the test's suffix, so each case needs a unique one
                           // made of letters, digits or underscores.
                           return info.param.name;
                         });

TEST(ProgrammingTest, ProgrammedDepartmentSellsAtItsPresetPriceAndVatRate) {
  Rig rig;
  rig.Open();
  CorvaneControl& c = rig.control();
  ASSERT_EQ(c.opProgTassa(6, 12.5f), OP_OK);
  // The 6 ties the department to the rate programmed just above; the two unused prices are 0.
  ASSERT_EQ(
      c.opProgReparto(9, "DOLCI", Eur("4.80"), Eur("0"), Eur("0"), 0, 6, Eur("0"), 0, 0, "00"),
      OP_OK);
  // Price 0 takes the department's first preset price.
  ASSERT_EQ(c.opReparto(1, "", Eur("0"), 9), OP_OK);
  // The register holds the price applied, not the 0 that was sent.
  EXPECT_EQ(rig.regs().Money(Reg::LastPre), Cents(480));
  ASSERT_EQ(c.opContante(1), OP_OK);
  // The number line is printed below the VAT table, so once it is there the lines checked next are
  // on the paper too.
  EXPECT_TRUE(rig.printer().paper().WaitFor("SCONTRINO N. 0001", std::chrono::seconds(5)));
  // VAT is contained in the price: 4,80 * 12,5 / 112,5 = 0,53, which leaves 4,27 net.
  EXPECT_TRUE(PrintsInOrder(rig.printer().paper().Text(),
                            {"DOLCI 12,50% 4,80", "TOTALE EURO 4,80", "12,50% 4,27 0,53"}));
}

TEST(ProgrammingTest, TableEntriesOutOfRangeAreRefusedByThePrinter) {
  Rig rig;
  rig.Open();
  EXPECT_EQ(rig.control().opProgTassa(9, 10.0f), EERR);
  EXPECT_EQ(rig.regs().Integer(Reg::LastEERR), EERR_VALORE_ERRATO);
  EXPECT_EQ(rig.control().opReadCredCC(11), EERR);
  EXPECT_EQ(rig.regs().Integer(Reg::LastEERR), EERR_VALORE_ERRATO);
  // Day 30 and month 2 are each plausible alone; it is the date as a whole that does not exist,
  // hence a different code from the two above.
  EXPECT_EQ(rig.control().opProgDataOra(30, 2, 25, 10, 0), EERR);
  EXPECT_EQ(rig.regs().Integer(Reg::LastEERR), EERR_DATA_ERRATA);
  // Each refusal reaches the handler once, in order, with level -1.
  EXPECT_EQ(rig.TakeErrors(),
            (std::vector<FPErrorEvent>{
                {-1, EERR_VALORE_ERRATO}, {-1, EERR_VALORE_ERRATO}, {-1, EERR_DATA_ERRATA}}));
}

}  // namespace
}  // namespace corvane::integration
