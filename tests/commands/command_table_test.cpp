#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <corvane/values.h>
#include "bench.h"

namespace corvane::testing {
namespace {

TEST(CommandTable, EveryMemberAndOpcodeIsListedOnceAndFoundByName) {
  std::set<std::string_view> members;
  std::set<std::string_view> opcodes;
  for (const auto family : CommandFamilies()) {
    ASSERT_FALSE(family.empty());
    for (const CommandSpec& command : family) {
      EXPECT_TRUE(members.insert(command.member).second) << command.member;
      EXPECT_TRUE(opcodes.insert(command.opcode).second) << command.opcode;
      EXPECT_EQ(FindCommand(command.member), &command);
      for (const FieldSpec& field : command.fields) {
        EXPECT_LT(field.param, static_cast<int>(command.params.size())) << command.member;
      }
    }
  }
  EXPECT_EQ(FindCommand("opNonEsiste"), nullptr);
  EXPECT_EQ(FindCommand("opreparto"), nullptr);
}

// What a command does to an open receipt, for a handful of commands of each class: whether it
// books or pays into the receipt, cannot open one, and whether it moves the receipt numbering.
TEST(CommandTable, ReceiptEffectColumn) {
  using R = ReceiptEffect;
  const struct {
    const char* member;
    ReceiptEffect effect;
    bool books, pays, cannot_open;
    std::optional<bool> numbering;
  } cases[] = {
      {"opReparto", R::kBooks, true, false, false, std::nullopt},
      {"opRepartoQDec", R::kBooks, true, false, false, std::nullopt},
      {"opRepartoResoQInt", R::kBooksOff, true, false, false, std::nullopt},
      {"opRepartoStorno", R::kBooksOff, true, false, false, std::nullopt},
      {"opSubTotAbbuono", R::kBooksOff, true, false, false, std::nullopt},
      {"opRepartoPercMinus", R::kBooksPercent, true, false, false, std::nullopt},
      {"opSubTotPercPlus", R::kBooksPercent, true, false, false, std::nullopt},
      {"opContante", R::kPays, false, true, false, true},
      {"opTicket", R::kPays, false, true, false, true},
      {"opCredCC", R::kPaysRest, false, true, false, true},
      {"opContanteVal", R::kPaysForeign, false, true, false, true},
      {"opVoidTot", R::kVoids, false, false, false, true},
      {"opXTotFinGior", R::kCannotOpen, false, false, true, std::nullopt},
      {"opZTotFinGior", R::kCannotOpen, false, false, true, std::nullopt},
      {"opRistampaScontr", R::kCannotOpen, false, false, true, std::nullopt},
      {"opReadDataOra", R::kCannotOpen, false, false, true, std::nullopt},
      {"opZChiusuraFisc", R::kClosesDay, false, false, true, false},
      // What the table says nothing more of may open a receipt or leave one open.
      {"opSubTot", R::kMayOpen, false, false, false, std::nullopt},
      {"opDescAgg", R::kMayOpen, false, false, false, std::nullopt},
      {"opIniSNoFisc", R::kMayOpen, false, false, false, std::nullopt},
      {"opApriCassetto", R::kMayOpen, false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const CommandSpec* command = FindCommand(c.member);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->receipt, c.effect);
    EXPECT_EQ(ReceiptEffectOf(c.member), c.effect);
    EXPECT_EQ(BooksIntoReceipt(c.effect), c.books);
    EXPECT_EQ(PaysIntoReceipt(c.effect), c.pays);
    EXPECT_EQ(CannotOpenReceipt(c.effect), c.cannot_open);
    EXPECT_EQ(TakesReceiptNumber(c.effect), c.numbering);
  }
  EXPECT_EQ(ReceiptEffectOf("opNoSuchCommand"), R::kMayOpen);
  // Every command that books or pays is one of the sales, subtotal or payment tables.
  const auto payments = PaymentCommands();
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& command : family) {
      if (!BooksIntoReceipt(command.receipt) && !PaysIntoReceipt(command.receipt)) continue;
      const std::string_view m = command.member;
      const bool payment = std::any_of(payments.begin(), payments.end(),
                                       [&](const CommandSpec& p) { return &p == &command; });
      EXPECT_TRUE(m.starts_with("opReparto") || m.starts_with("opSubTot") || payment) << m;
    }
  }
}

TEST(CommandTable, ExecuteFillsOmittedOptionalArguments) {
  const CommandSpec& sale = *FindCommand("opReparto");
  Bench by_table;
  by_table.AnswerNothing();
  by_table.control().Execute(
      sale, {std::int16_t{1}, std::string("MARGHERITA"), Amt("7"), std::int16_t{1}});
  Bench by_method;
  by_method.AnswerNothing();
  by_method.control().opReparto(1, "MARGHERITA", Amt("7"), 1, 1, std::string(40, '0'));
  EXPECT_EQ(by_table.LastPayload(), by_method.LastPayload());

  Bench cash;
  cash.AnswerNothing();
  cash.control().Execute(*FindCommand("opContante"), {std::int16_t{1}});
  EXPECT_EQ(cash.LastPayload(), "103601000000000");
}

TEST(CommandTable, ExecuteRefusesArgumentsThatDoNotFitBeforeSendingAnything) {
  const struct {
    std::string_view member;
    std::vector<ArgValue> args;
  } cases[] = {
      {"opReparto", {std::int16_t{1}, std::string("X"), Amt("7")}},  // Rep missing
      {"opApriCassetto", {std::int32_t{1}}},                         // Long, not Integer
      {"opAlzoCarta", {std::int16_t{1}, std::int16_t{1}}},           // enum is 32-bit
      {"opProgValuta", {std::int16_t{1}, std::string("CH"), 1.5f}},  // Single for Double
      {"opCorr", {std::int16_t{1}, std::int16_t{2}}},                // one too many
      {"opReadDataOra", {std::int16_t{1}}},                          // takes none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    Bench bench;
    bench.Answer("000000");
    try {
      bench.control().Execute(*FindCommand(c.member), c.args);
      ADD_FAILURE() << "accepted";
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kTypeMismatch);
    }
    EXPECT_EQ(bench.RequestCount(), 0);
  }
}

// A valid argument of each parameter type, for building calls from the table.
ArgValue SampleArgument(ParamType type) {
  switch (type) {
    case ParamType::kInteger:
      return std::int16_t{1};
    case ParamType::kEnum:
      return std::int32_t{1};
    case ParamType::kSingle:
      return 1.5f;
    case ParamType::kDouble:
      return 1.5;
    case ParamType::kCurrency:
      return Amt("2");
    case ParamType::kString:
      return std::string("CAFFE");
  }
  return std::int16_t{0};
}

// Leaves a bench whose registers and PendingCommand hold something other than their cleared
// values: a printer error reply to a drawer opening.
void FillRegisters(Bench& bench) {
  bench.AnswerError(22);
  ASSERT_EQ(bench.control().opApriCassetto(1), EERR);
  ASSERT_EQ(bench.control().LastValues().Integer(Reg::LastEERR), 22);
}

struct RefusedText {
  std::string text;
  int position;  // in characters, from 1
  std::string_view code;
};

// Every text argument of every member, holding each of `texts`, is refused on a line with these
// settings before the frame is built: an argument error naming the parameter, the position and
// the character; nothing on the wire, registers and PendingCommand as they were.
void ExpectRefusedInEveryText(std::span<const RefusedText> texts, const std::string& settings) {
  int members = 0;
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& command : family) {
      for (std::size_t p = 0; p < command.params.size(); ++p) {
        if (command.params[p].type != ParamType::kString) continue;
        ++members;
        for (const auto& t : texts) {
          SCOPED_TRACE(std::string(command.member) + " " + std::string(command.params[p].name) +
                       " " + std::string(t.code));
          std::vector<ArgValue> args;
          for (const ParamSpec& param : command.params) args.push_back(SampleArgument(param.type));
          args[p] = t.text;
          Bench bench;
          bench.control().SetSettings(settings);
          FillRegisters(bench);
          const Registers before = bench.control().LastValues();
          const std::string pending = bench.control().PendingCommand();
          const int requests = bench.RequestCount();
          bench.Answer("000000");
          try {
            bench.control().Execute(command, args);
            ADD_FAILURE() << "accepted";
          } catch (const CorvaneError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::kTypeMismatch);
            const std::string message = e.what();
            EXPECT_NE(message.find(std::string(command.params[p].name)), std::string::npos)
                << message;
            EXPECT_NE(message.find("position " + std::to_string(t.position)), std::string::npos)
                << message;
            EXPECT_NE(message.find(std::string(t.code)), std::string::npos) << message;
          }
          EXPECT_EQ(bench.RequestCount(), requests);
          EXPECT_TRUE(bench.control().LastValues() == before);
          EXPECT_EQ(bench.control().PendingCommand(), pending);
        }
      }
    }
  }
  EXPECT_GT(members, 0);
}

// A control character anywhere in a text (a scanner that wraps a code in STX/ETX sends such
// values) would cut the frame, on any line.
TEST(CommandTable, TextsWithControlCharactersAreRefusedBeforeAnythingIsWritten) {
  const RefusedText texts[] = {
      {"\x02"
       "02E30010160\x03",
       1, "0x02"},
      {"CAFFE\x03", 6, "0x03"},
      {"A\tB", 2, "0x09"},
      {"\x1F", 1, "0x1F"},
      {std::string("AB\0C", 4), 3, "0x00"},
      {"CAFF\xC3\x88\x7F", 6, "0x7F"},  // "È" is one character of two bytes
  };
  ExpectRefusedInEveryText(texts, "9600,n,8,1");
  // With seven data bits "È" would be refused first: the ASCII texts only.
  ExpectRefusedInEveryText(std::span(texts).first(5), "9600,e,7,1");
}

// With seven data bits the UART drops bit 7: "‚" (0x82 in Windows-1252) would arrive as STX and
// "ƒ" (0x83) as ETX, "È" as "H". Every character outside 0x20-0x7E is refused.
TEST(CommandTable, TextsOutsidePrintableAsciiAreRefusedOnASevenBitLine) {
  const RefusedText texts[] = {
      {"\xE2\x80\x9A", 1, "U+201A"},
      {"A\xC6\x92", 2, "U+0192"},
      {"CAFF\xC3\x88", 5, "U+00C8"},
      {"\xC3\xA8\xE2\x82\xAC 1", 1, "U+00E8"},  // the first one is named
      {"OK \xF0\x9F\x98\x80", 4, "U+1F600"},
      {"AB\x82", 3, "0x82"},  // not UTF-8: a stray byte
  };
  ExpectRefusedInEveryText(texts, "9600,e,7,1");
  ExpectRefusedInEveryText(texts, "1200,o,7,2");
}

TEST(CommandTable, PrintableAsciiGoesOutOnASevenBitLine) {
  Bench bench;
  bench.control().SetSettings("9600,e,7,1");
  bench.AnswerNothing();
  EXPECT_EQ(bench.control().opDescAgg(1, " CAFFE ~!"), OP_ERR_TIMEOUT);
  EXPECT_EQ(bench.RequestCount(), 1);
  EXPECT_EQ(bench.LastPayload(), "106601CAFFE ~!" + std::string(12, ' '));
}

TEST(CommandTable, TextsWithoutControlCharactersGoOutAsBefore) {
  for (const std::string text : {"CAFF\xC3\x88 ~", "\xE2\x82\xAC 1", " ", ""}) {
    Bench bench;
    bench.AnswerNothing();
    EXPECT_EQ(bench.control().opDescAgg(1, text), OP_ERR_TIMEOUT) << text;
    EXPECT_EQ(bench.RequestCount(), 1);
  }
}

// NaN and infinite quantities, percentages and rates have no digits: refused as an overflow
// before anything is written, never sent as zeros.
TEST(CommandTable, NonFiniteRealsAreRefusedBeforeAnythingIsWritten) {
  const float kNaNf = std::numeric_limits<float>::quiet_NaN();
  const float kInff = std::numeric_limits<float>::infinity();
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    std::string_view member;
    std::vector<ArgValue> args;
  } cases[] = {
      {"opRepartoQDec", {std::int16_t{1}, std::string("X"), kNaNf, Amt("1"), std::int16_t{1}}},
      {"opRepartoQDec", {std::int16_t{1}, std::string("X"), kInff, Amt("1"), std::int16_t{1}}},
      {"opRepartoStornoQDec",
       {std::int16_t{1}, std::string("X"), -kInff, Amt("1"), std::int16_t{1}}},
      {"opSubTotPercPlus", {std::int16_t{1}, kNaNf}},
      {"opRepartoPercMinus", {std::int16_t{1}, -kNaNf}},
      {"opProgTassa", {std::int16_t{1}, kInff}},
      {"opProgOpr", {std::int16_t{1}, std::string("ANNA"), std::int16_t{0}, kNaNf}},
      {"opProgValuta", {std::int16_t{1}, std::string("US"), kNaN}},
      {"opProgValuta", {std::int16_t{1}, std::string("US"), -kInf}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    Bench bench;
    FillRegisters(bench);
    const Registers before = bench.control().LastValues();
    const int requests = bench.RequestCount();
    bench.Answer("000000");
    try {
      bench.control().Execute(*FindCommand(c.member), c.args);
      ADD_FAILURE() << "accepted";
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kOverflow) << e.what();
    }
    EXPECT_EQ(bench.RequestCount(), requests);
    EXPECT_TRUE(bench.control().LastValues() == before);
  }
  // The largest finite values are still sent, written whole.
  Bench bench;
  bench.AnswerNothing();
  EXPECT_EQ(bench.control().opSubTotPercPlus(1, std::numeric_limits<float>::max()), OP_ERR_TIMEOUT);
  EXPECT_EQ(bench.RequestCount(), 1);
}

// Zero in an amount field says "the preset price", "what is due" or "the face value": a price
// of 0.004 euro sent as 000000000 booked the department's preset price. An amount that is not
// zero but rounds to zero in the printer's unit is refused as an overflow; zero itself goes out.
TEST(CommandTable, AmountsThatRoundToZeroAreRefusedAndZeroStaysZero) {
  const struct {
    std::string_view member;
    std::vector<ArgValue> args;
    std::int32_t euro_settings;
    std::optional<std::string> payload;  // nullopt: refused
  } cases[] = {
      {"opReparto",
       {std::int16_t{1}, std::string("X"), Amt("0.004"), std::int16_t{1}},
       EPS_EUROSETTINGS_EURO,
       std::nullopt},
      {"opReparto",
       {std::int16_t{1}, std::string("X"), Amt("-0.0049"), std::int16_t{1}},
       EPS_EUROSETTINGS_EURO,
       std::nullopt},
      {"opReparto",
       {std::int16_t{1}, std::string("X"), Amt("0.4"), std::int16_t{1}},
       EPS_EUROSETTINGS_LIRE,
       std::nullopt},
      {"opContante", {std::int16_t{1}, Amt("0.0001")}, EPS_EUROSETTINGS_EURO, std::nullopt},
      {"opSubTotAbbuono", {std::int16_t{1}, Amt("0.001")}, EPS_EUROSETTINGS_EURO, std::nullopt},
      {"opContante", {std::int16_t{1}, Amt("0")}, EPS_EUROSETTINGS_EURO, "103601000000000"},
      {"opContante", {std::int16_t{1}, Amt("0.005")}, EPS_EUROSETTINGS_EURO, "103601000000001"},
      {"opContante", {std::int16_t{1}, Amt("0.5")}, EPS_EUROSETTINGS_LIRE, "103601000000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + std::to_string(c.euro_settings));
    Bench bench(c.euro_settings);
    bench.AnswerNothing();
    const int requests = bench.RequestCount();
    if (c.payload) {
      EXPECT_EQ(bench.control().Execute(*FindCommand(c.member), c.args), OP_ERR_TIMEOUT);
      EXPECT_EQ(bench.LastPayload(), *c.payload);
      continue;
    }
    try {
      bench.control().Execute(*FindCommand(c.member), c.args);
      ADD_FAILURE() << "accepted";
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kOverflow) << e.what();
      const std::string message = e.what();
      EXPECT_NE(message.find(std::string(c.member) + ": argument "), std::string::npos) << message;
      EXPECT_NE(message.find("rounds to zero"), std::string::npos) << message;
    }
    EXPECT_EQ(bench.RequestCount(), requests);
  }
  // A sale at price zero takes the department's preset price: sent as zero.
  Bench bench;
  bench.AnswerNothing();
  EXPECT_EQ(bench.control().opReparto(1, "X", Amt("0"), 1), OP_ERR_TIMEOUT);
  EXPECT_EQ(bench.LastPayload().substr(74, 9), "000000000");
}

TEST(CommandTable, DefaultArguments) {
  const CommandSpec& sale = *FindCommand("opRepartoQDec");
  EXPECT_EQ(DefaultArgument(sale.params[5]), ArgValue(std::int16_t{1}));
  EXPECT_EQ(DefaultArgument(sale.params[6]), ArgValue(std::string(40, '0')));
  const CommandSpec& display = *FindCommand("opMsgVisoreCortesia");
  EXPECT_EQ(DefaultArgument(display.params[2]), ArgValue(std::int16_t{0}));
  EXPECT_EQ(DefaultArgument(display.params[3]), ArgValue(std::int16_t{0}));
  EXPECT_EQ(DefaultArgument(FindCommand("opContanteVal")->params[2]), ArgValue(Currency{}));
  EXPECT_THROW(DefaultArgument(sale.params[0]), CorvaneError);
}

TEST(CommandTable, NumberText) {
  const struct {
    std::string_view text;
    std::string field;
  } cases[] = {
      {"5", "05"},
      {"05", "05"},
      {"0", "00"},
      {"123", "123"},
      {"  9  ", "09"},
      {"+4", "04"},
      {"-3", "-03"},
      {"-0.4", "00"},
      {"2.5", "03"},
      {"2.49", "02"},
      {".5", "01"},
      {"9.5", "10"},
      {"99.5", "100"},
      {"5.", "05"},
      {"", ""},
      {"KG", "KG"},
      {"LITRI", "LITRI"},
      {" L ", " L "},
      {"1 2", "1 2"},
      {"-", "-"},
      {".", "."},
      {"1e2", "1e2"},
      {"12345678901234567890", "12345678901234567890"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNumberText(c.text, 2), c.field) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace corvane::testing
