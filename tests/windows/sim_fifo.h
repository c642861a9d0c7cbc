// The test programs under Wine tell the virtual printer what to do (a fault to make, say) through
// its control FIFO, one command a line; drive Z: is the Linux root, so the FIFO opens as a file.
#pragma once

#include "windows/win32.h"

#include <string>
#include <string_view>

namespace corvane::windows {

// Writes `command` and a newline to the open FIFO and closes it; whether all of it went.
inline bool WriteCommandLine(HANDLE fifo, std::string_view command) {
  if (fifo == INVALID_HANDLE_VALUE) return false;
  const std::string text = std::string(command) + "\n";
  DWORD wrote = 0;
  const BOOL ok = WriteFile(fifo, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  CloseHandle(fifo);
  return ok && wrote == text.size();
}

inline bool TellPrinter(const char* fifo, std::string_view command) {
  return WriteCommandLine(CreateFileA(fifo, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                          command);
}

inline bool TellPrinter(const wchar_t* fifo, std::string_view command) {
  return WriteCommandLine(CreateFileW(fifo, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                          command);
}

}  // namespace corvane::windows
