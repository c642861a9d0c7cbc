// corvane-idl: writes what the Windows build derives from the control's type library
// description, so that the member list exists once:
//   corvane-idl idl FILE     the type library in IDL, for widl to compile into corvane.tlb;
//   corvane-idl thunks FILE  the function table of the dual interface _CorvaneControl: one
//                            entry per slot, each packing its arguments into a dispatch call;
//   corvane-idl nsis FILE    the installer's macros that register the 32-bit library in the
//                            32-bit registry view and remove that registration.
// It runs on the build machine, so it is built natively even when the library is cross-built.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/corvane_library.h"
#include "host/type_library.h"
#include "windows/registration.h"

namespace {

using namespace corvane::automation;

std::string Uuid(const Guid& g) {
  std::string s = g.ToString();
  return s.substr(1, s.size() - 2);
}

std::string Hex(DispId id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(id));
  return buf;
}

struct TypeWords {
  std::string idl;  // the type in IDL
  std::string c;    // the type in C++
  std::string vt;   // its VARTYPE
};

TypeWords Words(const TypeDesc& t) {
  switch (t.kind) {
    case TypeKind::kInteger:
      return {"short", "short", "VT_I2"};
    case TypeKind::kLong:
      return {"long", "LONG", "VT_I4"};
    case TypeKind::kSingle:
      return {"float", "float", "VT_R4"};
    case TypeKind::kDouble:
      return {"double", "double", "VT_R8"};
    case TypeKind::kCurrency:
      return {"CURRENCY", "CY", "VT_CY"};
    case TypeKind::kDate:
      return {"DATE", "DATE", "VT_DATE"};
    case TypeKind::kString:
      return {"BSTR", "BSTR", "VT_BSTR"};
    case TypeKind::kBoolean:
      return {"VARIANT_BOOL", "VARIANT_BOOL", "VT_BOOL"};
    case TypeKind::kVariant:
      return {"VARIANT", "VARIANT", "VT_VARIANT"};
    case TypeKind::kEnum:
      return {"enum " + std::string(t.enum_name), "LONG", "VT_I4"};
    case TypeKind::kVoid:
      break;
  }
  return {"void", "void", "VT_EMPTY"};
}

std::string DefaultLiteral(const ParamInfo& p) {
  if (p.type.kind == TypeKind::kString || p.type.kind == TypeKind::kVariant) {
    return "\"" + std::string(p.default_text) + "\"";
  }
  return std::string(p.default_text);
}

// A name for the result or value parameter that no parameter of the member uses.
std::string FreeName(const MemberInfo& m, std::string name) {
  while (m.FindParam(name) >= 0) name += "_";
  return name;
}

std::string Flags(unsigned flags) {
  std::string out;
  if (flags & kInterfaceHidden) out += ", hidden";
  if (flags & kInterfaceDual) out += ", dual";
  if (flags & kInterfaceNonExtensible) out += ", nonextensible";
  if (flags & kInterfaceAutomation) out += ", oleautomation";
  return out;
}

// Every parameter is passed by reference, except an optional text with a default: widl puts a
// text default only on a parameter passed by value.
bool ByValueParam(const ParamInfo& p) {
  return p.optional && p.type.kind == TypeKind::kString;
}

void WriteMethodParams(std::ostream& o, const MemberInfo& m) {
  bool first = true;
  for (const ParamInfo& p : m.params) {
    const bool by_value = ByValueParam(p);
    o << (first ? "" : ", ") << (by_value ? "[in" : "[in, out");
    if (p.optional) o << ", optional, defaultvalue(" << DefaultLiteral(p) << ")";
    o << "] " << Words(p.type).idl << (by_value ? " " : "* ") << p.name;
    first = false;
  }
  if (m.result.kind != TypeKind::kVoid) {
    o << (first ? "" : ", ") << "[out, retval] " << Words(m.result).idl << "* "
      << FreeName(m, "Result");
  }
}

void WriteInterface(std::ostream& o, const InterfaceInfo& i) {
  o << "  [odl, uuid(" << Uuid(i.iid) << ")" << Flags(i.flags) << "]\n";
  o << "  interface " << i.name << " : IDispatch {\n";
  for (const MemberInfo& m : i.members) {
    if (!m.IsProperty()) {
      o << "    [id(" << Hex(m.dispid) << ")] HRESULT " << m.name << "(";
      WriteMethodParams(o, m);
      o << ");\n";
      continue;
    }
    const TypeWords w = Words(m.result);
    o << "    [id(" << Hex(m.dispid) << "), propget] HRESULT " << m.name << "([out, retval] "
      << w.idl << "* " << FreeName(m, "Result") << ");\n";
    if (m.IsWritable()) {
      o << "    [id(" << Hex(m.dispid) << "), propput] HRESULT " << m.name << "([in] " << w.idl
        << " " << FreeName(m, "Value") << ");\n";
    }
  }
  o << "  };\n\n";
}

void WriteEvents(std::ostream& o, const InterfaceInfo& i) {
  // IDL has no "nonextensible" for a dispinterface: only "hidden" carries over.
  o << "  [uuid(" << Uuid(i.iid) << ")" << Flags(i.flags & kInterfaceHidden) << "]\n";
  o << "  dispinterface " << i.name << " {\n    properties:\n    methods:\n";
  for (const MemberInfo& m : i.members) {
    o << "      [id(" << Hex(m.dispid) << ")] void " << m.name << "(";
    bool first = true;
    for (const ParamInfo& p : m.params) {
      o << (first ? "" : ", ") << "[in, out] " << Words(p.type).idl << "* " << p.name;
      first = false;
    }
    o << ");\n";
  }
  o << "  };\n\n";
}

void WriteIdl(std::ostream& o) {
  const TypeLibrary& lib = CorvaneTypeLibrary();
  o << "// Generated by corvane-idl from the control's type library description. Do not edit.\n";
  o << "import \"oaidl.idl\";\nimport \"ocidl.idl\";\n\n";
  o << "[uuid(" << Uuid(lib.libid) << "), version(" << lib.major_version << "." << lib.minor_version
    << "), helpstring(\"" << lib.help_string << "\"), lcid(0x" << std::hex << lib.lcid << std::dec
    << ")" << (lib.contains_controls ? ", control" : "") << "]\n";
  o << "library " << lib.name << " {\n  importlib(\"stdole2.tlb\");\n\n";
  // IDL wants each type declared before it is used: the enumerations the members name come
  // first, then the rest in the library's order.
  for (const EnumInfo& e : lib.enums) {
    // A tagged enum, not a typedef: widl would make the typedef an alias of a nameless enum.
    o << "  [uuid(" << Uuid(e.guid) << ")] enum " << e.name << " {\n";
    for (std::size_t k = 0; k < e.members.size(); ++k) {
      o << "    " << e.members[k].name << " = " << e.members[k].value
        << (k + 1 < e.members.size() ? ",\n" : "\n");
    }
    o << "  };\n\n";
  }
  for (const TypeEntry& entry : lib.order) {
    switch (entry.kind) {
      case TypeEntryKind::kInterface:
        WriteInterface(o, *lib.FindInterface(entry.name));
        break;
      case TypeEntryKind::kEventInterface:
        WriteEvents(o, *lib.FindInterface(entry.name));
        break;
      case TypeEntryKind::kCoClass: {
        const CoClassInfo& c = *lib.FindClass(entry.name);
        o << "  [uuid(" << Uuid(c.clsid) << ")" << (c.control ? ", control" : "") << "]\n";
        o << "  coclass " << c.name << " {\n";
        o << "    [default] interface " << c.default_interface->name << ";\n";
        if (c.default_events != nullptr) {
          o << "    [default, source] dispinterface " << c.default_events->name << ";\n";
        }
        o << "  };\n\n";
        break;
      }
      case TypeEntryKind::kAlias:
        for (const AliasInfo& a : lib.aliases) {
          if (a.name != entry.name) continue;
          o << "  typedef [uuid(" << Uuid(a.guid) << ")" << (a.hidden ? ", hidden" : "")
            << ", public] " << a.target << " " << a.name << ";\n\n";
        }
        break;
      case TypeEntryKind::kEnum:
        break;  // written above
    }
  }
  o << "};\n";
}

void WriteThunk(std::ostream& o, const MemberInfo& m, std::size_t slot, bool put) {
  const std::string fn = "Slot" + std::to_string(slot);
  const TypeWords r = Words(m.result);
  const std::string id = Hex(m.dispid);
  o << "// " << m.name << (m.IsProperty() ? (put ? " (put)" : " (get)") : "") << "\n";
  if (put) {
    o << "HRESULT STDMETHODCALLTYPE " << fn << "(DualSelf* self, " << r.c << " value) {\n"
      << "  VARIANT arg;\n  ByValue(arg, " << r.vt << ", &value);\n"
      << "  return DualPut(self, " << id << ", arg);\n}\n\n";
    return;
  }
  if (m.IsProperty()) {
    o << "HRESULT STDMETHODCALLTYPE " << fn << "(DualSelf* self, " << r.c << "* result) {\n"
      << "  return DualCall(self, " << id << ", DISPATCH_PROPERTYGET, nullptr, 0, " << r.vt
      << ", result);\n}\n\n";
    return;
  }
  o << "HRESULT STDMETHODCALLTYPE " << fn << "(DualSelf* self";
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    o << ", " << Words(m.params[i].type).c << (ByValueParam(m.params[i]) ? " a" : "* a") << i;
  }
  if (m.result.kind != TypeKind::kVoid) o << ", " << r.c << "* result";
  o << ") {\n";
  const std::size_t n = m.params.size();
  if (n > 0) {
    o << "  VARIANT args[" << n << "];\n";
    // Dispatch arguments go last to first.
    for (std::size_t i = 0; i < n; ++i) {
      o << (ByValueParam(m.params[i]) ? "  ByValue(args[" : "  ByRef(args[") << (n - 1 - i) << "], "
        << Words(m.params[i].type).vt << (ByValueParam(m.params[i]) ? ", &a" : ", a") << i
        << ");\n";
    }
  }
  o << "  return DualCall(self, " << id << ", DISPATCH_METHOD, " << (n > 0 ? "args" : "nullptr")
    << ", " << n << ", " << r.vt << ", "
    << (m.result.kind != TypeKind::kVoid ? "result" : "nullptr") << ");\n}\n\n";
}

void WriteThunks(std::ostream& o) {
  const InterfaceInfo& i = CorvaneControlInterface();
  o << "// Generated by corvane-idl from the control's type library description. Do not edit.\n"
    << "// The function table of " << i.name << ": IDispatch's seven entries, then one per slot.\n"
    << "#include \"windows/dual_interface.h\"\n\nnamespace corvane::windows {\nnamespace {\n\n";
  std::size_t slot = 0;
  std::ostringstream table;
  for (const MemberInfo& m : i.members) {
    WriteThunk(o, m, slot, false);
    table << "    reinterpret_cast<const void*>(&Slot" << slot++ << "),\n";
    if (m.IsWritable()) {
      WriteThunk(o, m, slot, true);
      table << "    reinterpret_cast<const void*>(&Slot" << slot++ << "),\n";
    }
  }
  o << "}  // namespace\n\nconst void* const kDualTable[] = {\n"
    << "    reinterpret_cast<const void*>(&DualQueryInterface),\n"
    << "    reinterpret_cast<const void*>(&DualAddRef),\n"
    << "    reinterpret_cast<const void*>(&DualRelease),\n"
    << "    reinterpret_cast<const void*>(&DualGetTypeInfoCount),\n"
    << "    reinterpret_cast<const void*>(&DualGetTypeInfo),\n"
    << "    reinterpret_cast<const void*>(&DualGetIDsOfNames),\n"
    << "    reinterpret_cast<const void*>(&DualInvoke),\n"
    << table.str() << "};\n\n"
    << "const std::size_t kDualTableSize = sizeof kDualTable / sizeof kDualTable[0];\n\n"
    << "}  // namespace corvane::windows\n";
}

// The registration of the 32-bit library as NSIS macros for the installer, which runs as a 64-bit
// program: CorvaneRegister32 DIR writes what the 32-bit DllRegisterServer would (the classes and
// the embedded type library) for DIR\corvane.dll, CorvaneUnregister32 removes it; both in the
// registry view the installer has set (SetRegView 32).
void WriteNsis(std::ostream& out) {
  namespace cw = corvane::windows;
  const std::string path = "${DIR}\\corvane.dll";
  out << "; Generated by corvane-idl nsis from the type library description; do not edit.\n"
         "!macro CorvaneRegister32 DIR\n";
  std::vector<cw::RegistryValue> values = cw::TypeLibraryRegistration(path, "win32");
  const std::vector<cw::RegistryValue> classes = cw::ClassRegistration(path);
  values.insert(values.end(), classes.begin(), classes.end());
  for (const cw::RegistryValue& v : values) {
    out << "  WriteRegStr HKCR \"" << v.key << "\" \"" << v.name << "\" \"" << v.value << "\"\n";
  }
  out << "!macroend\n\n!macro CorvaneUnregister32\n";
  std::vector<std::string> keys = cw::ClassRegistrationKeys();
  const std::vector<std::string> library = cw::TypeLibraryKeys();
  keys.insert(keys.end(), library.begin(), library.end());
  for (const std::string& k : keys) out << "  DeleteRegKey HKCR \"" << k << "\"\n";
  out << "!macroend\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? argv[1] : "";
  if (mode != "idl" && mode != "thunks" && mode != "nsis") {
    std::cerr << "usage: corvane-idl idl|thunks|nsis FILE\n";
    return 2;
  }
  std::ostringstream text;
  if (mode == "idl") {
    WriteIdl(text);
  } else if (mode == "thunks") {
    WriteThunks(text);
  } else {
    WriteNsis(text);
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << text.str();
  out.close();
  if (!out) {
    std::cerr << "corvane-idl: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
