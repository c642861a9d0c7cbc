// The line settings parser on arbitrary text: a valid result or a kBadSettings error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <corvane/values.h>
#include "engine/serial_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const corvane::LineSettings s = corvane::ParseLineSettings(text);
    // What parses must print back to a string that parses to the same settings.
    if (corvane::FormatLineSettings(corvane::ParseLineSettings(corvane::FormatLineSettings(s))) !=
        corvane::FormatLineSettings(s))
      std::abort();
  } catch (const corvane::CorvaneError& e) {
    if (e.kind() != corvane::ErrorKind::kBadSettings) std::abort();
  }
  return 0;
}
