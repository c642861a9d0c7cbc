// The Windows control library serves no property page class: there is no page module beside it.
#include "host/loader.h"

namespace corvane::automation {

void* LoadCompanionEntry(const std::string&, const char*) {
  return nullptr;
}

}  // namespace corvane::automation
