// The virtual printer's paper: where printed lines go, and how amounts, percentages and
// quantities look on them. Lines are composed in wire bytes (one byte per column) and handed to
// the sink as UTF-8.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "sim/printer_state.h"

namespace corvane::sim {

class PaperSink {
 public:
  virtual ~PaperSink() = default;
  // One printed line, UTF-8, without its line end.
  virtual void Print(std::string_view line) = 0;
  // The document (receipt, report, display message) is complete.
  virtual void EndDocument() = 0;
};

// Keeps everything printed in memory; safe to read from another thread while the printer prints.
class MemoryPaper final : public PaperSink {
 public:
  void Print(std::string_view line) override;
  void EndDocument() override;
  std::string Text() const;
  void Clear();
  // Waits until the paper holds `needle` (true) or the bound passes (false).
  bool WaitFor(std::string_view needle, std::chrono::milliseconds bound) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string text_;
};

// Appends to a stream, flushing after every line and every document.
class StreamPaper final : public PaperSink {
 public:
  explicit StreamPaper(std::FILE* out) : out_(out) {}
  void Print(std::string_view line) override;
  void EndDocument() override;

 private:
  std::FILE* out_;
};

// "1.234,50" in Euro mode (cents), "1.234" in Lire mode; a minus sign in front when negative.
std::string FormatAmount(std::int64_t amount, CurrencyMode mode);
// Hundredths of a percent: 1000 gives "10,00%".
std::string FormatPercent(std::int64_t hundredths);
// Short VAT label for item lines: "22%", "5,50%", "ES" for the exempt slot.
std::string VatLabel(int slot, std::int64_t rate_hundredths);
// Thousandths: 2000 gives "2", 1500 gives "1,500".
std::string FormatQuantity(std::int64_t thousandths);
// `left` and `right` on one line of `width` columns, right aligned; `left` is cut if needed.
std::string TwoColumns(std::string_view left, std::string_view right, int width = kReceiptWidth);
std::string Centered(std::string_view text, int width = kReceiptWidth);
// Text with its trailing blanks removed.
std::string_view TrimRight(std::string_view text);

}  // namespace corvane::sim
