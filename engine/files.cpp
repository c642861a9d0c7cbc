/*
 * Replaces files whole and holds locks between processes, turning each refused step into a
 * FileOperationError. New contents go to a temporary file that takes the target's name only after
 * it is flushed and closed, so a reader finds either the old file or the new one. The lock is
 * separate: a writer that needs both must take it itself.
 */
#include "engine/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace corvane {
namespace {

std::string_view Verb(FileOperationError::Step step) {
  using enum FileOperationError::Step;
  switch (step) {
    case kCreateTemporary:
      return "create";
    case kSetMode:
      return "chmod";
    case kWrite:
      return "write";
    case kFlush:
      return "fsync";
    case kClose:
      return "close";
    case kReplace:
      return "rename";
    case kOpenLock:
      return "open";
    case kLock:
      return "flock";
  }
  return "?";
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// The base is built before the members, so path is still intact for the message when it is moved
// afterwards.
FileOperationError::FileOperationError(Step step, std::string path, int os_error)
    : std::system_error(os_error, std::generic_category(), std::string(Verb(step)) + " " + path),
      step_(step),
      path_(std::move(path)) {}

void WriteFileAtomically(const std::string& path, std::string_view contents, unsigned mode) {
  using enum FileOperationError::Step;
  // The temporary file sits beside the target because rename cannot cross file systems.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw FileOperationError(kCreateTemporary, temporary, errno);
  // errno is saved first, as close and unlink may change it. `open` is false once close has been
  // tried, so the descriptor is not closed twice.
  auto fail = [&](FileOperationError::Step step, bool open) {
    const int error = errno;
    if (open) ::close(fd);
    ::unlink(temporary.c_str());
    throw FileOperationError(step, temporary, error);
  };
  // mkostemp creates the file with mode 0600; fchmod sets the exact bits, unaffected by the umask.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) fail(kSetMode, true);
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(kWrite, true);
    }
    // A write may take only part of the data, and the loop then goes on from there.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(kFlush, true);
  if (::close(fd) != 0) fail(kClose, false);
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail(kReplace, false);
  // The rename itself lasts only once the folder is on the disk too.
  const int folder = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

ExclusiveFileLock::ExclusiveFileLock(const std::string& path, Wait wait) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw FileOperationError(FileOperationError::Step::kOpenLock, path, errno);
  const int operation = wait == Wait::kUntilFree ? LOCK_EX : LOCK_EX | LOCK_NB;
  // A signal can interrupt the wait, which is then taken up again.
  while (::flock(fd_, operation) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd_);
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    fd_ = -1;
    throw FileOperationError(FileOperationError::Step::kLock, path, error);
  }
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace corvane
