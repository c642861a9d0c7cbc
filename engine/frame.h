// Request and reply frames of the printer's protocol, and their two-digit checksums.
//
// Request: STX, frame counter as two digits, "E", payload, checksum as two digits, ETX.
// Reply:   STX, a three-character header, the data part, checksum as two digits, ETX.
// Frames here are wire bytes (Windows-1252), one byte per character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr char STX = '\x02';
inline constexpr char ETX = '\x03';
inline constexpr char ACK = '\x06';

// Sum of the byte values of the counter's two digits, "E" and the payload, modulo 100.
int FrameChecksum(std::int16_t frame_counter, std::string_view payload);
// STX, counter, "E", payload, checksum, ETX.
std::string BuildRequestFrame(std::int16_t frame_counter, std::string_view payload);

// Whether a complete reply frame carries a correct checksum: the two characters before the
// last one, read as a decimal number, equal the sum of the bytes from the second character up to
// the checksum, modulo 100. A frame too short to hold a checksum, or whose checksum characters
// are not two digits, is not valid.
bool ChecksumIsValid(std::string_view frame);

// The data part: the frame without its first four and last three characters; empty when the
// frame has seven characters or fewer.
std::string_view ReplyData(std::string_view frame);

// A printer error reply: "EERR" stands before the error code, starting at the first or the
// second character of the data part (frame position 5 or 6, 1-based), the code following it
// ("EERR nn", " EERR nn", "xEERRnn"). "EERR" further on is text of the reply,
// such as a description or a product code the printer echoes.
bool IsErrorReply(std::string_view frame);

// The frame counter a reply carries in its header (frame positions 2-3, 1-based); empty when the
// frame is too short to hold a header, data and checksum. A printer that echoes the counter of
// the request there lets a late reply to an earlier request be told from the awaited one.
std::string_view ReplyCounter(std::string_view frame);

enum class ErrorCodeField { kEmpty, kNotANumber, kNumber };
// The error code of an error reply: the two digits that follow "EERR" where it starts (data
// position 1 or 2), after one separator ("EERR nn", " EERR nn") or right after it ("EERRnn",
// "xEERRnn"). Empty when the data part ends before two characters could follow; not a number
// when neither place holds two decimal digits. Only characters of the data part are read, never
// the checksum.
ErrorCodeField ReplyErrorCode(std::string_view frame, std::int32_t& code);

// Two decimal digits with a leading zero; wider values are written whole.
std::string TwoDigits(int value);

}  // namespace corvane
