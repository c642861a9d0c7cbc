// How a call through _CorvaneControl reaches the control. A printer command runs through its
// table row (CorvaneControl::Execute) with the arguments converted to the row's parameter types;
// a result register is read from the control's registers; the few other members (the port, the
// error text, the persisted settings and the version) have a function of their own here.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "commands/corvane_control.h"
#include "engine/registers.h"
#include "host/interfaces.h"
#include "host/type_library.h"
#include "host/variant.h"

namespace corvane::automation {

struct MemberAccess {
  const MemberInfo* member = nullptr;
  // A printer command: its row.
  const CommandSpec* command = nullptr;
  // Any other method, or a property read. `args` holds one value per parameter, converted.
  Variant (*call)(CorvaneControl& control, std::span<const Variant> args) = nullptr;
  // Property writes; `value` is converted to the property's type.
  void (*put)(CorvaneControl& control, const Variant& value) = nullptr;
  // A result register.
  std::optional<Reg> reg;
  // The type of the value the member hands back, as the control produces it; nullopt for none.
  std::optional<VarType> result_type;
};

// One entry per member of CorvaneControlInterface(), in the interface's order. A member the
// control does not implement has neither `command`, `call` nor `reg`.
std::span<const MemberAccess> ControlMembers();
const MemberAccess* FindMemberAccess(DispId dispid);

// Runs one call of a member: a property write, a property read or a method call, by `flags`.
// Throws AutomationError for a call that does not fit the member (setting `arg_error` to the
// index of the offending argument where there is one) and lets the control's own errors pass.
Variant InvokeMember(CorvaneControl& control, const MemberAccess& access, unsigned flags,
                     const DispParams& params, int& arg_error);

// One value per parameter of `m`, converted to the parameter's type; omitted optional ones take
// their defaults. Named arguments give a parameter by index.
std::vector<Variant> BindArguments(const MemberInfo& m, const DispParams& params, int& arg_error);

// A command run with bound arguments (one per parameter, of the parameter's value type).
Variant RunCommand(CorvaneControl& control, const CommandSpec& command,
                   std::span<const Variant> args);

// A register's value as an automation value of its declared type.
Variant RegisterValue(const CorvaneControl& control, Reg reg);

}  // namespace corvane::automation
