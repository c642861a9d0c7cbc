// The dual interface's function table: IDispatch's seven entries followed by one entry per slot
// of _CorvaneControl. The slot entries are generated from the type library description
// (corvane-idl thunks); each packs its arguments into a dispatch call, so a client that binds to
// the function table and one that calls through IDispatch reach the same code.
#pragma once

#include "windows/win32.h"

#include <oaidl.h>

#include <cstddef>

namespace corvane::windows {

class ControlComObject;

// The interface pointer handed out for IDispatch and _CorvaneControl.
struct DualSelf {
  const void* const* table;
  ControlComObject* owner;
};

extern const void* const kDualTable[];
extern const std::size_t kDualTableSize;

HRESULT STDMETHODCALLTYPE DualQueryInterface(DualSelf* self, REFIID iid, void** object);
ULONG STDMETHODCALLTYPE DualAddRef(DualSelf* self);
ULONG STDMETHODCALLTYPE DualRelease(DualSelf* self);
HRESULT STDMETHODCALLTYPE DualGetTypeInfoCount(DualSelf* self, UINT* count);
HRESULT STDMETHODCALLTYPE DualGetTypeInfo(DualSelf* self, UINT index, LCID lcid, ITypeInfo** info);
HRESULT STDMETHODCALLTYPE DualGetIDsOfNames(DualSelf* self, REFIID iid, LPOLESTR* names, UINT count,
                                            LCID lcid, DISPID* ids);
HRESULT STDMETHODCALLTYPE DualInvoke(DualSelf* self, DISPID member, REFIID iid, LCID lcid,
                                     WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT* arg_error);

// A slot's call: `args` last to first as dispatch passes them; the result, converted to
// `result_type`, goes to *result (a short*, BSTR*, VARIANT*, … as the slot declares). A failure
// returns the member's own status, with its description in the thread's error object.
HRESULT DualCall(DualSelf* self, DISPID member, WORD flags, VARIANT* args, UINT count,
                 VARTYPE result_type, void* result);
// A property write.
HRESULT DualPut(DualSelf* self, DISPID member, VARIANT& value);

// An argument referring to the caller's storage.
inline void ByRef(VARIANT& v, VARTYPE type, void* target) {
  V_VT(&v) = static_cast<VARTYPE>(VT_BYREF | type);
  V_BYREF(&v) = target;
}
// A value borrowed from the caller (a string is not copied).
void ByValue(VARIANT& v, VARTYPE type, const void* value);

}  // namespace corvane::windows
