// Reading the fixed-width fields of a request payload. A command handler that meets a field it
// cannot accept refuses the whole command with a printer error code; nothing has been changed at
// that point, because handlers read and check every field before they act.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace corvane::sim {

// Thrown inside the printer model to answer a command with an error reply.
struct Refusal {
  int code;
};

[[noreturn]] inline void Refuse(int code) {
  throw Refusal{code};
}

class FieldReader {
 public:
  // Reads `payload` from `pos` (0-based; the four opcode digits come first).
  explicit FieldReader(std::string_view payload, std::size_t pos = 4)
      : payload_(payload), pos_(pos) {}

  // Exactly `width` decimal digits, else EERR_VALORE_ERRATO.
  std::int64_t Number(int width) {
    std::int64_t v = 0;
    for (char c : Raw(width)) {
      if (c < '0' || c > '9') Refuse(EERR_VALORE_ERRATO);
      v = v * 10 + (c - '0');
    }
    return v;
  }
  // `width` printable characters, else EERR_SCRITTA_INVALIDA.
  std::string_view Text(int width) {
    const std::string_view t = Raw(width);
    for (char c : t) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) Refuse(EERR_SCRITTA_INVALIDA);
    }
    return t;
  }
  std::string_view Raw(int width) {
    if (pos_ + width > payload_.size()) Refuse(EERR_VALORE_ERRATO);
    const std::string_view field = payload_.substr(pos_, static_cast<std::size_t>(width));
    pos_ += width;
    return field;
  }
  std::size_t remaining() const { return payload_.size() - pos_; }

 private:
  std::string_view payload_;
  std::size_t pos_;
};

}  // namespace corvane::sim
