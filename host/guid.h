// 128-bit identifiers of libraries, classes, interfaces and enumerations.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::automation {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  // Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces, hex digits in either
  // case; nullopt for anything else.
  static constexpr std::optional<Guid> Parse(std::string_view text);
  // For identifiers written in the source: a malformed literal does not compile.
  static consteval Guid Literal(std::string_view text) {
    const auto parsed = Parse(text);
    // Reaching a throw during constant evaluation is a compile error, and consteval forces that
    // evaluation, so this never runs in the built program.
    if (!parsed) throw "malformed GUID literal";
    return *parsed;
  }

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
  std::string ToString() const;

  // Compares the fields in declaration order, data4 byte by byte, which sorts identifiers as their
  // upper-case texts would sort. The defaulted operator also supplies ==.
  friend constexpr auto operator<=>(const Guid&, const Guid&) = default;
};

constexpr std::optional<Guid> Guid::Parse(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  std::uint8_t bytes[16] = {};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    // The hyphens separate groups with an even number of digits, so the two-digit read below never
    // straddles one. A hyphen anywhere else fails there as a non-digit.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int value = 0;
    for (int k = 0; k < 2; ++k, ++i) {
      const char c = text[i];
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
    }
    // Four of the 36 characters are hyphens; the other 32 make exactly 16 bytes, so the index
    // stays within the array.
    bytes[byte++] = static_cast<std::uint8_t>(value);
  }
  Guid g;
  // The first digits are the most significant, whatever the machine's byte order: "01020304" gives
  // 0x01020304.
  g.data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
            (std::uint32_t{bytes[2]} << 8) | bytes[3];
  g.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int k = 0; k < 8; ++k) g.data4[k] = bytes[8 + k];
  return g;
}

}  // namespace corvane::automation
