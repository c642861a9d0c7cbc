// How a Qt host creates CorvaneControl: by its ProgID when the per-user registry knows it,
// otherwise from the control library that ships with the program.
#pragma once

#include <string>
#include <vector>

#include "host/interfaces.h"

namespace corvane::qt {

struct ActivatedControl {
  automation::Ref<automation::Dispatch> control;  // its _CorvaneControl interface
  std::string library;                            // the library that serves it
  bool registered = false;                        // found through the registry
};

// The libraries tried when the control is not registered, in order: beside the executable, then
// in the library folder of the same installation.
std::vector<std::string> LibraryCandidates(const std::string& executable_dir);

// The folder of the running executable.
std::string ExecutableDir();

// Creates a CorvaneControl. A registered ProgID wins; a registry that names the class but cannot
// serve it is an error, not a reason to look elsewhere. Throws automation::AutomationError.
ActivatedControl ActivateCorvaneControl();

}  // namespace corvane::qt
