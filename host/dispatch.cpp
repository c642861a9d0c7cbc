/*
 * Turns a call on the control's dispatch interface into work on a CorvaneControl. A table, built
 * once from the interface's members, gives each member its route: a command row, a function
 * defined here or a result register. A caller finds the entry by dispatch identifier and passes it
 * to InvokeMember, which checks the call's kind and argument count, converts the values to the
 * declared types and follows the route. Conversion comes before any control code runs, so a call
 * that does not fit is refused without touching the printer line.
 */
#include "host/dispatch.h"

#include <string>
#include <type_traits>
#include <utility>

#include "engine/version.h"
#include "host/corvane_library.h"

namespace corvane::automation {
namespace {

// The members that are not printer commands nor result registers.
Variant CallGetLastErrorDescription(CorvaneControl& c, std::span<const Variant> args) {
  // Both indexes exist because BindArguments returns one value per declared parameter and both
  // parameters are required.
  return Variant(c.GetLastErrorDescription(args[0].GetInteger(), args[1].GetLong()));
}
Variant CallPortOpen(CorvaneControl& c, std::span<const Variant>) {
  c.PortOpen();
  return Variant();
}
Variant CallPortClose(CorvaneControl& c, std::span<const Variant>) {
  c.PortClose();
  return Variant();
}
Variant CallPortIsOpen(CorvaneControl& c, std::span<const Variant>) {
  return Variant(c.PortIsOpen());
}
Variant GetSettings(CorvaneControl& c, std::span<const Variant>) {
  return Variant(c.Settings());
}
void PutSettings(CorvaneControl& c, const Variant& v) {
  c.SetSettings(v.GetString());
}
Variant GetCOMPort(CorvaneControl& c, std::span<const Variant>) {
  return Variant(c.COMPort());
}
void PutCOMPort(CorvaneControl& c, const Variant& v) {
  c.SetCOMPort(v.GetInteger());
}
Variant GetEuroSettings(CorvaneControl& c, std::span<const Variant>) {
  return Variant(c.EuroSettings());
}
void PutEuroSettings(CorvaneControl& c, const Variant& v) {
  c.SetEuroSettings(v.GetLong());
}
Variant GetLastDate(CorvaneControl& c, std::span<const Variant>) {
  return Variant(DateValue{c.LastDate()});
}
// The library's own version record, set once in the build.
Variant GetMajor(CorvaneControl&, std::span<const Variant>) {
  return Variant(kVersionMajor);
}
Variant GetMinor(CorvaneControl&, std::span<const Variant>) {
  return Variant(kVersionMinor);
}
Variant GetRevision(CorvaneControl&, std::span<const Variant>) {
  return Variant(kVersionRevision);
}

// Joined to the interface by name. A null put makes the member read-only, and an empty result_type
// marks a method that hands back an empty Variant.
struct OwnMember {
  std::string_view name;
  Variant (*call)(CorvaneControl&, std::span<const Variant>);
  void (*put)(CorvaneControl&, const Variant&);
  std::optional<VarType> result_type;
};

// Names must match the interface's spelling exactly: an entry that matches nothing leaves its
// member without a call, and InvokeMember then answers kNotImplemented.
const OwnMember kOwnMembers[] = {
    {"GetLastErrorDescription", &CallGetLastErrorDescription, nullptr, VarType::kString},
    {"PortOpen", &CallPortOpen, nullptr, std::nullopt},
    {"PortClose", &CallPortClose, nullptr, std::nullopt},
    {"PortIsOpen", &CallPortIsOpen, nullptr, VarType::kBoolean},
    {"Settings", &GetSettings, &PutSettings, VarType::kString},
    {"COMPort", &GetCOMPort, &PutCOMPort, VarType::kInteger},
    {"EuroSettings", &GetEuroSettings, &PutEuroSettings, VarType::kLong},
    {"LastDate", &GetLastDate, nullptr, VarType::kDate},
    {"Major", &GetMajor, nullptr, VarType::kInteger},
    {"Minor", &GetMinor, nullptr, VarType::kInteger},
    {"Revision", &GetRevision, nullptr, VarType::kInteger},
};

VarType RegisterVarType(RegType type) {
  switch (type) {
    case RegType::kInteger:
      return VarType::kInteger;
    case RegType::kLong:
      return VarType::kLong;
    case RegType::kSingle:
      return VarType::kSingle;
    case RegType::kDouble:
      return VarType::kDouble;
    case RegType::kCurrency:
      return VarType::kCurrency;
    case RegType::kString:
      return VarType::kString;
    case RegType::kDate:
      return VarType::kDate;
  }
  return VarType::kEmpty;
}

// Tries three sources for each member: a command row by identifier, then kOwnMembers by name, then
// the register table by name. The stored member pointers stay valid because the interface belongs
// to a library object that is built once and kept in a static.
std::vector<MemberAccess> BuildAccess() {
  std::vector<MemberAccess> out;
  for (const MemberInfo& m : CorvaneControlInterface().members) {
    MemberAccess a;
    a.member = &m;
    if (m.kind == MemberKind::kMethod) a.command = FindCommandById(m.dispid);
    if (a.command != nullptr) {
      // Integer even where the type library declares a Variant result: this field records what the
      // control produces, not what the interface declares.
      a.result_type = VarType::kInteger;
    } else {
      for (const OwnMember& own : kOwnMembers) {
        if (own.name == m.name) {
          a.call = own.call;
          a.put = own.put;
          a.result_type = own.result_type;
        }
      }
      // A function from kOwnMembers wins over a register of the same name, so LastDate is read
      // through GetLastDate and its reg stays empty.
      if (a.call == nullptr) {
        if (const RegisterInfo* info = FindRegister(m.name)) {
          a.reg = info->reg;
          a.result_type = RegisterVarType(info->type);
        }
      }
    }
    out.push_back(a);
  }
  return out;
}

// A bound argument as the value a row's parameter takes.
ArgValue ArgumentOf(const ParamSpec& param, const Variant& value) {
  // Each getter must agree with the type BindArguments converted to; an enumeration travels as a
  // Long.
  switch (param.type) {
    case ParamType::kInteger:
      return value.GetInteger();
    case ParamType::kEnum:
      return value.GetLong();
    case ParamType::kSingle:
      return value.GetSingle();
    case ParamType::kDouble:
      return value.GetDouble();
    case ParamType::kCurrency:
      return value.GetCurrency();
    case ParamType::kString:
      break;
  }
  return value.GetString();
}

}  // namespace

std::span<const MemberAccess> ControlMembers() {
  // Built on the first call, which the language makes safe between threads, and never changed
  // afterwards, so pointers from FindMemberAccess stay valid.
  static const std::vector<MemberAccess> members = BuildAccess();
  return members;
}

// Returns nullptr for an unknown identifier; check it before InvokeMember, which takes a
// reference.
const MemberAccess* FindMemberAccess(DispId dispid) {
  for (const MemberAccess& a : ControlMembers()) {
    if (a.member->dispid == dispid) return &a;
  }
  return nullptr;
}

Variant RunCommand(CorvaneControl& control, const CommandSpec& command,
                   std::span<const Variant> args) {
  std::vector<ArgValue> values;
  values.reserve(args.size());
  // Stops at the shorter of the two lists and fills in no defaults; those must already be in args,
  // as BindArguments leaves them.
  for (std::size_t i = 0; i < args.size() && i < command.params.size(); ++i) {
    values.push_back(ArgumentOf(command.params[i], args[i]));
  }
  return Variant(control.Execute(command, values));
}

Variant InvokeMember(CorvaneControl& control, const MemberAccess& access, unsigned flags,
                     const DispParams& params, int& arg_error) {
  const MemberInfo& m = *access.member;
  const std::string name(m.name);
  // Tested first, so a call that carries both the write and the read flag is a write.
  if ((flags & kInvokePropertyPut) != 0) {
    if (!m.IsWritable() || access.put == nullptr) {
      throw AutomationError(status::kMemberNotFound, name + " cannot be written");
    }
    if (params.args.size() != 1 || !params.named.empty()) {
      throw AutomationError(status::kBadParamCount, "Writing " + name + " takes exactly one value");
    }
    // Set before the conversion so that a failure names argument 0, then reset to -1 so that an
    // error raised by the control's setter is not blamed on the argument's type.
    arg_error = 0;
    const Variant value = ChangeType(params.args[0], m.result.ValueType());
    arg_error = -1;
    access.put(control, value);
    return Variant();
  }
  // Either flag is enough for either kind of member: a method invoked with only the property-read
  // flag still runs, and a property can be read with the method flag.
  if ((flags & (kInvokeMethod | kInvokePropertyGet)) == 0) {
    throw AutomationError(status::kMemberNotFound, name + ": no such kind of call");
  }
  if (m.IsProperty()) {
    if (!params.args.empty() || !params.named.empty()) {
      throw AutomationError(status::kBadParamCount, name + " is a property: it takes no arguments");
    }
    if (access.reg) return RegisterValue(control, *access.reg);
    if (access.call == nullptr) {
      throw AutomationError(status::kNotImplemented, name + " is not implemented");
    }
    return access.call(control, {});
  }
  // Binding comes before the checks below, so bad arguments are reported even for a member that is
  // not implemented.
  const std::vector<Variant> args = BindArguments(m, params, arg_error);
  if (access.command != nullptr) return RunCommand(control, *access.command, args);
  if (access.call == nullptr) {
    throw AutomationError(status::kNotImplemented, name + " is not implemented");
  }
  return access.call(control, args);
}

std::vector<Variant> BindArguments(const MemberInfo& m, const DispParams& params, int& arg_error) {
  const std::string name(m.name);
  if (params.args.size() > m.params.size()) {
    throw AutomationError(status::kBadParamCount,
                          name + " takes at most " + std::to_string(m.params.size()) +
                              " arguments, " + std::to_string(params.args.size()) + " given");
  }
  // One slot per parameter, pointing into params. With three parameters, one positional argument
  // and a named one numbered 2, slots 0 and 2 are filled; slot 1 stays null and takes its default
  // or fails as required.
  std::vector<const Variant*> given(m.params.size(), nullptr);
  for (std::size_t i = 0; i < params.args.size(); ++i) given[i] = &params.args[i];
  for (const NamedArg& n : params.named) {
    if (n.param < 0 || static_cast<std::size_t>(n.param) >= m.params.size()) {
      throw AutomationError(status::kParamNotFound,
                            name + " has no parameter number " + std::to_string(n.param));
    }
    // A positional argument that is only a missing marker still fills its slot, so naming that
    // parameter as well is refused.
    if (given[n.param] != nullptr) {
      throw AutomationError(
          status::kBadParamCount,
          name + ": parameter " + std::string(m.params[n.param].name) + " is given twice");
    }
    given[n.param] = &n.value;
  }
  std::vector<Variant> out;
  out.reserve(m.params.size());
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const ParamInfo& p = m.params[i];
    // A missing marker counts as omitted, also when it sits behind a reference.
    const bool omitted = given[i] == nullptr || given[i]->Deref().IsMissing();
    if (omitted) {
      if (!p.optional) {
        arg_error = static_cast<int>(i);
        throw AutomationError(status::kParamNotOptional,
                              name + ": parameter " + std::string(p.name) + " is required");
      }
      out.push_back(p.DefaultValue());
      continue;
    }
    try {
      out.push_back(ChangeType(*given[i], p.type.ValueType()));
    } catch (const AutomationError& e) {
      arg_error = static_cast<int>(i);
      // Keeps the original status code and adds the member and parameter names to the text.
      throw AutomationError(e.code(),
                            name + ": parameter " + std::string(p.name) + ": " + e.what());
    }
  }
  return out;
}

Variant RegisterValue(const CorvaneControl& control, Reg reg) {
  // The date comes from the control's own accessor, not the register store, and DateValue makes
  // the result a date.
  if (reg == Reg::LastDate) return Variant(DateValue{control.LastDate()});
  return std::visit(
      [](const auto& v) -> Variant {
        using T = std::decay_t<decltype(v)>;
        // A register holding no value reads as an empty Variant, whatever its declared type.
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Variant();
        } else {
          return Variant(v);
        }
      },
      control.LastValues().Get(reg));
}

}  // namespace corvane::automation
