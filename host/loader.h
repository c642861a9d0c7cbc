// Activation: from a ProgID or class identifier to a live object, the way a host creates the
// control. registry -> load the library -> DllGetClassObject -> class factory -> instance.
// Libraries stay loaded until FreeUnusedLibraries finds that they may go.
#pragma once

#include <string>
#include <string_view>

#include "host/interfaces.h"

namespace corvane::automation {

// The four entry points of an in-process server, as they are looked up in a loaded library.
using DllGetClassObjectFn = HResult (*)(const Guid* clsid, const Guid* iid, void** object);
using DllCanUnloadNowFn = HResult (*)();
using DllRegisterServerFn = HResult (*)();

// The class factory of `clsid` from the library at `library_path` (no registry involved).
// Throws AutomationError: kLibraryLoad when the library cannot be loaded or lacks the entry
// point, or the status DllGetClassObject returned.
Ref<ClassFactory> GetClassFactory(const std::string& library_path, const Guid& clsid);

// Creates an instance of a registered class and asks it for `iid`. `registry_path` empty means
// DefaultRegistryPath(). Throws AutomationError(kClassNotRegistered) for a name the registry does
// not know, and the errors of GetClassFactory and CreateInstance.
Ref<Unknown> CreateObject(std::string_view progid_or_clsid, const Guid& iid = kIidUnknown,
                          const std::string& registry_path = {});

template <typename T>
Ref<T> CreateObjectAs(std::string_view progid_or_clsid, const Guid& iid,
                      const std::string& registry_path = {}) {
  Ref<Unknown> object = CreateObject(progid_or_clsid, iid, registry_path);
  // CreateObject asked for `iid`, so the pointer it holds is already the T interface.
  return Ref<T>::Adopt(static_cast<T*>(static_cast<void*>(object.Detach())));
}

// Calls the DllCanUnloadNow of a library this process loaded through the loader; kOk when it
// may be unloaded, kFalse when it may not. Throws AutomationError(kLibraryLoad) for a library
// the loader has not loaded.
HResult CanUnloadLibrary(const std::string& library_path);

// Unloads each library loaded through the loader whose DllCanUnloadNow allows it.
void FreeUnusedLibraries();

// Loads the library and calls its DllRegisterServer (or DllUnregisterServer).
HResult RegisterLibrary(const std::string& library_path, bool unregister);

// The absolute path of the shared object that holds this code (libCorvane.so when called from
// inside it), as the dynamic loader found it; empty when the system cannot tell.
std::string ThisLibraryPath();

// The entry point `symbol` of the module `file_name` that lies in the same folder as this
// library, loaded (once) if it is there; nullptr when there is no such file. Throws
// AutomationError(kLibraryLoad) when the file is there but cannot be loaded or lacks the entry
// point: a broken installation is reported, not taken for a missing part.
void* LoadCompanionEntry(const std::string& file_name, const char* symbol);

}  // namespace corvane::automation
