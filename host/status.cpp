/*
 * Turns status codes into text for messages: a short phrase for each code listed in the switch,
 * and the hexadecimal number for the rest. StatusText falls back on StatusHex, so an unlisted code
 * can still be identified from the message.
 */
#include "host/status.h"

#include <cstdio>

namespace corvane::automation {

std::string StatusHex(HResult hr) {
  // The text takes 11 bytes with its terminator: "0x", eight digits and the null.
  char buf[16];
  // The cast to unsigned gives %X the type it expects and keeps the bit pattern, so the negative
  // kTypeMismatch prints as "0x80020005".
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// A code added to host/status.h needs a case here to get a phrase. Two constants with the same
// value would not compile, since case labels must differ.
std::string StatusText(HResult hr) {
  switch (hr) {
    case status::kOk:
      return "success";
    case status::kFalse:
      return "success (false)";
    case status::kNotImplemented:
      return "not implemented";
    case status::kNoInterface:
      return "interface not supported";
    case status::kPointer:
      return "null pointer";
    case status::kUnexpected:
      return "unexpected call";
    case status::kFail:
      return "unspecified failure";
    case status::kInvalidArg:
      return "invalid argument";
    case status::kOutOfMemory:
      return "out of memory";
    case status::kUnknownInterface:
      return "unknown interface";
    case status::kMemberNotFound:
      return "member not found";
    case status::kParamNotFound:
      return "parameter not found";
    case status::kTypeMismatch:
      return "type mismatch";
    case status::kUnknownName:
      return "unknown name";
    case status::kNoNamedArgs:
      return "named arguments not supported";
    case status::kBadVarType:
      return "bad value type";
    case status::kException:
      return "exception raised by the member";
    case status::kOverflow:
      return "overflow";
    case status::kBadParamCount:
      return "wrong number of arguments";
    case status::kParamNotOptional:
      return "required parameter missing";
    case status::kInvalidPropertyValue:
      return "invalid property value";
    case status::kNoAggregation:
      return "aggregation not supported";
    case status::kClassNotAvailable:
      return "class not available";
    case status::kClassNotRegistered:
      return "class not registered";
    case status::kNoConnection:
      return "no such connection";
    case status::kCannotConnect:
      return "sink does not implement the event interface";
    case status::kAdviseLimit:
      return "too many connections";
    case status::kSerialLine:
      return "serial line error";
    case status::kBadSettings:
      return "invalid line settings";
    case status::kBusy:
      return "a command is already waiting for the printer";
    case status::kMalformedFile:
      return "malformed file";
    case status::kFileAccess:
      return "file access error";
    case status::kLibraryLoad:
      return "library could not be loaded";
    default:
      // Success codes beyond 0 and 1 land here as well: 2 gives "error 0x00000002".
      return "error " + StatusHex(hr);
  }
}

}  // namespace corvane::automation
