/*
 * Builds lists of registry keys and values from the type library description and a given path;
 * writing or deleting them is left to the caller. One pair of functions covers the classes and the
 * earlier interface identifiers, the other the type library and the current interfaces. In each
 * pair the key list has to cover every top key that the value list creates, or unregistration
 * leaves entries behind.
 */
#include "windows/registration.h"

#include <cstdio>

#include "host/corvane_library.h"
#include "host/type_library.h"

namespace corvane::windows {
namespace {

namespace am = corvane::automation;

// The standard proxies: of dual and automation interfaces, and of dispatch interfaces.
constexpr char kAutomationProxy[] = "{00020424-0000-0000-C000-000000000046}";
constexpr char kDispatchProxy[] = "{00020420-0000-0000-C000-000000000046}";

// The same text names the version key under TypeLib and fills each interface's Version value, so
// both have to come from here to match.
std::string Version(const am::TypeLibrary& tl) {
  return std::to_string(tl.major_version) + "." + std::to_string(tl.minor_version);
}

// The registry names a library's locale in hexadecimal ("409").
std::string Hex(std::uint32_t v) {
  // A 32-bit value takes at most eight hexadecimal digits and the terminator, so 16 bytes are
  // enough.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(v));
  return buf;
}

// Accepts either separator and drops it: "C:\Dir\corvane.dll" gives "C:\Dir". A bare file name
// gives an empty string.
std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The system's automation proxies marshal from the type description, so the TypeLib identifier and
// version are needed beside the proxy for calls across apartments or processes.
void AddInterface(std::vector<RegistryValue>& out, const std::string& key, const std::string& name,
                  const char* proxy, const am::TypeLibrary& tl) {
  out.push_back({key, "", name});
  out.push_back({key + "\\ProxyStubClsid32", "", proxy});
  out.push_back({key + "\\ProxyStubClsid", "", proxy});
  out.push_back({key + "\\TypeLib", "", tl.libid.ToString()});
  out.push_back({key + "\\TypeLib", "Version", Version(tl)});
}

}  // namespace

std::vector<RegistryValue> ClassRegistration(const std::string& path) {
  const am::TypeLibrary& tl = am::CorvaneTypeLibrary();
  std::vector<RegistryValue> out;
  // Hosts built against an earlier version of an interface find it under its old identifier.
  for (const am::InterfaceInfo* i : tl.interfaces) {
    for (const am::Guid& earlier : i->earlier_iids) {
      // The earlier identifiers point to the current library and always get the automation proxy,
      // whatever the interface's flags say.
      AddInterface(out, "Interface\\" + earlier.ToString(), std::string(i->name), kAutomationProxy,
                   tl);
    }
  }
  // The lookup result is dereferenced at once, so the type library has to describe this class, and
  // likewise the property page below.
  const am::CoClassInfo& c = *tl.FindClass(am::kClsidCorvaneControl);
  const std::string progid(c.progid);
  const std::string clsid = "CLSID\\" + c.clsid.ToString();
  // Control and Programmable carry no value because the presence of the key is the mark.
  // MiscStatus is "0" in general, while its subkey 1 holds the bits for the content aspect in
  // decimal: 0x20191 is written as "131473".
  out.insert(out.end(), {
                            {clsid, "", std::string(c.name)},
                            {clsid + "\\InprocServer32", "", path},
                            {clsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
                            {clsid + "\\ProgID", "", progid},
                            {clsid + "\\VersionIndependentProgID", "", progid},
                            {clsid + "\\TypeLib", "", tl.libid.ToString()},
                            {clsid + "\\Version", "", Version(tl)},
                            {clsid + "\\Control", "", ""},
                            {clsid + "\\Programmable", "", ""},
                            {clsid + "\\ToolboxBitmap32", "",
                             path + ", " + std::to_string(am::kToolboxBitmapId)},
                            {clsid + "\\MiscStatus", "", "0"},
                            {clsid + "\\MiscStatus\\1", "", std::to_string(kMiscStatusBits)},
                            {progid, "", std::string(c.name)},
                            {progid + "\\CLSID", "", c.clsid.ToString()},
                        });
  // The property page the control names through ISpecifyPropertyPages.
  const am::CoClassInfo& p = *tl.FindClass(am::kClsidCorvaneControlPropertyPage);
  const std::string page = "CLSID\\" + p.clsid.ToString();
  out.insert(out.end(), {
                            {page, "", std::string(p.name)},
                            {page + "\\InprocServer32", "", path},
                            {page + "\\InprocServer32", "ThreadingModel", "Apartment"},
                        });
  return out;
}

std::vector<std::string> ClassRegistrationKeys() {
  const am::TypeLibrary& tl = am::CorvaneTypeLibrary();
  const am::CoClassInfo& c = *tl.FindClass(am::kClsidCorvaneControl);
  // Only top keys are listed, since their subkeys go with them. A class added to ClassRegistration
  // needs its key here too.
  std::vector<std::string> out{std::string(c.progid), "CLSID\\" + c.clsid.ToString(),
                               "CLSID\\" + am::kClsidCorvaneControlPropertyPage.ToString()};
  for (const am::InterfaceInfo* i : tl.interfaces) {
    for (const am::Guid& earlier : i->earlier_iids) {
      out.push_back("Interface\\" + earlier.ToString());
    }
  }
  return out;
}

std::vector<RegistryValue> TypeLibraryRegistration(const std::string& path,
                                                   const std::string& platform) {
  const am::TypeLibrary& tl = am::CorvaneTypeLibrary();
  const std::string key = "TypeLib\\" + tl.libid.ToString() + "\\" + Version(tl);
  std::vector<RegistryValue> out{
      {key, "", std::string(tl.help_string)},
      {key + "\\FLAGS", "", tl.contains_controls ? "2" : "0"},
      {key + "\\HELPDIR", "", Folder(path)},
      {key + "\\" + Hex(tl.lcid) + "\\" + platform, "", path},
  };
  for (const am::InterfaceInfo* i : tl.interfaces) {
    // An interface without the dual flag is reachable only through IDispatch, so it takes the
    // dispatch proxy.
    const bool dispatch_only = (i->flags & am::kInterfaceDual) == 0;
    AddInterface(out, "Interface\\" + i->iid.ToString(), std::string(i->name),
                 dispatch_only ? kDispatchProxy : kAutomationProxy, tl);
  }
  return out;
}

std::vector<std::string> TypeLibraryKeys() {
  const am::TypeLibrary& tl = am::CorvaneTypeLibrary();
  // This key stops above the version, so removing it takes every version and platform registered
  // under the library's identifier.
  std::vector<std::string> out{"TypeLib\\" + tl.libid.ToString()};
  for (const am::InterfaceInfo* i : tl.interfaces) {
    out.push_back("Interface\\" + i->iid.ToString());
  }
  return out;
}

}  // namespace corvane::windows
