#include <gtest/gtest.h>

#include <set>

#include "bench.h"
#include "engine/errors.h"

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
