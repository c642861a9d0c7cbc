// The small text helpers every layer shares: digits, blanks, case-insensitive names and the
// two-digit numbers of dates and frames. ASCII only: the texts they work on are protocol fields,
// settings and member names.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The text without the leading and trailing characters found in `blanks`.
std::string_view Trim(std::string_view s, std::string_view blanks = " \t");
// The text without its leading and trailing blanks (space characters only), as fixed-width
// protocol fields are padded.
std::string_view TrimBlanks(std::string_view s);

// A control character (below 0x20) or DEL: in a request frame it would cut the frame or start
// another one, so no text that goes to the printer may hold one.
constexpr bool IsControlCharacter(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}
bool HasControlCharacter(std::string_view text);

// Case-insensitive comparison of ASCII letters; other characters compare as they are.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// At least two digits, zero-padded; a negative value keeps its minus sign in front ("-05").
// (Defined with the frame code, which writes the frame counter and checksum with it.)
std::string TwoDigits(int value);

// Adds one to a non-empty string of decimal digits, growing it by a digit on carry ("99" gives
// "100").
void IncrementDigits(std::string& digits);

}  // namespace corvane
