// The library's module handle and the type library embedded in it.
#pragma once

#include "windows/win32.h"

#include <oaidl.h>

namespace corvane::windows {

// The library's module handle, recorded by DllMain.
HMODULE ThisModule();
void SetThisModule(HMODULE module);

// The type library embedded in the library as resource 1; nullptr with *error set when it
// cannot be loaded. Loaded once, kept for the life of the process.
ITypeLib* EmbeddedTypeLibrary(HRESULT* error);

// The description of `guid` (an interface or a class) in the embedded type library.
HRESULT EmbeddedTypeInfo(const GUID& guid, ITypeInfo** info);

}  // namespace corvane::windows
