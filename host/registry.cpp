/*
 * Builds the registry sections that describe the Corvane library, merges them into the registry
 * file, takes them out again, and finds the library that serves a class. CorvaneRegistration turns
 * the type library's tables into an in-memory document, and both RegisterServer and
 * UnregisterServer start from it, so writing and removal share one source. Those two hold a
 * FileLock from reading the file until it is written back. LookUpClass takes no lock; it checks
 * who may write the file before it parses the text.
 */
#include "host/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "host/corvane_library.h"
#include "host/status.h"

namespace corvane::automation {
namespace {

// An unset variable comes back as an empty string, because building a std::string from a null
// pointer is undefined. Callers therefore treat unset and empty alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::string VersionText(const TypeLibrary& lib) {
  return std::to_string(lib.major_version) + "." + std::to_string(lib.minor_version);
}

void AddInterface(IniDocument& doc, const InterfaceInfo& iface, const Guid& id,
                  const TypeLibrary& lib) {
  IniSection& s = doc.Section("Interface " + id.ToString());
  s.Set("Name", std::string(iface.name));
  s.Set("TypeLib", lib.libid.ToString());
  s.Set("Version", VersionText(lib));
}

// Compares by key, so the order of entries does not matter. The size test comes first: without it,
// a section with an extra key in `b` would still count as equal.
bool SameEntries(const IniSection& a, const IniSection& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (const IniEntry& e : a.entries) {
    const std::string* other = b.Find(e.key);
    if (other == nullptr || *other != e.value) return false;
  }
  return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A file that does not exist reads as an empty document, which lets RegisterServer create the
// first registry with the same steps that update one.
IniDocument ReadRegistry(const std::string& path) {
  const auto text = ReadTextFile(path);
  return text ? IniDocument::Parse(*text, path) : IniDocument();
}

// The registry decides which library a process loads: refuse one that another user could have
// written.
void CheckRegistryOwnership(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  // A file owned by root passes as well as one owned by the effective user, so a registry
  // installed by the administrator can be used.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    throw AutomationError(status::kFileAccess, "The registry \"" + path +
                                                   "\" belongs to another user; refusing to "
                                                   "load libraries named in it");
  }
  // One write bit for group or others is enough to refuse: mode 0644 passes, while 0664 has
  // S_IWGRP set and throws.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw AutomationError(status::kFileAccess, "The registry \"" + path +
                                                   "\" may be written by other users; refusing "
                                                   "to load libraries named in it");
  }
}

}  // namespace

std::string DefaultRegistryPath() {
  std::string explicit_path = Env("CORVANE_REGISTRY");
  if (!explicit_path.empty()) return explicit_path;
  const std::string xdg = Env("XDG_CONFIG_HOME");
  // A relative value is skipped, not reported: with XDG_CONFIG_HOME=conf and HOME=/home/u the
  // result is /home/u/.config/corvane/registry.
  if (!xdg.empty() && xdg.front() == '/') return xdg + "/corvane/registry";
  const std::string home = Env("HOME");
  if (!home.empty()) return home + "/.config/corvane/registry";
  throw AutomationError(status::kFileAccess,
                        "No place for the component registry: set CORVANE_REGISTRY, "
                        "XDG_CONFIG_HOME or HOME");
}

IniDocument CorvaneRegistration(const std::string& library_path) {
  // LookUpClass rejects an entry whose Library is not absolute, so such a path is refused here
  // before it can reach the file.
  if (library_path.empty() || library_path.front() != '/') {
    throw AutomationError(
        status::kInvalidArg,
        "A library is registered by its absolute path, not \"" + library_path + "\"");
  }
  const TypeLibrary& lib = CorvaneTypeLibrary();
  IniDocument doc;
  {
    IniSection& s = doc.Section("TypeLib " + lib.libid.ToString());
    s.Set("Name", std::string(lib.name));
    s.Set("HelpString", std::string(lib.help_string));
    s.Set("Version", VersionText(lib));
    s.Set("Lcid", "0x409");
    s.Set("Flags", lib.contains_controls ? "control" : "");
    s.Set("Path", library_path);
  }
  for (const CoClassInfo& c : lib.classes) {
    IniSection& s = doc.Section("CLSID " + c.clsid.ToString());
    s.Set("Name", std::string(c.name));
    if (!c.progid.empty()) s.Set("ProgID", std::string(c.progid));
    s.Set("Library", library_path);
    s.Set("ThreadingModel", "Apartment");
    s.Set("Control", c.control ? "1" : "0");
    s.Set("TypeLib", lib.libid.ToString());
    s.Set("Version", VersionText(lib));
    // Every class in the table must have a default interface, since this pointer is followed
    // without a test; the event interface may be null and then leaves no key.
    s.Set("DefaultInterface", c.default_interface->iid.ToString());
    if (c.default_events != nullptr) s.Set("DefaultEvents", c.default_events->iid.ToString());
    if (c.control) {
      s.Set("PropertyPage", kClsidCorvaneControlPropertyPage.ToString());
      s.Set("ToolboxBitmap", library_path + "," + std::to_string(kToolboxBitmapId));
    }
  }
  // Every class the type library names a ProgID for, the page's as well as the control's.
  for (const CoClassInfo& c : lib.classes) {
    if (c.progid.empty()) continue;
    IniSection& s = doc.Section("ProgID " + std::string(c.progid));
    s.Set("CLSID", c.clsid.ToString());
    s.Set("Name", std::string(c.name));
  }
  for (const InterfaceInfo* iface : lib.interfaces) {
    // Each earlier identifier gets a section of its own with the same contents as the current one,
    // so a lookup by an old identifier still leads to this type library.
    for (const Guid& earlier : iface->earlier_iids) AddInterface(doc, *iface, earlier, lib);
    AddInterface(doc, *iface, iface->iid, lib);
  }
  return doc;
}

void RegisterServer(const std::string& registry_path, const std::string& library_path) {
  const IniDocument ours = CorvaneRegistration(library_path);
  // The lock is taken before the file is read. If it were taken only for the write, two processes
  // could read the same state and the later write would drop the other's sections.
  FileLock lock(registry_path);
  IniDocument doc = ReadRegistry(registry_path);
  for (const IniSection& s : ours.sections()) {
    IniSection& target = doc.Section(s.name);
    // The whole entry list is replaced, so a key left by an earlier registration does not survive;
    // sections that are not ours are not touched.
    target.entries = s.entries;
  }
  // Mode 0644 carries no write bit for group or others, which CheckRegistryOwnership would refuse
  // at the next lookup.
  WriteTextFileAtomically(registry_path, doc.Serialize(), 0644, true);
}

void UnregisterServer(const std::string& registry_path, const std::string& library_path) {
  const IniDocument ours = CorvaneRegistration(library_path);
  FileLock lock(registry_path);
  if (!ReadTextFile(registry_path)) return;
  IniDocument doc = ReadRegistry(registry_path);
  // While the control's class is served by another library, the names it shares with this one
  // are that library's.
  const IniSection* control = doc.FindSection("CLSID " + kClsidCorvaneControl.ToString());
  const std::string* owner = control != nullptr ? control->Find("Library") : nullptr;
  // Decided before the loop, because the loop may erase the very CLSID section that `owner` points
  // into, and the ProgID and Interface sections come after it. With no control section or no
  // Library key, the shared names count as ours.
  const bool shared_names_ours = owner == nullptr || *owner == library_path;
  bool changed = false;
  for (const IniSection& s : ours.sections()) {
    const IniSection* present = doc.FindSection(s.name);
    // Only a section that still equals what registration would write is removed; one edited by
    // hand or rewritten for another library path differs and stays.
    if (present == nullptr || !SameEntries(*present, s)) continue;
    const bool shared = StartsWith(s.name, "ProgID ") || StartsWith(s.name, "Interface ");
    if (shared && !shared_names_ours) continue;
    doc.EraseSection(s.name);
    changed = true;
  }
  if (changed) WriteTextFileAtomically(registry_path, doc.Serialize(), 0644, true);
}

std::optional<ClassEntry> LookUpClass(const std::string& registry_path,
                                      std::string_view progid_or_clsid) {
  const auto text = ReadTextFile(registry_path);
  if (!text) return std::nullopt;
  CheckRegistryOwnership(registry_path);
  const IniDocument doc = IniDocument::Parse(*text, registry_path);
  // Text that parses as an identifier is used directly; anything else is looked up as a ProgID. An
  // unknown ProgID gives nullopt, but a known one without a usable CLSID is a damaged file and
  // throws.
  std::optional<Guid> clsid = Guid::Parse(progid_or_clsid);
  if (!clsid) {
    const IniSection* progid = doc.FindSection("ProgID " + std::string(progid_or_clsid));
    if (progid == nullptr) return std::nullopt;
    const std::string* id = progid->Find("CLSID");
    clsid = id != nullptr ? Guid::Parse(*id) : std::nullopt;
    if (!clsid) {
      throw AutomationError(
          status::kMalformedFile,
          registry_path + ": [ProgID " + std::string(progid_or_clsid) + "] has no valid CLSID");
    }
  }
  const IniSection* cls = doc.FindSection("CLSID " + clsid->ToString());
  if (cls == nullptr) return std::nullopt;
  const std::string* library = cls->Find("Library");
  if (library == nullptr || library->empty() || library->front() != '/') {
    throw AutomationError(status::kMalformedFile, registry_path + ": [" + cls->name +
                                                      "] needs Library= with an absolute path");
  }
  ClassEntry entry;
  entry.clsid = *clsid;
  const std::string* name = cls->Find("Name");
  entry.name = name != nullptr ? *name : std::string();
  entry.library = *library;
  return entry;
}

}  // namespace corvane::automation
