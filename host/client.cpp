/*
 * Calls automation objects through their dispatch interface, turning failed statuses into
 * AutomationError, and supplies the host's side of the control's events and site. A call by name
 * first asks the object for the member's identifier, then goes through AutomationObject::Invoke,
 * where a failure becomes an exception. In the other direction, the sink and the site are
 * reference-counted objects that the control calls back, and these answer with statuses. A host
 * creates the control, wraps it in an AutomationObject and gives the sink to an EventConnection,
 * which holds the connection point until it disconnects.
 */
#include "host/client.h"

#include "host/corvane_library.h"
#include "host/library_dispatch.h"
#include "host/module.h"

namespace corvane::automation {
namespace {

// The object's own description, when it gave one, becomes the whole message. Otherwise Invoke's
// message reads "Call failed: " followed by the status text.
[[noreturn]] void Throw(HResult hr, const ExcepInfo& excep, std::string_view what) {
  const std::string message =
      !excep.description.empty() ? excep.description : std::string(what) + ": " + StatusText(hr);
  throw AutomationError(hr, message);
}

// Hands the handler plain integers and writes them back to the caller's arguments. If the control
// passes 2 and 15 and the handler sets the code to 0, the arguments end as 2 and 0, which
// FireFPError reads back for the transaction.
class FPErrorSink final : public LibraryDispatch<CorvaneControlEventInterface>,
                          public RefCounted<FPErrorSink> {
 public:
  explicit FPErrorSink(FPErrorCallback handler) : handler_(std::move(handler)) {}

  HResult QueryInterface(const Guid& iid, void** object) override {
    if (object == nullptr) return status::kPointer;
    *object = nullptr;
    if (!IsDispatchRequest(iid)) return status::kNoInterface;
    AddRef();
    *object = static_cast<Dispatch*>(this);
    return status::kOk;
  }
  std::uint32_t AddRef() override { return DoAddRef(); }
  std::uint32_t Release() override { return DoRelease(); }
  HResult Invoke(DispId member, unsigned, DispParams& params, Variant* result,
                 ExcepInfo* excep) override {
    if (result != nullptr) *result = Variant();
    if (member != kDispIdFPError) return status::kMemberNotFound;
    // Both arguments must come by position, level first and then code; named ones are refused.
    if (params.args.size() != 2 || !params.named.empty()) return status::kBadParamCount;
    try {
      // The handler works on local copies, so a failed conversion or a throwing handler leaves
      // both arguments as they came.
      std::int16_t level = params.args[0].ToInteger();
      std::int32_t code = params.args[1].ToLong();
      if (handler_) handler_(level, code);
      params.args[0].Assign(Variant(level));
      params.args[1].Assign(Variant(code));
      return status::kOk;
    } catch (const AutomationError& e) {
      // Caught apart from other exceptions so that the error's own status reaches the caller
      // instead of kException.
      return Failed(e.code(), e.what(), excep);
    } catch (const std::exception& e) {
      // A handler's own error stays on this side of the interface.
      return Failed(status::kException, e.what(), excep);
    }
  }

 private:
  FPErrorCallback handler_;
};

class CallbackSite final : public ControlSite,
                           public EventLoopSite,
                           public RefCounted<CallbackSite> {
 public:
  CallbackSite(std::function<void(std::string_view)> changed, std::function<void()> pump,
               EventLoopWait wait)
      : changed_(std::move(changed)), pump_(std::move(pump)), wait_(std::move(wait)) {}

  HResult QueryInterface(const Guid& iid, void** object) override {
    if (object == nullptr) return status::kPointer;
    *object = nullptr;
    // The result is a void pointer, so each case must cast to the base asked for: the two bases
    // sit at different addresses. EventLoopSite is offered only with a wait callback; without one,
    // SitePump falls back to ProcessEvents in turns between short waits on the line.
    if (iid == kIidUnknown || iid == kIidControlSite) {
      *object = static_cast<ControlSite*>(this);
    } else if (iid == kIidEventLoopSite && wait_) {
      *object = static_cast<EventLoopSite*>(this);
    } else {
      return status::kNoInterface;
    }
    AddRef();
    return status::kOk;
  }
  std::uint32_t AddRef() override { return DoAddRef(); }
  std::uint32_t Release() override { return DoRelease(); }

  HResult OnPropertyChanged(std::string_view name) override {
    if (changed_) changed_(name);
    return status::kOk;
  }
  HResult ProcessEvents() override {
    if (pump_) pump_();
    return status::kOk;
  }
  // The status does not tell whether the handle became readable; SitePump asks the line again
  // after this returns.
  HResult RunEventsUntilReadable(std::intptr_t handle, std::int64_t bound_ms) override {
    if (wait_) wait_(handle, bound_ms);
    return status::kOk;
  }

 private:
  std::function<void(std::string_view)> changed_;
  std::function<void()> pump_;
  EventLoopWait wait_;
};

}  // namespace

// Asks the object each time and caches nothing. For repeated calls a host can keep the identifier
// and use the Call overload that takes it.
DispId AutomationObject::IdOf(std::string_view name) const {
  if (!dispatch_) throw AutomationError(status::kPointer, "No object");
  const std::string_view names[] = {name};
  DispId id = -1;
  const HResult hr = dispatch_->GetIDsOfNames(names, std::span<DispId>(&id, 1));
  if (Failed(hr)) {
    throw AutomationError(hr, "Unknown member \"" + std::string(name) + "\"");
  }
  return id;
}

Variant AutomationObject::Call(std::string_view name, std::vector<Variant> args) const {
  return Invoke(IdOf(name), kInvokeMethod, std::move(args));
}

Variant AutomationObject::Call(DispId id, std::vector<Variant> args) const {
  return Invoke(id, kInvokeMethod, std::move(args));
}

Variant AutomationObject::Get(std::string_view name) const {
  return Invoke(IdOf(name), kInvokePropertyGet, {});
}

void AutomationObject::Put(std::string_view name, Variant value) const {
  std::vector<Variant> args{std::move(value)};
  Invoke(IdOf(name), kInvokePropertyPut, std::move(args));
}

// The vectors belong to this call, so a change the member makes to a plain argument is lost;
// getting one back takes a by-reference Variant, as FireFPError uses.
Variant AutomationObject::Invoke(DispId id, unsigned flags, std::vector<Variant> args,
                                 std::vector<NamedArg> named) const {
  if (!dispatch_) throw AutomationError(status::kPointer, "No object");
  DispParams params{args, named};
  Variant result;
  ExcepInfo excep;
  const HResult hr = dispatch_->Invoke(id, flags, params, &result, &excep);
  if (Failed(hr)) Throw(hr, excep, "Call failed");
  return result;
}

const InterfaceInfo& AutomationObject::TypeInfo() const {
  const InterfaceInfo* info = nullptr;
  if (!dispatch_ || Failed(dispatch_->GetTypeInfo(&info)) || info == nullptr) {
    throw AutomationError(status::kNoInterface, "The object describes no interface");
  }
  return *info;
}

Ref<Dispatch> MakeFPErrorSink(FPErrorCallback handler) {
  return Ref<Dispatch>::Adopt(new FPErrorSink(std::move(handler)));
}

EventConnection::EventConnection(Unknown* source, const Guid& events_iid, Unknown* sink) {
  if (source == nullptr || sink == nullptr) {
    throw AutomationError(status::kPointer, "No event source or sink");
  }
  Ref<ConnectionPointContainer> container;
  HResult hr = source->QueryInterface(kIidConnectionPointContainer, container.PutVoid());
  if (Failed(hr) || !container) throw AutomationError(hr, "The object raises no events");
  Ref<ConnectionPoint> point;
  hr = container->FindConnectionPoint(events_iid, point.Put());
  if (Failed(hr) || !point) {
    throw AutomationError(hr, "The object has no event interface " + events_iid.ToString());
  }
  hr = point->Advise(sink, &cookie_);
  if (Failed(hr)) throw AutomationError(hr, "The object refused the event sink");
  // Set only after Advise succeeded, since Disconnect takes a set point_ as a connection to end.
  // The control's point shares the control's reference count, so holding it also keeps the control
  // alive.
  point_ = std::move(point);
}

EventConnection::~EventConnection() {
  Disconnect();
}

// The cookie left behind in `other` does no harm, as Disconnect uses it only while point_ is set.
EventConnection::EventConnection(EventConnection&& other) noexcept
    : point_(std::move(other.point_)), cookie_(other.cookie_) {}

EventConnection& EventConnection::operator=(EventConnection&& other) noexcept {
  if (this != &other) {
    // The present connection must end first: once point_ and cookie_ are overwritten, its sink can
    // no longer be unadvised.
    Disconnect();
    point_ = std::move(other.point_);
    cookie_ = other.cookie_;
  }
  return *this;
}

void EventConnection::Disconnect() {
  if (point_) {
    // Must come before Reset, which gives up the reference this call needs. A second Disconnect
    // finds point_ empty and does nothing.
    point_->Unadvise(cookie_);
    point_.Reset();
  }
}

Ref<ControlSite> MakeControlSite(std::function<void(std::string_view)> on_property_changed,
                                 std::function<void()> process_events,
                                 EventLoopWait run_events_until_readable) {
  // The cast picks the ControlSite base; a control reaches the EventLoopSite side through
  // QueryInterface.
  return Ref<ControlSite>::Adopt(static_cast<ControlSite*>(
      new CallbackSite(std::move(on_property_changed), std::move(process_events),
                       std::move(run_events_until_readable))));
}

// The library's class object gives a factory, and the factory gives the control. A null pointer
// throws at either step, even with a successful status.
Ref<Dispatch> CreateCorvaneControl() {
  Ref<ClassFactory> factory;
  HResult hr = GetClassObject(kClsidCorvaneControl, kIidClassFactory, factory.PutVoid());
  if (Failed(hr) || !factory) throw AutomationError(hr, "No class factory for CorvaneControl");
  Ref<Dispatch> control;
  hr = factory->CreateInstance(nullptr, kIidCorvaneControl, control.PutVoid());
  if (Failed(hr) || !control) throw AutomationError(hr, "Cannot create CorvaneControl");
  return control;
}

}  // namespace corvane::automation
