// The state file keeps the printer's fiscal state across restarts. It is a versioned, line-based
// text file, one fact per line, ending with a checksum line:
//
//   corvane-sim-state 1
//   currency euro
//   serial 970042
//   clock-offset 0
//   keyboard-locked 0
//   receipt-number 12
//   nonfiscal-number 3
//   z-counter 4
//   grand-total 123450
//   entry department 1 REPARTO%201%20%20%20%20%20%20%20%20%20%20%20 000000000 ... 01 ...
//   fin daily sales 1250                  (totals: only the ones that are not zero)
//   vat daily 1 1250 225                  (slot, VAT-included amount, VAT)
//   hour daily 12 1 1250                  (hour, receipts, amount)
//   operator daily 1 1 1250
//   department daily 1 1000 1250          (quantity in thousandths, amount)
//   closure 1 2024 3 15 23 59 euro 1250 225 1 0 1250
//   receipt-line <text>                   (the last receipt, for reprint)
//   checksum 0123456789abcdef             (FNV-1a 64 of every byte before this line)
//
// Text tokens escape every byte outside "!" to "~" and the "%" itself as %XX; an empty text is
// "-". Periods are daily, periodic and fiscal-day. A file that does not parse, or whose checksum
// does not match, is refused: the printer's fiscal memory is never silently reset.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/files.h"
#include "sim/printer_state.h"

namespace corvane::sim {

class StateFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string SerializeState(const FiscalState& state);
// Appends the checksum line to the lines before it.
std::string SealState(std::string body);
// Throws StateFileError naming the line and what is wrong with it.
FiscalState ParseState(std::string_view text);

// Writes the file atomically (WriteFileAtomically: a temporary file beside it, fsync, rename,
// fsync of the folder). Throws std::system_error (FileOperationError) when the system refuses.
void SaveStateFile(const std::string& path, const FiscalState& state);
// The state kept in `path`; nullopt when there is no such file. Throws StateFileError when the
// file is damaged or cannot be read.
std::optional<FiscalState> LoadStateFile(const std::string& path);

// Another printer serves on the same state file.
class StateFileInUse : public StateFileError {
 public:
  using StateFileError::StateFileError;
};

// One printer to a state file: an exclusive lock (flock) on the file PATH.lock beside it, held
// for the lock's lifetime. The lock is not taken on the state file itself, because every save
// replaces that file with a new one. The lock file stays behind; it holds nothing.
class StateFileLock {
 public:
  // Throws StateFileInUse when another process (or another lock in this one) holds it, and
  // std::system_error when the lock file cannot be opened.
  explicit StateFileLock(const std::string& state_path);

  static std::string PathFor(const std::string& state_path) { return state_path + ".lock"; }

 private:
  std::optional<ExclusiveFileLock> lock_;
};

}  // namespace corvane::sim
