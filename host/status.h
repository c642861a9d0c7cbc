// Status codes of the automation layer and the error that carries one with its message.
//
// Every call that crosses an interface of the layer returns an HResult: 0 or 1 for success,
// a negative value (high bit set) for a failure. The values follow the usual automation
// numbering so that a host familiar with it reads them without a table.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace corvane::automation {

using HResult = std::int32_t;

inline constexpr bool Succeeded(HResult hr) {
  return hr >= 0;
}
inline constexpr bool Failed(HResult hr) {
  return hr < 0;
}

namespace status {
inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;
// General failures.
inline constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001u);
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kUnexpected = static_cast<HResult>(0x8000FFFFu);
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000Eu);
// Dispatch failures.
inline constexpr HResult kUnknownInterface = static_cast<HResult>(0x80020001u);
inline constexpr HResult kMemberNotFound = static_cast<HResult>(0x80020003u);
inline constexpr HResult kParamNotFound = static_cast<HResult>(0x80020004u);
inline constexpr HResult kTypeMismatch = static_cast<HResult>(0x80020005u);
inline constexpr HResult kUnknownName = static_cast<HResult>(0x80020006u);
inline constexpr HResult kNoNamedArgs = static_cast<HResult>(0x80020007u);
inline constexpr HResult kBadVarType = static_cast<HResult>(0x80020008u);
inline constexpr HResult kException = static_cast<HResult>(0x80020009u);
inline constexpr HResult kOverflow = static_cast<HResult>(0x8002000Au);
inline constexpr HResult kBadParamCount = static_cast<HResult>(0x8002000Eu);
inline constexpr HResult kParamNotOptional = static_cast<HResult>(0x8002000Fu);
// A property given a value it cannot hold, such as a list position the list does not have.
inline constexpr HResult kInvalidPropertyValue = static_cast<HResult>(0x800A017Cu);
// Class activation and events.
inline constexpr HResult kNoAggregation = static_cast<HResult>(0x80040110u);
inline constexpr HResult kClassNotAvailable = static_cast<HResult>(0x80040111u);
inline constexpr HResult kClassNotRegistered = static_cast<HResult>(0x80040154u);
inline constexpr HResult kNoConnection = static_cast<HResult>(0x80040200u);
inline constexpr HResult kCannotConnect = static_cast<HResult>(0x80040202u);
inline constexpr HResult kAdviseLimit = static_cast<HResult>(0x80040201u);
// The control's own errors, raised by a member and handed to the caller of Invoke.
inline constexpr HResult kSerialLine = static_cast<HResult>(0x80040A01u);   // the OS refused
inline constexpr HResult kBadSettings = static_cast<HResult>(0x80040A02u);  // bad "9600,n,8,1"
inline constexpr HResult kBusy = static_cast<HResult>(0x80040A03u);  // a command already waits
// Files of the layer: the registry and saved forms.
inline constexpr HResult kMalformedFile = static_cast<HResult>(0x80040A10u);
inline constexpr HResult kFileAccess = static_cast<HResult>(0x80040A11u);
inline constexpr HResult kLibraryLoad = static_cast<HResult>(0x80040A12u);
}  // namespace status

// A short English name of a status code ("type mismatch"); "error 0x…" for codes it does not know.
std::string StatusText(HResult hr);

// Formats a status code as 0x followed by eight upper-case hex digits.
std::string StatusHex(HResult hr);

// The error of a failed call: a status code and a message for people.
class AutomationError : public std::runtime_error {
 public:
  AutomationError(HResult code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  HResult code() const { return code_; }

 private:
  HResult code_;
};

// What a failed Invoke reports besides its status: the code again, where it came from and why.
struct ExcepInfo {
  HResult code = status::kOk;
  std::string source;
  std::string description;
  // The index of the argument a conversion failed on, -1 when none.
  int arg_error = -1;
};

}  // namespace corvane::automation
