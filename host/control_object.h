// CorvaneControl as a component object: the dispatch interface _CorvaneControl (and its earlier
// identifiers), the event interface __CorvaneControl through a connection point, property-bag
// persistence of "Settings", "COMPort" and "EuroSettings", and the fixed 1000 x 500 twip size.
#pragma once

#include <memory>

#include "commands/corvane_control.h"
#include "host/interfaces.h"

namespace corvane::automation {

// The control's fixed size in twips: the size of its picture.
inline constexpr Extent kControlExtent{1000, 500};

// A new control object on the system serial line (the POSIX line, traced when CORVANE_TRACE
// names a file). Returns its _CorvaneControl interface with one reference.
Ref<Dispatch> CreateCorvaneControlObject();
// The same on a control the caller made (tests give it a scripted line).
Ref<Dispatch> CreateCorvaneControlObject(std::unique_ptr<CorvaneControl> control);

// The control behind an object made by CreateCorvaneControlObject, or nullptr for any other
// object. For tests and in-library diagnostics only: hosts use the dispatch interface.
CorvaneControl* ControlOf(Dispatch* object);

}  // namespace corvane::automation
