#include "commands/corvane_control.h"

#include "engine/serial_posix.h"

namespace corvane {

CorvaneControl::CorvaneControl() : ControlCore(std::make_unique<PosixSerialLine>()) {}

CorvaneControl::CorvaneControl(std::unique_ptr<SerialLine> line, Clock* clock, EventPump* pump)
    : ControlCore(std::move(line), clock, pump) {}

}  // namespace corvane
