// Files written whole or not at all, and the exclusive file lock.
#include "engine/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ReadAll;
using corvane::testing::TempDir;

// Gives bare names in whatever order the directory iterator yields them, which is enough for
// folders expected to hold one entry or none.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(WriteFileAtomically, ReplacesTheFileWholeWithItsModeAndLeavesNothingBeside) {
  TempDir dir;
  const std::string path = dir.File("settings.ini");
  WriteFileAtomically(path, "first\n", 0600);
  // The second write differs from the first in text and in mode, so appended text or a kept 0600
  // would show below.
  WriteFileAtomically(path, "second, longer\n", 0640);
  EXPECT_EQ(ReadAll(path), "second, longer\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A temporary file left behind would appear here as a second name.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"settings.ini"});
}

TEST(WriteFileAtomically, AFolderThatIsNotThereNamesTheStepAndTheFile) {
  TempDir dir;
  const std::string path = dir.File("missing/settings.ini");
  try {
    WriteFileAtomically(path, "x", 0600);
    ADD_FAILURE() << "written";
  } catch (const FileOperationError& e) {
    EXPECT_EQ(e.step(), FileOperationError::Step::kCreateTemporary);
    EXPECT_EQ(e.os_error(), ENOENT);
    // The temporary file is named after the target plus a dot and a suffix the test cannot
    // predict, so only the start is compared; rfind with position 0 is a prefix test.
    EXPECT_EQ(e.path().rfind(path + ".", 0), 0u) << e.path();
    EXPECT_EQ(std::string(e.what()).rfind("create " + path + ".", 0), 0u) << e.what();
  }
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(ExclusiveFileLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  TempDir dir;
  const std::string path = dir.File("state.lock");
  // The optional lets the test end the first lock midway, while the path and folder live on.
  std::optional<ExclusiveFileLock> first;
  first.emplace(path, ExclusiveFileLock::Wait::kFailIfHeld);
  try {
    ExclusiveFileLock second(path, ExclusiveFileLock::Wait::kFailIfHeld);
    ADD_FAILURE() << "locked twice";
  } catch (const FileOperationError& e) {
    EXPECT_EQ(e.step(), FileOperationError::Step::kLock);
    EXPECT_EQ(e.os_error(), EWOULDBLOCK);
    EXPECT_EQ(e.path(), path);
  }
  first.reset();
  // Each unnamed lock is destroyed at the end of its statement, so the next line finds the file
  // free; otherwise kUntilFree would wait there without end.
  EXPECT_NO_THROW(ExclusiveFileLock(path, ExclusiveFileLock::Wait::kFailIfHeld));
  EXPECT_NO_THROW(ExclusiveFileLock(path, ExclusiveFileLock::Wait::kUntilFree));
}

TEST(ExclusiveFileLock, AFolderThatIsNotThereFailsToOpen) {
  TempDir dir;
  try {
    // Waiting applies to a lock held by someone else; a file that cannot be opened is reported
    // even with kUntilFree.
    ExclusiveFileLock lock(dir.File("missing/state.lock"), ExclusiveFileLock::Wait::kUntilFree);
    ADD_FAILURE() << "locked";
  } catch (const FileOperationError& e) {
    EXPECT_EQ(e.step(), FileOperationError::Step::kOpenLock);
    EXPECT_EQ(e.os_error(), ENOENT);
  }
}

}  // namespace
}  // namespace corvane
