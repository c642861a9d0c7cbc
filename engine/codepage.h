// The API speaks UTF-8; the printer speaks the single-byte Windows-1252 code page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// UTF-8 to Windows-1252. A character with no Windows-1252 form, or a malformed UTF-8 sequence,
// becomes "?", so every character of the input is exactly one byte of the output.
std::string Utf8ToWire(std::string_view utf8);
// Windows-1252 to UTF-8. The five bytes that Windows-1252 leaves undefined map to the C1
// control characters of the same value, so no byte is ever lost.
std::string WireToUtf8(std::string_view wire);
// Number of characters (code points) in a UTF-8 string; a malformed byte counts as one.
std::size_t Utf8Length(std::string_view utf8);
// The first n characters of a UTF-8 string.
std::string Utf8Prefix(std::string_view utf8, std::size_t n);

}  // namespace corvane
