/*
 * Finds the Corvane control and creates it, reporting which library it came from. The registry is
 * tried first; only when it has no entry for the control are fixed places around the running
 * program searched. Once a registered class or an existing file has been chosen, its failure is
 * thrown and no further place is tried.
 */
#include "host/qt/activation.h"

#include <filesystem>
#include <system_error>

#include "host/corvane_library.h"
#include "host/loader.h"
#include "host/registry.h"

namespace corvane::qt {

using automation::AutomationError;
using automation::Dispatch;
using automation::Ref;
namespace status = automation::status;

// The order is the search order: the program's folder before the library folder, and in each the
// soname before the link name. Normalising works on the text alone, so were the relative part
// "../lib", "/opt/app/bin" would give "/opt/app/lib".
std::vector<std::string> LibraryCandidates(const std::string& executable_dir) {
  const std::filesystem::path here(executable_dir);
  const std::filesystem::path libdir = here / CORVANE_LIBDIR_FROM_BINDIR;
  std::vector<std::string> out;
  for (const auto& dir : {here, libdir}) {
    out.push_back((dir / CORVANE_LIBRARY_SONAME).lexically_normal().string());
    out.push_back((dir / CORVANE_LIBRARY_LINKNAME).lexically_normal().string());
  }
  return out;
}

// Reads the link to the running binary, so the result does not depend on how the program was
// started. If that fails, the working directory stands in.
std::string ExecutableDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec).string();
  return exe.parent_path().string();
}

ActivatedControl ActivateCorvaneControl() {
  ActivatedControl out;
  std::string registry;
  try {
    registry = automation::DefaultRegistryPath();
  } catch (const AutomationError&) {
    // No place for a registry (no home folder): nothing can be registered.
  }
  if (!registry.empty()) {
    if (const auto entry = automation::LookUpClass(registry, automation::kProgIdCorvaneControl)) {
      const Ref<automation::Unknown> object = automation::CreateObject(
          automation::kProgIdCorvaneControl, automation::kIidCorvaneControl, registry);
      // The object already answers for this interface, but is held as Unknown. Asking again gives
      // `out.control` a typed pointer with its own reference, which remains when `object` releases
      // its own.
      const automation::HResult hr =
          object->QueryInterface(automation::kIidCorvaneControl, out.control.PutVoid());
      if (automation::Failed(hr) || !out.control) {
        throw AutomationError(automation::Failed(hr) ? hr : status::kNoInterface,
                              "The registered CorvaneControl has no _CorvaneControl interface");
      }
      out.library = entry->library;
      out.registered = true;
      return out;
    }
  }
  const std::string dir = ExecutableDir();
  for (const std::string& candidate : LibraryCandidates(dir)) {
    std::error_code ec;
    // With the error code, a path that cannot be examined is skipped like an absent one instead of
    // throwing.
    if (!std::filesystem::exists(candidate, ec)) continue;
    Ref<automation::ClassFactory> factory =
        automation::GetClassFactory(candidate, automation::kClsidCorvaneControl);
    Ref<Dispatch> control;
    const automation::HResult hr =
        factory->CreateInstance(nullptr, automation::kIidCorvaneControl, control.PutVoid());
    if (automation::Failed(hr) || !control) {
      throw AutomationError(
          automation::Failed(hr) ? hr : status::kFail,
          "Cannot create CorvaneControl from \"" + candidate + "\": " + automation::StatusText(hr));
    }
    out.control = std::move(control);
    out.library = candidate;
    return out;
  }
  // Reached only when no candidate file was found to exist.
  throw AutomationError(status::kClassNotRegistered,
                        std::string(automation::kProgIdCorvaneControl) +
                            " is not registered and no " + CORVANE_LIBRARY_SONAME +
                            " was found beside " + dir);
}

}  // namespace corvane::qt
