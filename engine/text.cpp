/*
 * Trims, compares, counts up and checks short ASCII texts without using the locale; the trimming
 * functions return views into the caller's text.
 */
#include "engine/text.h"

namespace corvane {

std::string_view Trim(std::string_view s, std::string_view blanks) {
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string_view TrimBlanks(std::string_view s) {
  return Trim(s, " ");
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void IncrementDigits(std::string& digits) {
  // Works from the right: "199" turns its nines to zeros and stops at the 1, giving "200".
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    // Without the cast, bytes above 0x7F could be negative where char is signed.
    if (IsControlCharacter(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

}  // namespace corvane
