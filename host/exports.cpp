/*
 * Gives a host the C entry points for registration, class objects and unloading, with outcomes
 * reported as status codes. The two registration calls find this library's path and run inside
 * Guarded; the other two hand over directly to the loader and the module's count.
 */
#include "host/exports.h"

#include "host/loader.h"
#include "host/module.h"
#include "host/registry.h"

using corvane::automation::AutomationError;
using corvane::automation::Guid;
using corvane::automation::HResult;
namespace status = corvane::automation::status;

namespace {

// Keeps C++ exceptions from crossing the C boundary. An AutomationError keeps its own code; the
// catch-all must stay last.
template <typename F>
HResult Guarded(F&& f) {
  try {
    f();
    return status::kOk;
  } catch (const AutomationError& e) {
    return e.code();
  } catch (const std::bad_alloc&) {
    return status::kOutOfMemory;
  } catch (...) {
    return status::kFail;
  }
}

std::string LibraryPathOrThrow() {
  std::string path = corvane::automation::ThisLibraryPath();
  if (path.empty()) {
    // Thrown while the arguments are being evaluated, so the registry functions never run with an
    // empty path.
    throw AutomationError(status::kFail, "The library cannot tell its own path");
  }
  return path;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HResult DllRegisterServer() {
  return Guarded([] {
    corvane::automation::RegisterServer(corvane::automation::DefaultRegistryPath(),
                                        LibraryPathOrThrow());
  });
}

__attribute__((visibility("default"))) HResult DllUnregisterServer() {
  return Guarded([] {
    corvane::automation::UnregisterServer(corvane::automation::DefaultRegistryPath(),
                                          LibraryPathOrThrow());
  });
}

__attribute__((visibility("default"))) HResult DllGetClassObject(const Guid* clsid, const Guid* iid,
                                                                 void** object) {
  if (clsid == nullptr || iid == nullptr || object == nullptr) return status::kPointer;
  return corvane::automation::GetClassObject(*clsid, *iid, object);
}

__attribute__((visibility("default"))) HResult DllCanUnloadNow() {
  // kFalse is also a success code, so a host must compare with kOk.
  return corvane::automation::Module::CanUnload() ? status::kOk : status::kFalse;
}

}  // extern "C"
