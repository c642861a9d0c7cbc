// Failures as COM clients see them: the thread's error object (IErrorInfo) with the control's
// source name, and the dispatch statuses a caller reports in its own words.
#pragma once

#include "windows/win32.h"

#include <oaidl.h>

#include <string>

#include "host/status.h"

namespace corvane::windows {

// The source named in the control's error objects and exceptions.
inline constexpr wchar_t kErrorSource[] = L"Corvane.CorvaneControl";

// Hands the failure's text to the thread's error object, for clients that ask IErrorInfo.
void SetError(const std::wstring& description);

// Sets the error object from `e` and returns its status.
HRESULT FailWith(const automation::ExcepInfo& e);

// The failures the dispatch protocol names itself: the caller reports them in its own words.
bool IsDispatchFailure(HRESULT hr);

// The description in the thread's error object, taken from it (empty when there is none).
std::wstring TakeErrorText();

}  // namespace corvane::windows
