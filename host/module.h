// The library's bookkeeping of live objects and server locks, which DllCanUnloadNow reports,
// and the class factories that DllGetClassObject hands out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "host/interfaces.h"

namespace corvane::automation {

class Module {
 public:
  static void ObjectCreated();
  static void ObjectDestroyed();
  static void Lock();
  static void Unlock();
  // Live objects plus locks (a held class factory counts as a lock).
  static long Count();
  static bool CanUnload() { return Count() == 0; }
};

// Reference counting shared by the layer's object implementations: starts at one reference,
// deletes the object when the last one goes, and counts the object as live in the Module.
template <typename Derived>
class RefCounted {
 public:
  RefCounted() { Module::ObjectCreated(); }
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 protected:
  ~RefCounted() { Module::ObjectDestroyed(); }
  std::uint32_t DoAddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t DoRelease() {
    const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  std::atomic<std::uint32_t> refs_{1};
};

// DllGetClassObject without the C export: the factory of `clsid` asked for `iid`.
HResult GetClassObject(const Guid& clsid, const Guid& iid, void** object);

// The property page's class comes from the library part that holds its user interface: the
// module kPropertyPageModule beside this library, loaded the first time the class is asked for
// (its entry point kPropertyPageEntry creates pages), or a creator installed in-process. Without
// either, asking for CorvaneControlPropertyPage gives kClassNotAvailable. `create` receives the
// interface identifier asked for and the out pointer, like CreateInstance.
using InstanceCreator = std::function<HResult(const Guid& iid, void** object)>;
void SetPropertyPageCreator(InstanceCreator create);

inline constexpr const char* kPropertyPageModule = "libCorvanePropertyPage.so";
inline constexpr const char* kPropertyPageEntry = "CorvaneCreatePropertyPage";
using PropertyPageEntryFn = HResult (*)(const Guid* iid, void** object);

}  // namespace corvane::automation
