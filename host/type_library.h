// The description of an automation library as data: its interfaces with their members and
// dispatch identifiers, its classes, aliases and enumerations, and their identifiers. The
// dispatch implementation, the registration and the command-line tool all read the same table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/enumerations.h"
#include "host/guid.h"
#include "host/status.h"
#include "host/variant.h"

namespace corvane::automation {

using DispId = std::int32_t;

enum class TypeKind : std::uint8_t {
  kVoid,  // no value (a method that returns nothing)
  kInteger,
  kLong,
  kSingle,
  kDouble,
  kCurrency,
  kDate,
  kString,
  kBoolean,
  kVariant,  // a value of any type
  kEnum,     // an enumeration of the library, a 32-bit value
};

struct TypeDesc {
  TypeKind kind = TypeKind::kVoid;
  std::string_view enum_name = {};  // for kEnum

  // The value type a value of this type is converted to; kEmpty for void and any value.
  VarType ValueType() const;
  // "Integer", "Currency", "enumEPS_PAPER", "Variant", "void".
  std::string Name() const;
};

struct ParamInfo {
  std::string_view name;
  TypeDesc type;
  bool optional = false;
  // The default of an optional parameter as text of its type ("0", "1", forty "0").
  std::string_view default_text = {};
  // What the argument is, in one line (empty when the library says nothing of it).
  std::string_view help = {};

  // The default converted to the parameter's type.
  Variant DefaultValue() const;
};

enum class MemberKind : std::uint8_t {
  kMethod,
  kPropertyGet,     // read-only property
  kPropertyGetPut,  // read-write property: get and put share the dispatch identifier
};

struct MemberInfo {
  std::string_view name;
  MemberKind kind;
  DispId dispid;
  std::span<const ParamInfo> params;
  TypeDesc result;  // a property's type, a method's result
  // What the member does, in one line (empty when the library says nothing of it).
  std::string_view help = {};

  bool IsProperty() const { return kind != MemberKind::kMethod; }
  bool IsWritable() const { return kind == MemberKind::kPropertyGetPut; }
  // The number of parameters a call must give.
  std::size_t RequiredParams() const;
  // Parameter index by name, case-insensitive; -1 when there is none.
  int FindParam(std::string_view name) const;
};

enum InterfaceFlag : unsigned {
  kInterfaceDual = 1u << 0,
  kInterfaceHidden = 1u << 1,
  kInterfaceNonExtensible = 1u << 2,
  kInterfaceAutomation = 1u << 3,
};

struct InterfaceInfo {
  std::string_view name;
  Guid iid;
  // Identifiers of earlier versions of the interface, oldest first; the interface answers to
  // each of them as to `iid`.
  std::span<const Guid> earlier_iids;
  unsigned flags;
  std::span<const MemberInfo> members;

  const MemberInfo* FindMember(DispId dispid) const;
  // Case-insensitive, as automation names are.
  const MemberInfo* FindMember(std::string_view name) const;
  // True for `iid` and each earlier identifier.
  bool AnswersTo(const Guid& id) const;
  // How many slots the interface's function table has: each read-write property has two.
  std::size_t SlotCount() const;
};

// A member of an enumeration: its name and value (engine/enumerations.h).
using EnumMemberInfo = EnumMember;

struct EnumInfo {
  std::string_view name;
  Guid guid;
  std::span<const EnumMemberInfo> members;

  const EnumMemberInfo* FindMember(std::string_view name) const;  // case-insensitive
};

struct AliasInfo {
  std::string_view name;
  Guid guid;
  std::string_view target;  // the interface it names
  bool hidden;
};

struct CoClassInfo {
  std::string_view name;
  Guid clsid;
  bool control;  // marked as a control
  const InterfaceInfo* default_interface;
  const InterfaceInfo* default_events;  // nullptr when the class raises no events
  std::string_view progid;              // empty when the class has none
};

enum class TypeEntryKind : std::uint8_t { kInterface, kEventInterface, kCoClass, kAlias, kEnum };

struct TypeEntry {
  TypeEntryKind kind;
  std::string_view name;
};

struct TypeLibrary {
  std::string_view name;
  std::string_view help_string;
  Guid libid;
  std::uint16_t major_version;
  std::uint16_t minor_version;
  std::uint32_t lcid;
  bool contains_controls;
  std::span<const TypeEntry> order;  // every type, in the library's order
  std::span<const InterfaceInfo* const> interfaces;
  std::span<const CoClassInfo> classes;
  std::span<const AliasInfo> aliases;
  std::span<const EnumInfo> enums;

  const InterfaceInfo* FindInterface(std::string_view name) const;
  // By current or earlier identifier.
  const InterfaceInfo* FindInterface(const Guid& iid) const;
  const CoClassInfo* FindClass(std::string_view name) const;
  const CoClassInfo* FindClass(const Guid& clsid) const;
  const EnumInfo* FindEnum(std::string_view name) const;
};

// Case-insensitive ASCII comparison, as automation compares names.
bool NamesEqual(std::string_view a, std::string_view b);

// What a dispatch interface's GetIDsOfNames answers: names[0] is a member of `iface`, the
// others are parameters of that member. Every identifier not found is -1; the status is
// kUnknownName when any name is unknown, kInvalidArg when `ids` is shorter than `names`.
HResult IdsOfNames(const InterfaceInfo& iface, std::span<const std::string_view> names,
                   std::span<DispId> ids);

}  // namespace corvane::automation
