// The thread's window messages while the control waits for the printer.
#pragma once

#include "windows/win32.h"

#include <cstdint>

namespace corvane::windows {

// Lets the thread's pending window messages run; a quit message is left for the caller's loop.
// Returns false when it met one.
bool PumpMessages();

// Runs the thread's window messages as they come until `handle` is signalled or `bound_ms`
// milliseconds have passed, whichever is first: one MsgWaitForMultipleObjectsEx on the handle and
// the message queue, so the thread wakes only for a message, the handle or the end. After a quit
// message it waits for the handle alone.
void RunMessagesUntilSignalled(HANDLE handle, std::int64_t bound_ms);

}  // namespace corvane::windows
