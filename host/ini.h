// INI-style text files, as the registry and saved forms keep them:
//
//   ; a comment            (also "#"; whole lines only)
//   [section name]
//   key=value
//
// Section names and keys compare without regard to case and appear once each. Values are
// stored with backslash escapes (\\ \n \r \t \" \xHH) so that any text survives; a value with
// blanks at either end is written in double quotes. Files are read whole and written
// atomically (a temporary file in the same folder, flushed, then renamed over the old one), so
// a reader never sees half a file. Comments are not kept when a file is rewritten.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
class ExclusiveFileLock;
}

namespace corvane::automation {

struct IniEntry {
  std::string key;
  std::string value;
};

struct IniSection {
  std::string name;
  std::vector<IniEntry> entries;

  const std::string* Find(std::string_view key) const;
  void Set(std::string_view key, std::string value);
  bool Erase(std::string_view key);
};

class IniDocument {
 public:
  // Throws AutomationError(kMalformedFile) naming `origin` and the line of the first fault.
  static IniDocument Parse(std::string_view text, std::string_view origin);
  std::string Serialize() const;

  const IniSection* FindSection(std::string_view name) const;
  IniSection* FindSection(std::string_view name);
  IniSection& Section(std::string_view name);  // added at the end when missing
  bool EraseSection(std::string_view name);
  const std::vector<IniSection>& sections() const { return sections_; }

 private:
  std::vector<IniSection> sections_;
};

// A section name or key that the format can hold: not empty, no line breaks, no "]" (names),
// no "=" (keys), no blanks at either end, not starting like a comment.
bool IsValidIniName(std::string_view name, bool is_key);

// The whole file, or nullopt when it does not exist. Throws AutomationError(kFileAccess) when it
// exists but cannot be read, and for files larger than 16 MiB.
std::optional<std::string> ReadTextFile(const std::string& path);

// Replaces the file's contents atomically; creates missing parent folders (mode 0700) when
// `create_parents`. Throws AutomationError(kFileAccess).
void WriteTextFileAtomically(const std::string& path, std::string_view contents, unsigned mode,
                             bool create_parents);

// An exclusive advisory lock on "<path>.lock", held for the object's life; serialises
// read-modify-write cycles of the same file between processes.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  std::unique_ptr<ExclusiveFileLock> lock_;
};

}  // namespace corvane::automation
