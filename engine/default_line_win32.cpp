#include "engine/default_line.h"

#include <cstdio>
#include <cstdlib>

#include "engine/serial_win32.h"
#include "engine/trace_line.h"

namespace corvane {

std::unique_ptr<SerialLine> MakeSystemSerialLine() {
  std::unique_ptr<SerialLine> line = std::make_unique<Win32SerialLine>();
  const char* trace = std::getenv("CORVANE_TRACE");
  if (trace == nullptr || *trace == '\0') return line;
  // A trace that cannot be opened must not stop the till: the line works untraced.
  std::FILE* sink = std::fopen(trace, "ab");
  if (sink == nullptr) return line;
  return std::make_unique<TracingSerialLine>(std::move(line), sink, true);
}

}  // namespace corvane
