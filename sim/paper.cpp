/*
 * Turns amounts, percentages and quantities into text with a decimal comma, fits text into
 * fixed-width lines, and delivers finished lines to memory or to a stream. The layout helpers
 * count one byte as one column, so they must run before a line is converted to UTF-8. In the
 * memory sink one mutex guards the text, and each print wakes the threads waiting for it to
 * contain something. The stream sink takes no lock of its own.
 */
#include "sim/paper.h"

namespace corvane::sim {
namespace {

// Digits of a non-negative number grouped by thousands with dots.
std::string Grouped(std::int64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  const int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    // A dot goes in when the digits still to come are a multiple of three: 1234567 has n = 7, so
    // dots land at i = 1 and i = 4, giving 1.234.567.
    if (i > 0 && (n - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

std::string TwoDecimals(std::int64_t hundredths) {
  // Taking the sign off first keeps it when the whole part is zero: -5 gives "-0,05".
  const std::int64_t abs = hundredths < 0 ? -hundredths : hundredths;
  std::string cents = std::to_string(abs % 100);
  if (cents.size() < 2) cents.insert(0, 1, '0');
  return std::string(hundredths < 0 ? "-" : "") + Grouped(abs / 100) + "," + cents;
}

}  // namespace

void MemoryPaper::Print(std::string_view line) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    text_ += line;
    text_ += '\n';
  }
  cv_.notify_all();
}

void MemoryPaper::EndDocument() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    text_ += '\n';
  }
  cv_.notify_all();
}

std::string MemoryPaper::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

void MemoryPaper::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  text_.clear();
}

bool MemoryPaper::WaitFor(std::string_view needle, std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Text already printed satisfies the wait at once, but text wiped by Clear before the waiter
  // looks is missed.
  return cv_.wait_for(lock, bound, [&] { return text_.find(needle) != std::string::npos; });
}

// Every line is flushed as it is printed, so that a `tail -f` of the paper follows the receipt.
void StreamPaper::Print(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void StreamPaper::EndDocument() {
  std::fputc('\n', out_);
  std::fflush(out_);
}

std::string FormatAmount(std::int64_t amount, CurrencyMode mode) {
  if (mode == CurrencyMode::kEuro) return TwoDecimals(amount);
  return std::string(amount < 0 ? "-" : "") + Grouped(amount < 0 ? -amount : amount);
}

std::string FormatPercent(std::int64_t hundredths) {
  return TwoDecimals(hundredths) + "%";
}

std::string VatLabel(int slot, std::int64_t rate_hundredths) {
  if (slot == 0) return "ES";
  if (rate_hundredths % 100 == 0) return std::to_string(rate_hundredths / 100) + "%";
  return FormatPercent(rate_hundredths);
}

std::string FormatQuantity(std::int64_t thousandths) {
  if (thousandths < 0) return "-" + FormatQuantity(-thousandths);
  const std::int64_t whole = thousandths / 1000;
  const std::int64_t frac = thousandths % 1000;
  if (frac == 0) return std::to_string(whole);
  std::string f = std::to_string(frac);
  // Leading zeros keep the place value: 1005 gives "1,005".
  f.insert(0, 3 - f.size(), '0');
  return std::to_string(whole) + "," + f;
}

std::string TwoColumns(std::string_view left, std::string_view right, int width) {
  // One column is kept for a blank between the sides. `right` is never cut, so an overlong one
  // makes the line exceed `width`.
  const int room = width - static_cast<int>(right.size()) - 1;
  std::string line(left.substr(0, room > 0 ? static_cast<std::size_t>(room) : 0));
  const int gap = width - static_cast<int>(line.size()) - static_cast<int>(right.size());
  line.append(gap > 0 ? gap : 1, ' ');
  line += right;
  return line;
}

std::string Centered(std::string_view text, int width) {
  // Cutting first keeps the unsigned subtraction below from wrapping.
  const std::string_view t = text.substr(0, static_cast<std::size_t>(width));
  return std::string((width - t.size()) / 2, ' ') + std::string(t);
}

std::string_view TrimRight(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

}  // namespace corvane::sim
