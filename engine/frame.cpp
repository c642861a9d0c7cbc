#include "engine/frame.h"

#include <algorithm>
#include <cctype>

#include "engine/text.h"

namespace corvane {
namespace {

// Sums are kept wide: a long frame must not overflow before the modulo is taken.
std::int64_t ByteSum(std::string_view bytes) {
  std::int64_t sum = 0;
  for (char c : bytes) sum += static_cast<unsigned char>(c);
  return sum;
}

}  // namespace

std::string TwoDigits(int value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

int FrameChecksum(std::int16_t frame_counter, std::string_view payload) {
  const std::string counter = TwoDigits(frame_counter);
  return static_cast<int>((ByteSum(counter) + 'E' + ByteSum(payload)) % 100);
}

std::string BuildRequestFrame(std::int16_t frame_counter, std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + 7);
  frame += STX;
  frame += TwoDigits(frame_counter);
  frame += 'E';
  frame += payload;
  frame += TwoDigits(FrameChecksum(frame_counter, payload));
  frame += ETX;
  return frame;
}

bool ChecksumIsValid(std::string_view frame) {
  const std::size_t len = frame.size();
  if (len < 3) return false;  // no room for two checksum digits and ETX
  const char hi = frame[len - 3];
  const char lo = frame[len - 2];
  if (!IsDigit(hi) || !IsDigit(lo)) return false;
  const int expected = (hi - '0') * 10 + (lo - '0');
  const std::size_t body = len >= 4 ? len - 4 : 0;
  return ByteSum(frame.substr(1, body)) % 100 == expected;
}

std::string_view ReplyData(std::string_view frame) {
  if (frame.size() <= 7) return {};
  return frame.substr(4, frame.size() - 7);
}

bool IsErrorReply(std::string_view frame) {
  constexpr std::string_view kMark = "EERR";
  return frame.substr(std::min<std::size_t>(4, frame.size())).starts_with(kMark) ||
         frame.substr(std::min<std::size_t>(5, frame.size())).starts_with(kMark);
}

std::string_view ReplyCounter(std::string_view frame) {
  // STX, three header characters, two checksum digits and ETX at the least.
  if (frame.size() < 7) return {};
  return frame.substr(1, 2);
}

ErrorCodeField ReplyErrorCode(std::string_view frame, std::int32_t& code) {
  const std::string_view data = ReplyData(frame);
  const std::size_t mark = data.starts_with("EERR") ? 0 : 1;
  // Where the two digits may stand: after "EERR" and one separator ("EERR nn", " EERR nn"), or
  // right after "EERR" ("EERRnn", "xEERRnn"). Only characters of the data part count.
  const std::size_t at[] = {mark + 5, mark + 4};
  bool any = false;
  for (std::size_t pos : at) {
    if (pos + 2 > data.size()) continue;
    any = true;
    if (IsDigit(data[pos]) && IsDigit(data[pos + 1])) {
      code = (data[pos] - '0') * 10 + (data[pos + 1] - '0');
      return ErrorCodeField::kNumber;
    }
  }
  return any ? ErrorCodeField::kNotANumber : ErrorCodeField::kEmpty;
}

}  // namespace corvane
