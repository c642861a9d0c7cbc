// How a Qt host waits for the printer: its own event loop runs, and wakes only for its events, a
// byte on the serial line or the end of the wait.
#pragma once

#include <chrono>
#include <cstdint>

#include <QCoreApplication>

#include "engine/serial_line.h"

namespace corvane::qt {

// Runs Qt's events until `handle`, a file descriptor, is readable or `bound` has passed, whichever
// comes first: a socket notifier on the descriptor and a timer, in a local event loop. Does not
// read from the descriptor.
void RunEventsUntilReadable(std::intptr_t handle, std::chrono::milliseconds bound);

// The same as the pump of a control used directly from C++ in a Qt program. A line without a
// handle gets turns of Qt's pending events between waits of at most kEventTurnSlice on the line.
class QtEventPump final : public EventPump {
 public:
  bool WaitReadable(SerialLine& line, std::chrono::milliseconds bound) override;
  void RunPending() override { turns_.RunPending(); }

 private:
  TurnEventPump turns_{[] { QCoreApplication::processEvents(); }};
};

}  // namespace corvane::qt
