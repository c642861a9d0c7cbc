#include "host/control_object.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <corvane/values.h>
#include "engine/version.h"
#include "host/corvane_library.h"
#include "host/dispatch.h"
#include "host/library_dispatch.h"
#include "host/module.h"

namespace corvane::automation {
namespace {

constexpr std::string_view kSource = "Corvane.CorvaneControl";

HResult StatusOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kTypeMismatch:
      return status::kTypeMismatch;
    case ErrorKind::kOverflow:
      return status::kOverflow;
    case ErrorKind::kSerialLine:
      return status::kSerialLine;
    case ErrorKind::kBadSettings:
      return status::kBadSettings;
    case ErrorKind::kBusy:
      return status::kBusy;
  }
  return status::kException;
}

// The status and message of the exception being handled, the one mapping for every entry point
// of the object. `other` is the status of an error the object has no name for; `from_control`
// tells whether the message comes from the control (and so does not yet name the member).
struct Failure {
  HResult code;
  std::string message;
  bool from_control;
};
Failure CurrentFailure(HResult other) {
  try {
    throw;
  } catch (const AutomationError& e) {
    return {e.code(), e.what(), false};
  } catch (const CorvaneError& e) {
    return {StatusOf(e.kind()), e.what(), true};
  } catch (const std::bad_alloc&) {
    return {status::kOutOfMemory, "Out of memory", false};
  } catch (const std::exception& e) {
    return {other, e.what(), true};
  }
}

std::string HexId(DispId id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(id));
  return buf;
}

class ControlObjectImpl;

// The connection point of __CorvaneControl; lives inside the control object and shares its
// reference count.
class EventPoint final : public ConnectionPoint {
 public:
  explicit EventPoint(ControlObjectImpl& owner) : owner_(owner) {}

  HResult QueryInterface(const Guid& iid, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  HResult GetConnectionInterface(Guid* iid) override {
    if (iid == nullptr) return status::kPointer;
    *iid = kIidCorvaneControlEvents;
    return status::kOk;
  }

  HResult Advise(Unknown* sink, std::uint32_t* cookie) override {
    if (sink == nullptr || cookie == nullptr) return status::kPointer;
    Ref<Dispatch> d;
    // The sink answers to the event interface (any of its identifiers) or to plain dispatch.
    for (const Guid& iid : EventIids()) {
      if (Succeeded(sink->QueryInterface(iid, d.PutVoid())) && d) break;
    }
    if (!d && (Failed(sink->QueryInterface(kIidDispatch, d.PutVoid())) || !d)) {
      return status::kCannotConnect;
    }
    *cookie = ++last_cookie_;
    sinks_.push_back({*cookie, std::move(d)});
    return status::kOk;
  }

  HResult Unadvise(std::uint32_t cookie) override {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->cookie == cookie) {
        sinks_.erase(it);
        return status::kOk;
      }
    }
    return status::kNoConnection;
  }

  // Raises FPError on every connected sink, in the order they connected, with both arguments by
  // reference; what the sinks leave in them goes back to the transaction.
  void FireFPError(std::int16_t& level, std::int32_t& code) {
    // A handler may connect or disconnect sinks while it runs: work on a copy of the list.
    std::vector<Ref<Dispatch>> sinks;
    sinks.reserve(sinks_.size());
    for (const Sink& s : sinks_) sinks.push_back(s.dispatch);
    Variant level_value(level);
    Variant code_value(code);
    for (const Ref<Dispatch>& sink : sinks) {
      Variant args[] = {Variant::Ref(&level_value), Variant::Ref(&code_value)};
      DispParams params{args, {}};
      ExcepInfo excep;
      // A failing handler does not stop the others; its status has nowhere to go.
      sink->Invoke(kDispIdFPError, kInvokeMethod, params, nullptr, &excep);
    }
    // The handlers wrote through the references, which keep each value's type.
    level = level_value.GetInteger();
    code = code_value.GetLong();
  }

  static std::vector<Guid> EventIids() {
    const InterfaceInfo& events = CorvaneControlEventInterface();
    std::vector<Guid> ids{events.iid};
    ids.insert(ids.end(), events.earlier_iids.begin(), events.earlier_iids.end());
    return ids;
  }

 private:
  struct Sink {
    std::uint32_t cookie;
    Ref<Dispatch> dispatch;
  };
  ControlObjectImpl& owner_;
  std::vector<Sink> sinks_;
  std::uint32_t last_cookie_ = 0;
};

// Lets the container's events run while a command waits, through its site: a site with an event
// loop watches the line itself; any other site runs its pending events in turns between short
// waits on the line; without a site the wait blocks on the line.
class SitePump final : public EventPump {
 public:
  explicit SitePump(Ref<ControlSite>& site)
      : site_(site), turns_([this] { site_->ProcessEvents(); }) {}
  bool WaitReadable(SerialLine& line, std::chrono::milliseconds bound) override {
    if (!site_) return line.WaitReadable(bound);
    const WaitHandle handle = line.ReadableHandle();
    if (handle != kNoWaitHandle) {
      if (Ref<EventLoopSite> loop = site_.As<EventLoopSite>(kIidEventLoopSite)) {
        // Bytes the line already holds do not show on its handle.
        if (line.WaitReadable(std::chrono::milliseconds{0})) return true;
        loop->RunEventsUntilReadable(handle, bound.count());
        return line.WaitReadable(std::chrono::milliseconds{0});
      }
    }
    return turns_.WaitReadable(line, bound);
  }
  void RunPending() override {
    if (site_) site_->ProcessEvents();
  }

 private:
  Ref<ControlSite>& site_;
  TurnEventPump turns_;
};

class ControlObjectImpl final : public LibraryDispatch<CorvaneControlInterface>,
                                public ConnectionPointContainer,
                                public PersistPropertyBag,
                                public ControlObject,
                                public RefCounted<ControlObjectImpl> {
 public:
  explicit ControlObjectImpl(std::unique_ptr<CorvaneControl> control)
      : control_(std::move(control)), events_(*this), pump_(site_) {
    control_->SetEventPump(&pump_);
    control_->SetFPErrorHandler(
        [this](std::int16_t& level, std::int32_t& code) { events_.FireFPError(level, code); });
    control_->SetPropertyChangedHandler([this](std::string_view name) {
      dirty_ = true;
      if (site_) site_->OnPropertyChanged(name);
    });
  }

  ~ControlObjectImpl() {
    // The control outlives nothing that points back here.
    control_->SetEventPump(nullptr);
    control_->SetFPErrorHandler(nullptr);
    control_->SetPropertyChangedHandler(nullptr);
  }

  CorvaneControl& control() { return *control_; }

  // --- Unknown ---
  HResult QueryInterface(const Guid& iid, void** object) override {
    if (object == nullptr) return status::kPointer;
    *object = nullptr;
    if (IsDispatchRequest(iid)) {
      *object = static_cast<Dispatch*>(this);
    } else if (iid == kIidConnectionPointContainer) {
      *object = static_cast<ConnectionPointContainer*>(this);
    } else if (iid == kIidPersistPropertyBag) {
      *object = static_cast<PersistPropertyBag*>(this);
    } else if (iid == kIidControlObject) {
      *object = static_cast<ControlObject*>(this);
    } else {
      return status::kNoInterface;
    }
    AddRef();
    return status::kOk;
  }
  std::uint32_t AddRef() override { return DoAddRef(); }
  std::uint32_t Release() override { return DoRelease(); }

  // --- Dispatch (type information and names: LibraryDispatch) ---
  HResult Invoke(DispId dispid, unsigned flags, DispParams& params, Variant* result,
                 ExcepInfo* excep) override {
    // A handler run during the call may release the host's last reference.
    Ref<Dispatch> keep_alive = Ref<Dispatch>::Share(this);
    if (result != nullptr) *result = Variant();
    const MemberAccess* access = FindMemberAccess(dispid);
    int arg_error = -1;
    try {
      if (access == nullptr) {
        throw AutomationError(
            status::kMemberNotFound,
            "_CorvaneControl has no member with dispatch identifier " + HexId(dispid));
      }
      Variant value = InvokeMember(*control_, *access, flags, params, arg_error);
      if (result != nullptr) *result = std::move(value);
      return status::kOk;
    } catch (...) {
      const Failure f = CurrentFailure(status::kException);
      const std::string message = f.from_control ? Qualified(access, f.message) : f.message;
      return Fail(f.code, message, arg_error, excep);
    }
  }

  // --- ConnectionPointContainer ---
  HResult FindConnectionPoint(const Guid& iid, ConnectionPoint** point) override {
    if (point == nullptr) return status::kPointer;
    *point = nullptr;
    if (!CorvaneControlEventInterface().AnswersTo(iid)) return status::kNoConnection;
    events_.AddRef();
    *point = &events_;
    return status::kOk;
  }

  // --- PersistPropertyBag ---
  HResult GetClassId(Guid* clsid) override {
    if (clsid == nullptr) return status::kPointer;
    *clsid = kClsidCorvaneControl;
    return status::kOk;
  }

  HResult InitNew() override {
    return Guarded(nullptr, [&] {
      control_->InitNew();
      dirty_ = false;
    });
  }

  HResult Load(PropertyBag* bag, ExcepInfo* error) override {
    if (bag == nullptr) return status::kPointer;
    return Guarded(error, [&] {
      // Each restored value goes through its public setter, in this order, so the line takes the
      // port and settings and the container hears of each change.
      const Variant settings =
          ReadProperty(*bag, "Settings", Variant(std::string(kDefaultSettings)), VarType::kString);
      Restore("Settings", [&] { control_->SetSettings(settings.GetString()); });
      const Variant port =
          ReadProperty(*bag, "COMPort", Variant(kDefaultCOMPort), VarType::kInteger);
      Restore("COMPort", [&] { control_->SetCOMPort(port.GetInteger()); });
      const Variant euro = ReadProperty(
          *bag, "EuroSettings", Variant(static_cast<std::int32_t>(EPS_EUROSETTINGS_UNKNOWN)),
          VarType::kLong);
      Restore("EuroSettings", [&] { control_->SetEuroSettings(euro.GetLong()); });
      dirty_ = false;
    });
  }

  HResult Save(PropertyBag* bag, bool clear_dirty, ExcepInfo* error) override {
    if (bag == nullptr) return status::kPointer;
    return Guarded(error, [&] {
      WriteProperty(*bag, "Settings", Variant(control_->Settings()),
                    Variant(std::string(kDefaultSettings)));
      WriteProperty(*bag, "COMPort", Variant(control_->COMPort()), Variant(kDefaultCOMPort));
      WriteProperty(*bag, "EuroSettings", Variant(control_->EuroSettings()),
                    Variant(static_cast<std::int32_t>(EPS_EUROSETTINGS_UNKNOWN)));
      if (clear_dirty) dirty_ = false;
    });
  }

  HResult IsDirty() override { return dirty_ ? status::kOk : status::kFalse; }

  // --- ControlObject ---
  HResult SetSite(ControlSite* site) override {
    site_ = Ref<ControlSite>::Share(site);
    return status::kOk;
  }
  HResult SetExtent(const Extent&) override {
    // Whatever size is asked for: the height is 500 twips and the width twice the height.
    extent_.height = kControlExtent.height;
    extent_.width = 2 * extent_.height;
    return status::kOk;
  }
  HResult GetExtent(Extent* extent) override {
    if (extent == nullptr) return status::kPointer;
    *extent = extent_;
    return status::kOk;
  }
  HResult Close() override {
    // Terminate: the port stays as the host left it; only the container link goes.
    site_.Reset();
    return status::kOk;
  }
  HResult GetVersion(std::int16_t* major, std::int16_t* minor, std::int16_t* revision) override {
    if (major == nullptr || minor == nullptr || revision == nullptr) return status::kPointer;
    *major = kVersionMajor;
    *minor = kVersionMinor;
    *revision = kVersionRevision;
    return status::kOk;
  }

 private:
  static std::string Qualified(const MemberAccess* access, const std::string& message) {
    if (access == nullptr) return message;
    const std::string name(access->member->name);
    if (message.rfind(name, 0) == 0) return message;
    return name + ": " + message;
  }

  static HResult Fail(HResult code, const std::string& message, int arg_error, ExcepInfo* excep) {
    return Failed(code, message, excep, kSource, arg_error);
  }

  // Runs a step of the control's life, turning any error into a status and a message.
  template <typename F>
  static HResult Guarded(ExcepInfo* error, F&& f) {
    try {
      f();
      return status::kOk;
    } catch (...) {
      const Failure failure = CurrentFailure(status::kFail);
      return Fail(failure.code, failure.message, -1, error);
    }
  }

  static Variant ReadProperty(PropertyBag& bag, std::string_view name, const Variant& default_value,
                              VarType type) {
    Variant value;
    const HResult hr = bag.Read(name, &value, default_value);
    if (Failed(hr)) {
      throw AutomationError(hr, "The property bag could not read \"" + std::string(name) + "\"");
    }
    if (value.IsEmpty()) value = default_value;
    try {
      return ChangeType(value, type);
    } catch (const AutomationError& e) {
      throw AutomationError(e.code(), "Saved property \"" + std::string(name) + "\": " + e.what());
    }
  }

  // A restored value that the serial line refuses fails the load, naming the property.
  template <typename F>
  static void Restore(std::string_view name, F&& apply) {
    try {
      apply();
    } catch (const CorvaneError& e) {
      throw AutomationError(StatusOf(e.kind()),
                            "Saved property \"" + std::string(name) + "\": " + e.what());
    }
  }

  static void WriteProperty(PropertyBag& bag, std::string_view name, const Variant& value,
                            const Variant& default_value) {
    const HResult hr = bag.Write(name, value, default_value);
    if (Failed(hr)) {
      throw AutomationError(hr, "The property bag could not write \"" + std::string(name) + "\"");
    }
  }

  std::unique_ptr<CorvaneControl> control_;
  EventPoint events_;
  Ref<ControlSite> site_;
  SitePump pump_;
  Extent extent_ = kControlExtent;
  bool dirty_ = false;
};

HResult EventPoint::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return status::kPointer;
  *object = nullptr;
  if (iid == kIidUnknown || iid == kIidConnectionPoint) {
    AddRef();
    *object = static_cast<ConnectionPoint*>(this);
    return status::kOk;
  }
  return status::kNoInterface;
}
std::uint32_t EventPoint::AddRef() {
  return owner_.AddRef();
}
std::uint32_t EventPoint::Release() {
  return owner_.Release();
}

}  // namespace

Ref<Dispatch> CreateCorvaneControlObject() {
  return CreateCorvaneControlObject(std::make_unique<CorvaneControl>());
}

Ref<Dispatch> CreateCorvaneControlObject(std::unique_ptr<CorvaneControl> control) {
  return Ref<Dispatch>::Adopt(static_cast<Dispatch*>(new ControlObjectImpl(std::move(control))));
}

CorvaneControl* ControlOf(Dispatch* object) {
  auto* impl = dynamic_cast<ControlObjectImpl*>(object);
  return impl != nullptr ? &impl->control() : nullptr;
}

}  // namespace corvane::automation
