#include "windows/message_pump.h"

#include <algorithm>

namespace corvane::windows {

bool PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the host's own loop ends on it
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void RunMessagesUntilSignalled(HANDLE handle, std::int64_t bound_ms) {
  if (bound_ms <= 0) return;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound_ms);
  bool pumping = true;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return;
    const DWORD left = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, MAXDWORD - 1));
    // Once the host has asked to quit, its loop is ending: only the line is waited for.
    const DWORD woke =
        pumping ? MsgWaitForMultipleObjectsEx(1, &handle, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
                : WaitForSingleObject(handle, left);
    if (woke != WAIT_OBJECT_0 + 1) return;  // the handle, the end of the wait or a failure
    pumping = PumpMessages();
  }
}

}  // namespace corvane::windows
