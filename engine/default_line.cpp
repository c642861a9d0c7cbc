#include "engine/default_line.h"

#include <cstdio>
#include <cstdlib>

#include "engine/serial_posix.h"
#include "engine/trace_line.h"

namespace corvane {

std::unique_ptr<SerialLine> MakeSystemSerialLine() {
  return TraceIfAsked(std::make_unique<PosixSerialLine>());
}

std::unique_ptr<SerialLine> TraceIfAsked(std::unique_ptr<SerialLine> line) {
  const char* trace = std::getenv("CORVANE_TRACE");
  if (trace == nullptr || *trace == '\0') return line;
  // A trace that cannot be opened must not stop the till: the line works untraced.
  std::FILE* sink = std::fopen(trace, "ae");
  if (sink == nullptr) return line;
  return std::make_unique<TracingSerialLine>(std::move(line), sink, true);
}

}  // namespace corvane
