// The four entry points of corvane.dll and its registration: the embedded type library (which
// registers the interfaces), then the classes and the earlier interface identifiers as
// windows/registration.h describes them.
#include "windows/win32.h"

#include <olectl.h>

#include <string>

#include "host/corvane_library.h"
#include "host/module.h"
#include "windows/class_factory.h"
#include "windows/convert.h"
#include "windows/registration.h"
#include "windows/type_library.h"

namespace am = corvane::automation;
using corvane::windows::Narrow;
using corvane::windows::ToGuid;
using corvane::windows::Widen;

namespace {

// Returns an empty string on failure and also when the path fills the buffer, because a truncated
// path would register a file that does not exist. The longest path accepted is MAX_PATH - 1
// characters.
std::wstring ModulePath() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(corvane::windows::ThisModule(), path, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(path, n);
}

// Writes a string value (the key's default when `name` is empty) under HKEY_CLASSES_ROOT.
LSTATUS SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &h, nullptr);
  if (s != ERROR_SUCCESS) return s;
  // The size is in bytes and includes the terminator, as REG_SZ requires: "0" is two wide
  // characters, so 4 bytes.
  s = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return s;
}

// RegDeleteKeyW refuses a key that still has subkeys, so the tree is emptied first. Results are
// ignored, which makes a missing key harmless. The key must not be empty, or the deletion would
// aim at HKEY_CLASSES_ROOT itself.
void DeleteTree(const std::wstring& key) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
}

HRESULT Register() {
  const std::wstring path = ModulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  HRESULT hr = S_OK;
  // The pointer is shared for the life of the process, so it is not released here.
  ITypeLib* lib = corvane::windows::EmbeddedTypeLibrary(&hr);
  if (lib == nullptr) return SELFREG_E_TYPELIB;
  // RegisterTypeLib takes a non-const path, hence the copy.
  std::wstring writable = path;
  hr = RegisterTypeLib(lib, writable.data(), nullptr);
  if (FAILED(hr)) return SELFREG_E_TYPELIB;

  LSTATUS s = ERROR_SUCCESS;
  for (const corvane::windows::RegistryValue& v :
       corvane::windows::ClassRegistration(Narrow(path.c_str(), path.size()))) {
    const std::wstring name = Widen(v.name);
    // After the first failure the remaining values are skipped and that error is kept; values
    // already written stay.
    if (s == ERROR_SUCCESS) {
      s = SetValue(Widen(v.key), v.name.empty() ? nullptr : name.c_str(), Widen(v.value));
    }
  }
  return s == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT Unregister() {
  for (const std::string& key : corvane::windows::ClassRegistrationKeys()) DeleteTree(Widen(key));
  const am::TypeLibrary& tl = am::CorvaneTypeLibrary();
  const GUID libid = ToGuid(tl.libid);
#ifdef _WIN64
  // Registrations for both platforms can sit under one library version, so the kind has to match
  // this build's bitness to remove its own entry.
  const SYSKIND kind = SYS_WIN64;
#else
  const SYSKIND kind = SYS_WIN32;
#endif
  const HRESULT hr = UnRegisterTypeLib(libid, tl.major_version, tl.minor_version, tl.lcid, kind);
  // Nothing registered is nothing to remove.
  return SUCCEEDED(hr) || hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // The handle must be recorded before any other entry point runs, since finding the module's
    // path and type library depends on it.
    corvane::windows::SetThisModule(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllRegisterServer() {
  // Building the strings and lists can throw, and an exception must not cross the C boundary to
  // the caller, so it becomes a failure code.
  try {
    return Register();
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

STDAPI DllUnregisterServer() {
  try {
    return Unregister();
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = corvane::windows::FactoryOf(clsid);
  if (factory == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  // QueryInterface adds the reference the caller receives; on an unsupported interface its error
  // is passed on.
  return factory->QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() {
  return am::Module::CanUnload() ? S_OK : S_FALSE;
}

}  // extern "C"
