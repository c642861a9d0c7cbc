#include "host/module.h"

#include <mutex>

#include "host/control_object.h"
#include "host/corvane_library.h"
#include "host/loader.h"

namespace corvane::automation {
namespace {

std::atomic<long> g_count{0};

std::mutex& CreatorMutex() {
  static std::mutex m;
  return m;
}
InstanceCreator& PropertyPageCreator() {
  static InstanceCreator creator;
  return creator;
}

// One factory per class. A factory is not a live object of its own, but while a host holds one
// the library stays loaded: each reference to it counts as a lock.
class Factory final : public ClassFactory {
 public:
  explicit Factory(InstanceCreator create) : create_(std::move(create)) {}

  HResult QueryInterface(const Guid& iid, void** object) override {
    if (object == nullptr) return status::kPointer;
    if (iid == kIidUnknown || iid == kIidClassFactory) {
      AddRef();
      *object = static_cast<ClassFactory*>(this);
      return status::kOk;
    }
    *object = nullptr;
    return status::kNoInterface;
  }
  std::uint32_t AddRef() override {
    Module::Lock();
    return 2;
  }
  std::uint32_t Release() override {
    Module::Unlock();
    return 1;
  }
  HResult CreateInstance(Unknown* outer, const Guid& iid, void** object) override {
    if (object == nullptr) return status::kPointer;
    *object = nullptr;
    if (outer != nullptr) return status::kNoAggregation;
    return create_(iid, object);
  }
  HResult LockServer(bool lock) override {
    if (lock) {
      Module::Lock();
    } else {
      Module::Unlock();
    }
    return status::kOk;
  }

 private:
  InstanceCreator create_;
};

HResult CreateControl(const Guid& iid, void** object) {
  try {
    Ref<Dispatch> control = CreateCorvaneControlObject();
    return control->QueryInterface(iid, object);
  } catch (const std::bad_alloc&) {
    return status::kOutOfMemory;
  } catch (const std::exception&) {
    return status::kFail;
  }
}

// The installed creator, or the one of the page module beside this library, loaded once and
// kept (a user-interface library is never unloaded under its windows). Empty when neither is
// there; throws AutomationError when the module is there but broken.
InstanceCreator PageCreator() {
  std::lock_guard lock(CreatorMutex());
  InstanceCreator& creator = PropertyPageCreator();
  if (!creator) {
    if (const auto entry = reinterpret_cast<PropertyPageEntryFn>(
            LoadCompanionEntry(kPropertyPageModule, kPropertyPageEntry))) {
      creator = [entry](const Guid& iid, void** object) { return entry(&iid, object); };
    }
  }
  return creator;
}

HResult CreatePropertyPage(const Guid& iid, void** object) {
  try {
    const InstanceCreator create = PageCreator();
    if (!create) return status::kClassNotAvailable;
    return create(iid, object);
  } catch (const AutomationError& e) {
    return e.code();
  }
}

}  // namespace

void Module::ObjectCreated() {
  g_count.fetch_add(1, std::memory_order_relaxed);
}
void Module::ObjectDestroyed() {
  g_count.fetch_sub(1, std::memory_order_acq_rel);
}
void Module::Lock() {
  g_count.fetch_add(1, std::memory_order_relaxed);
}
void Module::Unlock() {
  g_count.fetch_sub(1, std::memory_order_acq_rel);
}
long Module::Count() {
  return g_count.load(std::memory_order_acquire);
}

void SetPropertyPageCreator(InstanceCreator create) {
  std::lock_guard lock(CreatorMutex());
  PropertyPageCreator() = std::move(create);
}

HResult GetClassObject(const Guid& clsid, const Guid& iid, void** object) {
  if (object == nullptr) return status::kPointer;
  *object = nullptr;
  static Factory control_factory(CreateControl);
  static Factory page_factory(CreatePropertyPage);
  Factory* factory = nullptr;
  if (clsid == kClsidCorvaneControl) {
    factory = &control_factory;
  } else if (clsid == kClsidCorvaneControlPropertyPage) {
    try {
      if (!PageCreator()) return status::kClassNotAvailable;
    } catch (const AutomationError& e) {
      return e.code();
    }
    factory = &page_factory;
  } else {
    return status::kClassNotAvailable;
  }
  return factory->QueryInterface(iid, object);
}

}  // namespace corvane::automation
