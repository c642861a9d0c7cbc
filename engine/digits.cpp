/*
 * Trims blanks by narrowing a view, without copying, and adds one to a decimal string in place.
 */
#include "engine/digits.h"

namespace corvane {

std::string_view TrimBlanks(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

void IncrementDigits(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  // Reached only when every digit was 9: "99" is "00" by now and becomes "100".
  digits.insert(digits.begin(), '1');
}

}  // namespace corvane
