// CorvaneControl: one public method per printer command, on top of the protocol core.
#pragma once

#include <memory>

#include "engine/control_core.h"

namespace corvane {

class CorvaneControl : public ControlCore {
 public:
  // A control on the POSIX serial line.
  CorvaneControl();
  // A control on the given line (a pseudo-terminal or a scripted fake in tests).
  explicit CorvaneControl(std::unique_ptr<SerialLine> line, Clock* clock = nullptr,
                          EventPump* pump = nullptr);
};

}  // namespace corvane
