// Helpers shared by the virtual printer's tests.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "engine/frame.h"
#include "sim/printer.h"

namespace corvane::sim::testing {

// The acknowledgement byte as a string.
inline const std::string kAck = "\x06";

// 15 July 2003, 12:30:00 local time: a fixed host clock, so replies carry known dates.
inline std::time_t FixedTime() {
  std::tm t{};
  t.tm_year = 103;
  t.tm_mon = 6;
  t.tm_mday = 15;
  t.tm_hour = 12;
  t.tm_min = 30;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

inline PrinterOptions FixedOptions(PaperSink* paper = nullptr,
                                   CurrencyMode mode = CurrencyMode::kEuro) {
  PrinterOptions o;
  o.currency = mode;
  o.clock = FixedTime;
  o.paper = paper;
  return o;
}

// Joins fields that the tests write apart to show where each one starts.
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::string s;
  ((s += parts), ...);
  return s;
}

inline std::string Pad(std::string_view text, std::size_t width) {
  std::string s(text);
  s.resize(width, ' ');
  return s;
}

inline const std::string kNoCode(40, '0');

// A sale payload: opcode, operator 01, product code, description, quantity (thousandths),
// price type 1, price, department.
inline std::string SalePayload(std::string_view opcode, std::string_view desc, int quantity,
                               long price, int dep, const std::string& code = kNoCode) {
  auto digits = [](long v, int w) {
    std::string s = std::to_string(v);
    return std::string(static_cast<std::size_t>(w) - s.size(), '0') + s;
  };
  return std::string(opcode) + "01" + code + Pad(desc, 20) + digits(quantity, 7) + "1" +
         digits(price, 9) + digits(dep, 2);
}

// The printer's answer as one string: the data part, or "EERR nn".
inline std::string Answer(Printer& p, std::string_view payload) {
  const Reply r = p.Execute(payload);
  if (r.error != 0) {
    std::string code = std::to_string(r.error);
    if (code.size() < 2) code.insert(0, "0");
    return "EERR " + code;
  }
  return r.data;
}

}  // namespace corvane::sim::testing
