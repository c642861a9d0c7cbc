// Files that a crash cannot leave half written, and the lock that keeps two processes from
// writing one file at once: what the control's settings files and the virtual printer's state
// file both need. POSIX; the standard library and the system only.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace corvane {

// A step on a file that the system refused: the step, the file, the system's error number.
// what() reads "<verb> <file>: <reason>", e.g. "rename /x/state.Ab12Cd: No space left on device".
class FileOperationError : public std::system_error {
 public:
  enum class Step {
    kCreateTemporary,  // on the folder's new temporary file (its path is the pattern)
    kSetMode,
    kWrite,
    kFlush,
    kClose,
    kReplace,  // the rename over the file
    kOpenLock,
    kLock,
  };
  FileOperationError(Step step, std::string path, int os_error);

  Step step() const { return step_; }
  const std::string& path() const { return path_; }
  int os_error() const { return code().value(); }

 private:
  Step step_;
  std::string path_;
};

// Replaces `path` with `contents`, or leaves it as it was: a temporary file beside it with the
// permission bits `mode`, written, flushed to the disk, renamed over `path`, then the folder
// flushed so that the rename lasts. The temporary file is removed when a step fails. The folder
// must exist. Throws FileOperationError.
void WriteFileAtomically(const std::string& path, std::string_view contents, unsigned mode);

// An exclusive lock on the file `path` (created, mode 0600, when missing; it stays behind and
// holds nothing), held until the object goes. Throws FileOperationError; with kFailIfHeld, a lock
// that another holder has gives the error EWOULDBLOCK at once.
class ExclusiveFileLock {
 public:
  enum class Wait { kUntilFree, kFailIfHeld };
  ExclusiveFileLock(const std::string& path, Wait wait);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace corvane
