/*
 * Maps a class identifier to a factory that makes instances through a creation function. Both
 * factories are function-local statics, so AddRef and Release free nothing; they move the module's
 * lock count, the same one LockServer moves. FactoryOf adds no reference to the pointer it
 * returns, so a caller that keeps it must take one, for instance through QueryInterface.
 */
#include "windows/class_factory.h"

#include "host/corvane_library.h"
#include "host/module.h"
#include "windows/com_control.h"
#include "windows/convert.h"
#include "windows/property_page.h"

namespace corvane::windows {
namespace {

namespace am = corvane::automation;

// Not a live object of its own: each reference held counts as a server lock.
class Factory final : public IClassFactory {
 public:
  explicit Factory(CreateFn create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    am::Module::Lock();
    // A fixed nonzero value, since no count is kept per factory; callers must not read it as the
    // number of references.
    return 2;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    am::Module::Unlock();
    return 1;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // The objects made here cannot be part of an outer object.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      am::Module::Lock();
    } else {
      am::Module::Unlock();
    }
    return S_OK;
  }

 private:
  CreateFn create_;
};

}  // namespace

IClassFactory* FactoryOf(REFCLSID clsid) {
  static Factory control(CreateControl);
  static Factory page(CreatePropertyPage);
  if (clsid == ToGuid(am::kClsidCorvaneControl)) return &control;
  if (clsid == ToGuid(am::kClsidCorvaneControlPropertyPage)) return &page;
  return nullptr;
}

}  // namespace corvane::windows
