// Errors that leave a member as an error of the call rather than as a result code: a serial
// line that fails, a reply field that is not a number, a second command started while one waits.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace corvane {

enum class ErrorKind {
  kTypeMismatch,  // a value that does not convert to the type asked for
  kOverflow,      // a number out of the range of the type asked for
  kSerialLine,    // the operating system refused an operation on the serial line
  kBadSettings,   // a line settings string that is not valid
  kBusy,          // a command started while another transaction of the control waits
};

class CorvaneError : public std::runtime_error {
 public:
  CorvaneError(ErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// A serial-line failure keeps the system's error number next to the text that names the device.
class SerialLineError : public CorvaneError {
 public:
  SerialLineError(const std::string& message, int os_error)
      : CorvaneError(ErrorKind::kSerialLine, message), os_error_(os_error) {}
  int os_error() const { return os_error_; }

 private:
  int os_error_;
};

}  // namespace corvane
