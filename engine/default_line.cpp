#include "engine/default_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engine/serial_posix.h"
#include "engine/trace_line.h"

namespace corvane {
namespace {

// Opens the trace named by CORVANE_TRACE for appending, or gives nullptr. The open never waits:
// a FIFO that nobody reads is refused at once (ENXIO) instead of holding the control in its
// constructor. What is kept is a regular file, a terminal, or a pipe that has a reader (the
// standard error of `corvane --trace`, piped); anything else (a device, a directory) is ignored.
std::FILE* OpenTrace(const char* path) {
  const int fd =
      ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  const bool usable =
      ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || ::isatty(fd) == 1);
  // Once open, writes wait as on any standard error, so that no trace line is cut.
  const int flags = usable ? ::fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* sink = ::fdopen(fd, "a");
  if (sink == nullptr) ::close(fd);
  return sink;
}

}  // namespace

std::unique_ptr<SerialLine> MakeSystemSerialLine() {
  return TraceIfAsked(std::make_unique<PosixSerialLine>());
}

std::unique_ptr<SerialLine> TraceIfAsked(std::unique_ptr<SerialLine> line) {
  const char* trace = std::getenv("CORVANE_TRACE");
  if (trace == nullptr || *trace == '\0') return line;
  // A trace that cannot be opened must not stop the till: the line works untraced.
  std::FILE* sink = OpenTrace(trace);
  if (sink == nullptr) return line;
  return std::make_unique<TracingSerialLine>(std::move(line), sink, true);
}

}  // namespace corvane
