// The `corvane` command-line tool: drives one CorvaneControl the way a host does, through the
// library's class factory and the dispatch interface only.
//
//   corvane [OPTIONS] CALL [-- CALL]...      CALL := MEMBER [ARG...]
//
// Everything the tool prints on standard output is JSON, one object per line.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace corvane::cli {

// Exit statuses.
// The run stops at the first call that gives 1 or 3, unless --keep-going.
inline constexpr int kExitOk = 0;               // every call returned 0 or nothing
inline constexpr int kExitNonZeroResult = 1;    // a command returned a result code other than 0
inline constexpr int kExitUsage = 2;            // the command line is wrong
inline constexpr int kExitAutomationError = 3;  // a call ended in an automation error

// Runs the tool with `args` (without the program name). Sets CORVANE_TRACE and CORVANE_COM<N> in
// the process environment when --trace or --device ask for it.
int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// The --help text.
std::string UsageText();

}  // namespace corvane::cli
