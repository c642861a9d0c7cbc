// The dual table's IDispatch entries and the calls its generated slots make: each slot packs its
// arguments into VARIANTs and calls the control's IDispatch::Invoke.
#include <cstring>

#include "windows/com_control.h"
#include "windows/dual_interface.h"

namespace corvane::windows {
namespace {

// Where a VARIANT of `type` keeps its value, and its size: the one place that pairs a slot's
// typed value with the VARIANT member holding it. Empty for a type no slot passes by value.
struct ValueField {
  void* where = nullptr;
  std::size_t size = 0;
};

ValueField FieldOf(VARIANT& v, VARTYPE type) {
  switch (type) {
    case VT_I2:
      return {&V_I2(&v), sizeof(SHORT)};
    case VT_I4:
      return {&V_I4(&v), sizeof(LONG)};
    case VT_R4:
      return {&V_R4(&v), sizeof(FLOAT)};
    case VT_R8:
      return {&V_R8(&v), sizeof(DOUBLE)};
    case VT_CY:
      return {&V_CY(&v), sizeof(CY)};
    case VT_DATE:
      return {&V_DATE(&v), sizeof(DATE)};
    case VT_BOOL:
      return {&V_BOOL(&v), sizeof(VARIANT_BOOL)};
    case VT_BSTR:
      return {&V_BSTR(&v), sizeof(BSTR)};
    default:
      return {};
  }
}

// A failure raised as an exception comes back as its own status; the description stays in the
// thread's error object.
HRESULT Unwrapped(HRESULT hr, EXCEPINFO& excep) {
  if (hr != DISP_E_EXCEPTION) return hr;
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  return excep.scode;
}

}  // namespace

HRESULT STDMETHODCALLTYPE DualQueryInterface(DualSelf* self, REFIID iid, void** object) {
  return self->owner->QueryInterface(iid, object);
}
ULONG STDMETHODCALLTYPE DualAddRef(DualSelf* self) {
  return self->owner->AddRef();
}
ULONG STDMETHODCALLTYPE DualRelease(DualSelf* self) {
  return self->owner->Release();
}
HRESULT STDMETHODCALLTYPE DualGetTypeInfoCount(DualSelf*, UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE DualGetTypeInfo(DualSelf* self, UINT index, LCID, ITypeInfo** info) {
  return self->owner->GetTypeInfo(index, info);
}
HRESULT STDMETHODCALLTYPE DualGetIDsOfNames(DualSelf* self, REFIID iid, LPOLESTR* names, UINT count,
                                            LCID, DISPID* ids) {
  return self->owner->GetIDsOfNames(iid, names, count, ids);
}
HRESULT STDMETHODCALLTYPE DualInvoke(DualSelf* self, DISPID member, REFIID iid, LCID, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                     UINT* arg_error) {
  return self->owner->Invoke(member, iid, flags, params, result, excep, arg_error);
}

HRESULT DualCall(DualSelf* self, DISPID member, WORD flags, VARIANT* args, UINT count,
                 VARTYPE result_type, void* result) {
  DISPPARAMS dp{args, nullptr, count, 0};
  VARIANT value;
  VariantInit(&value);
  EXCEPINFO excep{};
  UINT arg_error = 0;
  HRESULT hr = Unwrapped(
      self->owner->Invoke(member, IID_NULL, flags, &dp, &value, &excep, &arg_error), excep);
  if (FAILED(hr) || result == nullptr) {
    VariantClear(&value);
    return FAILED(hr) ? hr : S_OK;
  }
  if (result_type == VT_VARIANT) {
    *static_cast<VARIANT*>(result) = value;  // the caller owns it now
    return S_OK;
  }
  const ValueField field = FieldOf(value, result_type);
  if (field.where == nullptr) {
    VariantClear(&value);
    return DISP_E_BADVARTYPE;
  }
  hr = VariantChangeType(&value, &value, 0, result_type);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  std::memcpy(result, field.where, field.size);
  if (result_type != VT_BSTR) VariantClear(&value);  // a string's caller owns it now
  return S_OK;
}

HRESULT DualPut(DualSelf* self, DISPID member, VARIANT& value) {
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{&value, &put, 1, 1};
  EXCEPINFO excep{};
  UINT arg_error = 0;
  return Unwrapped(
      self->owner->Invoke(member, IID_NULL, DISPATCH_PROPERTYPUT, &dp, nullptr, &excep, &arg_error),
      excep);
}

void ByValue(VARIANT& v, VARTYPE type, const void* value) {
  VariantInit(&v);
  if (type == VT_VARIANT) {
    v = *static_cast<const VARIANT*>(value);
    return;
  }
  const ValueField field = FieldOf(v, type);
  if (field.where == nullptr) return;  // left empty
  V_VT(&v) = type;
  std::memcpy(field.where, value, field.size);
}

}  // namespace corvane::windows
