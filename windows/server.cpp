// The four entry points of corvane.dll and its registration: the embedded type library (which
// registers the interfaces), the earlier identifiers of the control's interfaces, the class
// with its ProgID, type library, version, control mark and toolbox picture.
#include <olectl.h>

#include <string>

#include "host/corvane_library.h"
#include "host/module.h"
#include "windows/com_control.h"
#include "windows/convert.h"
#include "windows/embedding.h"

namespace am = corvane::automation;
using corvane::windows::ToGuid;
using corvane::windows::Widen;

namespace {

// The standard proxy of automation interfaces.
constexpr wchar_t kAutomationProxy[] = L"{00020424-0000-0000-C000-000000000046}";

std::wstring Braced(const am::Guid& g) {
  return Widen(g.ToString());
}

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
  s = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return s;
}

void DeleteTree(const std::wstring& key) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
}

HRESULT Register() {
  const std::wstring path = ModulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  HRESULT hr = S_OK;
  ITypeLib* lib = corvane::windows::EmbeddedTypeLibrary(&hr);
  if (lib == nullptr) return SELFREG_E_TYPELIB;
  std::wstring writable = path;
  hr = RegisterTypeLib(lib, writable.data(), nullptr);
  if (FAILED(hr)) return SELFREG_E_TYPELIB;

  const am::TypeLibrary& tl = am::CorvaneTypeLibrary();
  const std::wstring libid = Braced(tl.libid);
  const std::wstring version =
      std::to_wstring(tl.major_version) + L"." + std::to_wstring(tl.minor_version);
  LSTATUS s = ERROR_SUCCESS;
  auto set = [&](const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    if (s == ERROR_SUCCESS) s = SetValue(key, name, value);
  };

  // Hosts built against an earlier version of an interface find it under its old identifier.
  for (const am::InterfaceInfo* i : tl.interfaces) {
    for (const am::Guid& earlier : i->earlier_iids) {
      const std::wstring key = L"Interface\\" + Braced(earlier);
      set(key, nullptr, Widen(i->name));
      set(key + L"\\ProxyStubClsid32", nullptr, kAutomationProxy);
      set(key + L"\\ProxyStubClsid", nullptr, kAutomationProxy);
      set(key + L"\\TypeLib", nullptr, libid);
      set(key + L"\\TypeLib", L"Version", version);
    }
  }

  const am::CoClassInfo& c = *tl.FindClass(am::kClsidCorvaneControl);
  const std::wstring progid = Widen(c.progid);
  const std::wstring clsid = L"CLSID\\" + Braced(c.clsid);
  set(clsid, nullptr, Widen(c.name));
  set(clsid + L"\\InprocServer32", nullptr, path);
  set(clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
  set(clsid + L"\\ProgID", nullptr, progid);
  set(clsid + L"\\VersionIndependentProgID", nullptr, progid);
  set(clsid + L"\\TypeLib", nullptr, libid);
  set(clsid + L"\\Version", nullptr, version);
  set(clsid + L"\\Control", nullptr, L"");
  set(clsid + L"\\Programmable", nullptr, L"");
  set(clsid + L"\\ToolboxBitmap32", nullptr, path + L", " + std::to_wstring(am::kToolboxBitmapId));
  set(clsid + L"\\MiscStatus", nullptr, L"0");
  set(clsid + L"\\MiscStatus\\1", nullptr, std::to_wstring(corvane::windows::kMiscStatus));
  set(progid, nullptr, Widen(c.name));
  set(progid + L"\\CLSID", nullptr, Braced(c.clsid));
  return s == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT Unregister() {
  const am::TypeLibrary& tl = am::CorvaneTypeLibrary();
  const am::CoClassInfo& c = *tl.FindClass(am::kClsidCorvaneControl);
  DeleteTree(Widen(c.progid));
  DeleteTree(L"CLSID\\" + Braced(c.clsid));
  for (const am::InterfaceInfo* i : tl.interfaces) {
    for (const am::Guid& earlier : i->earlier_iids) DeleteTree(L"Interface\\" + Braced(earlier));
  }
  const GUID libid = ToGuid(tl.libid);
#ifdef _WIN64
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
    corvane::windows::SetThisModule(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllRegisterServer() {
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
  if (clsid != ToGuid(am::kClsidCorvaneControl)) return CLASS_E_CLASSNOTAVAILABLE;
  return corvane::windows::ControlFactory()->QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() {
  return am::Module::CanUnload() ? S_OK : S_FALSE;
}

}  // extern "C"
