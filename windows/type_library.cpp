/*
 * Keeps the module handle and loads the type library from that module's own file on first request.
 * SetThisModule has to run before that. A mutex guards the single shared ITypeLib, which callers
 * borrow without releasing.
 */
#include "windows/type_library.h"

#include <mutex>

namespace corvane::windows {
namespace {

HMODULE g_module = nullptr;

}  // namespace

HMODULE ThisModule() {
  return g_module;
}

void SetThisModule(HMODULE module) {
  g_module = module;
}

ITypeLib* EmbeddedTypeLibrary(HRESULT* error) {
  static std::mutex m;
  static ITypeLib* lib = nullptr;
  static HRESULT last = S_OK;
  std::lock_guard lock(m);
  // A failed load leaves the pointer null, so the next call tries again.
  if (lib == nullptr) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
      last = HRESULT_FROM_WIN32(GetLastError());
    } else {
      last = LoadTypeLibEx(path, REGKIND_NONE, &lib);
    }
  }
  if (error != nullptr) *error = last;
  return lib;
}

HRESULT EmbeddedTypeInfo(const GUID& guid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  HRESULT hr = S_OK;
  ITypeLib* lib = EmbeddedTypeLibrary(&hr);
  if (lib == nullptr) return hr;
  return lib->GetTypeInfoOfGuid(guid, info);
}

}  // namespace corvane::windows
