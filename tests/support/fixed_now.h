// The virtual printer's clock in the tests: 15 March 2024, 12:30:00 local time, a time that never
// crosses a minute during a test. The in-process rig (sim_rig.h) and the pseudo-terminal rig of
// the integration tests both set their printers to it.
#pragma once

#include <ctime>

namespace corvane::testing {

inline std::time_t FixedNow() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 15;
  t.tm_hour = 12;
  t.tm_min = 30;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

}  // namespace corvane::testing
