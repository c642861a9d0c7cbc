// The only place that deals with the dynamic loader.
#include "host/loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "host/registry.h"

namespace corvane::automation {
namespace {

struct Loaded {
  void* handle = nullptr;
};

// Guards the map below. Load, CanUnloadLibrary and FreeUnusedLibraries each take it, and it is not
// recursive, so code that runs while it is held must not call back into them.
std::mutex& LoaderMutex() {
  static std::mutex m;
  return m;
}
// Keyed by canonical path, so two links to one file share an entry. Each entry stands for exactly
// one dlopen, which the single dlclose in FreeUnusedLibraries balances.
std::map<std::string, Loaded>& LoadedLibraries() {
  static std::map<std::string, Loaded> libs;
  return libs;
}

// Falls back to the path as given when it cannot be resolved, so a missing file is reported later
// by dlopen instead of here.
std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

// Puts the working directory in front without resolving links: "x.so" in "/opt/app" becomes
// "/opt/app/x.so". The slash also makes dlopen open that file instead of searching the library
// path for a bare name.
std::string Absolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return Canonical(path);
  return std::string(cwd) + "/" + path;
}

// The lock is held across dlopen so that two threads cannot both load the same library. A static
// initialiser in that library therefore must not call Load.
void* Load(const std::string& path) {
  std::lock_guard lock(LoaderMutex());
  auto& libs = LoadedLibraries();
  const std::string key = Canonical(path);
  if (auto it = libs.find(key); it != libs.end()) return it->second.handle;
  ::dlerror();
  // Loaded by the name it was given, so that it can tell that name when it registers itself.
  void* handle = ::dlopen(Absolute(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror clears it, so the message is fetched once and kept.
    const char* why = ::dlerror();
    throw AutomationError(status::kLibraryLoad, "Cannot load \"" + path + "\": " +
                                                    (why != nullptr ? why : "unknown error"));
  }
  // Stored only after success, so a failed load is tried afresh next time.
  libs[key].handle = handle;
  return handle;
}

void* Symbol(void* handle, const char* name, const std::string& path) {
  ::dlerror();
  void* sym = ::dlsym(handle, name);
  if (sym == nullptr) {
    throw AutomationError(status::kLibraryLoad,
                          "\"" + path + "\" does not export " + std::string(name));
  }
  return sym;
}

template <typename Fn>
Fn EntryPoint(void* handle, const char* name, const std::string& path) {
  return reinterpret_cast<Fn>(Symbol(handle, name, path));
}

}  // namespace

// A success status with a null factory is also an error, thrown as kFail, so the returned
// reference is never null.
Ref<ClassFactory> GetClassFactory(const std::string& library_path, const Guid& clsid) {
  void* handle = Load(library_path);
  auto get = EntryPoint<DllGetClassObjectFn>(handle, "DllGetClassObject", library_path);
  Ref<ClassFactory> factory;
  const HResult hr = get(&clsid, &kIidClassFactory, factory.PutVoid());
  if (Failed(hr) || !factory) {
    throw AutomationError(
        Failed(hr) ? hr : status::kFail,
        "\"" + library_path + "\" has no class " + clsid.ToString() + " (" + StatusText(hr) + ")");
  }
  return factory;
}

Ref<Unknown> CreateObject(std::string_view progid_or_clsid, const Guid& iid,
                          const std::string& registry_path) {
  const std::string registry = registry_path.empty() ? DefaultRegistryPath() : registry_path;
  const auto entry = LookUpClass(registry, progid_or_clsid);
  if (!entry) {
    throw AutomationError(
        status::kClassNotRegistered,
        "\"" + std::string(progid_or_clsid) + "\" is not registered in \"" + registry + "\"");
  }
  // Held until the function returns, so the factory outlives the CreateInstance call. The
  // factories of host/module.cpp count such a reference as a lock on their library.
  Ref<ClassFactory> factory = GetClassFactory(entry->library, entry->clsid);
  Ref<Unknown> object;
  const HResult hr = factory->CreateInstance(nullptr, iid, object.PutVoid());
  if (Failed(hr) || !object) {
    throw AutomationError(
        Failed(hr) ? hr : status::kFail,
        "Cannot create \"" + std::string(progid_or_clsid) + "\": " + StatusText(hr));
  }
  return object;
}

HResult CanUnloadLibrary(const std::string& library_path) {
  void* handle = nullptr;
  {
    std::lock_guard lock(LoaderMutex());
    auto& libs = LoadedLibraries();
    // Looked up by canonical path, so a different link to the loaded file finds it too.
    const auto it = libs.find(Canonical(library_path));
    if (it == libs.end()) {
      throw AutomationError(status::kLibraryLoad,
                            "\"" + library_path + "\" was not loaded through the loader");
    }
    handle = it->second.handle;
  }
  return EntryPoint<DllCanUnloadNowFn>(handle, "DllCanUnloadNow", library_path)();
}

void FreeUnusedLibraries() {
  std::lock_guard lock(LoaderMutex());
  auto& libs = LoadedLibraries();
  for (auto it = libs.begin(); it != libs.end();) {
    // Uses dlsym directly because Symbol would throw. A library without this entry point is simply
    // kept loaded.
    auto can_unload =
        reinterpret_cast<DllCanUnloadNowFn>(::dlsym(it->second.handle, "DllCanUnloadNow"));
    if (can_unload != nullptr && can_unload() == status::kOk) {
      ::dlclose(it->second.handle);
      // Erased together with the dlclose, since a leftover entry would make Load return a closed
      // handle.
      it = libs.erase(it);
    } else {
      ++it;
    }
  }
}

// The library stays loaded afterwards, until FreeUnusedLibraries lets it go.
HResult RegisterLibrary(const std::string& library_path, bool unregister) {
  void* handle = Load(library_path);
  const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  return EntryPoint<DllRegisterServerFn>(handle, name, library_path)();
}

std::string ThisLibraryPath() {
  Dl_info info{};
  // The address of this very function tells dladdr which shared object to name.
  if (::dladdr(reinterpret_cast<void*>(&ThisLibraryPath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  // Absolute, but through the links it was found by (libCorvane.so.1 rather than the file it
  // points to), so that an upgraded library is found under the registered name.
  return Absolute(info.dli_fname);
}

void* LoadCompanionEntry(const std::string& file_name, const char* symbol) {
  const std::string self = ThisLibraryPath();
  const std::size_t slash = self.rfind('/');
  // A name containing a slash is refused, which keeps the module in this library's own folder.
  // From "/opt/corvane/libCorvane.so.1" the slash is at 12, and the 13 characters kept give
  // "/opt/corvane/".
  if (slash == std::string::npos || file_name.find('/') != std::string::npos) return nullptr;
  const std::string path = self.substr(0, slash + 1) + file_name;
  // Separates an absent module, which gives nullptr, from a broken one, for which Load or Symbol
  // throws.
  if (::access(path.c_str(), F_OK) != 0) return nullptr;
  return Symbol(Load(path), symbol, path);
}

}  // namespace corvane::automation
