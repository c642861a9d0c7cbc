// The serial line a control gets when its host gives it none.
#pragma once

#include <memory>

#include "engine/serial_line.h"

namespace corvane {

// The system's serial line (termios on POSIX, \\.\COMn on Windows); when the environment variable
// CORVANE_TRACE names a file, every byte exchanged is also traced to it (appended). Nothing is
// traced otherwise.
std::unique_ptr<SerialLine> MakeSystemSerialLine();

// `line` as it is, or behind a trace to the file that CORVANE_TRACE names (POSIX).
std::unique_ptr<SerialLine> TraceIfAsked(std::unique_ptr<SerialLine> line);

}  // namespace corvane
