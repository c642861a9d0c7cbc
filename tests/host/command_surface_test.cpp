// The command tables are the one description of the printer commands; the type library's
// entries, the dispatch by name and by identifier and the typed methods of CorvaneControl are
// made from them. These tests hold every derived form against its row, member by member.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "commands/families.h"
#include "control_bench.h"
#include "host/dispatch.h"

namespace corvane::automation::testing {
namespace {

template <typename T>
constexpr ParamType ParamTypeOf() {
  if constexpr (std::is_same_v<T, std::int16_t>) return ParamType::kInteger;
  if constexpr (std::is_same_v<T, std::int32_t>) return ParamType::kEnum;
  if constexpr (std::is_same_v<T, float>) return ParamType::kSingle;
  if constexpr (std::is_same_v<T, double>) return ParamType::kDouble;
  if constexpr (std::is_same_v<T, Currency>) return ParamType::kCurrency;
  if constexpr (std::is_same_v<T, std::string>) return ParamType::kString;
}

// The parameter types of a typed method, as the compiler sees its declaration.
template <typename... A>
std::vector<ParamType> ParamTypesOf(std::int16_t (CorvaneControl::*)(A...)) {
  return {ParamTypeOf<std::remove_cvref_t<A>>()...};
}

struct TypedCall {
  std::string_view member;
  std::vector<ParamType> types;
  // The typed method called with its required arguments only.
  std::int16_t (*call)(CorvaneControl& control, std::span<const ArgValue> args);
};

const std::vector<TypedCall>& TypedCalls() {
  static const std::vector<TypedCall> calls = {
#include "commands/command_typed_calls.inc"
  };
  return calls;
}

std::vector<const CommandSpec*> AllRows() {
  std::vector<const CommandSpec*> rows;
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& row : family) rows.push_back(&row);
  }
  return rows;
}

TypeKind KindOf(ParamType type) {
  switch (type) {
    case ParamType::kInteger:
      return TypeKind::kInteger;
    case ParamType::kEnum:
      return TypeKind::kEnum;
    case ParamType::kSingle:
      return TypeKind::kSingle;
    case ParamType::kDouble:
      return TypeKind::kDouble;
    case ParamType::kCurrency:
      return TypeKind::kCurrency;
    case ParamType::kString:
      return TypeKind::kString;
  }
  return TypeKind::kVoid;
}

// A sample argument of each type, distinct enough to show in a payload.
ArgValue Sample(ParamType type) {
  switch (type) {
    case ParamType::kInteger:
      return std::int16_t{7};
    case ParamType::kEnum:
      return std::int32_t{2};
    case ParamType::kSingle:
      return 12.5f;
    case ParamType::kDouble:
      return 1936.27;
    case ParamType::kCurrency:
      return Currency::FromUnits(3);
    case ParamType::kString:
      break;
  }
  return std::string("ABC");
}

Variant AsVariant(const ArgValue& value) {
  return std::visit([](const auto& v) { return Variant(v); }, value);
}

TEST(CommandSurface, EveryRowHasItsLibraryEntry) {
  const InterfaceInfo& iface = CorvaneControlInterface();
  std::set<DispId> ids;
  for (const CommandSpec* row : AllRows()) {
    SCOPED_TRACE(std::string(row->member));
    EXPECT_TRUE(ids.insert(row->dispid).second) << "dispatch identifier used twice";
    EXPECT_FALSE(row->meaning.empty());
    const MemberInfo* m = iface.FindMember(row->member);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, row->member);
    EXPECT_EQ(m->kind, MemberKind::kMethod);
    EXPECT_EQ(m->dispid, row->dispid);
    EXPECT_EQ(iface.FindMember(row->dispid), m);
    EXPECT_EQ(m->help, row->meaning);
    EXPECT_EQ(m->result.kind,
              row->result == ResultDecl::kAnyValue ? TypeKind::kVariant : TypeKind::kInteger);
    ASSERT_EQ(m->params.size(), row->params.size());
    for (std::size_t i = 0; i < row->params.size(); ++i) {
      const ParamSpec& p = row->params[i];
      const ParamInfo& info = m->params[i];
      SCOPED_TRACE(std::string(p.name));
      EXPECT_FALSE(p.meaning.empty());
      EXPECT_EQ(info.name, p.name);
      EXPECT_EQ(info.type.kind, KindOf(p.type));
      EXPECT_EQ(info.type.enum_name, p.enum_name);
      if (p.type == ParamType::kEnum) {
        EXPECT_NE(CorvaneTypeLibrary().FindEnum(p.enum_name), nullptr);
      }
      EXPECT_EQ(info.optional, p.optional);
      EXPECT_EQ(info.default_text, p.default_value);
      EXPECT_EQ(info.help, p.meaning);
      if (p.optional) {
        EXPECT_EQ(AsVariant(DefaultArgument(p)), info.DefaultValue());
      } else {
        EXPECT_TRUE(std::all_of(row->params.begin(), row->params.begin() + i,
                                [](const ParamSpec& q) { return !q.optional; }))
            << "a required parameter after an optional one";
      }
    }
  }
}

TEST(CommandSurface, EveryCommandMemberOfTheLibraryIsARowAndEveryRowIsThereOnce) {
  std::set<std::string_view> rows;
  for (const CommandSpec* row : AllRows()) rows.insert(row->member);
  std::size_t commands = 0;
  for (const MemberAccess& a : ControlMembers()) {
    if (a.command == nullptr) {
      EXPECT_FALSE(rows.contains(a.member->name)) << a.member->name;
      continue;
    }
    ++commands;
    EXPECT_EQ(a.command, FindCommand(a.member->name));
  }
  EXPECT_EQ(commands, rows.size());
}

TEST(CommandSurface, TypedMethodsTakeTheRowsParameterTypes) {
  const auto& calls = TypedCalls();
  ASSERT_EQ(calls.size(), AllRows().size());
  for (const TypedCall& call : calls) {
    SCOPED_TRACE(std::string(call.member));
    const CommandSpec* row = FindCommand(call.member);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(call.types.size(), row->params.size());
    for (std::size_t i = 0; i < call.types.size(); ++i) {
      EXPECT_EQ(call.types[i], row->params[i].type) << row->params[i].name;
    }
  }
}

// The same required arguments, given to the row, to the typed method (whose defaults fill the
// rest) and through the dispatch interface by name and by identifier, make the same payload.
TEST(CommandSurface, RowTypedMethodAndDispatchSendTheSamePayload) {
  for (const TypedCall& call : TypedCalls()) {
    SCOPED_TRACE(std::string(call.member));
    const CommandSpec& row = *FindCommand(call.member);
    std::vector<ArgValue> required;
    std::vector<ArgValue> full;
    std::vector<Variant> variants;
    for (const ParamSpec& p : row.params) {
      if (p.optional) {
        full.push_back(DefaultArgument(p));
        continue;
      }
      required.push_back(Sample(p.type));
      full.push_back(required.back());
      variants.push_back(AsVariant(required.back()));
    }

    ControlBench bench;
    bench.Answer("000000");
    bench.control().Execute(row, full);
    const std::string expected = bench.LastPayload();
    ASSERT_EQ(expected.substr(0, 4), row.opcode);

    call.call(bench.control(), required);
    EXPECT_EQ(bench.LastPayload(), expected) << "typed method";
    bench.control().Execute(row, required);
    EXPECT_EQ(bench.LastPayload(), expected) << "row with its defaults";

    EXPECT_EQ(bench.object().IdOf(row.member), row.dispid);
    bench.object().Call(row.member, variants);
    EXPECT_EQ(bench.LastPayload(), expected) << "dispatch by name";
    bench.object().Call(row.dispid, variants);
    EXPECT_EQ(bench.LastPayload(), expected) << "dispatch by identifier";
    EXPECT_EQ(bench.Requests(), 5);
  }
}

}  // namespace
}  // namespace corvane::automation::testing
