/*
 * Checks the department sale, return, void and percentage commands: the fixed-width payloads they
 * send and the registers their replies fill. Sale and SaleReply build the two wire forms,
 * SaleFields gives the registers expected from a SaleReply, and the tables combine them for each
 * opcode. The numbers in SaleReply, SaleFields and the calls of the reply table depend on one
 * another and must be changed together. Two further tests run in euro and lire mode, to show that
 * the payload keeps its length and that amounts in a reply are stored unscaled.
 */
#include <gtest/gtest.h>

#include "bench.h"

namespace corvane::testing {
namespace {

// A call without a product code sends 40 zeros in its place. A code that is given is padded with
// blanks instead, as ABC is below.
const std::string kZeros40(40, '0');

// Operator 01, product code, description, quantity, price type 1, price 7.00, department 01.
std::string Sale(std::string_view opcode, std::string_view quantity) {
  // The widths are 4 for the opcode, 2 for the operator, 40 for the code, 20 for the description,
  // 7 for the quantity, 1 for the price type, 9 for the price and 2 for the department: 85
  // characters.
  return std::string(opcode) + "01" + kZeros40 + "MARGHERITA" + Blanks(10) + std::string(quantity) +
         "1" + "000000700" + "01";
}

TEST(SaleCommands, RequestsAndTimeouts) {
  // Quantities are sent in thousandths: 1.5 gives 0001500, and 0.0125 is 12.5 thousandths, rounded
  // up to 0000013. Prices are in hundredths in euro mode, so 7 gives 000000700. A minus sign goes
  // in front of the full digits and adds a character, as in -000000150 and -0003000. Percentages
  // have two decimals and at least four digits: 5.5 gives 0550, while 100 needs five, 10000.
  const RequestCase cases[] = {
      {"opReparto", [](CorvaneControl& c) { return c.opReparto(1, "MARGHERITA", Amt("7"), 1); },
       "100301" + kZeros40 +
           "MARGHERITA          "
           "0001000"
           "1"
           "000000700"
           "01",
       10},
      // Lire mode: the same price in whole lire.
      {"opReparto", [](CorvaneControl& c) { return c.opReparto(1, "MARGHERITA", Amt("7"), 1); },
       "100301" + kZeros40 +
           "MARGHERITA          "
           "0001000"
           "1"
           "000000007"
           "01",
       10, EPS_EUROSETTINGS_LIRE},
      {"opReparto",
       [](CorvaneControl& c) { return c.opReparto(12, "  ACQUA  ", Amt("-1.50"), 3, 2, "ABC"); },
       "100312"
       "ABC" +
           Blanks(37) + "ACQUA" + Blanks(15) +
           "0001000"
           "2"
           "-000000150"
           "03",
       10},
      {"opReparto",
       [](CorvaneControl& c) {
         // Each text is one step too long or more: the 41-digit code is cut to 40 and the 25
         // letters to 20. Department 100 is not cut, so it lengthens the payload by one character.
         return c.opReparto(1, "ABCDEFGHIJKLMNOPQRSTUVWXY", Amt("0"), 100, 1, std::string(41, '9'));
       },
       "100301" + std::string(40, '9') +
           "ABCDEFGHIJKLMNOPQRST"
           "0001000"
           "1"
           "000000000"
           "100",
       10},
      {"opRepartoQInt",
       [](CorvaneControl& c) { return c.opRepartoQInt(1, "MARGHERITA", 2, Amt("7"), 1); },
       Sale("1004", "0002000"), 10},
      // A quantity wider than its four digits lengthens the payload to 86 characters.
      {"opRepartoQInt",
       [](CorvaneControl& c) { return c.opRepartoQInt(1, "MARGHERITA", 23456, Amt("7"), 1); },
       Sale("1004", "23456000"), 10},
      {"opRepartoQInt",
       [](CorvaneControl& c) { return c.opRepartoQInt(1, "MARGHERITA", -3, Amt("7"), 1); },
       Sale("1004", "-0003000"), 10},
      {"opRepartoQDec",
       [](CorvaneControl& c) { return c.opRepartoQDec(1, "MARGHERITA", 1.5f, Amt("7"), 1); },
       Sale("1005", "0001500"), 10},
      {"opRepartoQDec",
       [](CorvaneControl& c) { return c.opRepartoQDec(1, "MARGHERITA", 0.0125f, Amt("7"), 1); },
       Sale("1005", "0000013"), 10},
      {"opRepartoReso",
       [](CorvaneControl& c) { return c.opRepartoReso(1, "MARGHERITA", Amt("7"), 1); },
       Sale("1009", "0001000"), 10},
      {"opRepartoResoQInt",
       [](CorvaneControl& c) { return c.opRepartoResoQInt(1, "MARGHERITA", 2, Amt("7"), 1); },
       Sale("1010", "0002000"), 10},
      {"opRepartoResoQDec",
       [](CorvaneControl& c) { return c.opRepartoResoQDec(1, "MARGHERITA", 1.5f, Amt("7"), 1); },
       Sale("1011", "0001500"), 10},
      {"opRepartoStorno",
       [](CorvaneControl& c) { return c.opRepartoStorno(1, "MARGHERITA", Amt("7"), 1); },
       Sale("1015", "0001000"), 10},
      {"opRepartoStornoQInt",
       [](CorvaneControl& c) { return c.opRepartoStornoQInt(1, "MARGHERITA", 2, Amt("7"), 1); },
       Sale("1016", "0002000"), 10},
      {"opRepartoStornoQDec",
       [](CorvaneControl& c) { return c.opRepartoStornoQDec(1, "MARGHERITA", 1.5f, Amt("7"), 1); },
       Sale("1017", "0001500"), 10},
      {"opRepartoPercPlus", [](CorvaneControl& c) { return c.opRepartoPercPlus(1, 5.5f); },
       "1022010550", 10},
      {"opRepartoPercMinus", [](CorvaneControl& c) { return c.opRepartoPercMinus(1, 10.0f); },
       "1023011000", 10},
      {"opRepartoPercMinus", [](CorvaneControl& c) { return c.opRepartoPercMinus(1, 100.0f); },
       "10230110000", 10},
  };
  ExpectCoversFamily(SaleCommands(), cases);
  ExpectRequests(cases);
}

TEST(SaleCommands, MargheritaIsEightyFiveCharacters) {
  // The price changes from 000000700 to 000000007 between the modes, but it keeps its nine digits,
  // and so the length stays the same.
  for (const std::int32_t mode : {EPS_EUROSETTINGS_EURO, EPS_EUROSETTINGS_LIRE}) {
    Bench bench(mode);
    bench.AnswerNothing();
    // The result is not looked at, because only the payload that was sent matters here.
    bench.control().opReparto(1, "MARGHERITA", Amt("7"), 1);
    EXPECT_EQ(bench.LastPayload().size(), 85u);
  }
}

// Sale reply: operator 01, product code, quantity, price type, price, amount, department.
// A sale's reply repeats its request's quantity, price (2.03) and department (2).
std::string SaleReply(std::string_view opcode, std::string_view code,
                      std::string_view quantity = "0001500") {
  // The amount 305 is 2.03 times 1.5, which is 3.045, rounded to hundredths. It stays 305 when a
  // row passes another quantity, so the expected LastImp is the reply's figure and not a product
  // worked out by the control.
  return std::string(opcode) + "01" + std::string(code) + std::string(quantity) +
         "1"
         "000000203"
         "000000305"
         "02";
}

std::vector<Expect> SaleFields(std::int16_t opcode, const std::string& code,
                               float quantity = 1.5f) {
  // Only the opcode, code and quantity vary. The others repeat SaleReply's fixed digits: operator
  // 01, price type 1, price 203, amount 305 and department 02.
  return {{Reg::LastOPCode, I(opcode)}, {Reg::LastOP, I(1)},      {Reg::LastCodProd, S(code)},
          {Reg::LastQta, F(quantity)},  {Reg::LastTipoPre, I(1)}, {Reg::LastPre, M(203)},
          {Reg::LastImp, M(305)},       {Reg::LastRep, I(2)}};
}

TEST(SaleCommands, Replies) {
  // Thirteen digits and 27 blanks fill the 40-character code field, and the blanks are expected in
  // LastCodProd as well.
  const std::string code = "8001234567890" + Blanks(27);
  // Each percentage is answered under its own opcode (the minus one's was answered under the
  // plus one's, which a reply of another request's opcode no longer passes for).
  auto perc = [&code](std::string_view opcode) {
    // The figures agree with one another: 0550 is 5.5 percent, and 5.5 percent of 1000 is 55. The
    // 04 and the 5.5 are also the arguments of the two percentage calls below.
    return std::string(opcode) + "04" + code +
           "000001000"
           "0550"
           "000000055"
           "03";
  };
  auto perc_fields = [&code](std::int16_t opcode) {
    return std::vector<Expect>{{Reg::LastOPCode, I(opcode)},
                               {Reg::LastOP, I(4)},
                               {Reg::LastCodProd, S(code)},
                               {Reg::LastNettoPrecedente, M(1000)},
                               {Reg::LastPercReparto, F(5.5f)},
                               {Reg::LastImp, M(55)},
                               {Reg::LastRep, I(3)}};
  };
  // Each call's quantity, price and department have to match its reply: opRepartoQInt sells 2 at
  // 2.03 in department 2, so its answer carries 0002000, 000000203 and 02. The calls without a
  // quantity are answered with 0001000, which is 1.
  const DecoderCase cases[] = {
      {"opReparto", [](CorvaneControl& c) { return c.opReparto(1, "M", Amt("2.03"), 2); },
       SaleReply("1003", kZeros40, "0001000"), &kSaleReply, SaleFields(1003, kZeros40, 1.0f)},
      {"opRepartoQInt",
       [](CorvaneControl& c) { return c.opRepartoQInt(1, "M", 2, Amt("2.03"), 2); },
       SaleReply("1004", code, "0002000"), &kSaleReply, SaleFields(1004, code, 2.0f)},
      {"opRepartoQDec",
       [](CorvaneControl& c) { return c.opRepartoQDec(1, "M", 1.5f, Amt("2.03"), 2); },
       SaleReply("1005", code), &kSaleReply, SaleFields(1005, code)},
      {"opRepartoReso", [](CorvaneControl& c) { return c.opRepartoReso(1, "M", Amt("2.03"), 2); },
       SaleReply("1009", code, "0001000"), &kSaleReply, SaleFields(1009, code, 1.0f)},
      {"opRepartoResoQInt",
       [](CorvaneControl& c) { return c.opRepartoResoQInt(1, "M", 2, Amt("2.03"), 2); },
       SaleReply("1010", code, "0002000"), &kSaleReply, SaleFields(1010, code, 2.0f)},
      {"opRepartoResoQDec",
       [](CorvaneControl& c) { return c.opRepartoResoQDec(1, "M", 1.5f, Amt("2.03"), 2); },
       SaleReply("1011", code), &kSaleReply, SaleFields(1011, code)},
      {"opRepartoStorno",
       [](CorvaneControl& c) { return c.opRepartoStorno(1, "M", Amt("2.03"), 2); },
       SaleReply("1015", code, "0001000"), &kSaleReply, SaleFields(1015, code, 1.0f)},
      {"opRepartoStornoQInt",
       [](CorvaneControl& c) { return c.opRepartoStornoQInt(1, "M", 2, Amt("2.03"), 2); },
       SaleReply("1016", code, "0002000"), &kSaleReply, SaleFields(1016, code, 2.0f)},
      {"opRepartoStornoQDec",
       [](CorvaneControl& c) { return c.opRepartoStornoQDec(1, "M", 1.5f, Amt("2.03"), 2); },
       SaleReply("1017", code), &kSaleReply, SaleFields(1017, code)},
      {"opRepartoPercPlus", [](CorvaneControl& c) { return c.opRepartoPercPlus(4, 5.5f); },
       perc("1022"), &kDeptPercReply, perc_fields(1022)},
      {"opRepartoPercMinus", [](CorvaneControl& c) { return c.opRepartoPercMinus(4, 5.5f); },
       perc("1023"), &kDeptPercReply, perc_fields(1023)},
  };
  ExpectDecoders(cases);
}

TEST(SaleCommands, ReplyAmountsAreNotRescaledByTheCurrencyMode) {
  for (const std::int32_t mode : {EPS_EUROSETTINGS_EURO, EPS_EUROSETTINGS_LIRE}) {
    Bench bench(mode);
    bench.Answer(
        "1003"
        "01" +
        kZeros40 +
        "0001000"
        "1"
        "000000700"
        "000001250"
        "01");
    // The request says 700 of the printer's unit in either mode, as its reply repeats.
    const Currency price = mode == EPS_EUROSETTINGS_EURO ? Amt("7") : Amt("700");
    // In euro mode 7 is sent as 700 hundredths, in lire mode 700 is sent as whole lire, so both
    // requests carry 000000700 and one reply fits both.
    EXPECT_EQ(bench.control().opReparto(1, "MARGHERITA", price, 1), OP_OK);
    EXPECT_EQ(bench.control().LastValues().Money(Reg::LastPre), Currency::FromUnits(700));
    // The amount differs from price times quantity, 700, so this value can only have come from the
    // reply's own field.
    EXPECT_EQ(bench.control().LastValues().Money(Reg::LastImp), Currency::FromUnits(1250));
  }
}

}  // namespace
}  // namespace corvane::testing
