/*
 * Turns a FiscalState into line-based text and back, and keeps that text in a file. Saving runs
 * SerializeState, SealState and an atomic write; loading reads the whole file, checks the checksum
 * over it, and then interprets it line by line into a blank state. Both directions take table,
 * field and period names from the same sources, so a change to a name or to the order of values on
 * a line has to suit writer and parser alike. Parse errors are thrown as StateFileError, so a
 * caller gets a complete state or none.
 */
#include "sim/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

namespace corvane::sim {
namespace {

constexpr std::string_view kMagic = "corvane-sim-state";
// ParseState accepts exactly this number, so raising it makes files written with the old one
// unreadable unless the parser learns to take both.
constexpr int kVersion = 1;
// Indexed by the numeric value of Period, which PeriodOf casts back from the position found. The
// order must follow the enum, or totals would move to another period on loading.
constexpr std::array<const char*, kPeriodCount> kPeriodNames = {"daily", "periodic", "fiscal-day"};

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : bytes) {
    // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and would
    // change the upper bits of the hash, giving another checksum.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string Hex64(std::uint64_t v) {
  // Sixteen digits and the terminating zero. The digits are padded and lowercase, and SealedBody
  // compares them as text, so the same value in uppercase would not match.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string Escape(std::string_view text) {
  if (text.empty()) return "-";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == '%') {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  // A text that is just "-" would read back as empty, so it is written as an escape, which
  // Unescape turns into "-" again.
  return out == "-" ? "%2D" : out;
}

[[noreturn]] void Fail(int line, const std::string& what) {
  throw StateFileError("line " + std::to_string(line) + ": " + what);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Lowercase digits end up here too; Escape writes uppercase.
  return -1;
}

std::string Unescape(std::string_view token, int line) {
  if (token == "-") return {};
  std::string out;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Both digits must lie inside the token: "%20" has size 3 and passes with i = 0 (2 < 3), while
    // "%2" has size 2 and fails.
    if (i + 2 >= token.size()) Fail(line, "truncated escape in \"" + std::string(token) + "\"");
    const int hi = HexValue(token[i + 1]);
    const int lo = HexValue(token[i + 2]);
    if (hi < 0 || lo < 0) Fail(line, "bad escape in \"" + std::string(token) + "\"");
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits; the loop's own increment steps over the "%".
    i += 2;
  }
  return out;
}

// Fields are separated by exactly one blank, so a leading, trailing or doubled blank, or an empty
// line, fails. The result has at least one token, which lets callers read t[0] unchecked. The
// tokens are views into the text and must not outlive it.
std::vector<std::string_view> Split(std::string_view line, int number) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = line.find(' ', start);
    // For the last field `space` is npos; the length is then larger than what remains, and substr
    // cuts it at the end of the line.
    const std::string_view token = line.substr(start, space - start);
    if (token.empty()) Fail(number, "empty field");
    tokens.push_back(token);
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return tokens;
}

std::int64_t Int(std::string_view token, std::int64_t min, std::int64_t max, int line) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  // The whole token must be consumed, so "12x" fails although 12 was read. A number too large for
  // 64 bits also fails here, as "not a number", before the range is looked at.
  if (ec != std::errc{} || end != token.data() + token.size()) {
    Fail(line, "\"" + std::string(token) + "\" is not a number");
  }
  if (v < min || v > max) Fail(line, std::string(token) + " is out of range");
  return v;
}

// Eighteen nines, the bound for amounts of either sign; it fits in a signed 64-bit integer, whose
// limit is about 9.2 times 10 to the 18th.
constexpr std::int64_t kBig = 999'999'999'999'999'999;

Period PeriodOf(std::string_view token, int line) {
  for (int p = 0; p < kPeriodCount; ++p) {
    if (token == kPeriodNames[p]) return static_cast<Period>(p);
  }
  Fail(line, "unknown period \"" + std::string(token) + "\"");
}

// `n` counts the key as well, while the message gives the values without it. Callers check this
// before they index the later tokens.
void ExpectCount(const std::vector<std::string_view>& t, std::size_t n, int line) {
  if (t.size() != n) {
    Fail(line, "\"" + std::string(t[0]) + "\" takes " + std::to_string(n - 1) + " values");
  }
}

void ParseEntry(FiscalState& st, const std::vector<std::string_view>& t, int line) {
  if (t.size() < 3) Fail(line, "entry without table and number");
  int id = 0;
  while (id < kTableCount && t[1] != LayoutOf(static_cast<TableId>(id)).name) ++id;
  if (id == kTableCount) Fail(line, "unknown table \"" + std::string(t[1]) + "\"");
  const TableLayout& layout = LayoutOf(static_cast<TableId>(id));
  // The bounds come from the table's own layout, so the number is valid for that table before Set
  // uses it.
  const int number = static_cast<int>(Int(t[2], layout.first, layout.last, line));
  // The three extra tokens are the key, the table name and the entry number.
  ExpectCount(t, 3 + layout.fields.size(), line);
  for (std::size_t f = 0; f < layout.fields.size(); ++f) {
    const FieldLayout& field = layout.fields[f];
    std::string value = Unescape(t[3 + f], line);
    // The width is measured after unescaping: "A%20B" counts as 3 characters, not 5.
    if (static_cast<int>(value.size()) != field.width) {
      Fail(line, std::string(layout.name) + " " + field.name + " must be " +
                     std::to_string(field.width) + " characters");
    }
    for (char c : value) {
      const auto b = static_cast<unsigned char>(c);
      // Text fields take bytes from 0x80 up as well as printable ASCII; fields of other kinds take
      // digits alone.
      const bool ok =
          field.kind == FieldKind::kText ? (b >= 0x20 && b != 0x7F) : (c >= '0' && c <= '9');
      if (!ok) Fail(line, std::string(layout.name) + " " + field.name + " holds a bad character");
    }
    // A second line for the same entry overwrites the first. Fields are stored as they pass, but a
    // later failure throws and ParseState's local state is dropped with it.
    st.tables[id].Set(number, static_cast<int>(f), std::move(value));
  }
}

}  // namespace

std::string SerializeState(const FiscalState& st) {
  std::string out;
  auto line = [&](const std::string& s) {
    out += s;
    out += '\n';
  };
  line(std::string(kMagic) + " " + std::to_string(kVersion));
  line(std::string("currency ") + (st.currency == CurrencyMode::kEuro ? "euro" : "lire"));
  line("serial " + st.serial);
  line("clock-offset " + std::to_string(st.clock_offset));
  line(std::string("keyboard-locked ") + (st.keyboard_locked ? "1" : "0"));
  line("receipt-number " + std::to_string(st.receipt_number));
  line("nonfiscal-number " + std::to_string(st.nonfiscal_number));
  line("z-counter " + std::to_string(st.z_counter));
  line("grand-total " + std::to_string(st.grand_total));
  for (int id = 0; id < kTableCount; ++id) {
    const TableLayout& layout = LayoutOf(static_cast<TableId>(id));
    // Every entry is written, blank ones included, with the fields in layout order, as ParseEntry
    // expects them.
    for (int n = layout.first; n <= layout.last; ++n) {
      std::string s = std::string("entry ") + layout.name + " " + std::to_string(n);
      for (std::size_t f = 0; f < layout.fields.size(); ++f) {
        s += " " + Escape(st.tables[id].Field(n, static_cast<int>(f)));
      }
      line(s);
    }
  }
  for (int p = 0; p < kPeriodCount; ++p) {
    const Totals& t = st.totals[p];
    const std::string period = kPeriodNames[p];
    for (int f = 0; f < kFinCount; ++f) {
      // A total left out keeps the value BlankState gives it on loading, so skipping zeros relies
      // on blank totals being zero.
      if (t.fin[f] != 0) {
        line("fin " + period + " " + FinFieldName(static_cast<FinField>(f)) + " " +
             std::to_string(t.fin[f]));
      }
    }
    for (int s = 0; s < kVatSlots; ++s) {
      // One nonzero value is enough to write both, since the line has a fixed number of fields.
      if (t.vat_gross[s] != 0 || t.vat_tax[s] != 0) {
        line("vat " + period + " " + std::to_string(s) + " " + std::to_string(t.vat_gross[s]) +
             " " + std::to_string(t.vat_tax[s]));
      }
    }
    // `first` is the lowest index written. It is 1 for operators and departments, matching the
    // range ParseTotalsLine accepts; hours start at 0.
    auto pairs = [&](const char* key, const auto& arr, std::size_t first) {
      for (std::size_t i = first; i < arr.size(); ++i) {
        if (arr[i] == CountAmount{}) continue;
        line(std::string(key) + " " + period + " " + std::to_string(i) + " " +
             std::to_string(arr[i].count) + " " + std::to_string(arr[i].amount));
      }
    };
    pairs("hour", t.hours, 0);
    pairs("operator", t.operators, 1);
    pairs("department", t.departments, 1);
  }
  // Records go out in memory order and are appended in file order on loading, so their sequence
  // survives. The twelve values must stay in the order ParseClosure reads them.
  for (const FiscalRecord& r : st.fiscal_memory) {
    line("closure " + std::to_string(r.z) + " " + std::to_string(r.year) + " " +
         std::to_string(r.month) + " " + std::to_string(r.day) + " " + std::to_string(r.hour) +
         " " + std::to_string(r.minute) + " " + (r.euro ? "euro" : "lire") + " " +
         std::to_string(r.total) + " " + std::to_string(r.tax) + " " + std::to_string(r.receipts) +
         " " + std::to_string(r.voided) + " " + std::to_string(r.grand_total));
  }
  // An empty receipt line is written as "-", so blank lines in the reprint are kept.
  for (const std::string& l : st.last_receipt) line("receipt-line " + Escape(l));
  return SealState(std::move(out));
}

std::string SealState(std::string body) {
  // The right side is evaluated before anything is appended, so the hash covers the old body
  // alone. The body must end with a line end, or the checksum would join its last line.
  body += "checksum " + Hex64(Fnv1a(body)) + "\n";
  return body;
}

namespace {

// The lines before the checksum line, once the checksum shows them whole and unedited.
std::string_view SealedBody(std::string_view text) {
  if (text.empty()) throw StateFileError("the file is empty");
  if (text.back() != '\n') throw StateFileError("the file is truncated (no final line end)");
  // The search starts before the final line end. With "a\n" and a checksum line the text has 28
  // bytes; the line end at 1 is found, so the body is the first 2 bytes and the last line the 25
  // after them.
  const std::size_t last_start = text.rfind('\n', text.size() - 2) + 1;  // npos + 1 == 0
  const std::string_view body = text.substr(0, last_start);
  const std::string_view last = text.substr(last_start, text.size() - 1 - last_start);
  if (last.substr(0, 9) != "checksum ") {
    throw StateFileError("the file is truncated (no checksum line at its end)");
  }
  // Compares everything after the key, so extra characters behind the sixteen digits fail too.
  if (last.substr(9) != Hex64(Fnv1a(body))) {
    throw StateFileError("the checksum does not match the contents (damaged or edited)");
  }
  return body;
}

// A line of the totals: "fin", "vat", "hour", "operator" or "department".
void ParseTotalsLine(FiscalState& st, const std::vector<std::string_view>& t, int number) {
  const std::string_view key = t[0];
  if (key == "fin") {
    ExpectCount(t, 4, number);
    const Period p = PeriodOf(t[1], number);
    int f = 0;
    while (f < kFinCount && t[2] != FinFieldName(static_cast<FinField>(f))) ++f;
    if (f == kFinCount) Fail(number, "unknown total \"" + std::string(t[2]) + "\"");
    st.totals[p].fin[f] = Int(t[3], -kBig, kBig, number);
  } else if (key == "vat") {
    ExpectCount(t, 5, number);
    const Period p = PeriodOf(t[1], number);
    const auto s = static_cast<std::size_t>(Int(t[2], 0, kVatSlots - 1, number));
    st.totals[p].vat_gross[s] = Int(t[3], -kBig, kBig, number);
    st.totals[p].vat_tax[s] = Int(t[4], -kBig, kBig, number);
  } else if (key == "hour" || key == "operator" || key == "department") {
    ExpectCount(t, 5, number);
    Totals& totals = st.totals[PeriodOf(t[1], number)];
    // The enclosing condition admits just these three keys, so one of the next lines sets the
    // pointer before it is used.
    CountAmount* slot = nullptr;
    if (key == "hour") slot = &totals.hours[Int(t[2], 0, 23, number)];
    if (key == "operator") slot = &totals.operators[Int(t[2], 1, kOperators, number)];
    if (key == "department") slot = &totals.departments[Int(t[2], 1, kDepartments, number)];
    slot->count = Int(t[3], -kBig, kBig, number);
    slot->amount = Int(t[4], -kBig, kBig, number);
  }
}

// A "closure" line: one record of the fiscal memory.
FiscalRecord ParseClosure(const std::vector<std::string_view>& t, int number) {
  // The key and twelve values.
  ExpectCount(t, 13, number);
  FiscalRecord r;
  r.z = static_cast<int>(Int(t[1], 1, 9999, number));
  r.year = static_cast<int>(Int(t[2], 1900, 2999, number));
  r.month = static_cast<int>(Int(t[3], 1, 12, number));
  r.day = static_cast<int>(Int(t[4], 1, 31, number));
  r.hour = static_cast<int>(Int(t[5], 0, 23, number));
  r.minute = static_cast<int>(Int(t[6], 0, 59, number));
  if (t[7] != "euro" && t[7] != "lire") Fail(number, "closure currency must be euro or lire");
  r.euro = t[7] == "euro";
  r.total = Int(t[8], -kBig, kBig, number);
  r.tax = Int(t[9], -kBig, kBig, number);
  r.receipts = Int(t[10], 0, kBig, number);
  r.voided = Int(t[11], 0, kBig, number);
  r.grand_total = Int(t[12], -kBig, kBig, number);
  return r;
}

}  // namespace

FiscalState ParseState(std::string_view text) {
  // Checked before any line is interpreted, so a cut-off file is reported as such and not as a
  // strange field somewhere in it.
  const std::string_view body = SealedBody(text);

  // Entries start blank: what the file does not program is not programmed.
  FiscalState st = BlankState();
  std::set<std::string, std::less<>> seen;
  // These keys must each appear exactly once, in any order after the header. A key added here also
  // needs its own branch below: the unknown-key check lets required keys pass, so its value would
  // be dropped silently.
  std::vector<std::string> required = {"currency",        "serial",         "clock-offset",
                                       "keyboard-locked", "receipt-number", "nonfiscal-number",
                                       "z-counter",       "grand-total"};
  int number = 0;
  std::size_t pos = 0;
  while (pos < body.size()) {
    // Always finds a line end, because SealedBody returns either nothing or text that ends with
    // one.
    const std::size_t end = body.find('\n', pos);
    const std::string_view l = body.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    const std::vector<std::string_view> t = Split(l, number);
    const std::string_view key = t[0];
    if (number == 1) {
      if (key != kMagic || t.size() != 2) Fail(number, "not a corvane-sim state file");
      if (Int(t[1], 0, 1'000'000, number) != kVersion) {
        Fail(number, "version " + std::string(t[1]) + " is not supported (this is version " +
                         std::to_string(kVersion) + ")");
      }
      continue;
    }
    const bool scalar = std::find(required.begin(), required.end(), key) != required.end();
    if (scalar) {
      ExpectCount(t, 2, number);
      if (!seen.insert(std::string(key)).second) {
        Fail(number, "\"" + std::string(key) + "\" appears twice");
      }
    }
    if (key == "currency") {
      if (t[1] != "euro" && t[1] != "lire") Fail(number, "currency must be euro or lire");
      st.currency = t[1] == "euro" ? CurrencyMode::kEuro : CurrencyMode::kLire;
    } else if (key == "serial") {
      if (t[1].size() != 6 || t[1].find_first_not_of("0123456789") != std::string_view::npos) {
        Fail(number, "serial must be six digits");
      }
      st.serial = std::string(t[1]);
    } else if (key == "clock-offset") {
      st.clock_offset = Int(t[1], -kBig, kBig, number);
    } else if (key == "keyboard-locked") {
      st.keyboard_locked = Int(t[1], 0, 1, number) == 1;
    } else if (key == "receipt-number") {
      st.receipt_number = static_cast<int>(Int(t[1], 0, 9999, number));
    } else if (key == "nonfiscal-number") {
      st.nonfiscal_number = static_cast<int>(Int(t[1], 0, 9999, number));
    } else if (key == "z-counter") {
      st.z_counter = static_cast<int>(Int(t[1], 0, 9999, number));
    } else if (key == "grand-total") {
      st.grand_total = Int(t[1], -kBig, kBig, number);
    } else if (key == "entry") {
      ParseEntry(st, t, number);
    } else if (key == "fin" || key == "vat" || key == "hour" || key == "operator" ||
               key == "department") {
      ParseTotalsLine(st, t, number);
    } else if (key == "closure") {
      st.fiscal_memory.push_back(ParseClosure(t, number));
    } else if (key == "receipt-line") {
      ExpectCount(t, 2, number);
      st.last_receipt.push_back(Unescape(t[1], number));
    } else if (!scalar) {
      Fail(number, "unknown key \"" + std::string(key) + "\"");
    }
  }
  // Happens when the file holds a checksum line and nothing else: the checksum of an empty body
  // matches, but the loop never runs.
  if (number == 0) throw StateFileError("the file has no header line");
  for (const std::string& key : required) {
    if (seen.find(key) == seen.end()) throw StateFileError("\"" + key + "\" is missing");
  }
  return st;
}

void SaveStateFile(const std::string& path, const FiscalState& state) {
  WriteFileAtomically(path, SerializeState(state), 0644);
}

std::optional<FiscalState> LoadStateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Absence is the one error that means "no state yet". Others, such as denied permission,
    // throw, so the caller does not mistake an unreadable memory for a new printer.
    if (errno == ENOENT) return std::nullopt;
    throw StateFileError(std::string("cannot open: ") + std::strerror(errno));
  }
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came; it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw StateFileError(std::string("cannot read: ") + std::strerror(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ParseState(text);
}

StateFileLock::StateFileLock(const std::string& state_path) {
  const std::string path = PathFor(state_path);
  try {
    lock_.emplace(path, ExclusiveFileLock::Wait::kFailIfHeld);
  } catch (const FileOperationError& e) {
    // Just this step and error mean that someone else holds the lock; other failures, such as a
    // lock file that cannot be opened, go on unchanged with their own type.
    if (e.step() == FileOperationError::Step::kLock && e.os_error() == EWOULDBLOCK) {
      throw StateFileInUse("another printer holds the lock " + path);
    }
    throw;
  }
}

}  // namespace corvane::sim
