// The console's developer trace: one line per command outcome and per FPError. Every build shows
// the lines in the window's log pane; builds that define CORVANE_DEMO_TRACE (debug builds of the
// console, and the console's tests) also write them to Qt's debug output.
#pragma once

#include <QDebug>
#include <QString>

namespace corvane::demo {

#ifdef CORVANE_DEMO_TRACE
inline constexpr bool kTraceCompiledIn = true;
inline void WriteTrace(const QString& line) {
  qDebug().noquote() << line;
}
#else
inline constexpr bool kTraceCompiledIn = false;
inline void WriteTrace(const QString&) {}
#endif

}  // namespace corvane::demo
