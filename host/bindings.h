// How each member of _CorvaneControl reaches the control: a command or port method called with
// arguments already converted to its parameter types, a result register read, or a property
// read and written through the control's getter and setter.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "commands/corvane_control.h"
#include "engine/registers.h"
#include "host/type_library.h"
#include "host/variant.h"

namespace corvane::automation {

struct MemberBinding {
  const MemberInfo* member = nullptr;
  // Methods and property reads. `args` holds one value per parameter, converted to its type.
  Variant (*call)(CorvaneControl& control, std::span<const Variant> args) = nullptr;
  // Property writes; `value` is converted to the property's type.
  void (*put)(CorvaneControl& control, const Variant& value) = nullptr;
  // A result register, read from the control's registers.
  std::optional<Reg> reg;
  // The types the C++ method takes and returns, as the compiler sees them; checked against the
  // member's declaration.
  std::vector<VarType> arg_types;
  std::optional<VarType> result_type;  // nullopt for void
};

// One binding per member of CorvaneControlInterface(), in the interface's order. A member the
// control does not implement has neither `call` nor `reg`.
std::span<const MemberBinding> ControlBindings();
const MemberBinding* FindBinding(DispId dispid);

// A register's value as an automation value of its declared type.
Variant RegisterValue(const CorvaneControl& control, Reg reg);

}  // namespace corvane::automation
