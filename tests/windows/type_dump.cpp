/*
 * Turns a COM type library into tab-separated text and makes calls through an interface's function
 * table. DumpTypes walks a whole library and DumpMembers one interface; both write straight to the
 * given stream. For calls, FindSlot looks up the offset that VtableCall takes, and Ptr wraps an
 * address as one of its arguments. No state is kept between calls: descriptors and strings
 * obtained from the type library are given back by the function that fetched them, while the
 * interfaces passed in stay the caller's.
 */
#include "tests/windows/type_dump.h"

#include <map>

#include "tests/windows/com_test_support.h"

namespace corvane::windows::test {

// Writes "name<TAB>dispid<TAB>kind<TAB>param[=default],..." for each member of the interface,
// from the function-table half of the dual interface.
void DumpMembers(ITypeInfo* iface, FILE* out) {
  TYPEATTR* attr = nullptr;
  iface->GetTypeAttr(&attr);
  // Gathers what several function descriptors say about one member: a property with a getter and a
  // setter has two descriptors under one member id but gives one line.
  struct Row {
    std::wstring name;
    std::string kind;
    std::wstring params;
  };
  // The map sorts by id, so `order` keeps the ids as first met, which is the order of the output.
  std::map<MEMBERID, Row> rows;
  std::vector<MEMBERID> order;
  for (UINT f = 0; f < attr->cFuncs; ++f) {
    FUNCDESC* fd = nullptr;
    iface->GetFuncDesc(f, &fd);
    BSTR names[32] = {};
    UINT got = 0;
    iface->GetNames(fd->memid, names, 32, &got);
    Row& row = rows[fd->memid];
    // A row just created has an empty name, so the id is recorded once. This has to come before
    // the name is set.
    if (row.name.empty()) order.push_back(fd->memid);
    row.name = names[0];
    if (fd->invkind == INVOKE_FUNC) {
      row.kind = "method";
      for (SHORT p = 0; p < fd->cParams; ++p) {
        const PARAMDESC& pd = fd->lprgelemdescParam[p].paramdesc;
        // The return-value parameter is the method's result to a caller, so it is left out of the
        // list.
        if (pd.wParamFlags & PARAMFLAG_FRETVAL) continue;
        if (!row.params.empty()) row.params += L",";
        // names[0] is the member itself, so parameter p is at names[p + 1]. With got = 3,
        // parameters 0 and 1 have names and parameter 2 is written as "?".
        row.params += (p + 1 < static_cast<SHORT>(got)) ? names[p + 1] : L"?";
        // The default belongs to the descriptor, so its text goes into a separate variant that is
        // cleared here. A null BSTR is an empty string and leaves nothing after "=". An optional
        // parameter without a stored default gets "=?".
        if ((pd.wParamFlags & PARAMFLAG_FHASDEFAULT) && pd.pparamdescex != nullptr) {
          VARIANT text;
          VariantInit(&text);
          VariantChangeType(&text, &pd.pparamdescex->varDefaultValue, 0, VT_BSTR);
          row.params += L"=";
          row.params += V_BSTR(&text) != nullptr ? V_BSTR(&text) : L"";
          VariantClear(&text);
        } else if (pd.wParamFlags & PARAMFLAG_FOPT) {
          row.params += L"=?";
        }
      }
    } else if (fd->invkind == INVOKE_PROPERTYGET) {
      // Set only on an empty kind, so a setter met before its getter still ends as "get/put".
      if (row.kind.empty()) row.kind = "get";
    } else {
      row.kind = "get/put";
    }
    for (UINT k = 0; k < got; ++k) SysFreeString(names[k]);
    iface->ReleaseFuncDesc(fd);
  }
  iface->ReleaseTypeAttr(attr);
  for (MEMBERID id : order) {
    const Row& r = rows[id];
    std::fprintf(out, "%s\t%ld\t%s\t%s\n", Utf8(r.name.c_str()).c_str(), static_cast<long>(id),
                 r.kind.c_str(), Utf8(r.params.c_str()).c_str());
  }
}

// The text form is 38 characters in braces and a terminator, which 40 holds.
std::string GuidText(const GUID& g) {
  wchar_t text[40] = {};
  StringFromGUID2(g, text, 40);
  return Utf8(text);
}

// Writes the library's attributes, then one line per type: its name, kind, identifier and
// flags, and each enumeration's members.
void DumpTypes(ITypeLib* lib, FILE* out) {
  TLIBATTR* la = nullptr;
  lib->GetLibAttr(&la);
  std::fprintf(out, "library\t%s\t%u.%u\t%lu\t%s\n", GuidText(la->guid).c_str(), la->wMajorVerNum,
               la->wMinorVerNum, static_cast<unsigned long>(la->lcid),
               (la->wLibFlags & LIBFLAG_FCONTROL) ? "control" : "");
  lib->ReleaseTLibAttr(la);
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    ITypeInfo* ti = nullptr;
    if (FAILED(lib->GetTypeInfo(i, &ti))) continue;
    BSTR name = nullptr;
    ti->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    TYPEATTR* a = nullptr;
    ti->GetTypeAttr(&a);
    const char* kind = a->typekind == TKIND_ENUM        ? "enum"
                       : a->typekind == TKIND_DISPATCH  ? "dispinterface"
                       : a->typekind == TKIND_COCLASS   ? "coclass"
                       : a->typekind == TKIND_ALIAS     ? "alias"
                       : a->typekind == TKIND_INTERFACE ? "interface"
                                                        : "other";
    // A dual interface's flags as declared: those of its function-table half.
    WORD type_flags = a->wTypeFlags;
    // The type library hands out the dispatch half of a dual interface; index -1 refers to its
    // function-table half. If a step fails, the dispatch half's flags stay in use.
    if (a->typekind == TKIND_DISPATCH && (a->wTypeFlags & TYPEFLAG_FDUAL)) {
      HREFTYPE ref = 0;
      ITypeInfo* half = nullptr;
      TYPEATTR* ha = nullptr;
      if (SUCCEEDED(ti->GetRefTypeOfImplType(-1, &ref)) &&
          SUCCEEDED(ti->GetRefTypeInfo(ref, &half)) && SUCCEEDED(half->GetTypeAttr(&ha))) {
        type_flags = ha->wTypeFlags;
        half->ReleaseTypeAttr(ha);
      }
      if (half != nullptr) half->Release();
    }
    std::string flags;
    const WORD f = type_flags;
    // Flags carry their own trailing comma, so a hidden dual interface gives "hidden,dual,".
    if (f & TYPEFLAG_FHIDDEN) flags += "hidden,";
    if (f & TYPEFLAG_FCONTROL) flags += "control,";
    if (f & TYPEFLAG_FDUAL) flags += "dual,";
    if (f & TYPEFLAG_FNONEXTENSIBLE) flags += "nonextensible,";
    if (f & TYPEFLAG_FOLEAUTOMATION) flags += "oleautomation,";
    std::fprintf(out, "type\t%s\t%s\t%s\t%s\n", Utf8(name).c_str(), kind, GuidText(a->guid).c_str(),
                 flags.c_str());
    if (a->typekind == TKIND_ENUM) {
      std::string members;
      for (UINT v = 0; v < a->cVars; ++v) {
        VARDESC* vd = nullptr;
        ti->GetVarDesc(v, &vd);
        BSTR member = nullptr;
        ti->GetDocumentation(vd->memid, &member, nullptr, nullptr, nullptr);
        VARIANT value;
        VariantInit(&value);
        // Converting to VT_I4 makes the printed number independent of the integer type the
        // constant is stored in.
        VariantChangeType(&value, vd->lpvarValue, 0, VT_I4);
        members += (v ? "," : "") + Utf8(member) + "=" + std::to_string(V_I4(&value));
        SysFreeString(member);
        ti->ReleaseVarDesc(vd);
      }
      std::fprintf(out, "enum\t%s\t%s\n", Utf8(name).c_str(), members.c_str());
    }
    ti->ReleaseTypeAttr(a);
    SysFreeString(name);
    ti->Release();
  }
}

// The function-table entry of `name` (of the given kind) in the registered layout.
bool FindSlot(ITypeInfo* iface, const wchar_t* name, INVOKEKIND kind, SHORT* vft) {
  // A property's getter and setter share one id, so the loop below compares the invocation kind
  // too.
  MEMBERID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  if (FAILED(iface->GetIDsOfNames(&n, 1, &id))) return false;
  TYPEATTR* attr = nullptr;
  iface->GetTypeAttr(&attr);
  bool found = false;
  for (UINT f = 0; f < attr->cFuncs && !found; ++f) {
    FUNCDESC* fd = nullptr;
    iface->GetFuncDesc(f, &fd);
    if (fd->memid == id && fd->invkind == kind) {
      *vft = fd->oVft;
      found = true;
    }
    iface->ReleaseFuncDesc(fd);
  }
  iface->ReleaseTypeAttr(attr);
  return found;
}

// `types` and `values` must have the same length, as the count is taken from `types`. The pointers
// refer to this function's own copies, which live until the call returns.
HRESULT VtableCall(IUnknown* object, SHORT vft, std::vector<VARTYPE> types,
                   std::vector<VARIANT> values) {
  std::vector<VARIANTARG*> ptrs;
  for (VARIANT& v : values) ptrs.push_back(&v);
  VARIANT ret;
  VariantInit(&ret);
  // Two results come back: `hr` tells whether the call could be made, and `ret`, read as VT_ERROR,
  // holds the HRESULT of the method called. `vft` is a byte offset, so with 8-byte pointers the
  // fourth entry is at 24.
  const HRESULT hr = DispCallFunc(object, static_cast<ULONG_PTR>(vft), CC_STDCALL, VT_ERROR,
                                  static_cast<UINT>(types.size()), types.data(), ptrs.data(), &ret);
  if (FAILED(hr)) return hr;
  return V_ERROR(&ret);
}

// The variant holds the address itself, so what it points to must outlive the call that uses it.
VARIANT Ptr(void* p) {
  VARIANT x;
  VariantInit(&x);
  V_VT(&x) = VT_BYREF | VT_I2;  // a pointer passed as it is
  V_BYREF(&x) = p;
  return x;
}

}  // namespace corvane::windows::test
