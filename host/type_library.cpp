/*
 * Answers questions about the static tables that describe an automation library: which member,
 * parameter, interface, class or enumeration a name or identifier stands for, and how a declared
 * type maps to a value type. The lookups scan their table in order, return the first match, and
 * give a null pointer or -1 when there is none. Returned pointers lead into the tables themselves,
 * so they last as long as the tables do. IdsOfNames builds on FindMember and FindParam to
 * translate a call's names into numbers.
 */
#include "host/type_library.h"

#include "engine/text.h"

namespace corvane::automation {

bool NamesEqual(std::string_view a, std::string_view b) {
  return EqualsIgnoreCase(a, b);
}

VarType TypeDesc::ValueType() const {
  switch (kind) {
    case TypeKind::kVoid:
      return VarType::kEmpty;
    case TypeKind::kInteger:
      return VarType::kInteger;
    case TypeKind::kLong:
      return VarType::kLong;
    case TypeKind::kSingle:
      return VarType::kSingle;
    case TypeKind::kDouble:
      return VarType::kDouble;
    case TypeKind::kCurrency:
      return VarType::kCurrency;
    case TypeKind::kDate:
      return VarType::kDate;
    case TypeKind::kString:
      return VarType::kString;
    case TypeKind::kBoolean:
      return VarType::kBoolean;
    case TypeKind::kVariant:
      // Empty here means that no conversion applies, since a Variant parameter takes a value of
      // any type. Void gives the same answer, so a caller that must tell them apart has to look at
      // `kind`.
      return VarType::kEmpty;
    case TypeKind::kEnum:
      // Enumeration values travel as Long; the enumeration's own name is kept only for display in
      // Name().
      return VarType::kLong;
  }
  return VarType::kEmpty;
}

std::string TypeDesc::Name() const {
  switch (kind) {
    case TypeKind::kVoid:
      return "void";
    case TypeKind::kVariant:
      return "Variant";
    case TypeKind::kEnum:
      return std::string(enum_name);
    default:
      return std::string(TypeName(ValueType()));
  }
}

Variant ParamInfo::DefaultValue() const {
  // A required parameter has no default, so it yields Missing instead of a value.
  if (!optional) return Variant::Missing();
  if (type.kind == TypeKind::kVariant) return Variant(default_text);
  // The text goes through the ordinary conversions: "0" for an Integer parameter becomes Integer
  // 0. Default text that does not suit the type makes ChangeType throw here, at the call and not
  // at start-up.
  return ChangeType(Variant(default_text), type.ValueType());
}

std::size_t MemberInfo::RequiredParams() const {
  std::size_t n = 0;
  for (const ParamInfo& p : params) {
    if (!p.optional) ++n;
  }
  return n;
}

int MemberInfo::FindParam(std::string_view param_name) const {
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (NamesEqual(params[i].name, param_name)) return static_cast<int>(i);
  }
  return -1;
}

const MemberInfo* InterfaceInfo::FindMember(DispId dispid) const {
  for (const MemberInfo& m : members) {
    if (m.dispid == dispid) return &m;
  }
  return nullptr;
}

const MemberInfo* InterfaceInfo::FindMember(std::string_view member_name) const {
  for (const MemberInfo& m : members) {
    if (NamesEqual(m.name, member_name)) return &m;
  }
  return nullptr;
}

bool InterfaceInfo::AnswersTo(const Guid& id) const {
  if (id == iid) return true;
  for (const Guid& earlier : earlier_iids) {
    if (id == earlier) return true;
  }
  return false;
}

std::size_t InterfaceInfo::SlotCount() const {
  std::size_t n = 0;
  // A read-write property needs a getter and a setter slot: one method, one read-only property and
  // one read-write property make 1 + 1 + 2 = 4.
  for (const MemberInfo& m : members) n += m.IsWritable() ? 2 : 1;
  return n;
}

const EnumMemberInfo* EnumInfo::FindMember(std::string_view member_name) const {
  for (const EnumMemberInfo& m : members) {
    if (NamesEqual(m.name, member_name)) return &m;
  }
  return nullptr;
}

const InterfaceInfo* TypeLibrary::FindInterface(std::string_view interface_name) const {
  for (const InterfaceInfo* i : interfaces) {
    // Interface, class and enumeration names are matched with exact case, unlike member and
    // parameter names, which go through NamesEqual.
    if (i->name == interface_name) return i;
  }
  return nullptr;
}

const InterfaceInfo* TypeLibrary::FindInterface(const Guid& iid) const {
  for (const InterfaceInfo* i : interfaces) {
    if (i->AnswersTo(iid)) return i;
  }
  return nullptr;
}

const CoClassInfo* TypeLibrary::FindClass(std::string_view class_name) const {
  for (const CoClassInfo& c : classes) {
    if (c.name == class_name) return &c;
  }
  return nullptr;
}

const CoClassInfo* TypeLibrary::FindClass(const Guid& clsid) const {
  for (const CoClassInfo& c : classes) {
    if (c.clsid == clsid) return &c;
  }
  return nullptr;
}

const EnumInfo* TypeLibrary::FindEnum(std::string_view enum_name) const {
  for (const EnumInfo& e : enums) {
    if (e.name == enum_name) return &e;
  }
  return nullptr;
}

HResult IdsOfNames(const InterfaceInfo& iface, std::span<const std::string_view> names,
                   std::span<DispId> ids) {
  if (names.empty() || ids.size() < names.size()) return status::kInvalidArg;
  // Clearing the whole span first means that an unknown member leaves -1 everywhere, including
  // slots beyond the given names.
  for (DispId& id : ids) id = -1;
  const MemberInfo* m = iface.FindMember(names[0]);
  if (m == nullptr) return status::kUnknownName;
  ids[0] = m->dispid;
  HResult hr = status::kOk;
  for (std::size_t i = 1; i < names.size(); ++i) {
    // A parameter's identifier is its position in the member's list. An unknown one does not stop
    // the loop: a known member followed by an unknown name and its first parameter gives {dispid,
    // -1, 0} with kUnknownName.
    ids[i] = m->FindParam(names[i]);
    if (ids[i] < 0) hr = status::kUnknownName;
  }
  return hr;
}

}  // namespace corvane::automation
