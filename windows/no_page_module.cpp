// The Windows control library serves its property page itself (windows/property_page.cpp, through
// DllGetClassObject): there is no page module beside it for the automation layer to load.
#include "host/loader.h"

namespace corvane::automation {

void* LoadCompanionEntry(const std::string&, const char*) {
  return nullptr;
}

}  // namespace corvane::automation
