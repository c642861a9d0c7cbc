// The INI reader behind the registry and the saved forms: a document or a clear
// kMalformedFile error, and whatever it reads writes back to a text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/ini.h"
#include "host/status.h"

using corvane::automation::AutomationError;
using corvane::automation::IniDocument;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const IniDocument doc = IniDocument::Parse(text, "fuzz");
    const std::string written = doc.Serialize();
    if (IniDocument::Parse(written, "fuzz").Serialize() != written) std::abort();
  } catch (const AutomationError& e) {
    if (e.code() != corvane::automation::status::kMalformedFile) std::abort();
  }
  return 0;
}
