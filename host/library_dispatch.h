// What every dispatch object of the layer does the same way: answer for the interface it
// implements with that interface's entry in the type library (its type information and the
// identifiers of its names), and hand a failure to the caller in its ExcepInfo.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/interfaces.h"
#include "host/status.h"
#include "host/type_library.h"

namespace corvane::automation {

// A Dispatch implementing the interface `Describe()` of the type library; the object itself
// implements Invoke.
template <const InterfaceInfo& (*Describe)()>
class LibraryDispatch : public Dispatch {
 public:
  HResult GetTypeInfo(const InterfaceInfo** info) override {
    if (info == nullptr) return status::kPointer;
    *info = &Describe();
    return status::kOk;
  }
  HResult GetIDsOfNames(std::span<const std::string_view> names, std::span<DispId> ids) override {
    return IdsOfNames(Describe(), names, ids);
  }

 protected:
  // Whether a request for `iid` is one for this object as a Dispatch: the unknown and dispatch
  // interfaces, and the interface's current and earlier identifiers.
  static bool IsDispatchRequest(const Guid& iid) {
    return iid == kIidUnknown || iid == kIidDispatch || Describe().AnswersTo(iid);
  }
};

// Returns `code`, and fills `excep` (when given) with it, the message, the source and the index
// of the argument that failed (-1 for none).
inline HResult Failed(HResult code, const std::string& message, ExcepInfo* excep,
                      std::string_view source = {}, int arg_error = -1) {
  if (excep != nullptr) {
    excep->code = code;
    excep->source = std::string(source);
    excep->description = message;
    excep->arg_error = arg_error;
  }
  return code;
}

}  // namespace corvane::automation
