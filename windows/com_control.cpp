/*
 * Carries calls between COM containers and the automation layer's control object in host_. A call
 * enters through the dual table or an inherited interface, has its values converted, runs on host_
 * or persist_ and comes back as an HRESULT; when the layer fails, a text is left on the error
 * object. Traffic the other way enters through site_, which runs window messages and announces
 * property changes, and relay_, which raises FPError on the sinks in events_. The connection
 * points share this object's reference count. The host gets uncounted pointers to site_ and
 * relay_, so the destructor must withdraw them.
 */
#include "windows/com_control.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/control_object.h"
#include "host/corvane_library.h"
#include "windows/convert.h"
#include "windows/embedding.h"
#include "windows/error_info.h"
#include "windows/message_pump.h"
#include "windows/persistence.h"
#include "windows/type_library.h"

namespace corvane::windows {
namespace {

namespace am = corvane::automation;
namespace status = corvane::automation::status;

// Converted once, on first use; the reference stays valid afterwards, so the constructor and
// GetGUID can share it.
const GUID& IidEvents() {
  static const GUID id = ToGuid(am::kIidCorvaneControlEvents);
  return id;
}

}  // namespace

// Members are initialised in the order the class declares them: dual_ comes first because
// Identity() points into it, and identity_ and container_ come before the points, which bind
// references to those two pointers. The body then creates the host object and connects site_ and
// relay_ to it; where the host does not offer an interface, that connection is left out.
ControlComObject::ControlComObject()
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

// The embedded part goes first, while the host object is still there. The relay is disconnected
// next, and Close runs with the site still set, so the host can call it until then. Site and Relay
// ignore reference counts, so a pointer left in the host would not keep them alive.
ControlComObject::~ControlComObject() {
  embedding_.reset();
  if (host_point_) host_point_->Unadvise(relay_cookie_);
  host_point_.Reset();
  auto object = host_.As<am::ControlObject>(am::kIidControlObject);
  if (object) {
    object->Close();
    object->SetSite(nullptr);
  }
}

// The new object starts with one reference, held here. QueryInterface adds the caller's, and the
// Release after it drops the first: on success the count ends at 1, and if `iid` is not supported
// it reaches 0 and the object deletes itself.
HRESULT CreateControl(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ControlComObject* control = nullptr;
  try {
    control = new ControlComObject();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    // No C++ exception may cross the COM boundary, so whatever else the constructor throws becomes
    // a plain failure code.
    return E_FAIL;
  }
  const HRESULT hr = control->QueryInterface(iid, object);
  control->Release();
  return hr;
}

// --- IUnknown ---

HRESULT ControlComObject::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // IUnknown must give the same pointer on each request, since COM compares it to tell objects
  // apart; that pointer is the dual table's. IPersist is a base of both persistence interfaces, so
  // one of them has to be picked for it. The embedded interfaces are asked last, and only while
  // embedding_ exists.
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
  } else if (iid == IID_ISpecifyPropertyPages) {
    *object = static_cast<ISpecifyPropertyPages*>(this);
  } else if (void* embedded = embedding_ ? embedding_->Find(iid) : nullptr) {
    *object = embedded;
  } else {
    return E_NOINTERFACE;
  }
  // The reference is taken on this object even when the pointer came from embedding_, so a Release
  // through that pointer has to reach this count too.
  AddRef();
  return S_OK;
}

ULONG ControlComObject::Release() {
  // The count is copied out because refs_ is gone once the object has deleted itself.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// --- IDispatch ---

HRESULT ControlComObject::GetTypeInfo(UINT index, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return EmbeddedTypeInfo(ToGuid(am::kIidCorvaneControl), info);
}

HRESULT ControlComObject::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  std::vector<std::string> utf8;
  for (UINT i = 0; i < count; ++i) {
    utf8.push_back(Narrow(names[i], names[i] == nullptr ? 0 : wcslen(names[i])));
  }
  std::vector<std::string_view> views(utf8.begin(), utf8.end());
  // Each identifier starts at -1, the value of DISPID_UNKNOWN, and all are copied out even on
  // failure, so the caller can see which names were not found.
  std::vector<am::DispId> out(count, -1);
  const am::HResult hr = host_->GetIDsOfNames(views, out);
  for (UINT i = 0; i < count; ++i) ids[i] = out[i];
  return hr == status::kUnknownName ? DISP_E_UNKNOWNNAME : hr;
}

HRESULT ControlComObject::Invoke(DISPID member, REFIID iid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* excep, UINT* arg_error) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (params == nullptr) params = &none;
  // The caller's VARIANT may hold garbage, so it is made empty without being cleared; it then
  // stays empty if the call fails.
  if (result != nullptr) VariantInit(result);
  AddRef();  // a handler run during the call may release the caller's last reference
  const HRESULT hr = InvokeHost(member, flags, *params, result, excep, arg_error);
  Release();
  return hr;
}

HRESULT ControlComObject::InvokeHost(DISPID member, WORD flags, const DISPPARAMS& dp,
                                     VARIANT* result, EXCEPINFO* excep, UINT* arg_error) {
  const UINT count = dp.cArgs;
  const UINT named = dp.cNamedArgs;
  // Rejecting more named arguments than arguments also keeps the unsigned count - named below from
  // wrapping round.
  if (named > count || (count > 0 && dp.rgvarg == nullptr)) return E_INVALIDARG;
  unsigned host_flags = 0;
  if (flags & DISPATCH_METHOD) host_flags |= am::kInvokeMethod;
  if (flags & DISPATCH_PROPERTYGET) host_flags |= am::kInvokePropertyGet;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // A put replaces the other flags, so a call flagged as both get and put reaches the host as a
  // put alone.
  if (put) host_flags = am::kInvokePropertyPut;

  // Positional arguments come last to first after the named ones.
  std::vector<am::Variant> args;
  std::vector<am::NamedArg> named_args;
  auto convert = [&](UINT index) -> am::Variant {
    try {
      return FromVariant(dp.rgvarg[index]);
    } catch (const am::AutomationError&) {
      // Records the position in the caller's own array, then lets the outer handler turn the
      // exception into a type mismatch.
      if (arg_error != nullptr) *arg_error = index;
      throw;
    }
  };
  try {
    // With three arguments of which one is named, index 0 is the named one, and the loop reads
    // index 2 and then index 1, which gives the positional arguments in their written order.
    for (UINT k = named; k < count; ++k) args.push_back(convert(count - 1 - (k - named)));
    for (UINT k = 0; k < named; ++k) {
      const DISPID id = dp.rgdispidNamedArgs[k];
      // The new value of a property arrives as a named argument but is passed on as the first
      // positional one; other named arguments keep their identifiers.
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
    // A negative index means that no argument was blamed. With three arguments of which one is
    // named, the layer's 0 becomes 2 - 1 - 0 + 1 = 2, the slot of the first positional argument.
    // An index past the positional arguments is reported as 0.
    if (arg_error != nullptr && e.arg_error >= 0) {
      // The layer counts parameters; dispatch counts its array from the last argument.
      const UINT positional = count - named;
      *arg_error = static_cast<UINT>(e.arg_error) < positional
                       ? positional - 1 - static_cast<UINT>(e.arg_error) + named
                       : 0;
    }
    SetError(Widen(e.description));
    // Dispatch's own failure codes go back as they are, without filling EXCEPINFO; other failures
    // become DISP_E_EXCEPTION with the real code in scode. The error object has its text in both
    // cases.
    if (IsDispatchFailure(hr)) return hr;
    if (excep != nullptr) {
      // Clears the fields not set here, among them the deferred fill-in pointer, which a caller
      // would otherwise call. The two strings allocated next are the caller's to free.
      std::memset(excep, 0, sizeof *excep);
      excep->scode = hr;
      excep->bstrSource = SysAllocString(kErrorSource);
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

// --- IConnectionPointContainer ---

HRESULT ControlComObject::EnumConnectionPoints(IEnumConnectionPoints** out) {
  try {
    // Building the list may throw, hence the handler. The enumerator takes a reference on each
    // point, which counts on this control and keeps it alive while the enumerator exists.
    return PointEnum::Make(IID_IEnumConnectionPoints, {&events_, &notify_}, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ControlComObject::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  if (am::CorvaneControlEventInterface().AnswersTo(FromGuid(iid))) {
    *point = &events_;
  } else if (iid == IID_IPropertyNotifySink) {
    *point = &notify_;
  } else {
    return CONNECT_E_NOCONNECTION;
  }
  // The point has no count of its own, so its reference is taken directly on the control.
  AddRef();
  return S_OK;
}

// --- ISupportErrorInfo ---

HRESULT ControlComObject::InterfaceSupportsErrorInfo(REFIID iid) {
  return iid == IID_IDispatch || am::CorvaneControlInterface().AnswersTo(FromGuid(iid)) ? S_OK
                                                                                        : S_FALSE;
}

// --- IProvideClassInfo2 ---

HRESULT ControlComObject::GetClassInfo(ITypeInfo** info) {
  return EmbeddedTypeInfo(ToGuid(am::kClsidCorvaneControl), info);
}

HRESULT ControlComObject::GetGUID(DWORD kind, GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *guid = GUID_NULL;
    return E_INVALIDARG;
  }
  *guid = IidEvents();
  return S_OK;
}

// --- ISpecifyPropertyPages ---

HRESULT ControlComObject::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  // The array passes to the caller, who frees it with CoTaskMemFree; it must therefore come from
  // the COM task allocator.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->cElems = 1;
  pages->pElems[0] = ToGuid(am::kClsidCorvaneControlPropertyPage);
  return S_OK;
}

// --- IPersist ---

HRESULT ControlComObject::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = ToGuid(am::kClsidCorvaneControl);
  return S_OK;
}

// --- IPersistPropertyBag and IPersistStreamInit ---

template <typename F>
HRESULT ControlComObject::Persisted(F&& step) {
  // Without the host's persistence interface there is nothing to run. On failure the step's own
  // description is used if it gave one, otherwise the status text. A success code is returned
  // unchanged, so a code other than S_OK survives.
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

HRESULT ControlComObject::SavedBytes(bool clear_dirty, std::string& bytes) {
  // Saves into a bag in memory first, so that Save can write the whole result in one call and
  // GetSizeMax can measure it without a stream. `bytes` is left alone on failure.
  MemoryBag bag;
  const HRESULT hr =
      Persisted([&](am::ExcepInfo* e) { return persist_->Save(&bag, clear_dirty, e); });
  if (FAILED(hr)) return hr;
  bytes = Serialize(bag);
  return S_OK;
}

HRESULT ControlComObject::InitNew() {
  return Persisted([&](am::ExcepInfo*) { return persist_->InitNew(); });
}

HRESULT ControlComObject::Load(IPropertyBag* bag, IErrorLog* log) {
  if (bag == nullptr) return E_POINTER;
  SystemBag adapter(bag, log);
  return Persisted([&](am::ExcepInfo* e) { return persist_->Load(&adapter, e); });
}

HRESULT ControlComObject::Save(IPropertyBag* bag, BOOL clear_dirty, BOOL) {
  if (bag == nullptr) return E_POINTER;
  SystemBag adapter(bag, nullptr);
  return Persisted(
      [&](am::ExcepInfo* e) { return persist_->Save(&adapter, clear_dirty != FALSE, e); });
}

HRESULT ControlComObject::IsDirty() {
  return persist_ ? persist_->IsDirty() : E_UNEXPECTED;
}

HRESULT ControlComObject::Load(IStream* stream) {
  if (stream == nullptr) return E_POINTER;
  MemoryBag bag;
  // The stream is read completely into a bag before the host sees any of it, so unreadable data
  // leaves the control's properties as they were.
  if (!Deserialize(stream, bag)) {
    SetError(L"The stream does not hold saved CorvaneControl properties");
    return STG_E_READFAULT;
  }
  return Persisted([&](am::ExcepInfo* e) { return persist_->Load(&bag, e); });
}

HRESULT ControlComObject::Save(IStream* stream, BOOL clear_dirty) {
  if (stream == nullptr) return E_POINTER;
  std::string bytes;
  const HRESULT hr = SavedBytes(clear_dirty != FALSE, bytes);
  if (FAILED(hr)) return hr;
  ULONG wrote = 0;
  const HRESULT w = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &wrote);
  if (FAILED(w)) return w;
  // A stream may accept fewer bytes than it was given and still report success, so the count is
  // checked as well.
  return wrote == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ControlComObject::GetSizeMax(ULARGE_INTEGER* size) {
  if (size == nullptr) return E_POINTER;
  std::string bytes;
  // Measures an actual save of the present values, passing false so that asking for the size does
  // not ask the host to clear its dirty state.
  const HRESULT hr = SavedBytes(false, bytes);
  if (FAILED(hr)) return hr;
  size->QuadPart = bytes.size();
  return S_OK;
}

// --- The site in the automation layer ---

am::HResult ControlComObject::Site::QueryInterface(const am::Guid& iid, void** object) {
  if (object == nullptr) return status::kPointer;
  *object = nullptr;
  if (iid == am::kIidUnknown || iid == am::kIidControlSite) {
    *object = static_cast<am::ControlSite*>(this);
  } else if (iid == am::kIidEventLoopSite) {
    *object = static_cast<am::EventLoopSite*>(this);
  } else {
    return status::kNoInterface;
  }
  // No reference is added: the site is a member of the control and its AddRef counts nothing.
  return status::kOk;
}

// A persisted property changed: the container's property-change sinks hear of it, so that it
// saves the control again.
am::HResult ControlComObject::Site::OnPropertyChanged(std::string_view name) {
  const am::MemberInfo* m = am::CorvaneControlInterface().FindMember(name);
  // A name the interface does not know is announced as DISPID_UNKNOWN, which tells a sink that
  // something changed without saying which property.
  const DISPID id = m != nullptr ? m->dispid : DISPID_UNKNOWN;
  owner_.notify_.ForEach([&](IPropertyNotifySink* sink) { sink->OnChanged(id); });
  return status::kOk;
}

// The thread's pending messages, without waiting: the control calls it before it walks each
// piece of the printer's answer, and between short waits on a line that has no handle.
am::HResult ControlComObject::Site::ProcessEvents() {
  PumpMessages();
  return status::kOk;
}

am::HResult ControlComObject::Site::RunEventsUntilReadable(std::intptr_t handle,
                                                           std::int64_t bound_ms) {
  RunMessagesUntilSignalled(reinterpret_cast<HANDLE>(handle), bound_ms);
  return status::kOk;
}

// --- The relay of FPError ---

am::HResult ControlComObject::Relay::QueryInterface(const am::Guid& iid, void** object) {
  if (object == nullptr) return status::kPointer;
  *object = nullptr;
  if (iid != am::kIidUnknown && iid != am::kIidDispatch) return status::kNoInterface;
  *object = static_cast<am::Dispatch*>(this);
  return status::kOk;
}

am::HResult ControlComObject::Relay::GetTypeInfo(const am::InterfaceInfo** info) {
  if (info == nullptr) return status::kPointer;
  *info = &am::CorvaneControlEventInterface();
  return status::kOk;
}

am::HResult ControlComObject::Relay::GetIDsOfNames(std::span<const std::string_view>,
                                                   std::span<am::DispId>) {
  // Events are raised by identifier, so no names need to be looked up here.
  return status::kNotImplemented;
}

am::HResult ControlComObject::Relay::Invoke(am::DispId member, unsigned, am::DispParams& params,
                                            am::Variant*, am::ExcepInfo*) {
  if (member != am::kDispIdFPError || params.args.size() != 2) return status::kMemberNotFound;
  // Both values are copied into locals that all sinks share by reference: if the first handler
  // sets the code to 0, the next one is handed 0.
  short level = params.args[0].Deref().ToInteger();
  LONG code = params.args[1].Deref().ToLong();
  owner_.events_.ForEach([&](IDispatch* sink) {
    VARIANT args[2];
    // Dispatch arrays run from last to first, so the level, the first parameter, goes in slot 1
    // and the code in slot 0.
    ByRef(args[1], VT_I2, &level);
    ByRef(args[0], VT_I4, &code);
    DISPPARAMS dp{args, nullptr, 2, 0};
    // A failing handler does not stop the others; its status has nowhere to go.
    sink->Invoke(am::kDispIdFPError, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, nullptr,
                 nullptr, nullptr);
  });
  // After the last handler has run, the final values go back into the host's arguments, where the
  // code that raised the event can read them.
  params.args[0].Assign(am::Variant(static_cast<std::int16_t>(level)));
  params.args[1].Assign(am::Variant(static_cast<std::int32_t>(code)));
  return status::kOk;
}

}  // namespace corvane::windows
