// Errors that leave a member as an error of the call rather than as a result code: a serial
// line that fails, a reply field that is not a number, a second command started while one waits.
// They are part of the public interface (CorvaneError, SerialLineError in <corvane/values.h>).
#pragma once

#include <corvane/values.h>
