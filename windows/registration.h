// What registering corvane.dll writes under HKEY_CLASSES_ROOT, described once for both ways it is
// written: by the library itself (DllRegisterServer, in the registry view of its own bitness) and
// by the installer for the 32-bit library in the 32-bit view (corvane-idl nsis, since the 32-bit
// regsvr32 cannot run where the 64-bit setup runs). Plain data, so that the generator on the
// build machine can use it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::windows {

// One string value: `name` empty is the key's default value.
struct RegistryValue {
  std::string key;
  std::string name;
  std::string value;
};

// OLEMISC bits of the control: it wants its site before it is loaded (0x20000), is active
// whenever it is visible (0x100), works inside-out (0x80), cannot be a link source (0x10), and
// redraws when resized (0x1). windows/embedding.h checks them against the system's names.
inline constexpr std::uint32_t kMiscStatusBits = 0x20000 | 0x100 | 0x80 | 0x10 | 0x1;

// The classes (the control with its ProgID, type library, version, control mark and toolbox
// picture, and its property page) and the earlier identifiers of the interfaces, for the library
// at `path`.
std::vector<RegistryValue> ClassRegistration(const std::string& path);

// The keys unregistration removes with everything below them (the type library aside).
std::vector<std::string> ClassRegistrationKeys();

// What registering the embedded type library writes for the library at `path` on `platform`
// ("win32" or "win64"): the library's key and each interface's key with its proxy.
std::vector<RegistryValue> TypeLibraryRegistration(const std::string& path,
                                                   const std::string& platform);

// The type library's key and its interfaces' keys, removed with everything below them.
std::vector<std::string> TypeLibraryKeys();

}  // namespace corvane::windows
