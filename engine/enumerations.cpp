/*
 * Expands the value lists into constant tables and looks them up by linear search, first an
 * enumeration by name, then a member by value. The results point into these static tables, so they
 * stay valid and the caller frees nothing.
 */
#include "engine/enumerations.h"

namespace corvane {
namespace {

// The name is used twice, as the member's text name and as the constant that gives its value.
#define CORVANE_ENUM_MEMBER(name, value, text) EnumMember{#name, name, text},

constexpr EnumMember kEuroSettings[] = {CORVANE_ENUM_EUROSETTINGS(CORVANE_ENUM_MEMBER)};
constexpr EnumMember kOpCode[] = {CORVANE_ENUM_OPCODE(CORVANE_ENUM_MEMBER)};
constexpr EnumMember kPaper[] = {CORVANE_ENUM_PAPER(CORVANE_ENUM_MEMBER)};
constexpr EnumMember kOpRetValue[] = {CORVANE_ENUM_OP_RETVALUE(CORVANE_ENUM_MEMBER)};
constexpr EnumMember kIntErr[] = {CORVANE_ENUM_INT_ERR(CORVANE_ENUM_MEMBER)};

#undef CORVANE_ENUM_MEMBER

constexpr Enumeration kEnumerations[] = {
    {"enumEPS_EUROSETTINGS", kEuroSettings},
    {"enumEPS_OPCODE", kOpCode},
    {"enumEPS_PAPER", kPaper},
    {"enumEPS_OP_RETVALUE", kOpRetValue},
    {"enumEPS_INT_ERR", kIntErr},
};

}  // namespace

const EnumMember* Enumeration::Find(std::int32_t value) const {
  for (const EnumMember& m : members) {
    // Where two members share a value, the first in the list is found.
    if (m.value == value) return &m;
  }
  return nullptr;
}

std::span<const Enumeration> Enumerations() {
  return kEnumerations;
}

const Enumeration* FindEnumeration(std::string_view name) {
  for (const Enumeration& e : kEnumerations) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace corvane
