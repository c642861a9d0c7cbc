/*
 * Joins a control to a virtual printer over a pseudo-terminal with a recording tap between them,
 * and gives the suites helpers to read the paper and measure the process. Constructing a Rig wires
 * the parts but leaves the port closed; Open passes the printer's path to the serial line first
 * and then opens the port. The control owns the tap, so the Rig's raw pointer to it is good for as
 * long as the control lives. Error events gather in the Rig until a test takes them.
 */
#include "rig.h"

#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "engine/frame.h"
#include "support/fixed_now.h"

namespace corvane::integration {

std::vector<std::string> WireTap::Frames() const {
  std::vector<std::string> frames;
  for (const std::string& w : writes_) {
    // Judged by the first byte, so a frame has to be written in one call to be seen whole here.
    if (!w.empty() && w[0] == STX) frames.push_back(w);
  }
  return frames;
}

std::vector<std::string> WireTap::Counters() const {
  std::vector<std::string> counters;
  for (const std::string& f : Frames()) counters.push_back(f.substr(1, 2));
  return counters;
}

int WireTap::Acks() const {
  int n = 0;
  // Compares the whole write: an ACK sent together with other bytes would not be counted.
  for (const std::string& w : writes_) n += w == std::string(1, ACK);
  return n;
}

std::ostream& operator<<(std::ostream& out, const FPErrorEvent& e) {
  return out << "FPError(" << e.level << ", " << e.code << ")";
}

sim::PtyPrinter::Options FixedClockOptions(std::string state_file) {
  sim::PtyPrinter::Options options;
  options.clock = [] { return testing::FixedNow(); };
  options.state_file = std::move(state_file);
  return options;
}

Rig::Rig(sim::PtyPrinter::Options options)
    : printer_(std::make_unique<sim::PtyPrinter>(std::move(options))) {
  auto tap = std::make_unique<WireTap>(std::make_unique<PosixSerialLine>());
  // Taken before the move below, which leaves the local pointer empty.
  tap_ = tap.get();
  control_ = std::make_unique<CorvaneControl>(std::move(tap));
  control_->InitNew();
  control_->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  control_->SetFPErrorHandler([this](std::int16_t& level, std::int32_t& code) {
    errors_.push_back({level, code});
  });
}

// Resetting here also keeps errors_ alive while the control closes; by member order it would be
// destroyed before the control whose handler appends to it.
Rig::~Rig() {
  // The control goes first: it closes its end of the terminal while the printer still serves.
  control_.reset();
  printer_.reset();
}

void Rig::Open() {
  tap_->posix().SetDevicePath(printer_->path());
  control_->PortOpen();
}

void Rig::ReplacePrinter(sim::PtyPrinter::Options options) {
  // Destroyed before the new printer is built, so two printers never share a state file; the
  // control's port is still open at this point.
  printer_.reset();
  printer_ = std::make_unique<sim::PtyPrinter>(std::move(options));
  control_->PortClose();
  Open();
}

bool Rig::WaitForAcks(int acks) {
  return printer_->session().WaitFor([acks](const sim::SessionStats& s) { return s.acks >= acks; },
                                     std::chrono::seconds(10));
}

Currency Eur(std::string_view text) {
  const std::optional<Currency> value = Currency::Parse(text);
  if (!value) throw std::invalid_argument("not an amount: " + std::string(text));
  return *value;
}

std::vector<std::string> SqueezedLines(std::string_view paper) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < paper.size()) {
    std::size_t end = paper.find('\n', start);
    if (end == std::string_view::npos) end = paper.size();
    std::string line;
    for (char c : paper.substr(start, end - start)) {
      // Drops leading blanks and all but the first of a run, so at most one trailing blank is left
      // to pop.
      if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
      line += c;
    }
    if (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

::testing::AssertionResult PrintsInOrder(std::string_view paper,
                                         const std::vector<std::string>& expected) {
  const std::vector<std::string> lines = SqueezedLines(paper);
  std::size_t at = 0;
  for (const std::string& want : expected) {
    while (at < lines.size() && lines[at] != want) ++at;
    if (at == lines.size()) {
      return ::testing::AssertionFailure()
             << "the line \"" << want << "\" is not printed (after the lines before it); paper:\n"
             << paper;
    }
    // Moves past the match, so a line expected twice must be printed twice.
    ++at;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult FitsTheRoll(std::string_view paper) {
  std::size_t start = 0;
  while (start < paper.size()) {
    std::size_t end = paper.find('\n', start);
    if (end == std::string_view::npos) end = paper.size();
    const std::string_view line = paper.substr(start, end - start);
    // Columns are characters: count the bytes that start a UTF-8 sequence.
    std::size_t columns = 0;
    // The euro sign is E2 82 AC: E2 counts, the other two bytes are 10xxxxxx and do not, giving
    // one column.
    for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (columns > 40) {
      return ::testing::AssertionFailure()
             << "a line of " << columns << " columns: \"" << line << "\"";
    }
    start = end + 1;
  }
  return ::testing::AssertionSuccess();
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // Includes the descriptor the iterator itself holds on the directory, which cancels out when
    // two counts are compared.
    ++n;
  }
  return n;
}

std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  // The soak test skips its heap comparison when it reads 0.
  return 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return 0;
#else
  return mallinfo2().uordblks;
#endif
#else
  return mallinfo2().uordblks;
#endif
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

}  // namespace corvane::integration
