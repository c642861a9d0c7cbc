/*
 * Turns INI text into an ordered list of sections and back, and moves such text to and from disk.
 * Parsing is strict: the first malformed line or repeated name throws, so a parsed document has
 * unique names. Escape and Unescape mirror each other, which lets a value survive Serialize
 * followed by Parse. A caller that changes a file takes a FileLock first, then reads, parses,
 * edits, serializes and writes while still holding it. Failures of the underlying file helpers are
 * rethrown as AutomationError.
 */
#include "host/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/files.h"
#include "engine/text.h"
#include "host/status.h"
#include "host/type_library.h"

namespace corvane::automation {
namespace {

// A file of exactly 16777216 bytes is still accepted, as the check in ReadTextFile is for larger
// ones.
constexpr std::size_t kMaxFileSize = 16u << 20;

[[noreturn]] void Malformed(std::string_view origin, std::size_t line, const std::string& what) {
  throw AutomationError(status::kMalformedFile,
                        std::string(origin) + ":" + std::to_string(line) + ": " + what);
}

// Takes the error number as an argument because a close() made before the call may overwrite
// errno.
[[noreturn]] void FileError(const std::string& what, const std::string& path, int err) {
  throw AutomationError(status::kFileAccess, what + " \"" + path + "\": " + std::strerror(err));
}

// Quotes are added only where Parse would otherwise lose something: blanks at the ends would be
// trimmed, and a leading quote could be taken for a delimiter. An empty value is written as
// nothing after the "=".
std::string Escape(std::string_view value) {
  std::string out;
  const bool quote =
      !value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                         value.back() == '\t' || value.front() == '"');
  if (quote) out += '"';
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        // Inside an unquoted value a quote is ordinary text, so say "hi" is written unchanged,
        // while a value starting with a quote gets each one escaped.
        out += quote ? "\\\"" : "\"";
        break;
      default:
        // The cast keeps bytes from 0x80 up, such as UTF-8 text, out of this branch; as signed
        // chars they would be negative and count as below 0x20. Byte 0x1B becomes \x1B.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          static const char kHex[] = "0123456789ABCDEF";
          out += "\\x";
          out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
          out += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  if (quote) out += '"';
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view raw, std::string_view origin, std::size_t line) {
  std::string_view v = raw;
  // Only a pair of quotes is removed; the size test keeps a value that is a single quote character
  // from being treated as both ends.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    if (++i == v.size()) Malformed(origin, line, "a value ends with a lone backslash");
    switch (v[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '"':
        out += '"';
        break;
      case 'x': {
        // A missing digit counts as invalid, so a value cut short after \x is reported instead of
        // read past its end. For \x1B the result is 1 * 16 + 11 = 27.
        const int hi = i + 1 < v.size() ? HexDigit(v[i + 1]) : -1;
        const int lo = i + 2 < v.size() ? HexDigit(v[i + 2]) : -1;
        if (hi < 0 || lo < 0) Malformed(origin, line, "\\x needs two hex digits");
        out += static_cast<char>(hi * 16 + lo);
        // Stops on the second digit; the loop's own increment then moves past it.
        i += 2;
        break;
      }
      default:
        Malformed(origin, line, std::string("unknown escape \\") + v[i]);
    }
  }
  return out;
}

}  // namespace

bool IsValidIniName(std::string_view name, bool is_key) {
  if (name.empty() || name != Trim(name)) return false;
  // A key starting with one of these characters would be read back as a comment or a section
  // header.
  if (name.front() == ';' || name.front() == '#' || name.front() == '[') return false;
  for (const char c : name) {
    if (c == '\n' || c == '\r' || static_cast<unsigned char>(c) < 0x20) return false;
    if (!is_key && c == ']') return false;
    if (is_key && c == '=') return false;
  }
  return true;
}

// The pointer refers into the entries and is valid only until the section is next changed.
const std::string* IniSection::Find(std::string_view key) const {
  for (const IniEntry& e : entries) {
    if (NamesEqual(e.key, key)) return &e.value;
  }
  return nullptr;
}

// Replacing keeps the entry's position and its original spelling of the key; a new key goes to the
// end.
void IniSection::Set(std::string_view key, std::string value) {
  for (IniEntry& e : entries) {
    if (NamesEqual(e.key, key)) {
      e.value = std::move(value);
      return;
    }
  }
  entries.push_back({std::string(key), std::move(value)});
}

bool IniSection::Erase(std::string_view key) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (NamesEqual(it->key, key)) {
      entries.erase(it);
      return true;
    }
  }
  return false;
}

IniDocument IniDocument::Parse(std::string_view text, std::string_view origin) {
  IniDocument doc;
  // Drops a UTF-8 byte order mark, which would otherwise hide the "[" of a header on the first
  // line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  IniSection* current = nullptr;
  std::size_t line_no = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a line break leaves the text empty, which ends the loop after that line
    // is handled.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // A lone "[" fails here too, so the line has at least two characters when the brackets are
      // cut off below.
      if (line.back() != ']') Malformed(origin, line_no, "a section header must end with ']'");
      const std::string_view name = Trim(line.substr(1, line.size() - 2));
      if (!IsValidIniName(name, false)) Malformed(origin, line_no, "invalid section name");
      if (doc.FindSection(name) != nullptr) {
        Malformed(origin, line_no, "section [" + std::string(name) + "] appears twice");
      }
      doc.sections_.push_back({std::string(name), {}});
      // Taken anew after each push_back, since growing the vector may move the sections and leave
      // the earlier pointer dangling.
      current = &doc.sections_.back();
      continue;
    }
    // The first "=" separates, so "a=b=c" gives key "a" and value "b=c".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      Malformed(origin, line_no, "expected \"key=value\", a [section] or a comment");
    }
    if (current == nullptr) Malformed(origin, line_no, "an entry before the first [section]");
    const std::string_view key = Trim(line.substr(0, eq));
    if (!IsValidIniName(key, true)) Malformed(origin, line_no, "invalid key");
    if (current->Find(key) != nullptr) {
      Malformed(origin, line_no,
                "key \"" + std::string(key) + "\" appears twice in [" + current->name + "]");
    }
    // Blanks are trimmed before the quotes come off, so those inside the quotes are kept.
    current->entries.push_back(
        {std::string(key), Unescape(Trim(line.substr(eq + 1)), origin, line_no)});
  }
  return doc;
}

std::string IniDocument::Serialize() const {
  std::string out;
  for (const IniSection& s : sections_) {
    if (!out.empty()) out += '\n';
    out += '[' + s.name + "]\n";
    for (const IniEntry& e : s.entries) out += e.key + '=' + Escape(e.value) + '\n';
  }
  return out;
}

const IniSection* IniDocument::FindSection(std::string_view name) const {
  for (const IniSection& s : sections_) {
    if (NamesEqual(s.name, name)) return &s;
  }
  return nullptr;
}

IniSection* IniDocument::FindSection(std::string_view name) {
  // Shares the const search; the cast removes only the constness that as_const added to this
  // non-const document.
  return const_cast<IniSection*>(std::as_const(*this).FindSection(name));
}

// The reference may dangle once another section is added or erased, because the sections live in a
// vector.
IniSection& IniDocument::Section(std::string_view name) {
  if (IniSection* s = FindSection(name)) return *s;
  sections_.push_back({std::string(name), {}});
  return sections_.back();
}

bool IniDocument::EraseSection(std::string_view name) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (NamesEqual(it->name, name)) {
      sections_.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<std::string> ReadTextFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as absent; a permission error, for example, is thrown so that it
    // is not mistaken for an empty store.
    if (errno == ENOENT) return std::nullopt;
    FileError("Cannot open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    FileError("Cannot inspect", path, err);
  }
  // Opening a folder for reading can succeed, so the kind of file is checked separately.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw AutomationError(status::kFileAccess, "\"" + path + "\" is not a regular file");
  }
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; the read is simply repeated.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      FileError("Cannot read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // Checked on the bytes actually read, so a file that grows meanwhile is still stopped, at most
    // one buffer past the limit.
    if (data.size() > kMaxFileSize) {
      ::close(fd);
      throw AutomationError(status::kFileAccess, "\"" + path + "\" is larger than 16 MiB");
    }
  }
  ::close(fd);
  return data;
}

namespace {

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", the current folder.
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Works from the top down: for "a/b" it recurses to create "a" first. The recursion ends at an
// existing folder, "/" or ".".
void MakeFolders(const std::string& dir) {
  if (dir.empty() || dir == "/" || dir == ".") return;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      throw AutomationError(status::kFileAccess, "\"" + dir + "\" is not a folder");
    }
    return;
  }
  MakeFolders(ParentOf(dir));
  // EEXIST is accepted because another process may create the folder between the stat and this
  // call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) FileError("Cannot create", dir, errno);
}

}  // namespace

namespace {

// The file helpers' failures in this layer's words, naming the file the caller knows.
[[noreturn]] void FileStepError(const FileOperationError& e, const std::string& path) {
  using enum FileOperationError::Step;
  switch (e.step()) {
    // Creating the temporary file and replacing the target are reported under the caller's path;
    // the other steps name the path that the helper recorded.
    case kCreateTemporary:
      FileError("Cannot create a temporary file beside", path, e.os_error());
    case kSetMode:
      FileError("Cannot set the mode of", e.path(), e.os_error());
    case kWrite:
      FileError("Cannot write", e.path(), e.os_error());
    case kFlush:
      FileError("Cannot flush", e.path(), e.os_error());
    case kClose:
      FileError("Cannot close", e.path(), e.os_error());
    case kReplace:
      FileError("Cannot replace", path, e.os_error());
    case kOpenLock:
      FileError("Cannot open the lock file", e.path(), e.os_error());
    case kLock:
      FileError("Cannot lock", e.path(), e.os_error());
  }
  // Reached only for a step value outside the cases above; it also keeps the function from
  // returning, as [[noreturn]] requires.
  FileError("Cannot use", e.path(), e.os_error());
}

}  // namespace

void WriteTextFileAtomically(const std::string& path, std::string_view contents, unsigned mode,
                             bool create_parents) {
  // Stays outside the try block because MakeFolders already throws AutomationError.
  if (create_parents) MakeFolders(ParentOf(path));
  try {
    WriteFileAtomically(path, contents, mode);
  } catch (const FileOperationError& e) {
    FileStepError(e, path);
  }
}

FileLock::FileLock(const std::string& path) {
  // The lock sits on a separate file because a rewrite renames a new file over the old one, and a
  // lock on the data file would stay with the replaced one.
  const std::string lock_path = path + ".lock";
  MakeFolders(ParentOf(lock_path));
  try {
    // Blocks while another holder has the lock, so taking it twice for one path in the same thread
    // risks waiting forever.
    lock_ = std::make_unique<ExclusiveFileLock>(lock_path, ExclusiveFileLock::Wait::kUntilFree);
  } catch (const FileOperationError& e) {
    FileStepError(e, lock_path);
  }
}

// Defined here, where ExclusiveFileLock is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
FileLock::~FileLock() = default;

}  // namespace corvane::automation
