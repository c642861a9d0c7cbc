// The serial line's settings string, "baud,parity,data bits,stop bits" such as "9600,n,8,1".
// Parsing is portable and strict; what a particular operating system can do with
// the result (a baud rate its driver lacks) is checked by the line adapter that applies it.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

enum class StopBits { kOne, kOneAndHalf, kTwo };

struct LineSettings {
  int baud = 9600;
  char parity = 'n';  // always lower case: 'n' none, 'e' even, 'o' odd, 'm' mark, 's' space
  int data_bits = 8;  // 5 to 8
  StopBits stop_bits = StopBits::kOne;

  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

inline constexpr std::string_view kDefaultLineSettings = "9600,n,8,1";

// Parses a settings string. The rules, all strict:
// - exactly four parts separated by commas; no blanks anywhere (" 9600,n,8,1" is refused);
// - baud rate: one of 110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600,
//   115200, written in plain decimal without sign or leading zeros;
// - parity: one letter of n, e, o, m, s in either case (stored in lower case);
// - data bits: 5, 6, 7 or 8;
// - stop bits: 1, 1.5 or 2; as on a standard UART, 1.5 stop bits exist only with 5 data bits
//   and 2 stop bits only with 6 to 8 data bits (with 5 data bits the UART would send 1.5).
// A string that breaks a rule throws CorvaneError(ErrorKind::kBadSettings) whose message quotes
// the string and names the bad part, e.g.
//   Settings "9600,x,8,1": parity 'x' is not one of n, e, o, m, s
LineSettings ParseLineSettings(std::string_view text);

// The canonical text of settings: "9600,n,8,1", "1200,e,5,1.5".
std::string FormatLineSettings(const LineSettings& settings);

}  // namespace corvane
