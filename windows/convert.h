// Values crossing the COM boundary: OLE VARIANTs and BSTRs to and from the automation layer's
// Variant and UTF-8 strings, and identifiers to GUIDs.
#pragma once

#include "windows/win32.h"

#include <oaidl.h>

#include <string>
#include <string_view>

#include "host/guid.h"
#include "host/status.h"
#include "host/variant.h"

namespace corvane::windows {

std::wstring Widen(std::string_view utf8);
std::string Narrow(const wchar_t* text, std::size_t length);
std::string Narrow(BSTR text);
// A new BSTR holding `utf8`; the caller frees it.
BSTR AllocString(std::string_view utf8);

GUID ToGuid(const automation::Guid& g);
automation::Guid FromGuid(const GUID& g);

// The value of `v` (following VT_BYREF, including VT_BYREF|VT_VARIANT from script hosts) as an
// automation value. A parameter left out (VT_ERROR, DISP_E_PARAMNOTFOUND) becomes Missing;
// integer and decimal types the layer has no type for become Long or Double. Null, objects and
// arrays throw AutomationError(kTypeMismatch).
automation::Variant FromVariant(const VARIANT& v);
// Writes `value` into the empty or cleared `out` (references are followed).
void ToVariant(const automation::Variant& value, VARIANT* out);

}  // namespace corvane::windows
