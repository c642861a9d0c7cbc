// Conveniences for hosts of automation objects: calls by name with errors as exceptions, an
// event sink for FPError, a connection that disconnects itself, and a simple control site.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/interfaces.h"

namespace corvane::automation {

// Late-bound calls on a dispatch interface. Every failure throws AutomationError with the
// member's status and message.
class AutomationObject {
 public:
  AutomationObject() = default;
  explicit AutomationObject(Ref<Dispatch> dispatch) : dispatch_(std::move(dispatch)) {}

  // A member's dispatch identifier by name (case-insensitive).
  DispId IdOf(std::string_view name) const;
  // Method call by name or identifier; arguments in parameter order, Variant::Missing() for an
  // optional one left out.
  Variant Call(std::string_view name, std::vector<Variant> args = {}) const;
  Variant Call(DispId id, std::vector<Variant> args = {}) const;
  Variant Get(std::string_view name) const;
  void Put(std::string_view name, Variant value) const;
  // The general form: any flags, positional and named arguments.
  Variant Invoke(DispId id, unsigned flags, std::vector<Variant> args,
                 std::vector<NamedArg> named = {}) const;

  const InterfaceInfo& TypeInfo() const;
  Dispatch* get() const { return dispatch_.get(); }
  const Ref<Dispatch>& ref() const { return dispatch_; }
  explicit operator bool() const { return static_cast<bool>(dispatch_); }

 private:
  Ref<Dispatch> dispatch_;
};

// An event sink for __CorvaneControl: FPError(ErrorLevel, ErrorCode) calls `handler` with both
// arguments by reference; what the handler leaves in them goes back to the control.
using FPErrorCallback = std::function<void(std::int16_t& error_level, std::int32_t& error_code)>;
Ref<Dispatch> MakeFPErrorSink(FPErrorCallback handler);

// Connects `sink` to the connection point of `events_iid` on `source` and disconnects when it
// ends. Throws AutomationError when the source has no such events or refuses the sink.
class EventConnection {
 public:
  EventConnection() = default;
  EventConnection(Unknown* source, const Guid& events_iid, Unknown* sink);
  ~EventConnection();
  EventConnection(EventConnection&& other) noexcept;
  EventConnection& operator=(EventConnection&& other) noexcept;
  EventConnection(const EventConnection&) = delete;
  EventConnection& operator=(const EventConnection&) = delete;

  void Disconnect();
  bool connected() const { return static_cast<bool>(point_); }

 private:
  Ref<ConnectionPoint> point_;
  std::uint32_t cookie_ = 0;
};

// Runs a container's events until a handle is readable or a number of milliseconds has passed.
using EventLoopWait = std::function<void(std::intptr_t handle, std::int64_t bound_ms)>;

// A control site made of callbacks, any of which may be empty. With `run_events_until_readable`
// the site also answers to EventLoopSite, so that a waiting control wakes only for real events.
Ref<ControlSite> MakeControlSite(std::function<void(std::string_view name)> on_property_changed,
                                 std::function<void()> process_events,
                                 EventLoopWait run_events_until_readable = {});

// Creates CorvaneControl through this library's class factory, without the registry, and
// returns its _CorvaneControl interface. Throws AutomationError.
Ref<Dispatch> CreateCorvaneControl();

}  // namespace corvane::automation
