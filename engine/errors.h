// Errors that leave a member as an error of the call rather than as a result code: a serial
// line that fails, an argument that cannot be sent, a second command started while one waits.
// (A reply the control cannot read is a result code, OP_ERR_CHKS, not an error of the call.)
// They are part of the public interface (CorvaneError, SerialLineError in <corvane/values.h>).
#pragma once

#include <corvane/values.h>
