/*
 * Translates strings, GUIDs and VARIANTs between their Windows forms and the automation layer's
 * own types. FromVariant strips the references from an incoming VARIANT and picks a conversion by
 * its type tag; ToVariant goes the other way and may leave a new BSTR in its output for the
 * receiver to free. Text passes through the UTF-8 helpers at the top. No state is kept between
 * calls, and a value with no counterpart leaves as an exception, not as a status code.
 */
#include "windows/convert.h"

#include <limits>

namespace corvane::windows {

using automation::AutomationError;
using automation::Variant;
using automation::VarType;
namespace status = automation::status;

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. With an explicit length the count includes no terminator, and an
  // embedded null is converted like any other character. Empty input has to return earlier because
  // the API treats a length of zero as an error.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
  if (text == nullptr || length == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::string Narrow(BSTR text) {
  // SysStringLen reads the length stored with the BSTR, so text after an embedded null is kept.
  return Narrow(text, text == nullptr ? 0 : SysStringLen(text));
}

BSTR AllocString(std::string_view utf8) {
  const std::wstring wide = Widen(utf8);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

GUID ToGuid(const automation::Guid& g) {
  GUID out{};
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  for (int i = 0; i < 8; ++i) out.Data4[i] = g.data4[i];
  return out;
}

automation::Guid FromGuid(const GUID& g) {
  automation::Guid out;
  out.data1 = g.Data1;
  out.data2 = g.Data2;
  out.data3 = g.Data3;
  for (int i = 0; i < 8; ++i) out.data4[i] = g.Data4[i];
  return out;
}

namespace {

// Never returns, so a case in FromVariant can end on it without a break or a return value.
[[noreturn]] void Mismatch(const char* what) {
  throw AutomationError(status::kTypeMismatch, std::string("a value of type ") + what +
                                                   " cannot be passed to the control");
}

// Integer and decimal types the automation layer has no type of its own for.
Variant Widened(const VARIANT& v) {
  VARIANT tmp;
  VariantInit(&tmp);
  // Long is tried first and Double takes what does not fit: a VT_UI4 of 3000000000 overflows VT_I4
  // and comes back as 3000000000.0. Since tmp only ever holds a plain number, it needs no
  // VariantClear.
  if (SUCCEEDED(VariantChangeType(&tmp, const_cast<VARIANT*>(&v), 0, VT_I4))) {
    return Variant(static_cast<std::int32_t>(V_I4(&tmp)));
  }
  if (SUCCEEDED(VariantChangeType(&tmp, const_cast<VARIANT*>(&v), 0, VT_R8))) {
    return Variant(V_R8(&tmp));
  }
  Mismatch("number");
}

}  // namespace

Variant FromVariant(const VARIANT& in) {
  const VARIANT* v = &in;
  for (int depth = 0; V_VT(v) == (VT_BYREF | VT_VARIANT); ++depth) {
    // Nine nested references are followed (depth 0 to 8) and a tenth throws, so a VARIANT that
    // refers to itself cannot loop forever.
    if (V_VARIANTREF(v) == nullptr || depth > 8) Mismatch("reference");
    v = V_VARIANTREF(v);
  }
  const VARTYPE vt = V_VT(v);
  const bool ref = (vt & VT_BYREF) != 0;
  if (ref && V_BYREF(v) == nullptr) Mismatch("reference");
  // Only the reference bit is masked off. VT_ARRAY stays in the tag, so an array matches no case
  // and reaches the default.
  switch (vt & ~VT_BYREF) {
    case VT_EMPTY:
      return Variant();
    case VT_ERROR: {
      const SCODE code = ref ? *V_ERRORREF(v) : V_ERROR(v);
      if (code == DISP_E_PARAMNOTFOUND) return Variant::Missing();
      Mismatch("Error");
    }
    case VT_I2:
      return Variant(static_cast<std::int16_t>(ref ? *V_I2REF(v) : V_I2(v)));
    case VT_I4:
      return Variant(static_cast<std::int32_t>(ref ? *V_I4REF(v) : V_I4(v)));
    case VT_R4:
      return Variant(ref ? *V_R4REF(v) : V_R4(v));
    case VT_R8:
      return Variant(ref ? *V_R8REF(v) : V_R8(v));
    case VT_CY:
      return Variant(Currency::FromRaw(ref ? V_CYREF(v)->int64 : V_CY(v).int64));
    case VT_DATE:
      return Variant(automation::DateValue{ref ? *V_DATEREF(v) : V_DATE(v)});
    case VT_BSTR:
      return Variant(Narrow(ref ? *V_BSTRREF(v) : V_BSTR(v)));
    case VT_BOOL:
      return Variant((ref ? *V_BOOLREF(v) : V_BOOL(v)) != VARIANT_FALSE);
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_DECIMAL:
      return Widened(*v);
    case VT_NULL:
      Mismatch("Null");
    case VT_DISPATCH:
    case VT_UNKNOWN:
      Mismatch("Object");
    default:
      Mismatch("this kind");
  }
}

void ToVariant(const Variant& value, VARIANT* out) {
  // VariantInit overwrites without freeing, so a string still held by `out` would leak.
  VariantInit(out);
  const Variant& v = value.Deref();
  switch (v.type()) {
    case VarType::kEmpty:
    case VarType::kReference:
      return;
    case VarType::kMissing:
      V_VT(out) = VT_ERROR;
      V_ERROR(out) = DISP_E_PARAMNOTFOUND;
      return;
    case VarType::kInteger:
      V_VT(out) = VT_I2;
      V_I2(out) = v.GetInteger();
      return;
    case VarType::kLong:
      V_VT(out) = VT_I4;
      V_I4(out) = v.GetLong();
      return;
    case VarType::kSingle:
      V_VT(out) = VT_R4;
      V_R4(out) = v.GetSingle();
      return;
    case VarType::kDouble:
      V_VT(out) = VT_R8;
      V_R8(out) = v.GetDouble();
      return;
    case VarType::kCurrency:
      V_VT(out) = VT_CY;
      V_CY(out).int64 = v.GetCurrency().raw;
      return;
    case VarType::kDate:
      V_VT(out) = VT_DATE;
      V_DATE(out) = v.GetDate().days;
      return;
    case VarType::kString:
      V_VT(out) = VT_BSTR;
      V_BSTR(out) = AllocString(v.GetString());
      if (V_BSTR(out) == nullptr) {
        // The tag is reset before the throw so that `out` does not claim a string it never got.
        V_VT(out) = VT_EMPTY;
        throw std::bad_alloc();
      }
      return;
    case VarType::kBoolean:
      V_VT(out) = VT_BOOL;
      V_BOOL(out) = v.GetBoolean() ? VARIANT_TRUE : VARIANT_FALSE;
      return;
  }
}

}  // namespace corvane::windows
