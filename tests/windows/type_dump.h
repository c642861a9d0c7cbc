// A type library as text, for comparison with the Linux description and between the two
// bitnesses, and calls through a dual interface's function table as the library lays it out.
#pragma once

#include "windows/win32.h"

#include <oaidl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace corvane::windows::test {

// Writes "name<TAB>dispid<TAB>kind<TAB>param[=default],..." for each member of the interface,
// from the function-table half of the dual interface.
void DumpMembers(ITypeInfo* iface, FILE* out);

std::string GuidText(const GUID& g);

// Writes the library's attributes, then one line per type: its name, kind, identifier and
// flags, and each enumeration's members.
void DumpTypes(ITypeLib* lib, FILE* out);

// The function-table entry of `name` (of the given kind) in the registered layout.
bool FindSlot(ITypeInfo* iface, const wchar_t* name, INVOKEKIND kind, SHORT* vft);

// Calls the entry at `vft` with the given argument types and values; its HRESULT.
HRESULT VtableCall(IUnknown* object, SHORT vft, std::vector<VARTYPE> types,
                   std::vector<VARIANT> values);

// A pointer passed as it is.
VARIANT Ptr(void* p);

}  // namespace corvane::windows::test
