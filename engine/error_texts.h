// Italian texts of the control's result codes and of the printer's error codes.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// ErrorLevel -1 is a printer error: the text of ErrorCode 1-31. Any other ErrorLevel is one of
// the control's own result codes: the text of 1-5, and ErrorCode is not looked at. Everything
// else has no text.
std::string ErrorText(std::int16_t error_level, std::int32_t error_code);

}  // namespace corvane
