/*
 * Carries named property values between the automation layer and COM storage. SystemBag forwards
 * each read and write to a system bag, converting the VARIANT on the way. MemoryBag collects the
 * values in order, so that Serialize can turn them into bytes and Deserialize can rebuild them
 * from a stream.
 */
#include "windows/persistence.h"

#include <cstdint>

#include "windows/convert.h"

namespace corvane::windows {
namespace {

namespace am = corvane::automation;
namespace status = corvane::automation::status;

constexpr std::uint32_t kStreamFormat = 0x314E5643;  // "CVN1"
// What a stream of saved properties may hold at most: more is a damaged or foreign stream.
constexpr std::uint32_t kMaxTextBytes = 4096;
constexpr std::uint32_t kMaxProperties = 64;

// Low byte first, whatever the machine: 0x1234 is written as 34 12 00 00.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutText(std::string& out, const std::string& s) {
  PutU32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

class Reader {
 public:
  explicit Reader(IStream* s) : s_(s) {}
  bool Bytes(void* p, ULONG n) {
    ULONG got = 0;
    // A stream may report success for a short read, so the byte count is checked as well.
    return SUCCEEDED(s_->Read(p, n, &got)) && got == n;
  }
  bool U32(std::uint32_t& v) {
    unsigned char b[4];
    if (!Bytes(b, 4)) return false;
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }
  bool Text(std::string& s) {
    std::uint32_t n = 0;
    // The length is checked before the resize, so a damaged one cannot ask for a huge buffer.
    if (!U32(n) || n > kMaxTextBytes) return false;
    s.resize(n);
    return n == 0 || Bytes(s.data(), n);
  }

 private:
  IStream* s_;
};

}  // namespace

am::HResult BorrowedBag::QueryInterface(const am::Guid& iid, void** object) {
  if (object == nullptr) return status::kPointer;
  *object = nullptr;
  if (iid != am::kIidUnknown && iid != am::kIidPropertyBag) return status::kNoInterface;
  *object = static_cast<am::PropertyBag*>(this);
  return status::kOk;
}

am::HResult MemoryBag::Read(std::string_view name, am::Variant* value, const am::Variant& dflt) {
  *value = dflt;
  // The loop runs on past a match: Write appends without looking for the name, and of two equal
  // names the later one wins.
  for (const auto& [n, v] : values) {
    if (am::NamesEqual(n, name)) *value = v;
  }
  return status::kOk;
}

am::HResult MemoryBag::Write(std::string_view name, const am::Variant& value, const am::Variant&) {
  values.emplace_back(std::string(name), value.Deref());
  return status::kOk;
}

am::HResult SystemBag::Read(std::string_view name, am::Variant* value, const am::Variant& dflt) {
  VARIANT v;
  VariantInit(&v);
  const std::wstring wide = Widen(name);
  // A failed read and an empty value both count as a missing property and give the default.
  if (FAILED(bag_->Read(wide.c_str(), &v, log_)) || V_VT(&v) == VT_EMPTY) {
    VariantClear(&v);
    *value = dflt;
    return status::kOk;
  }
  try {
    *value = FromVariant(v);
  } catch (const am::AutomationError& e) {
    VariantClear(&v);
    return e.code();
  }
  VariantClear(&v);
  return status::kOk;
}

am::HResult SystemBag::Write(std::string_view name, const am::Variant& value, const am::Variant&) {
  VARIANT v;
  ToVariant(value, &v);
  const std::wstring wide = Widen(name);
  const HRESULT hr = bag_->Write(wide.c_str(), &v);
  VariantClear(&v);
  return hr;
}

std::string Serialize(const MemoryBag& bag) {
  std::string out;
  PutU32(out, kStreamFormat);
  PutU32(out, static_cast<std::uint32_t>(bag.values.size()));
  for (const auto& [name, value] : bag.values) {
    PutText(out, name);
    switch (value.type()) {
      case am::VarType::kInteger:
        out.push_back('I');
        // The sign is extended to 32 bits: -1 is stored as FF FF FF FF, and the cast to 16 bits in
        // Deserialize gives -1 again.
        PutU32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(value.GetInteger())));
        break;
      case am::VarType::kLong:
        out.push_back('L');
        PutU32(out, static_cast<std::uint32_t>(value.GetLong()));
        break;
      // Values of other types are stored as text and come back as text, so their original type is
      // not kept.
      default:
        out.push_back('S');
        PutText(out, value.ToString());
        break;
    }
  }
  return out;
}

bool Deserialize(IStream* stream, MemoryBag& bag) {
  Reader r(stream);
  std::uint32_t format = 0, count = 0;
  if (!r.U32(format) || format != kStreamFormat || !r.U32(count) || count > kMaxProperties) {
    return false;
  }
  // Entries go into the bag as they are read, so after a false return it may hold the properties
  // before the bad one.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name;
    char kind = 0;
    if (!r.Text(name) || !r.Bytes(&kind, 1)) return false;
    std::uint32_t n = 0;
    std::string text;
    switch (kind) {
      case 'I':
        if (!r.U32(n)) return false;
        bag.values.emplace_back(name, am::Variant(static_cast<std::int16_t>(n)));
        break;
      case 'L':
        if (!r.U32(n)) return false;
        bag.values.emplace_back(name, am::Variant(static_cast<std::int32_t>(n)));
        break;
      case 'S':
        if (!r.Text(text)) return false;
        bag.values.emplace_back(name, am::Variant(text));
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace corvane::windows
