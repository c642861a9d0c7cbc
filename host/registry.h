// The per-user component registry: an INI-style file that maps ProgIDs and class identifiers to
// the library that serves them, and records the type library, the interfaces (current and
// earlier identifiers), each class's property page and toolbox picture.
//
// Where it lives: the file named by CORVANE_REGISTRY when that is set and not empty; otherwise
// $XDG_CONFIG_HOME/corvane/registry (XDG_CONFIG_HOME counts only as an absolute path), else
// $HOME/.config/corvane/registry.
//
// Sections written for the Corvane library at PATH:
//   [TypeLib {libid}]      Name, HelpString, Version, Lcid, Flags, Path=PATH
//   [CLSID {clsid}]        Name, ProgID (when the class has one), Library=PATH, ThreadingModel,
//                          Control, TypeLib, Version, DefaultInterface, DefaultEvents,
//                          PropertyPage, ToolboxBitmap=PATH,30000 (for the control)
//   [ProgID Corvane.CorvaneControl]   CLSID, Name
//   [Interface {iid}]      Name, TypeLib, Version (one per current and earlier identifier)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/guid.h"
#include "host/ini.h"

namespace corvane::automation {

// Throws AutomationError(kFileAccess) when neither variable gives a place.
std::string DefaultRegistryPath();

// What registration writes for the library at `library_path` (an absolute path).
IniDocument CorvaneRegistration(const std::string& library_path);

// Adds the registration to the registry file, keeping every other entry. Atomic, and serialised
// with other processes through a lock file.
void RegisterServer(const std::string& registry_path, const std::string& library_path);

// Removes what RegisterServer(registry_path, library_path) added: each section that still holds
// exactly what registration wrote. Sections changed since, and the shared names (ProgID and
// interfaces) while the control's class belongs to another library, stay. A registry without
// the entries is left as it is.
void UnregisterServer(const std::string& registry_path, const std::string& library_path);

struct ClassEntry {
  Guid clsid;
  std::string name;
  std::string library;
};

// Finds a class by ProgID (case-insensitive) or by class identifier text. nullopt when the
// registry has no such class (or does not exist). Throws AutomationError for a malformed file,
// an entry without an absolute library path, or a registry that others than its owner may write
// (it decides which code gets loaded).
std::optional<ClassEntry> LookUpClass(const std::string& registry_path,
                                      std::string_view progid_or_clsid);

}  // namespace corvane::automation
