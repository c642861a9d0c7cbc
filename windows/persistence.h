// The control's saved properties crossing the COM boundary: the system's property bags seen
// through the automation layer's PropertyBag, and the stream form IPersistStreamInit reads and
// writes.
#pragma once

#include "windows/win32.h"

#include <ocidl.h>

#include <string>
#include <utility>
#include <vector>

#include "host/interfaces.h"

namespace corvane::windows {

// A property bag that lives on the stack of the call that uses it, so it counts no references.
class BorrowedBag : public automation::PropertyBag {
 public:
  automation::HResult QueryInterface(const automation::Guid& iid, void** object) final;
  std::uint32_t AddRef() final { return 1; }
  std::uint32_t Release() final { return 1; }
};

// The layer's values in memory: what a stream holds is read into one of these and handed to the
// control's Load, and its Save writes into one.
class MemoryBag final : public BorrowedBag {
 public:
  std::vector<std::pair<std::string, automation::Variant>> values;

  automation::HResult Read(std::string_view name, automation::Variant* value,
                           const automation::Variant& dflt) override;
  automation::HResult Write(std::string_view name, const automation::Variant& value,
                            const automation::Variant&) override;
};

// A system property bag seen through the layer's interface. A name the bag lacks reads as its
// default.
class SystemBag final : public BorrowedBag {
 public:
  SystemBag(IPropertyBag* bag, IErrorLog* log) : bag_(bag), log_(log) {}

  automation::HResult Read(std::string_view name, automation::Variant* value,
                           const automation::Variant& dflt) override;
  automation::HResult Write(std::string_view name, const automation::Variant& value,
                            const automation::Variant&) override;

 private:
  IPropertyBag* bag_;
  IErrorLog* log_;
};

// The stream form of the saved properties: a format tag, the count, then per property its
// UTF-8 name and a typed value (16-bit, 32-bit or UTF-8 text), all little-endian.
std::string Serialize(const MemoryBag& bag);
// Reads what Serialize wrote from the stream's current position; false when the stream ends
// early or holds something else.
bool Deserialize(IStream* stream, MemoryBag& bag);

}  // namespace corvane::windows
