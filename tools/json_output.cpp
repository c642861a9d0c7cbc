/*
 * Converts automation values and the type library into JSON and serialises the result. ToJson maps
 * one value to a JSON scalar. TypeLibraryJson walks the library into a single object and gets each
 * interface from InterfaceJson, which calls ToJson for parameter defaults, so defaults and call
 * results are written alike. Json keeps insertion order, so the order of the assignments is the
 * order of the keys in the output.
 */
#include "tools/json_output.h"

#include <charconv>
#include <cstdio>

namespace corvane::cli {

using automation::Variant;
using automation::VarType;

namespace {

// The number a decimal text stands for, as JSON writes it back: "7.03" stays 7.03.
Json NumberFromText(const std::string& text) {
  // from_chars ignores the locale, so the decimal separator is a dot everywhere. Text that does
  // not begin with a number leaves d untouched, and the result is then 0.
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return Json(d);
}

std::string Hex(automation::DispId id) {
  char buf[16];
  // The cast prints a negative identifier as its 32-bit two's complement: -552 gives 0xfffffdd8.
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(id));
  return buf;
}

const char* KindName(automation::MemberKind kind) {
  switch (kind) {
    case automation::MemberKind::kMethod:
      return "method";
    case automation::MemberKind::kPropertyGet:
      return "get";
    case automation::MemberKind::kPropertyGetPut:
      return "get/put";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new enumerator is not handled.
  return "?";
}

const char* EntryKindName(automation::TypeEntryKind kind) {
  switch (kind) {
    case automation::TypeEntryKind::kInterface:
      return "dispinterface";
    case automation::TypeEntryKind::kEventInterface:
      return "event dispinterface";
    case automation::TypeEntryKind::kCoClass:
      return "coclass";
    case automation::TypeEntryKind::kAlias:
      return "alias";
    case automation::TypeEntryKind::kEnum:
      return "enum";
  }
  return "?";
}

Json InterfaceJson(const automation::InterfaceInfo& iface) {
  Json j;
  j["name"] = iface.name;
  j["iid"] = iface.iid.ToString();
  // Json::array() makes an empty list print as []; a default-constructed Json would print as null.
  Json earlier = Json::array();
  for (const automation::Guid& g : iface.earlier_iids) earlier.push_back(g.ToString());
  j["earlierIids"] = earlier;
  Json flags = Json::array();
  if (iface.flags & automation::kInterfaceDual) flags.push_back("dual");
  if (iface.flags & automation::kInterfaceHidden) flags.push_back("hidden");
  if (iface.flags & automation::kInterfaceNonExtensible) flags.push_back("nonextensible");
  if (iface.flags & automation::kInterfaceAutomation) flags.push_back("oleautomation");
  j["flags"] = flags;
  Json members = Json::array();
  for (const automation::MemberInfo& m : iface.members) {
    Json member;
    member["name"] = m.name;
    member["kind"] = KindName(m.kind);
    member["dispid"] = m.dispid;
    member["dispidHex"] = Hex(m.dispid);
    Json params = Json::array();
    for (const automation::ParamInfo& p : m.params) {
      Json param;
      param["name"] = p.name;
      param["type"] = p.type.Name();
      param["optional"] = p.optional;
      // The key is present only for optional parameters, so a missing default stays distinct from
      // a default that is null.
      if (p.optional) param["default"] = ToJson(p.DefaultValue());
      params.push_back(std::move(param));
    }
    member["params"] = std::move(params);
    // The same type name goes under "type" for a property and under "result" for a method, so a
    // reader has to look at "kind" first.
    member[m.IsProperty() ? "type" : "result"] = m.result.Name();
    members.push_back(std::move(member));
  }
  j["members"] = std::move(members);
  return j;
}

}  // namespace

Json ToJson(const Variant& in) {
  const Variant& v = in.Deref();
  switch (v.type()) {
    case VarType::kEmpty:
    case VarType::kMissing:
    case VarType::kReference:
      return nullptr;
    case VarType::kInteger:
      return v.GetInteger();
    case VarType::kLong:
      return v.GetLong();
    case VarType::kSingle:
      // Widening the float directly would expose its binary rounding: 0.1f would print as
      // 0.10000000149011612 instead of 0.1.
      return NumberFromText(automation::ShortestText(v.GetSingle()));
    case VarType::kDouble:
      // JSON has no NaN or infinity; the JSON library writes either as null when dumped.
      return v.GetDouble();
    case VarType::kCurrency: {
      const Currency c = v.GetCurrency();
      // A raw amount that is an exact multiple of the scale goes out as an integer, so 7.00 prints
      // as 7 and not 7.0.
      if (c.raw % Currency::kScale == 0) return c.raw / Currency::kScale;
      return NumberFromText(c.ToString());
    }
    case VarType::kDate:
      return automation::IsoDateText(v.GetDate().days);
    case VarType::kString:
      return v.GetString();
    case VarType::kBoolean:
      return v.GetBoolean();
  }
  return nullptr;
}

Json TypeLibraryJson(const automation::TypeLibrary& lib) {
  Json j;
  Json header;
  header["name"] = lib.name;
  header["helpString"] = lib.help_string;
  header["libid"] = lib.libid.ToString();
  header["version"] = std::to_string(lib.major_version) + "." + std::to_string(lib.minor_version);
  header["lcid"] = lib.lcid;
  header["flags"] = lib.contains_controls ? Json::array({"control"}) : Json::array();
  j["library"] = std::move(header);

  Json types = Json::array();
  for (const automation::TypeEntry& t : lib.order) {
    // A braced list of pairs that each start with a string becomes an object, not an array of
    // arrays.
    types.push_back(Json{{"kind", EntryKindName(t.kind)}, {"name", t.name}});
  }
  j["types"] = std::move(types);

  Json interfaces = Json::array();
  for (const automation::InterfaceInfo* i : lib.interfaces) interfaces.push_back(InterfaceJson(*i));
  j["interfaces"] = std::move(interfaces);

  Json classes = Json::array();
  for (const automation::CoClassInfo& c : lib.classes) {
    Json cls;
    cls["name"] = c.name;
    cls["clsid"] = c.clsid.ToString();
    cls["control"] = c.control;
    cls["progid"] = c.progid.empty() ? Json(nullptr) : Json(c.progid);
    // default_interface must be set, as it is dereferenced directly; default_events may be null
    // and then gives null.
    cls["defaultInterface"] = c.default_interface->name;
    cls["defaultEvents"] =
        c.default_events != nullptr ? Json(c.default_events->name) : Json(nullptr);
    classes.push_back(std::move(cls));
  }
  j["classes"] = std::move(classes);

  Json aliases = Json::array();
  for (const automation::AliasInfo& a : lib.aliases) {
    aliases.push_back(Json{
        {"name", a.name}, {"guid", a.guid.ToString()}, {"target", a.target}, {"hidden", a.hidden}});
  }
  j["aliases"] = std::move(aliases);

  Json enums = Json::array();
  for (const automation::EnumInfo& e : lib.enums) {
    Json members = Json::array();
    for (const automation::EnumMemberInfo& m : e.members) {
      members.push_back(Json{{"name", m.name}, {"value", m.value}});
    }
    enums.push_back(
        Json{{"name", e.name}, {"guid", e.guid.ToString()}, {"members", std::move(members)}});
  }
  j["enums"] = std::move(enums);
  return j;
}

std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane::cli
