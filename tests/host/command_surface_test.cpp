// The command tables are the one description of the printer commands; the type library's
// entries, the dispatch by name and by identifier, the typed methods of CorvaneControl and those
// of the installed corvane::Control are made from them. These tests hold every derived form
// against its row, member by member, and corvane::Control's register getters against the
// register table.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "commands/families.h"
#include "control_bench.h"
#include "engine/registers.h"
#include "host/control_impl.h"
#include "host/corvane_library.h"
#include "host/dispatch.h"

namespace corvane::automation::testing {
namespace {

// The parameter types of CorvaneControl's methods, and those of corvane::Control (integers of any
// type checked to their width, amounts, text views).
template <typename T>
constexpr ParamType ParamTypeOf() {
  if constexpr (std::is_same_v<T, std::int16_t> || std::is_same_v<T, Int16Arg>) {
    return ParamType::kInteger;
  }
  if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, Int32Arg>) {
    return ParamType::kEnum;
  }
  if constexpr (std::is_same_v<T, float>) return ParamType::kSingle;
  if constexpr (std::is_same_v<T, double>) return ParamType::kDouble;
  if constexpr (std::is_same_v<T, Currency> || std::is_same_v<T, AmountArg>) {
    return ParamType::kCurrency;
  }
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return ParamType::kString;
  }
}

// The parameter types of a typed method, as the compiler sees its declaration.
template <typename C, typename... A>
std::vector<ParamType> ParamTypesOf(std::int16_t (C::*)(A...)) {
  return {ParamTypeOf<std::remove_cvref_t<A>>()...};
}

template <typename C>
struct TypedCall {
  std::string_view member;
  std::vector<ParamType> types;
  // The typed method called with its required arguments only.
  std::int16_t (*call)(C& control, std::span<const ArgValue> args);
};

const std::vector<TypedCall<CorvaneControl>>& TypedCalls() {
  static const std::vector<TypedCall<CorvaneControl>> calls = {
#include "commands/command_typed_calls.inc"
  };
  return calls;
}

const std::vector<TypedCall<Control>>& PublicTypedCalls() {
  static const std::vector<TypedCall<Control>> calls = {
#include "control_typed_calls.inc"
  };
  return calls;
}

// The register type a getter of corvane::Control returns; a date is a double.
template <typename T>
constexpr RegType RegTypeOf(T (Control::*)() const) {
  if constexpr (std::is_same_v<T, std::int16_t>) return RegType::kInteger;
  if constexpr (std::is_same_v<T, std::int32_t>) return RegType::kLong;
  if constexpr (std::is_same_v<T, float>) return RegType::kSingle;
  if constexpr (std::is_same_v<T, double>) return RegType::kDouble;
  if constexpr (std::is_same_v<T, Currency>) return RegType::kCurrency;
  if constexpr (std::is_same_v<T, std::string>) return RegType::kString;
}

// corvane::Control on the scripted printer (support/scripted_printer.h), answering every request
// with "000000", currency mode Euro, port open.
struct InstalledBench {
  InstalledBench() : control(MakeControlOnLine(printer.TakeLine(), &printer.clock())) {
    printer.Answer("000000");
    control.SetEuroSettings(EPS_EUROSETTINGS_EURO);
    printer.line().Open();
  }
  // The payload of the first request frame written.
  std::string LastPayload() const {
    const std::string& frame = line->writes.at(0);
    return frame.substr(4, frame.size() - 7);
  }

  corvane::testing::ScriptedPrinter printer;
  FakeLine* line = &printer.line();
  Control control;
};

struct RegisterGetter {
  std::string_view name;
  RegType type;
};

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

// Every register's property says what it holds, from its row; an amount also says the unit the
// automation interface gives it in, and nothing else does.
TEST(CommandSurface, RegisterPropertiesCarryTheirMeaningAndAmountsTheirUnit) {
  const InterfaceInfo& iface = CorvaneControlInterface();
  for (const RegisterInfo& r : RegisterTable()) {
    SCOPED_TRACE(std::string(r.name));
    const MemberInfo* m = iface.FindMember(r.name);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->help.starts_with(r.meaning));
    const bool unit = m->help.find(kAmountRegisterUnit) != std::string_view::npos;
    EXPECT_EQ(unit, r.type == RegType::kCurrency);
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

template <typename C>
void ExpectTheRowsParameterTypes(const std::vector<TypedCall<C>>& calls) {
  ASSERT_EQ(calls.size(), AllRows().size());
  std::set<std::string_view> members;
  for (const TypedCall<C>& call : calls) {
    SCOPED_TRACE(std::string(call.member));
    EXPECT_TRUE(members.insert(call.member).second) << "method listed twice";
    const CommandSpec* row = FindCommand(call.member);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(call.types.size(), row->params.size());
    for (std::size_t i = 0; i < call.types.size(); ++i) {
      EXPECT_EQ(call.types[i], row->params[i].type) << row->params[i].name;
    }
  }
}

TEST(CommandSurface, TypedMethodsTakeTheRowsParameterTypes) {
  ExpectTheRowsParameterTypes(TypedCalls());
}

TEST(CommandSurface, InstalledControlsMethodsTakeTheRowsParameterTypes) {
  ExpectTheRowsParameterTypes(PublicTypedCalls());
}

TEST(CommandSurface, InstalledControlHasAGetterOfTheRightTypeForEveryRegister) {
  const RegisterGetter getters[] = {
#include "control_register_getters.inc"
  };
  ASSERT_EQ(std::size(getters), RegisterTable().size());
  for (std::size_t i = 0; i < std::size(getters); ++i) {
    const RegisterInfo& info = RegisterTable()[i];
    SCOPED_TRACE(std::string(info.name));
    EXPECT_EQ(getters[i].name, info.name);
    EXPECT_EQ(getters[i].type, info.type == RegType::kDate ? RegType::kDouble : info.type);
  }
}

// The same required arguments, given to the row, to the typed method (whose defaults fill the
// rest) and through the dispatch interface by name and by identifier, make the same payload.
TEST(CommandSurface, RowTypedMethodAndDispatchSendTheSamePayload) {
  for (const TypedCall<CorvaneControl>& call : TypedCalls()) {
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
    const auto& installed = PublicTypedCalls();
    const auto it = std::find_if(installed.begin(), installed.end(),
                                 [&](const auto& c) { return c.member == row.member; });
    ASSERT_NE(it, installed.end());
    InstalledBench installed_bench;
    it->call(installed_bench.control, required);
    EXPECT_EQ(installed_bench.LastPayload(), expected) << "corvane::Control";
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
