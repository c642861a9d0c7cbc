/*
 * Moves failure text into and out of the calling thread's COM error object. SetError publishes a
 * description, and FailWith does so for an exception record before returning its code.
 * TakeErrorText reads the text back and empties the slot, so a caller that wants it seen again
 * must pass it to SetError.
 */
#include "windows/error_info.h"

#include "host/corvane_library.h"
#include "windows/convert.h"

namespace corvane::windows {

void SetError(const std::wstring& description) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return;
  create->SetGUID(ToGuid(automation::kIidCorvaneControl));
  create->SetSource(const_cast<LPOLESTR>(kErrorSource));
  create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    // SetErrorInfo takes its own reference for the thread, so both local ones are released here.
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

HRESULT FailWith(const automation::ExcepInfo& e) {
  SetError(Widen(e.description));
  return e.code;
}

bool IsDispatchFailure(HRESULT hr) {
  return hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_TYPEMISMATCH ||
         hr == DISP_E_UNKNOWNNAME || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL ||
         hr == DISP_E_OVERFLOW || hr == DISP_E_BADVARTYPE;
}

std::wstring TakeErrorText() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return {};
  BSTR text = nullptr;
  info->GetDescription(&text);
  info->Release();
  std::wstring out = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
  SysFreeString(text);
  return out;
}

}  // namespace corvane::windows
