// What the test programs under Wine measure of a wait: how often the calling thread woke and how
// much processor time it used. Wine runs each Windows thread on a Linux thread, and every time
// that thread blocks and wakes again the kernel counts a voluntary context switch, which the
// thread reads from /proc (drive Z: is the Linux root under Wine). /proc/thread-self will not do:
// the Wine server opens files, so it would name the server's thread. The thread asks the kernel
// for its own identifier instead, with the system call itself, which only makes sense under Wine
// on x86_64 Linux.
#pragma once

#include "windows/win32.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane::windows {

// The calling thread's Linux thread identifier; 0 when not under Wine on x86_64.
inline long LinuxThreadId() {
#if defined(__x86_64__)
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return 0;
  long id = 186;  // gettid
  asm volatile("syscall" : "+a"(id) : : "rcx", "r11", "memory");
  return id;
#else
  return 0;
#endif
}

// The calling thread's voluntary context switches so far; -1 when they cannot be read (not under
// Wine).
inline long long ThreadWakeups() {
  const long id = LinuxThreadId();
  if (id <= 0) return -1;
  const std::string path = "Z:\\proc\\" + std::to_string(id) + "\\status";
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  char text[8192];
  DWORD got = 0;
  const BOOL ok = ReadFile(file, text, sizeof text - 1, &got, nullptr);
  CloseHandle(file);
  if (!ok) return -1;
  text[got] = '\0';
  const char* field = std::strstr(text, "\nvoluntary_ctxt_switches:");
  if (field == nullptr) return -1;
  return std::strtoll(field + std::strlen("\nvoluntary_ctxt_switches:"), nullptr, 10);
}

// The calling thread's processor time so far, kernel and user, in milliseconds.
inline double ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return -1;
  const auto ms = [](const FILETIME& t) {
    return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
           10000.0;
  };
  return ms(kernel) + ms(user);
}

}  // namespace corvane::windows
