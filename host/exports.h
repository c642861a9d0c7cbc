// The four entry points of the in-process server libCorvane.so, with C linkage. A host that
// links the library may call them directly; one that loads it at run time finds them by name
// (host/loader.h).
//
// DllRegisterServer/DllUnregisterServer write to the per-user registry (host/registry.h) with
// this library's own absolute path.
#pragma once

#include "host/guid.h"
#include "host/status.h"

extern "C" {
corvane::automation::HResult DllRegisterServer();
corvane::automation::HResult DllUnregisterServer();
corvane::automation::HResult DllGetClassObject(const corvane::automation::Guid* clsid,
                                               const corvane::automation::Guid* iid, void** object);
// kOk (0) when no object of the library is alive and no lock is held, kFalse (1) otherwise.
corvane::automation::HResult DllCanUnloadNow();
}
