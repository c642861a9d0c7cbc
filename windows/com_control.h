// CorvaneControl as a Windows COM object. It wraps the automation layer's control object and
// translates at the boundary: VARIANTs and BSTRs to the layer's values, its failures to
// EXCEPINFO and IErrorInfo, its FPError event to the sinks connected through
// IConnectionPointContainer, and the system's property bags and streams to its persistence.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <ocidl.h>

#include <cstdint>

namespace corvane::windows {

// The library's module handle, recorded by DllMain.
HMODULE ThisModule();
void SetThisModule(HMODULE module);

// The type library embedded in the library as resource 1; nullptr with *error set when it
// cannot be loaded. Loaded once, kept for the life of the process.
ITypeLib* EmbeddedTypeLibrary(HRESULT* error);

// A new CorvaneControl asked for `iid`.
HRESULT CreateControl(REFIID iid, void** object);

// The class factory of CorvaneControl.
IClassFactory* ControlFactory();

// Lets the thread's pending window messages run; a quit message is left for the caller's loop.
// Returns false when it met one.
bool PumpMessages();

// Runs the thread's window messages as they come until `handle` is signalled or `bound_ms`
// milliseconds have passed, whichever is first: one MsgWaitForMultipleObjectsEx on the handle and
// the message queue, so the thread wakes only for a message, the handle or the end. After a quit
// message it waits for the handle alone.
void RunMessagesUntilSignalled(HANDLE handle, std::int64_t bound_ms);

}  // namespace corvane::windows
