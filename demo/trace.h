// The console's developer trace: one line per command outcome and per FPError, written to Qt's
// debug output. It exists only in builds that define CORVANE_DEMO_TRACE (debug builds of the
// console, and the console's tests); elsewhere the lines are not even composed. The values a
// line would show are still read from the control, so every build makes the same calls.
#pragma once

#include <QDebug>
#include <QString>

namespace corvane::demo {

#ifdef CORVANE_DEMO_TRACE
inline constexpr bool kTraceCompiledIn = true;
inline void WriteTrace(const QString& line) {
  qDebug().noquote() << line;
}
#define CORVANE_DEMO_TRACE_LINE(text) ::corvane::demo::WriteTrace(text)
#else
inline constexpr bool kTraceCompiledIn = false;
#define CORVANE_DEMO_TRACE_LINE(text) \
  do {                                \
  } while (false)
#endif

}  // namespace corvane::demo
