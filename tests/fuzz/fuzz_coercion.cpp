// The automation layer's argument conversion: any value converted to any type gives a value of
// that type or a type-mismatch / overflow error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/status.h"
#include "host/variant.h"

namespace automation = corvane::automation;
using automation::Variant;
using automation::VarType;

namespace {

template <typename T>
T Take(const std::uint8_t*& data, std::size_t& size) {
  // Input that runs out is not an error: the missing bytes stay zero. With 3 bytes left, a 4-byte
  // value takes those 3 and a zero, and size becomes 0.
  T value{};
  const std::size_t n = size < sizeof(T) ? size : sizeof(T);
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

Variant MakeValue(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t kind = Take<std::uint8_t>(data, size);
  // The first byte picks one of nine kinds; 8 falls to the default, a string of all the bytes
  // left, possibly none. Floating-point kinds take raw bits, so NaN and infinity occur too.
  switch (kind % 9) {
    case 0:
      return Variant(Take<std::int16_t>(data, size));
    case 1:
      return Variant(Take<std::int32_t>(data, size));
    case 2:
      return Variant(Take<float>(data, size));
    case 3:
      return Variant(Take<double>(data, size));
    case 4:
      return Variant(corvane::Currency::FromRaw(Take<std::int64_t>(data, size)));
    case 5:
      return Variant(automation::DateValue{Take<double>(data, size)});
    case 6:
      return Variant((Take<std::uint8_t>(data, size) & 1) != 0);
    case 7:
      return Variant::Missing();
    default:
      return Variant(std::string(reinterpret_cast<const char*>(data), size));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a byte there is no kind to choose.
  if (size == 0) return 0;
  const Variant value = MakeValue(data, size);
  for (VarType type : {VarType::kInteger, VarType::kLong, VarType::kSingle, VarType::kDouble,
                       VarType::kCurrency, VarType::kDate, VarType::kString, VarType::kBoolean}) {
    try {
      const Variant converted = automation::ChangeType(value, type);
      if (converted.type() != type) std::abort();
    } catch (const automation::AutomationError& e) {
      // The abort is how the fuzzer learns of a failure. An exception of another type is not
      // caught here and ends the run as well.
      if (e.code() != automation::status::kTypeMismatch &&
          e.code() != automation::status::kOverflow)
        std::abort();
    }
  }
  return 0;
}
