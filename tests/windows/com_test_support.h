// What the test programs of corvane.dll under Wine share: a check that counts failures, and calls
// by name through IDispatch with by-value arguments.
#pragma once

#include "windows/win32.h"

#include <ocidl.h>
#include <olectl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace corvane::windows::test {

// Being inline with a function-local static, this gives all including source files one shared
// count.
inline int& Failures() {
  static int failures = 0;
  return failures;
}

inline void Check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok" : "FAIL", what);
  std::fflush(stdout);
  if (!ok) ++Failures();
}

// The first call measures, terminator included: "ab" gives n = 3 and a two-character string, and
// the second call's zero byte lands on the string's own terminator. Null gives an empty string.
inline std::string Utf8(const wchar_t* s) {
  if (s == nullptr) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The lookup's HRESULT is dropped, so a failure shows only through the id, which starts as
// DISPID_UNKNOWN.
inline DISPID IdOf(IDispatch* d, const wchar_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

// Calls a member by name with by-value arguments given first to last.
inline HRESULT Call(IDispatch* d, const wchar_t* name, WORD flags, std::vector<VARIANT> args,
                    VARIANT* result = nullptr, EXCEPINFO* excep = nullptr) {
  // DISPPARAMS holds arguments last to first: {a, b} goes out as rgvarg[0] = b, rgvarg[1] = a.
  // These are shallow copies, so strings are freed once, through args.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{reversed.empty() ? nullptr : reversed.data(), nullptr,
                static_cast<UINT>(reversed.size()), 0};
  // A property put must name its value argument DISPID_PROPERTYPUT.
  if (flags == DISPATCH_PROPERTYPUT) {
    dp.rgdispidNamedArgs = &put;
    dp.cNamedArgs = 1;
  }
  EXCEPINFO local{};
  UINT arg_error = 0;
  VARIANT r;
  VariantInit(&r);
  const HRESULT hr = d->Invoke(IdOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, &r,
                               excep != nullptr ? excep : &local, &arg_error);
  // With a result pointer the caller takes over the VARIANT and has to clear it.
  if (result != nullptr) {
    *result = r;
  } else {
    VariantClear(&r);
  }
  for (VARIANT& v : args) VariantClear(&v);
  // A caller's own EXCEPINFO keeps its strings, and freeing them is then up to the caller.
  if (excep == nullptr) {
    SysFreeString(local.bstrSource);
    SysFreeString(local.bstrDescription);
    SysFreeString(local.bstrHelpFile);
  }
  return hr;
}

inline VARIANT I2(short v) {
  VARIANT x;
  VariantInit(&x);
  V_VT(&x) = VT_I2;
  V_I2(&x) = v;
  return x;
}
inline VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  V_VT(&x) = VT_I4;
  V_I4(&x) = v;
  return x;
}
// The VARIANT owns the BSTR; when it is passed to Call, Call frees it after the invocation.
inline VARIANT Str(const wchar_t* s) {
  VARIANT x;
  VariantInit(&x);
  V_VT(&x) = VT_BSTR;
  V_BSTR(&x) = SysAllocString(s);
  return x;
}

// A failed call gives -99999, so no check should expect that number as a real value.
inline LONG GetLong(IDispatch* d, const wchar_t* name) {
  VARIANT r;
  if (FAILED(Call(d, name, DISPATCH_PROPERTYGET, {}, &r))) return -99999;
  VariantChangeType(&r, &r, 0, VT_I4);
  return V_I4(&r);
}
inline std::wstring GetText(IDispatch* d, const wchar_t* name) {
  VARIANT r;
  if (FAILED(Call(d, name, DISPATCH_PROPERTYGET, {}, &r)) || V_VT(&r) != VT_BSTR) return L"?";
  std::wstring s(V_BSTR(&r), SysStringLen(V_BSTR(&r)));
  VariantClear(&r);
  return s;
}
inline LONG CallLong(IDispatch* d, const wchar_t* name, std::vector<VARIANT> args) {
  VARIANT r;
  if (FAILED(Call(d, name, DISPATCH_METHOD, std::move(args), &r))) return -99999;
  VariantChangeType(&r, &r, 0, VT_I4);
  return V_I4(&r);
}
// Null on failure; otherwise the caller owns one reference.
inline IDispatch* NewControl(const CLSID& clsid) {
  IDispatch* d = nullptr;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                   reinterpret_cast<void**>(&d));
  return d;
}

template <typename T>
T* As(IUnknown* u, const IID& iid) {
  T* out = nullptr;
  if (u == nullptr || FAILED(u->QueryInterface(iid, reinterpret_cast<void**>(&out)))) {
    return nullptr;
  }
  return out;
}

}  // namespace corvane::windows::test
