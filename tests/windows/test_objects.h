// The COM objects a container brings, as the COM test host plays them: an FPError sink, an object
// no connection point takes, a property-change sink, a property bag and a form's site.
#pragma once

#include "windows/win32.h"

#include <ocidl.h>
#include <olectl.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/windows/com_test_support.h"

namespace corvane::windows::test {

// The FPError sink: records each event and, when asked, leaves other values in the arguments.
class Sink final : public IDispatch {
 public:
  explicit Sink(const IID& events) : events_(events) {}
  // Level and code as they arrived, in order of arrival and before any rewriting.
  std::vector<std::pair<short, LONG>> seen;
  // When set, new_level and new_code are written back through the event's by-reference arguments,
  // which shows whether the source takes up a handler's changes.
  bool rewrite = false;
  short new_level = 0;
  LONG new_code = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The event interface is answered with the plain IDispatch pointer, since its events arrive
    // through Invoke.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == events_) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Counts but never deletes: whoever created the sink owns it, and the count only serves held().
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  // The references others hold (it starts with its own one).
  ULONG held() const { return refs_ - 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    // Accepts one event, DISPID 1 with two arguments; anything else is refused and not recorded.
    if (id != 1 || dp->cArgs != 2) return DISP_E_MEMBERNOTFOUND;
    // Arguments come last to first, so the first one, the level, is at index 1 and the code at
    // index 0.
    VARIANT& level = dp->rgvarg[1];
    VARIANT& code = dp->rgvarg[0];
    // The types must match exactly, because the code below reads and writes through the pointers:
    // a short for the level, a LONG for the code.
    if (V_VT(&level) != (VT_BYREF | VT_I2) || V_VT(&code) != (VT_BYREF | VT_I4)) {
      return DISP_E_TYPEMISMATCH;
    }
    seen.emplace_back(*V_I2REF(&level), *V_I4REF(&code));
    if (rewrite) {
      *V_I2REF(&level) = new_level;
      *V_I4REF(&code) = new_code;
    }
    return S_OK;
  }

 private:
  IID events_;
  ULONG refs_ = 1;
};

// Answers to IUnknown alone: no connection point can take it.
class Stranger final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown ? this : nullptr;
    return *out != nullptr ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// Hears which properties changed.
class ChangeSink final : public IPropertyNotifySink {
 public:
  // One entry per notification, in order; a property that changes twice appears twice.
  std::vector<DISPID> changed;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IPropertyNotifySink) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OnChanged(DISPID id) override {
    changed.push_back(id);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }
};

// A property bag in memory.
class Bag final : public IPropertyBag {
 public:
  // Every value is kept as text, whatever type it was written with; names are matched with their
  // case.
  std::map<std::wstring, std::wstring> values;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IPropertyBag) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
    auto it = values.find(name);
    // A name not in the bag fails and leaves the caller's VARIANT as it was.
    if (it == values.end()) return E_INVALIDARG;
    VARIANT s = Str(it->second.c_str());
    // The type the caller put in the VARIANT is the type it asks for, so it is read before the
    // value is replaced.
    const VARTYPE want = V_VT(v);
    // With no type asked for, the caller gets the string itself and becomes its owner, so s is not
    // cleared here.
    if (want == VT_EMPTY) {
      *v = s;
      return S_OK;
    }
    // A stored "2" asked for as VT_I2 comes back as the short 2; text that does not convert
    // returns the conversion's error.
    const HRESULT hr = VariantChangeType(v, &s, 0, want);
    VariantClear(&s);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* v) override {
    VARIANT s;
    VariantInit(&s);
    if (FAILED(VariantChangeType(&s, v, 0, VT_BSTR))) return E_FAIL;
    // The map copies the characters, so the BSTR can be freed next. A second write under the same
    // name replaces the first.
    values[name] = V_BSTR(&s);
    VariantClear(&s);
    return S_OK;
  }
};

// A container's site for in-place activation: a window of its own and the position it offers.
class FormSite final : public IOleClientSite, public IOleInPlaceSite {
 public:
  // To be set before activation, as GetWindow hands it out unchecked.
  HWND window = nullptr;
  // Left, top, right, bottom: 106 - 10 by 54 - 10 gives an area of 96 by 44.
  RECT position{10, 10, 106, 54};
  // Neither flag is ever reset, so after a full cycle both are true.
  bool activated = false;
  bool deactivated = false;

  // Both bases derive from IUnknown, so each cast picks the right one. IUnknown always goes
  // through IOleClientSite, which keeps the object's identity the same for every query; IOleWindow
  // is a base of IOleInPlaceSite and shares its pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** m) override {
    *m = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override {
    *c = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* w) override {
    *w = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
    activated = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  // Offers no frame or document window, and gives one rectangle as both position and clip, so the
  // clip cuts nothing off the control.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT pos, LPRECT clip,
                                             LPOLEINPLACEFRAMEINFO) override {
    *frame = nullptr;
    *doc = nullptr;
    *pos = position;
    *clip = position;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
    deactivated = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }
};

}  // namespace corvane::windows::test
