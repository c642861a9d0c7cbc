// The control accepts a reply only at its exact length: every command's reply, in a working
// day's order, has the length of the layout the control decodes it with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/printer.h"
#include "sim_test_util.h"

namespace corvane::sim {
namespace {

using testing::Answer;
using testing::FixedOptions;
using testing::Pad;
using testing::SalePayload;

// The expected opcode is kept apart from the payload because the two can differ: cash is sent as
// 1036 but answered with 1171 while something is still due and 1172 when the receipt closes.
struct Step {
  std::string payload;
  std::size_t length;  // of the reply's data part
  std::string opcode;  // the reply's opcode
};

// The printer is passed by reference and keeps its state from step to step, so a step may need the
// ones before it. A failed check doesn't stop the loop, which means that one refused command can
// make later steps fail too; look at the first failure.
void RunDay(Printer& printer, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    SCOPED_TRACE(s.payload);
    const std::string reply = Answer(printer, s.payload);
    EXPECT_EQ(reply.size(), s.length) << reply;
    // The length alone can't tell a refusal from a success: an error such as EERR 13 has 7
    // characters, the same as the reply expected for 421402.
    EXPECT_EQ(reply.substr(0, 4), s.opcode);
  }
}

TEST(RepliesTest, EveryReplyHasTheLengthTheControlDecodes) {
  // Programs department 3, in which TORTA is sold later in the day. The preset prices and the
  // price limit are zero, so the sale has to send its own price, and 9,00 is accepted.
  const std::string dept = "400203" + Pad("DOLCI", 20) + std::string(27, '0') +
                           "0"
                           "01" +
                           std::string(9, '0') +
                           "00"
                           "00"
                           "PZ";
  Printer printer(FixedOptions());
  // The order matters. In the long receipt the cash, cheque, ticket and currency payments are kept
  // small, so that it is still open for the 1181 subtotal and the card payment that closes it. The
  // coffees at 1,00 are overpaid to get the closing replies, which add 14 characters to the
  // partial ones: 10 for date and time and 4 for the receipt number. Cash thus goes from 24 to 38,
  // tickets from 26 to 40 and currency from 34 to 48.
  RunDay(printer, {
                      // Device utilities.
                      {"105001", 20, "1050"},
                      {"1148011", 6, "1148"},
                      {"105501", 6, "1055"},
                      {"105601", 6, "1056"},
                      {"1062010" + Pad("CIAO", 40) + "0", 6, "1062"},
                      {"114901", 6, "1149"},
                      // Programming and reading.
                      {"40011507031230", 6, "4001"},
                      {dept, 6, "4002"},
                      {"4005062100", 6, "4005"},
                      {"400602CH001936270000000", 6, "4006"},
                      {"400703" + Pad("AMEX", 20), 6, "4007"},
                      {"401003" + Pad("PASTO", 20) + "000000700", 6, "4010"},
                      {"401305" + Pad("MARIO", 20) + "68501200", 6, "4013"},
                      {"4014021", 6, "4014"},
                      {"401505001", 6, "4015"},
                      {"401612", 6, "4016"},
                      {"301601" + Pad("BAR", 27), 6, "3016"},
                      {"4201", 14, "4201"},
                      {"420203", 71, "4202"},
                      {"420506", 10, "4205"},
                      {"420602", 23, "4206"},
                      {"420703", 26, "4207"},
                      {"421003", 35, "4210"},
                      {"421305", 34, "4213"},
                      {"421402", 7, "4214"},
                      {"421505", 9, "4215"},
                      {"42161", 6, "4216"},
                      {"321701", 12, "3217"},
                      // A receipt with every kind of line and payment.
                      {SalePayload("1003", "PIZZA", 1000, 800, 1), 74, "1003"},
                      {SalePayload("1004", "ACQUA", 2000, 100, 2), 74, "1004"},
                      {SalePayload("1005", "FORMAGGIO", 1250, 1600, 1), 74, "1005"},
                      {SalePayload("1016", "ACQUA", 1000, 100, 2), 74, "1016"},
                      {SalePayload("1017", "FORMAGGIO", 250, 1600, 1), 74, "1017"},
                      {SalePayload("1015", "PIZZA", 1000, 800, 1), 74, "1015"},
                      {SalePayload("1003", "TORTA", 1000, 900, 3), 74, "1003"},
                      {"1022010500", 70, "1022"},
                      {SalePayload("1003", "VINO", 1000, 1200, 1), 74, "1003"},
                      {"1023011000", 70, "1023"},
                      {SalePayload("1009", "VINO", 1000, 100, 1), 74, "1009"},
                      {SalePayload("1010", "ACQUA", 1000, 100, 2), 74, "1010"},
                      {SalePayload("1011", "FORMAGGIO", 100, 1600, 1), 74, "1011"},
                      {"102701", 6, "1027"},
                      {"106601" + Pad("NOTA", 20), 6, "1066"},
                      {"1067011" + Pad("GRAZIE", 40), 6, "1067"},
                      {"105101", 24, "1051"},
                      {"1025010550", 28, "1025"},
                      {"1026010703", 28, "1026"},
                      {"102401000000010", 24, "1024"},
                      {"103601000000100", 24, "1171"},
                      {"104401000000100", 24, "1175"},
                      {"10460101000000100", 26, "1179"},
                      {"1035011000000100", 34, "1173"},
                      {"105101", 15, "1181"},
                      {"10450101", 31, "1177"},
                      // Change replies.
                      {SalePayload("1003", "CAFFE", 1000, 100, 1), 74, "1003"},
                      {"103601000000200", 38, "1172"},
                      {SalePayload("1003", "CAFFE", 1000, 100, 1), 74, "1003"},
                      {"104401000000200", 38, "1176"},
                      {SalePayload("1003", "CAFFE", 1000, 100, 1), 74, "1003"},
                      {"10460101000000000", 40, "1180"},
                      {SalePayload("1003", "CAFFE", 1000, 100, 1), 74, "1003"},
                      {"1035011000000200", 48, "1174"},
                      {SalePayload("1003", "CAFFE", 1000, 100, 1), 74, "1003"},
                      {"102801", 38, "1028"},
                      {"104701", 20, "1047"},
                      // Non-fiscal receipt.
                      {"106301", 6, "1063"},
                      {"1064011" + Pad("RIGA", 40), 6, "1064"},
                      {"106501", 6, "1065"},
                      // Reports and the closure.
                      {"200101", 20, "2001"},
                      {"200701", 20, "2007"},
                      {"20030101", 20, "2003"},
                      {"20090101", 20, "2009"},
                      {"200501", 20, "2005"},
                      {"201101", 20, "2011"},
                      {"20060101", 20, "2006"},
                      {"20120101", 20, "2012"},
                      {"300201", 24, "3002"},
                      {"300701", 20, "3007"},
                      {"300501", 20, "3005"},
                      {"301001", 20, "3010"},
                      {"30060101", 20, "3006"},
                      {"30110101", 20, "3011"},
                      {"300101", 20, "3001"},
                      {"301501", 20, "3015"},
                  });
  // Confirms that the day left no receipt open, neither fiscal nor non-fiscal, which the reply
  // lengths alone would not show.
  EXPECT_EQ(printer.phase(), Phase::kIdle);

  // Euro activation needs a printer of its own, since one already in Euro mode refuses it. This
  // one has sold nothing yet, so no fiscal closure is needed first. It gets no paper, as RunDay
  // looks at replies and not at print.
  Printer lire(FixedOptions(nullptr, CurrencyMode::kLire));
  RunDay(lire, {{"301801", 6, "3018"}});
}

}  // namespace
}  // namespace corvane::sim
