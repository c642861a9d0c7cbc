// What a long wait for the printer costs the thread of a Windows host under Wine: the control
// (corvane.dll, loaded from the current folder without the registry) runs the fiscal-memory
// report against a virtual printer told to send its reply late, on a thread with a window and a
// message queue, and the bench reports the wait's length, the thread's wake-ups (voluntary
// context switches of its Linux thread) and the CPU time it used.
//
// Usage: corvane-bench-wait CONTROLFIFO [wait-seconds=60]
//   COM1 must reach corvane-sim; CONTROLFIFO is its --control FIFO as a Windows path (Z:\...).
#include "windows/win32.h"

#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/windows/sim_fifo.h"
#include "tests/windows/wine_wakeups.h"

namespace {

// CorvaneControl's class identifier.
constexpr CLSID kClsid = {
    0xC105A275, 0x91E1, 0x44C0, {0x86, 0x1C, 0x27, 0x9E, 0x55, 0xE4, 0x1D, 0x82}};

HRESULT Invoke(IDispatch* d, const wchar_t* name, VARIANT* args, UINT count, VARIANT* result,
               WORD flags = DISPATCH_METHOD) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{args, nullptr, count, 0};
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  EXCEPINFO excep{};
  UINT arg_error = 0;
  hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, &arg_error);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  return hr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: corvane-bench-wait CONTROLFIFO [wait-seconds]\n");
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  if (seconds < 1 || seconds > 110) {
    std::fprintf(stderr, "corvane-bench-wait: the wait is 1 to 110 seconds\n");
    return 2;
  }
  CoInitialize(nullptr);
  HMODULE library = LoadLibraryW(L"corvane.dll");
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto get = library != nullptr ? reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(
                                      GetProcAddress(library, "DllGetClassObject")))
                                : nullptr;
  IClassFactory* factory = nullptr;
  IDispatch* control = nullptr;
  if (get == nullptr ||
      FAILED(get(kClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
      FAILED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control)))) {
    std::fprintf(stderr, "corvane-bench-wait: cannot create the control from corvane.dll\n");
    return 1;
  }
  // A window, so that the thread has what a form's thread has: a message queue in use.
  HWND window = CreateWindowExW(0, L"STATIC", L"Corvane", 0, 0, 0, 320, 200, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  VARIANT result;
  VariantInit(&result);
  VARIANT euro;
  VariantInit(&euro);
  V_VT(&euro) = VT_I4;
  V_I4(&euro) = 2;  // the printer works in Euro
  if (FAILED(Invoke(control, L"EuroSettings", &euro, 1, nullptr, DISPATCH_PROPERTYPUT)) ||
      FAILED(Invoke(control, L"PortOpen", nullptr, 0, &result))) {
    std::fprintf(stderr, "corvane-bench-wait: PortOpen failed\n");
    return 1;
  }
  if (!corvane::windows::TellPrinter(
          argv[1], "fault late-reply=" + std::to_string(seconds * 1000) + "@3015")) {
    std::fprintf(stderr, "corvane-bench-wait: cannot reach the printer's control FIFO\n");
    return 1;
  }
  Sleep(200);  // the printer reads its FIFO between frames
  VARIANT code;
  VariantInit(&code);
  V_VT(&code) = VT_I2;
  V_I2(&code) = 1;
  const long long wakeups = corvane::windows::ThreadWakeups();
  const double cpu = corvane::windows::ThreadCpuMs();
  const ULONGLONG start = GetTickCount64();
  const HRESULT hr = Invoke(control, L"opZFiscMem", &code, 1, &result);
  const ULONGLONG waited = GetTickCount64() - start;
  const long long woke = corvane::windows::ThreadWakeups() - wakeups;
  const double used = corvane::windows::ThreadCpuMs() - cpu;
  VariantChangeType(&result, &result, 0, VT_I4);
  std::printf("opZFiscMem, reply %d s late: result %ld (hr %08lx) after %.1f s\n", seconds,
              FAILED(hr) ? -99999L : static_cast<long>(V_I4(&result)),
              static_cast<unsigned long>(hr), waited / 1000.0);
  std::printf("the waiting thread: %lld wake-ups (%.2f/s), %.0f ms of CPU\n", woke,
              woke / (waited / 1000.0), used);
  VariantInit(&result);
  Invoke(control, L"PortClose", nullptr, 0, &result);
  DestroyWindow(window);
  control->Release();
  factory->Release();
  CoUninitialize();
  return FAILED(hr) || wakeups < 0 ? 1 : 0;
}
