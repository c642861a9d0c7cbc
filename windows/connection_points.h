// The control's connection points: for each outgoing interface the sinks connected to it, and
// the enumerators a container walks them with.
#pragma once

#include "windows/win32.h"

#include <ocidl.h>
#include <olectl.h>

#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/module.h"

namespace corvane::windows {

// What an enumerator hands out carries a reference of its own.
inline void Hold(IConnectionPoint* p) {
  p->AddRef();
}
inline void Drop(IConnectionPoint* p) {
  p->Release();
}
inline void Hold(const CONNECTDATA& c) {
  c.pUnk->AddRef();
}
inline void Drop(const CONNECTDATA& c) {
  c.pUnk->Release();
}

// An enumerator over a copy of the items taken when it was made (IEnumConnectionPoints over
// IConnectionPoint*, IEnumConnections over CONNECTDATA).
template <typename Interface, typename Item>
class Enumerator final : public Interface {
 public:
  Enumerator(const IID& iid, std::vector<Item> items, ULONG next)
      : iid_(iid), items_(std::move(items)), next_(next) {
    for (const Item& i : items_) Hold(i);
    automation::Module::ObjectCreated();
  }
  ~Enumerator() {
    for (const Item& i : items_) Drop(i);
    automation::Module::ObjectDestroyed();
  }
  Enumerator(const Enumerator&) = delete;
  Enumerator& operator=(const Enumerator&) = delete;

  // A new enumerator at the start, or E_OUTOFMEMORY.
  static HRESULT Make(const IID& iid, std::vector<Item> items, Interface** out) {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) Enumerator(iid, std::move(items), 0);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != iid_) return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
    if (out == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG got = 0;
    while (got < count && next_ < items_.size()) {
      out[got] = items_[next_++];
      Hold(out[got++]);
    }
    if (fetched != nullptr) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    if (count > items_.size() - next_) {
      next_ = static_cast<ULONG>(items_.size());
      return S_FALSE;
    }
    next_ += count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Interface** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) Enumerator(iid_, items_, next_);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  IID iid_;
  std::vector<Item> items_;
  ULONG next_;
  ULONG refs_ = 1;
};

using PointEnum = Enumerator<IEnumConnectionPoints, IConnectionPoint*>;
using ConnectionEnum = Enumerator<IEnumConnections, CONNECTDATA>;

// A connection point inside the control object, sharing its reference count: the sinks of one
// outgoing interface, in the order they connected. Cookies start at 1 and are never reused.
template <typename Sink>
class OwnedPoint final : public IConnectionPoint {
 public:
  OwnedPoint(IUnknown*& owner, const IID& iid, IConnectionPointContainer*& container)
      : owner_(owner), iid_(iid), container_(container) {}
  ~OwnedPoint() {
    for (auto& s : sinks_) s.second->Release();
  }
  OwnedPoint(const OwnedPoint&) = delete;
  OwnedPoint& operator=(const OwnedPoint&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
    if (iid == nullptr) return E_POINTER;
    *iid = iid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** c) override {
    if (c == nullptr) return E_POINTER;
    *c = container_;
    container_->AddRef();
    return S_OK;
  }
  // The sink answers to the interface itself or, for a dispatch interface, to IDispatch.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    *cookie = 0;
    Sink* s = nullptr;
    if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&s))) || s == nullptr) {
      if (!std::is_same_v<Sink, IDispatch> ||
          FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&s))) ||
          s == nullptr) {
        return CONNECT_E_CANNOTCONNECT;
      }
    }
    *cookie = ++last_cookie_;
    sinks_.emplace_back(*cookie, s);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == cookie) {
        Sink* s = it->second;
        sinks_.erase(it);
        s->Release();
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
  // The sinks connected now, in the order they connected, each with its cookie.
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    try {
      std::vector<CONNECTDATA> now;
      for (const auto& [cookie, sink] : sinks_) now.push_back(CONNECTDATA{sink, cookie});
      return ConnectionEnum::Make(IID_IEnumConnections, std::move(now), out);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  // Calls `f` on every sink connected now; a sink may disconnect while it runs.
  template <typename F>
  void ForEach(F&& f) {
    std::vector<Sink*> now;
    for (auto& s : sinks_) {
      s.second->AddRef();
      now.push_back(s.second);
    }
    for (Sink* s : now) {
      f(s);
      s->Release();
    }
  }

 private:
  IUnknown*& owner_;
  IID iid_;
  IConnectionPointContainer*& container_;
  std::vector<std::pair<DWORD, Sink*>> sinks_;
  DWORD last_cookie_ = 0;
};

}  // namespace corvane::windows
