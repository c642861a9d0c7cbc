// The enumerations of the printer interface as data: each member's name, value and Italian text,
// made from the lists in <corvane/values.h>. The type library's enumerations and the texts of
// result codes and printer errors are read from here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <corvane/values.h>

namespace corvane {

struct EnumMember {
  std::string_view name;
  std::int32_t value;
  std::string_view text = {};  // "" where the member has no text
};

struct Enumeration {
  std::string_view name;  // the C++ and type-library name, e.g. "enumEPS_INT_ERR"
  std::span<const EnumMember> members;

  // The member of that value; nullptr when there is none.
  const EnumMember* Find(std::int32_t value) const;
};

// The five enumerations, in the order of the type library.
std::span<const Enumeration> Enumerations();
// By name (exact); nullptr when there is no such enumeration.
const Enumeration* FindEnumeration(std::string_view name);

}  // namespace corvane
