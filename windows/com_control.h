// CorvaneControl as a Windows COM object. It wraps the automation layer's control object and
// translates at the boundary: VARIANTs and BSTRs to the layer's values, its failures to
// EXCEPINFO and IErrorInfo, its FPError event to the sinks connected through
// IConnectionPointContainer, and the system's property bags and streams to its persistence.
#pragma once

#include "windows/win32.h"

#include <ocidl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/interfaces.h"
#include "windows/connection_points.h"
#include "windows/dual_interface.h"

namespace corvane::windows {

class Embedding;

// A new CorvaneControl asked for `iid`.
HRESULT CreateControl(REFIID iid, void** object);

class ControlComObject final : public IConnectionPointContainer,
                               public ISupportErrorInfo,
                               public IProvideClassInfo2,
                               public IPersistPropertyBag,
                               public IPersistStreamInit,
                               public ISpecifyPropertyPages {
 public:
  ControlComObject();
  ~ControlComObject();
  ControlComObject(const ControlComObject&) = delete;
  ControlComObject& operator=(const ControlComObject&) = delete;

  IUnknown* Identity() { return reinterpret_cast<IUnknown*>(&dual_); }

  // --- IUnknown ---
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;

  // --- IDispatch, reached through the dual table ---
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info);
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids);
  HRESULT Invoke(DISPID member, REFIID iid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_error);

  // --- IConnectionPointContainer ---
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // --- ISupportErrorInfo ---
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

  // --- IProvideClassInfo2 ---
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;

  // --- ISpecifyPropertyPages: the control's one page, CorvaneControlPropertyPage ---
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

  // --- IPersist ---
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;

  // --- IPersistPropertyBag and IPersistStreamInit ---
  HRESULT STDMETHODCALLTYPE InitNew() override;
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override;
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clear_dirty, BOOL) override;
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clear_dirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;

 private:
  // The control's site in the automation layer: while a command waits, the thread's window
  // messages run. It offers EventLoopSite, so a waiting command hands it the line's event and the
  // thread sleeps until a message, a byte or the end of the wait. Lives and dies with this
  // object, so it counts no references.
  class Site final : public automation::ControlSite, public automation::EventLoopSite {
   public:
    explicit Site(ControlComObject& owner) : owner_(owner) {}
    automation::HResult QueryInterface(const automation::Guid& iid, void** object) override;
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    automation::HResult OnPropertyChanged(std::string_view name) override;
    automation::HResult ProcessEvents() override;
    automation::HResult RunEventsUntilReadable(std::intptr_t handle,
                                               std::int64_t bound_ms) override;

   private:
    ControlComObject& owner_;
  };

  // Receives FPError from the control and raises it on every connected COM sink, in the order
  // they connected, with both arguments by reference; what the sinks leave goes back.
  class Relay final : public automation::Dispatch {
   public:
    explicit Relay(ControlComObject& owner) : owner_(owner) {}
    automation::HResult QueryInterface(const automation::Guid& iid, void** object) override;
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    automation::HResult GetTypeInfo(const automation::InterfaceInfo** info) override;
    automation::HResult GetIDsOfNames(std::span<const std::string_view>,
                                      std::span<automation::DispId>) override;
    automation::HResult Invoke(automation::DispId member, unsigned, automation::DispParams& params,
                               automation::Variant*, automation::ExcepInfo*) override;

   private:
    ControlComObject& owner_;
  };

  // Runs one step of the layer's persistence; a failure goes to the error object.
  template <typename F>
  HRESULT Persisted(F&& step);
  HRESULT SavedBytes(bool clear_dirty, std::string& bytes);
  HRESULT InvokeHost(DISPID member, WORD flags, const DISPPARAMS& dp, VARIANT* result,
                     EXCEPINFO* excep, UINT* arg_error);

  DualSelf dual_;
  ULONG refs_ = 1;
  IUnknown* identity_;
  IConnectionPointContainer* container_;
  OwnedPoint<IDispatch> events_;            // __CorvaneControl: FPError
  OwnedPoint<IPropertyNotifySink> notify_;  // changes of the persisted properties
  Site site_;
  Relay relay_;
  automation::Ref<automation::Dispatch> host_;
  std::unique_ptr<Embedding> embedding_;
  automation::Ref<automation::PersistPropertyBag> persist_;
  automation::Ref<automation::ConnectionPoint> host_point_;
  std::uint32_t relay_cookie_ = 0;
};

}  // namespace corvane::windows
