// The interfaces of the component-object layer: reference-counted objects that answer to
// interface identifiers, late-bound calls by dispatch identifier, class factories, event
// connections, property-bag persistence and the few things a control and its container ask of
// each other.
//
// Every method that can fail returns an HResult and hands values back through out-parameters,
// so no C++ exception crosses from one library into another. All calls happen on the host's
// thread; reference counts are atomic so that releasing from another thread is safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "host/guid.h"
#include "host/status.h"
#include "host/type_library.h"
#include "host/variant.h"

namespace corvane::automation {

// Identifiers of the layer's own interfaces.
inline constexpr Guid kIidUnknown = Guid::Literal("E4D4EDC8-7214-426C-90B9-972CB0E2467D");
inline constexpr Guid kIidDispatch = Guid::Literal("1E333996-767A-4E40-AF77-A3A31D60041F");
inline constexpr Guid kIidClassFactory = Guid::Literal("3496AF86-3B99-4443-AF4B-0D057C40AEE2");
inline constexpr Guid kIidConnectionPointContainer =
    Guid::Literal("2486B407-0818-4C4B-9F4F-A4E11F83B701");
inline constexpr Guid kIidConnectionPoint = Guid::Literal("43153C80-33E0-46D9-AB40-0E7C8F24EE7E");
inline constexpr Guid kIidPersistPropertyBag =
    Guid::Literal("3148D020-E933-48D4-BE67-920B232C9481");
inline constexpr Guid kIidControlObject = Guid::Literal("FD1F5596-334A-417E-B840-6393BAFDE890");
inline constexpr Guid kIidPropertyBag = Guid::Literal("E105F4D7-5159-4DA6-8D80-72469FAD85B1");
inline constexpr Guid kIidControlSite = Guid::Literal("8092D211-2B66-4C2D-B508-168A5934F361");
inline constexpr Guid kIidEventLoopSite = Guid::Literal("5C0E6F7A-93B1-4D2E-A8F4-2B71C9D03E65");
inline constexpr Guid kIidPropertyPage = Guid::Literal("57D8A8CD-2BE0-492E-B478-63B3E8FC2338");
inline constexpr Guid kIidPropertyPageSite = Guid::Literal("4EB6F023-B56C-410A-9964-60659BE22860");

class Unknown {
 public:
  // On success stores an interface pointer (already AddRef'ed) in *object.
  virtual HResult QueryInterface(const Guid& iid, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~Unknown() = default;
};

// An owning interface pointer: releases on destruction.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over a reference the caller already holds.
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static Ref Share(T* p) {
    if (p != nullptr) p->AddRef();
    return Adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Reset(); }

  void Reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives up the reference held, without releasing it: the caller now owns it.
  T* Detach() { return std::exchange(p_, nullptr); }
  // For out-parameters: releases what is held and returns the slot.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // Asks for another interface; an empty Ref when the object does not have it.
  template <typename U>
  Ref<U> As(const Guid& iid) const {
    Ref<U> out;
    if (p_ != nullptr) p_->QueryInterface(iid, out.PutVoid());
    return out;
  }

 private:
  T* p_ = nullptr;
};

enum InvokeFlags : unsigned {
  kInvokeMethod = 1,
  kInvokePropertyGet = 2,
  kInvokePropertyPut = 4,
};

// Arguments of a call, in parameter order. An argument may be Variant::Missing() to leave an
// optional parameter at its default; trailing omitted arguments may also be left out. Named
// arguments name their parameter by index (as GetIDsOfNames returns it) and may come in any
// order after the positional ones.
struct NamedArg {
  DispId param;
  Variant value;
};
struct DispParams {
  std::span<Variant> args;
  std::span<NamedArg> named;
};

class Dispatch : public Unknown {
 public:
  // The description of the interface this object implements.
  virtual HResult GetTypeInfo(const InterfaceInfo** info) = 0;
  // names[0] is a member name, the rest are names of its parameters; ids receives the member's
  // dispatch identifier and each parameter's index. Case-insensitive. kUnknownName when one of
  // them does not exist (the ids of the names that exist are still filled, the others are -1).
  virtual HResult GetIDsOfNames(std::span<const std::string_view> names, std::span<DispId> ids) = 0;
  // Calls a member. `flags` is a combination of InvokeFlags: a method may be called with
  // kInvokeMethod (or kInvokeMethod | kInvokePropertyGet), a property read with
  // kInvokePropertyGet (or kInvokeMethod without arguments), a property written with
  // kInvokePropertyPut and exactly one argument. On failure the status is also in
  // excep->code, with a message in excep->description; `result` is then left empty.
  virtual HResult Invoke(DispId member, unsigned flags, DispParams& params, Variant* result,
                         ExcepInfo* excep) = 0;
};

class ClassFactory : public Unknown {
 public:
  // `outer` must be nullptr: the layer has no aggregation.
  virtual HResult CreateInstance(Unknown* outer, const Guid& iid, void** object) = 0;
  // Keeps the library loaded while locked, whether or not objects exist.
  virtual HResult LockServer(bool lock) = 0;
};

class ConnectionPoint : public Unknown {
 public:
  virtual HResult GetConnectionInterface(Guid* iid) = 0;
  // Connects a sink, which must answer to the event interface (or to kIidDispatch). Events reach
  // every connected sink, in the order they connected, through Dispatch::Invoke with their
  // arguments by reference.
  virtual HResult Advise(Unknown* sink, std::uint32_t* cookie) = 0;
  virtual HResult Unadvise(std::uint32_t cookie) = 0;
};

class ConnectionPointContainer : public Unknown {
 public:
  // By the event interface's current identifier or an earlier one.
  virtual HResult FindConnectionPoint(const Guid& iid, ConnectionPoint** point) = 0;
};

// A container's store of named values for one control instance.
class PropertyBag : public Unknown {
 public:
  // The saved value of `name`, or `default_value` when the bag has none.
  virtual HResult Read(std::string_view name, Variant* value, const Variant& default_value) = 0;
  // Stores `value`; the bag may leave out a value equal to `default_value`.
  virtual HResult Write(std::string_view name, const Variant& value,
                        const Variant& default_value) = 0;
};

class PersistPropertyBag : public Unknown {
 public:
  virtual HResult GetClassId(Guid* clsid) = 0;
  // A new instance with no saved properties.
  virtual HResult InitNew() = 0;
  // On failure `error` (when not null) receives the status and a message naming the property.
  virtual HResult Load(PropertyBag* bag, ExcepInfo* error) = 0;
  // Writes the saved properties; `clear_dirty` marks the instance as saved.
  virtual HResult Save(PropertyBag* bag, bool clear_dirty, ExcepInfo* error) = 0;
  // kOk when a property changed since the instance was created, loaded or saved, kFalse if not.
  virtual HResult IsDirty() = 0;
};

// Sizes are in twips (1/1440 inch).
struct Extent {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

// What a control asks of its container.
class ControlSite : public Unknown {
 public:
  // A persisted property changed ("Settings", "COMPort", "EuroSettings"): the saved state is out
  // of date.
  virtual HResult OnPropertyChanged(std::string_view name) = 0;
  // Lets the container's pending events run and returns. The control calls it before it reads
  // each piece of the printer's answer and, when the site offers no EventLoopSite, between waits
  // on the line of at most 10 ms.
  virtual HResult ProcessEvents() = 0;
};

// What a container with an event loop may offer beside ControlSite (the control asks its site for
// it with QueryInterface): a control waiting for the printer hands it the serial line's handle,
// and the container's loop then wakes only for its own events, a byte on the line or the end of
// the wait, never periodically. A container without it gets ProcessEvents calls instead.
class EventLoopSite : public Unknown {
 public:
  // Runs the container's events until `handle` (a file descriptor on POSIX systems, an event
  // HANDLE on Windows) is readable or signalled, or `bound_ms` milliseconds have passed, whichever
  // comes first, then returns. Must not read from the handle.
  virtual HResult RunEventsUntilReadable(std::intptr_t handle, std::int64_t bound_ms) = 0;
};

// The container's side of a control's life: siting, size and the end of use.
class ControlObject : public Unknown {
 public:
  virtual HResult SetSite(ControlSite* site) = 0;
  // The container asks for a size; the control decides and reports what it took.
  virtual HResult SetExtent(const Extent& requested) = 0;
  virtual HResult GetExtent(Extent* extent) = 0;
  // The container is done with the instance (terminate). Releasing it comes after.
  virtual HResult Close() = 0;
  // The version record of the library the object lives in.
  virtual HResult GetVersion(std::int16_t* major, std::int16_t* minor, std::int16_t* revision) = 0;
};

// What a property page asks of the frame that shows it (a design tool's dialog).
class PropertyPageSite : public Unknown {
 public:
  // The page's changed flag: true enables the frame's Apply.
  virtual HResult OnStatusChange(bool changed) = 0;
};

// A property page as a frame drives it: the frame hands it the selected controls, gives it a
// place on screen, and asks it to write its fields back.
class PropertyPage : public Unknown {
 public:
  virtual HResult SetPageSite(PropertyPageSite* site) = 0;
  // The caption the frame shows on the page's tab.
  virtual HResult GetCaption(std::string* caption) = 0;
  // The selected controls, item 0 first; the page shows item 0's values. On failure `error`
  // (when not null) says why, e.g. a value the page cannot show.
  virtual HResult SetObjects(std::span<Dispatch* const> objects, ExcepInfo* error) = 0;
  // Shows the page inside `parent`, the frame's native window (a QWidget* for Qt frames).
  virtual HResult Activate(void* parent) = 0;
  virtual HResult Deactivate() = 0;
  // kOk when the page holds changes not yet applied, kFalse if not.
  virtual HResult IsPageDirty() = 0;
  // Writes the fields to every selected control; the first error stops it.
  virtual HResult Apply(ExcepInfo* error) = 0;
};

}  // namespace corvane::automation
