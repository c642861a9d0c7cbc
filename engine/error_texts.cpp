/*
 * Picks the enumeration by the error level, then looks up the member's text.
 */
#include "engine/error_texts.h"

#include "engine/enumerations.h"

namespace corvane {

std::string ErrorText(std::int16_t error_level, std::int32_t error_code) {
  const bool printer_error = error_level == EERR;
  const Enumeration* list =
      FindEnumeration(printer_error ? "enumEPS_INT_ERR" : "enumEPS_OP_RETVALUE");
  // Both names must stay spelled as in kEnumerations, since the list is used without a null test.
  const EnumMember* member = list->Find(printer_error ? error_code : error_level);
  return member != nullptr ? std::string(member->text) : std::string();
}

}  // namespace corvane
