// The serial line a control gets when its host gives it none.
#pragma once

#include <memory>

#include "engine/serial_line.h"

namespace corvane {

// The system's serial line (termios on POSIX, \\.\COMn on Windows); when the environment variable
// CORVANE_TRACE names a file, every byte exchanged is also traced to it (appended). Nothing is
// traced otherwise.
std::unique_ptr<SerialLine> MakeSystemSerialLine();

// `line` as it is, or behind a trace to the file that CORVANE_TRACE names (POSIX). The file is
// opened without waiting; only a regular file, a terminal or a pipe with a reader is traced to,
// and anything else, a FIFO that nobody reads included, leaves the line untraced.
std::unique_ptr<SerialLine> TraceIfAsked(std::unique_ptr<SerialLine> line);

}  // namespace corvane
