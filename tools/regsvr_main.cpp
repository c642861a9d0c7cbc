// corvane-regsvr: registers an in-process server library in the per-user component registry by
// calling its own DllRegisterServer (or DllUnregisterServer with -u).
//
//   corvane-regsvr [-u] LIBRARY
#include <cstring>
#include <iostream>
#include <string>

#include "host/loader.h"
#include "host/registry.h"

int main(int argc, char** argv) {
  bool unregister = false;
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "-u") == 0) {
    unregister = true;
    ++i;
  }
  // Exactly one argument must remain. The count is tested first, so argv[i] is read only when it
  // exists: with "-u" alone, i is 2 and argc is 2, which ends in the usage text. A library whose
  // name starts with a dash needs a path prefix such as "./".
  if (i + 1 != argc || argv[i][0] == '-') {
    std::cerr << "Usage: corvane-regsvr [-u] LIBRARY\n"
                 "Registers (or with -u unregisters) the library in the component registry:\n"
                 "CORVANE_REGISTRY, else $XDG_CONFIG_HOME/corvane/registry, else\n"
                 "$HOME/.config/corvane/registry.\n";
    return 2;
  }
  const std::string library = argv[i];
  namespace automation = corvane::automation;
  // Failure can arrive as a failed HResult or as an AutomationError; both end in status 1, which
  // keeps 2 for a wrong command line.
  try {
    const automation::HResult hr = automation::RegisterLibrary(library, unregister);
    if (automation::Failed(hr)) {
      std::cerr << "corvane-regsvr: " << library << ": " << automation::StatusText(hr) << " ("
                << automation::StatusHex(hr) << ")\n";
      return 1;
    }
    std::cout << (unregister ? "unregistered " : "registered ") << library << " in "
              << automation::DefaultRegistryPath() << '\n';
    return 0;
  } catch (const automation::AutomationError& e) {
    std::cerr << "corvane-regsvr: " << e.what() << '\n';
    return 1;
  }
}
