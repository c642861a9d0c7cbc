// The class factories of the library's classes.
#pragma once

#include "windows/win32.h"

#include <unknwn.h>

namespace corvane::windows {

// Makes a new instance and asks it for `iid`.
using CreateFn = HRESULT (*)(REFIID iid, void** object);

// The factory of the class whose identifier is `clsid`, or nullptr for a class the library does
// not serve. Factories live as long as the library; each reference held counts as a server lock.
IClassFactory* FactoryOf(REFCLSID clsid);

}  // namespace corvane::windows
