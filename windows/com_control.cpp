#include "windows/com_control.h"

#include <olectl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/control_object.h"
#include "host/corvane_library.h"
#include "host/interfaces.h"
#include "host/module.h"
#include "windows/convert.h"
#include "windows/dual_interface.h"
#include "windows/embedding.h"

namespace corvane::windows {
namespace {

namespace am = corvane::automation;
namespace status = corvane::automation::status;

constexpr wchar_t kSource[] = L"Corvane.CorvaneControl";

HMODULE g_module = nullptr;

const GUID& ClsidControl() {
  static const GUID id = ToGuid(am::kClsidCorvaneControl);
  return id;
}
const GUID& IidEvents() {
  static const GUID id = ToGuid(am::kIidCorvaneControlEvents);
  return id;
}
const GUID& IidControl() {
  static const GUID id = ToGuid(am::kIidCorvaneControl);
  return id;
}

// Hands the failure's text to the thread's error object, for clients that ask IErrorInfo.
void SetError(const std::wstring& description) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return;
  create->SetGUID(IidControl());
  create->SetSource(const_cast<LPOLESTR>(kSource));
  create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

HRESULT FailWith(const am::ExcepInfo& e) {
  SetError(Widen(e.description));
  return e.code;
}

// The failures the dispatch protocol names itself: the caller reports them in its own words.
bool IsDispatchFailure(HRESULT hr) {
  return hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_TYPEMISMATCH ||
         hr == DISP_E_UNKNOWNNAME || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL ||
         hr == DISP_E_OVERFLOW || hr == DISP_E_BADVARTYPE;
}

// The layer's values in memory: what a stream holds is read into one of these and handed to the
// control's Load, and its Save writes into one.
class MemoryBag final : public am::PropertyBag {
 public:
  std::vector<std::pair<std::string, am::Variant>> values;

  am::HResult QueryInterface(const am::Guid& iid, void** object) override {
    if (object == nullptr) return status::kPointer;
    *object = nullptr;
    if (iid != am::kIidUnknown && iid != am::kIidPropertyBag) return status::kNoInterface;
    *object = static_cast<am::PropertyBag*>(this);
    return status::kOk;
  }
  // Lives on the stack of the call that uses it.
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  am::HResult Read(std::string_view name, am::Variant* value, const am::Variant& dflt) override {
    *value = dflt;
    for (const auto& [n, v] : values) {
      if (am::NamesEqual(n, name)) *value = v;
    }
    return status::kOk;
  }
  am::HResult Write(std::string_view name, const am::Variant& value, const am::Variant&) override {
    values.emplace_back(std::string(name), value.Deref());
    return status::kOk;
  }
};

// A system property bag seen through the layer's interface. A name the bag lacks reads as its
// default.
class SystemBag final : public am::PropertyBag {
 public:
  SystemBag(IPropertyBag* bag, IErrorLog* log) : bag_(bag), log_(log) {}

  am::HResult QueryInterface(const am::Guid& iid, void** object) override {
    if (object == nullptr) return status::kPointer;
    *object = nullptr;
    if (iid != am::kIidUnknown && iid != am::kIidPropertyBag) return status::kNoInterface;
    *object = static_cast<am::PropertyBag*>(this);
    return status::kOk;
  }
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  am::HResult Read(std::string_view name, am::Variant* value, const am::Variant& dflt) override {
    VARIANT v;
    VariantInit(&v);
    const std::wstring wide = Widen(name);
    if (FAILED(bag_->Read(wide.c_str(), &v, log_)) || V_VT(&v) == VT_EMPTY) {
      VariantClear(&v);
      *value = dflt;
      return status::kOk;
    }
    try {
      *value = FromVariant(v);
    } catch (const am::AutomationError& e) {
      VariantClear(&v);
      return e.code();
    }
    VariantClear(&v);
    return status::kOk;
  }
  am::HResult Write(std::string_view name, const am::Variant& value, const am::Variant&) override {
    VARIANT v;
    ToVariant(value, &v);
    const std::wstring wide = Widen(name);
    const HRESULT hr = bag_->Write(wide.c_str(), &v);
    VariantClear(&v);
    return hr;
  }

 private:
  IPropertyBag* bag_;
  IErrorLog* log_;
};

// The stream form of the saved properties: a format tag, the count, then per property its
// UTF-8 name and a typed value (16-bit, 32-bit or UTF-8 text), all little-endian.
constexpr std::uint32_t kStreamFormat = 0x314E5643;  // "CVN1"

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutText(std::string& out, const std::string& s) {
  PutU32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

std::string Serialize(const MemoryBag& bag) {
  std::string out;
  PutU32(out, kStreamFormat);
  PutU32(out, static_cast<std::uint32_t>(bag.values.size()));
  for (const auto& [name, value] : bag.values) {
    PutText(out, name);
    switch (value.type()) {
      case am::VarType::kInteger:
        out.push_back('I');
        PutU32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(value.GetInteger())));
        break;
      case am::VarType::kLong:
        out.push_back('L');
        PutU32(out, static_cast<std::uint32_t>(value.GetLong()));
        break;
      default:
        out.push_back('S');
        PutText(out, value.ToString());
        break;
    }
  }
  return out;
}

class Reader {
 public:
  explicit Reader(IStream* s) : s_(s) {}
  bool Bytes(void* p, ULONG n) {
    ULONG got = 0;
    return SUCCEEDED(s_->Read(p, n, &got)) && got == n;
  }
  bool U32(std::uint32_t& v) {
    unsigned char b[4];
    if (!Bytes(b, 4)) return false;
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }
  bool Text(std::string& s) {
    std::uint32_t n = 0;
    if (!U32(n) || n > 4096) return false;
    s.resize(n);
    return n == 0 || Bytes(s.data(), n);
  }

 private:
  IStream* s_;
};

bool Deserialize(IStream* stream, MemoryBag& bag) {
  Reader r(stream);
  std::uint32_t format = 0, count = 0;
  if (!r.U32(format) || format != kStreamFormat || !r.U32(count) || count > 64) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name;
    char kind = 0;
    if (!r.Text(name) || !r.Bytes(&kind, 1)) return false;
    std::uint32_t n = 0;
    std::string text;
    switch (kind) {
      case 'I':
        if (!r.U32(n)) return false;
        bag.values.emplace_back(name, am::Variant(static_cast<std::int16_t>(n)));
        break;
      case 'L':
        if (!r.U32(n)) return false;
        bag.values.emplace_back(name, am::Variant(static_cast<std::int32_t>(n)));
        break;
      case 'S':
        if (!r.Text(text)) return false;
        bag.values.emplace_back(name, am::Variant(text));
        break;
      default:
        return false;
    }
  }
  return true;
}

// The enumeration of the control's connection points.
class PointEnum final : public IEnumConnectionPoints {
 public:
  PointEnum(std::vector<IConnectionPoint*> points, ULONG next)
      : points_(std::move(points)), next_(next) {
    for (IConnectionPoint* p : points_) p->AddRef();
    am::Module::ObjectCreated();
  }
  ~PointEnum() {
    for (IConnectionPoint* p : points_) p->Release();
    am::Module::ObjectDestroyed();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IEnumConnectionPoints) return E_NOINTERFACE;
    *object = static_cast<IEnumConnectionPoints*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
    if (points == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG got = 0;
    while (got < count && next_ < points_.size()) {
      points[got] = points_[next_++];
      points[got++]->AddRef();
    }
    if (fetched != nullptr) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    if (next_ + count > points_.size()) {
      next_ = static_cast<ULONG>(points_.size());
      return S_FALSE;
    }
    next_ += count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) PointEnum(points_, next_);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<IConnectionPoint*> points_;
  ULONG next_;
  ULONG refs_ = 1;
};

// A connection point inside the control object, sharing its reference count: the sinks of one
// outgoing interface, in the order they connected.
template <typename Sink>
class OwnedPoint final : public IConnectionPoint {
 public:
  OwnedPoint(IUnknown*& owner, const IID& iid, IConnectionPointContainer*& container)
      : owner_(owner), iid_(iid), container_(container) {}
  ~OwnedPoint() {
    for (auto& s : sinks_) s.second->Release();
  }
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
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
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

}  // namespace

class ControlComObject final : public IConnectionPointContainer,
                               public ISupportErrorInfo,
                               public IProvideClassInfo2,
                               public IPersistPropertyBag,
                               public IPersistStreamInit {
 public:
  ControlComObject()
      : dual_{kDualTable, this},
        identity_(Identity()),
        container_(this),
        events_(identity_, IidEvents(), container_),
        notify_(identity_, IID_IPropertyNotifySink, container_),
        site_(*this),
        relay_(*this) {
    host_ = am::CreateCorvaneControlObject();
    persist_ = host_.As<am::PersistPropertyBag>(am::kIidPersistPropertyBag);
    auto object = host_.As<am::ControlObject>(am::kIidControlObject);
    if (object) object->SetSite(&site_);
    embedding_ = std::make_unique<Embedding>(Identity(), object);
    auto container = host_.As<am::ConnectionPointContainer>(am::kIidConnectionPointContainer);
    if (container) {
      container->FindConnectionPoint(am::kIidCorvaneControlEvents, host_point_.Put());
      if (host_point_) host_point_->Advise(&relay_, &relay_cookie_);
    }
  }

  ~ControlComObject() {
    embedding_.reset();
    if (host_point_) host_point_->Unadvise(relay_cookie_);
    host_point_.Reset();
    auto object = host_.As<am::ControlObject>(am::kIidControlObject);
    if (object) {
      object->Close();
      object->SetSite(nullptr);
    }
  }

  IUnknown* Identity() { return reinterpret_cast<IUnknown*>(&dual_); }

  // --- IUnknown ---
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch ||
        am::CorvaneControlInterface().AnswersTo(FromGuid(iid))) {
      *object = &dual_;
    } else if (iid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_ISupportErrorInfo) {
      *object = static_cast<ISupportErrorInfo*>(this);
    } else if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) {
      *object = static_cast<IProvideClassInfo2*>(this);
    } else if (iid == IID_IPersistPropertyBag) {
      *object = static_cast<IPersistPropertyBag*>(this);
    } else if (iid == IID_IPersistStreamInit || iid == IID_IPersist) {
      *object = static_cast<IPersistStreamInit*>(this);
    } else if (void* embedded = embedding_ ? embedding_->Find(iid) : nullptr) {
      *object = embedded;
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // --- IDispatch, reached through the dual table ---
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    HRESULT hr = S_OK;
    ITypeLib* lib = EmbeddedTypeLibrary(&hr);
    if (lib == nullptr) return hr;
    return lib->GetTypeInfoOfGuid(IidControl(), info);
  }

  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    std::vector<std::string> utf8;
    for (UINT i = 0; i < count; ++i) {
      utf8.push_back(Narrow(names[i], names[i] == nullptr ? 0 : wcslen(names[i])));
    }
    std::vector<std::string_view> views(utf8.begin(), utf8.end());
    std::vector<am::DispId> out(count, -1);
    const am::HResult hr = host_->GetIDsOfNames(views, out);
    for (UINT i = 0; i < count; ++i) ids[i] = out[i];
    return hr == status::kUnknownName ? DISP_E_UNKNOWNNAME : hr;
  }

  HRESULT Invoke(DISPID member, REFIID iid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_error) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (params == nullptr) params = &none;
    if (result != nullptr) VariantInit(result);
    AddRef();  // a handler run during the call may release the caller's last reference
    const HRESULT hr = InvokeHost(member, flags, *params, result, excep, arg_error);
    Release();
    return hr;
  }

  // --- IConnectionPointContainer ---
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) PointEnum({&events_, &notify_}, 0);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    if (am::CorvaneControlEventInterface().AnswersTo(FromGuid(iid))) {
      *point = &events_;
    } else if (iid == IID_IPropertyNotifySink) {
      *point = &notify_;
    } else {
      return CONNECT_E_NOCONNECTION;
    }
    AddRef();
    return S_OK;
  }

  // --- ISupportErrorInfo ---
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    return iid == IID_IDispatch || am::CorvaneControlInterface().AnswersTo(FromGuid(iid)) ? S_OK
                                                                                          : S_FALSE;
  }

  // --- IProvideClassInfo2 ---
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    HRESULT hr = S_OK;
    ITypeLib* lib = EmbeddedTypeLibrary(&hr);
    if (lib == nullptr) return hr;
    return lib->GetTypeInfoOfGuid(ClsidControl(), info);
  }
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override {
    if (guid == nullptr) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
      *guid = GUID_NULL;
      return E_INVALIDARG;
    }
    *guid = IidEvents();
    return S_OK;
  }

  // --- IPersist ---
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = ClsidControl();
    return S_OK;
  }

  // --- IPersistPropertyBag and IPersistStreamInit ---
  HRESULT STDMETHODCALLTYPE InitNew() override {
    return Persisted([&](am::ExcepInfo*) { return persist_->InitNew(); });
  }
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override {
    if (bag == nullptr) return E_POINTER;
    SystemBag adapter(bag, log);
    return Persisted([&](am::ExcepInfo* e) { return persist_->Load(&adapter, e); });
  }
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clear_dirty, BOOL) override {
    if (bag == nullptr) return E_POINTER;
    SystemBag adapter(bag, nullptr);
    return Persisted(
        [&](am::ExcepInfo* e) { return persist_->Save(&adapter, clear_dirty != FALSE, e); });
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return persist_->IsDirty(); }
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override {
    if (stream == nullptr) return E_POINTER;
    MemoryBag bag;
    if (!Deserialize(stream, bag)) {
      SetError(L"The stream does not hold saved CorvaneControl properties");
      return STG_E_READFAULT;
    }
    return Persisted([&](am::ExcepInfo* e) { return persist_->Load(&bag, e); });
  }
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clear_dirty) override {
    if (stream == nullptr) return E_POINTER;
    std::string bytes;
    const HRESULT hr = SavedBytes(clear_dirty != FALSE, bytes);
    if (FAILED(hr)) return hr;
    ULONG wrote = 0;
    const HRESULT w = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &wrote);
    if (FAILED(w)) return w;
    return wrote == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
  }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
    if (size == nullptr) return E_POINTER;
    std::string bytes;
    const HRESULT hr = SavedBytes(false, bytes);
    if (FAILED(hr)) return hr;
    size->QuadPart = bytes.size();
    return S_OK;
  }

 private:
  // The control's site in the automation layer: while a command waits, the thread's window
  // messages run. It offers EventLoopSite, so a waiting command hands it the line's event and the
  // thread sleeps until a message, a byte or the end of the wait. Lives and dies with this
  // object, so it counts no references.
  class Site final : public am::ControlSite, public am::EventLoopSite {
   public:
    explicit Site(ControlComObject& owner) : owner_(owner) {}
    am::HResult QueryInterface(const am::Guid& iid, void** object) override {
      if (object == nullptr) return status::kPointer;
      *object = nullptr;
      if (iid == am::kIidUnknown || iid == am::kIidControlSite) {
        *object = static_cast<am::ControlSite*>(this);
      } else if (iid == am::kIidEventLoopSite) {
        *object = static_cast<am::EventLoopSite*>(this);
      } else {
        return status::kNoInterface;
      }
      return status::kOk;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    // A persisted property changed: the container's property-change sinks hear of it, so that
    // it saves the control again.
    am::HResult OnPropertyChanged(std::string_view name) override {
      const am::MemberInfo* m = am::CorvaneControlInterface().FindMember(name);
      const DISPID id = m != nullptr ? m->dispid : DISPID_UNKNOWN;
      owner_.notify_.ForEach([&](IPropertyNotifySink* sink) { sink->OnChanged(id); });
      return status::kOk;
    }
    // The thread's pending messages, without waiting: the control calls it before it walks each
    // piece of the printer's answer, and between short waits on a line that has no handle.
    am::HResult ProcessEvents() override {
      PumpMessages();
      return status::kOk;
    }
    am::HResult RunEventsUntilReadable(std::intptr_t handle, std::int64_t bound_ms) override {
      RunMessagesUntilSignalled(reinterpret_cast<HANDLE>(handle), bound_ms);
      return status::kOk;
    }

   private:
    ControlComObject& owner_;
  };

  // Receives FPError from the control and raises it on every connected COM sink, in the order
  // they connected, with both arguments by reference; what the sinks leave goes back.
  class Relay final : public am::Dispatch {
   public:
    explicit Relay(ControlComObject& owner) : owner_(owner) {}
    am::HResult QueryInterface(const am::Guid& iid, void** object) override {
      if (object == nullptr) return status::kPointer;
      *object = nullptr;
      if (iid != am::kIidUnknown && iid != am::kIidDispatch) return status::kNoInterface;
      *object = static_cast<am::Dispatch*>(this);
      return status::kOk;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    am::HResult GetTypeInfo(const am::InterfaceInfo** info) override {
      if (info == nullptr) return status::kPointer;
      *info = &am::CorvaneControlEventInterface();
      return status::kOk;
    }
    am::HResult GetIDsOfNames(std::span<const std::string_view>, std::span<am::DispId>) override {
      return status::kNotImplemented;
    }
    am::HResult Invoke(am::DispId member, unsigned, am::DispParams& params, am::Variant*,
                       am::ExcepInfo*) override {
      if (member != am::kDispIdFPError || params.args.size() != 2) return status::kMemberNotFound;
      short level = params.args[0].Deref().ToInteger();
      LONG code = params.args[1].Deref().ToLong();
      owner_.events_.ForEach([&](IDispatch* sink) {
        VARIANT args[2];
        ByRef(args[1], VT_I2, &level);
        ByRef(args[0], VT_I4, &code);
        DISPPARAMS dp{args, nullptr, 2, 0};
        // A failing handler does not stop the others; its status has nowhere to go.
        sink->Invoke(am::kDispIdFPError, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp,
                     nullptr, nullptr, nullptr);
      });
      params.args[0].Assign(am::Variant(static_cast<std::int16_t>(level)));
      params.args[1].Assign(am::Variant(static_cast<std::int32_t>(code)));
      return status::kOk;
    }

   private:
    ControlComObject& owner_;
  };

  template <typename F>
  HRESULT Persisted(F&& step) {
    if (!persist_) return E_UNEXPECTED;
    am::ExcepInfo e;
    const am::HResult hr = step(&e);
    if (am::Failed(hr)) {
      if (e.description.empty()) e.description = am::StatusText(hr);
      e.code = hr;
      return FailWith(e);
    }
    return hr;
  }

  HRESULT SavedBytes(bool clear_dirty, std::string& bytes) {
    MemoryBag bag;
    const HRESULT hr =
        Persisted([&](am::ExcepInfo* e) { return persist_->Save(&bag, clear_dirty, e); });
    if (FAILED(hr)) return hr;
    bytes = Serialize(bag);
    return S_OK;
  }

  HRESULT InvokeHost(DISPID member, WORD flags, const DISPPARAMS& dp, VARIANT* result,
                     EXCEPINFO* excep, UINT* arg_error) {
    const UINT count = dp.cArgs;
    const UINT named = dp.cNamedArgs;
    if (named > count || (count > 0 && dp.rgvarg == nullptr)) return E_INVALIDARG;
    unsigned host_flags = 0;
    if (flags & DISPATCH_METHOD) host_flags |= am::kInvokeMethod;
    if (flags & DISPATCH_PROPERTYGET) host_flags |= am::kInvokePropertyGet;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (put) host_flags = am::kInvokePropertyPut;

    // Positional arguments come last to first after the named ones.
    std::vector<am::Variant> args;
    std::vector<am::NamedArg> named_args;
    auto convert = [&](UINT index) -> am::Variant {
      try {
        return FromVariant(dp.rgvarg[index]);
      } catch (const am::AutomationError&) {
        if (arg_error != nullptr) *arg_error = index;
        throw;
      }
    };
    try {
      for (UINT k = named; k < count; ++k) args.push_back(convert(count - 1 - (k - named)));
      for (UINT k = 0; k < named; ++k) {
        const DISPID id = dp.rgdispidNamedArgs[k];
        if (put && id == DISPID_PROPERTYPUT) {
          args.insert(args.begin(), convert(k));
        } else {
          named_args.push_back({id, convert(k)});
        }
      }
    } catch (const am::AutomationError&) {
      return DISP_E_TYPEMISMATCH;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }

    am::DispParams params{args, named_args};
    am::Variant value;
    am::ExcepInfo e;
    const am::HResult hr = host_->Invoke(member, host_flags, params, &value, &e);
    if (am::Failed(hr)) {
      if (e.description.empty()) e.description = am::StatusText(hr);
      if (arg_error != nullptr && e.arg_error >= 0) {
        // The layer counts parameters; dispatch counts its array from the last argument.
        const UINT positional = count - named;
        *arg_error = static_cast<UINT>(e.arg_error) < positional
                         ? positional - 1 - static_cast<UINT>(e.arg_error) + named
                         : 0;
      }
      SetError(Widen(e.description));
      if (IsDispatchFailure(hr)) return hr;
      if (excep != nullptr) {
        std::memset(excep, 0, sizeof *excep);
        excep->scode = hr;
        excep->bstrSource = SysAllocString(kSource);
        excep->bstrDescription = AllocString(e.description);
      }
      return DISP_E_EXCEPTION;
    }
    if (result != nullptr) {
      try {
        ToVariant(value, result);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
    }
    return S_OK;
  }

  DualSelf dual_;
  ULONG refs_ = 1;
  IUnknown* identity_;
  IConnectionPointContainer* container_;
  OwnedPoint<IDispatch> events_;            // __CorvaneControl: FPError
  OwnedPoint<IPropertyNotifySink> notify_;  // changes of the persisted properties
  Site site_;
  Relay relay_;
  am::Ref<am::Dispatch> host_;
  std::unique_ptr<Embedding> embedding_;
  am::Ref<am::PersistPropertyBag> persist_;
  am::Ref<am::ConnectionPoint> host_point_;
  std::uint32_t relay_cookie_ = 0;
  friend HRESULT DualCall(DualSelf*, DISPID, WORD, VARIANT*, UINT, VARTYPE, void*);
};

// --- The dual table's IDispatch entries ---

HRESULT STDMETHODCALLTYPE DualQueryInterface(DualSelf* self, REFIID iid, void** object) {
  return self->owner->QueryInterface(iid, object);
}
ULONG STDMETHODCALLTYPE DualAddRef(DualSelf* self) {
  return self->owner->AddRef();
}
ULONG STDMETHODCALLTYPE DualRelease(DualSelf* self) {
  return self->owner->Release();
}
HRESULT STDMETHODCALLTYPE DualGetTypeInfoCount(DualSelf*, UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE DualGetTypeInfo(DualSelf* self, UINT index, LCID, ITypeInfo** info) {
  return self->owner->GetTypeInfo(index, info);
}
HRESULT STDMETHODCALLTYPE DualGetIDsOfNames(DualSelf* self, REFIID iid, LPOLESTR* names, UINT count,
                                            LCID, DISPID* ids) {
  return self->owner->GetIDsOfNames(iid, names, count, ids);
}
HRESULT STDMETHODCALLTYPE DualInvoke(DualSelf* self, DISPID member, REFIID iid, LCID, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                     UINT* arg_error) {
  return self->owner->Invoke(member, iid, flags, params, result, excep, arg_error);
}

HRESULT DualCall(DualSelf* self, DISPID member, WORD flags, VARIANT* args, UINT count,
                 VARTYPE result_type, void* result) {
  DISPPARAMS dp{args, nullptr, count, 0};
  VARIANT value;
  VariantInit(&value);
  EXCEPINFO excep{};
  UINT arg_error = 0;
  HRESULT hr = self->owner->Invoke(member, IID_NULL, flags, &dp, &value, &excep, &arg_error);
  if (hr == DISP_E_EXCEPTION) {
    hr = excep.scode;
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  if (result == nullptr) {
    VariantClear(&value);
    return S_OK;
  }
  if (result_type == VT_VARIANT) {
    *static_cast<VARIANT*>(result) = value;  // the caller owns it now
    return S_OK;
  }
  hr = VariantChangeType(&value, &value, 0, result_type);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  switch (result_type) {
    case VT_I2:
      *static_cast<short*>(result) = V_I2(&value);
      break;
    case VT_I4:
      *static_cast<LONG*>(result) = V_I4(&value);
      break;
    case VT_R4:
      *static_cast<float*>(result) = V_R4(&value);
      break;
    case VT_R8:
      *static_cast<double*>(result) = V_R8(&value);
      break;
    case VT_CY:
      *static_cast<CY*>(result) = V_CY(&value);
      break;
    case VT_DATE:
      *static_cast<DATE*>(result) = V_DATE(&value);
      break;
    case VT_BOOL:
      *static_cast<VARIANT_BOOL*>(result) = V_BOOL(&value);
      break;
    case VT_BSTR:
      *static_cast<BSTR*>(result) = V_BSTR(&value);  // the caller owns it now
      return S_OK;
    default:
      VariantClear(&value);
      return DISP_E_BADVARTYPE;
  }
  VariantClear(&value);
  return S_OK;
}

HRESULT DualPut(DualSelf* self, DISPID member, VARIANT& value) {
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{&value, &put, 1, 1};
  EXCEPINFO excep{};
  UINT arg_error = 0;
  HRESULT hr =
      self->owner->Invoke(member, IID_NULL, DISPATCH_PROPERTYPUT, &dp, nullptr, &excep, &arg_error);
  if (hr == DISP_E_EXCEPTION) {
    hr = excep.scode;
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
  return hr;
}

void ByValue(VARIANT& v, VARTYPE type, const void* value) {
  VariantInit(&v);
  V_VT(&v) = type;
  switch (type) {
    case VT_I2:
      V_I2(&v) = *static_cast<const short*>(value);
      break;
    case VT_I4:
      V_I4(&v) = *static_cast<const LONG*>(value);
      break;
    case VT_R4:
      V_R4(&v) = *static_cast<const float*>(value);
      break;
    case VT_R8:
      V_R8(&v) = *static_cast<const double*>(value);
      break;
    case VT_CY:
      V_CY(&v) = *static_cast<const CY*>(value);
      break;
    case VT_DATE:
      V_DATE(&v) = *static_cast<const DATE*>(value);
      break;
    case VT_BOOL:
      V_BOOL(&v) = *static_cast<const VARIANT_BOOL*>(value);
      break;
    case VT_BSTR:
      V_BSTR(&v) = *static_cast<const BSTR*>(value);
      break;
    case VT_VARIANT:
      v = *static_cast<const VARIANT*>(value);
      break;
    default:
      V_VT(&v) = VT_EMPTY;
      break;
  }
}

// --- Module-wide ---

HMODULE ThisModule() {
  return g_module;
}
void SetThisModule(HMODULE module) {
  g_module = module;
}

ITypeLib* EmbeddedTypeLibrary(HRESULT* error) {
  static std::mutex m;
  static ITypeLib* lib = nullptr;
  static HRESULT last = S_OK;
  std::lock_guard lock(m);
  if (lib == nullptr) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
      last = HRESULT_FROM_WIN32(GetLastError());
    } else {
      last = LoadTypeLibEx(path, REGKIND_NONE, &lib);
    }
  }
  if (error != nullptr) *error = last;
  return lib;
}

HRESULT CreateControl(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ControlComObject* control = nullptr;
  try {
    control = new ControlComObject();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  const HRESULT hr = control->QueryInterface(iid, object);
  control->Release();
  return hr;
}

namespace {

// Not a live object of its own: each reference held counts as a server lock.
class Factory final : public IClassFactory {
 public:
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
    return 2;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    am::Module::Unlock();
    return 1;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return CreateControl(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      am::Module::Lock();
    } else {
      am::Module::Unlock();
    }
    return S_OK;
  }
};

}  // namespace

IClassFactory* ControlFactory() {
  static Factory factory;
  return &factory;
}

bool PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the host's own loop ends on it
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void RunMessagesUntilSignalled(HANDLE handle, std::int64_t bound_ms) {
  if (bound_ms <= 0) return;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound_ms);
  bool pumping = true;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return;
    const DWORD left = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, MAXDWORD - 1));
    // Once the host has asked to quit, its loop is ending: only the line is waited for.
    const DWORD woke =
        pumping ? MsgWaitForMultipleObjectsEx(1, &handle, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
                : WaitForSingleObject(handle, left);
    if (woke != WAIT_OBJECT_0 + 1) return;  // the handle, the end of the wait or a failure
    pumping = PumpMessages();
  }
}

}  // namespace corvane::windows
