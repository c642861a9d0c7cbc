/*
 * Checks that printer errors and the control's own result codes lead to operator messages with an
 * explanation and a remedy, both in Italian and English. The lookups return a pointer that is null
 * for a code without a message, so it is tested before it is read. Printer errors are taken from
 * the macro list of all members, so a code added to that list without a message fails here.
 */
#include <corvane/operator_messages.h>

#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <corvane/values.h>

namespace corvane {
namespace {

void ExpectComplete(const OperatorMessage* m, std::int32_t code) {
  // A failed ASSERT leaves only this helper, so the caller goes on to its next code.
  ASSERT_NE(m, nullptr) << code;
  EXPECT_EQ(m->code, code);
  for (std::string_view text : {m->text, m->remedy, m->text_en, m->remedy_en}) {
    EXPECT_FALSE(text.empty()) << code;
  }
}

TEST(OperatorMessagesTest, EveryPrinterErrorHasBothLanguages) {
// The list macro expands this once per error; the undef afterwards frees the name for the
// different body used further down.
#define CORVANE_CHECK_MEMBER(name, value, text) ExpectComplete(PrinterErrorMessage(value), value);
  CORVANE_ENUM_INT_ERR(CORVANE_CHECK_MEMBER)
#undef CORVANE_CHECK_MEMBER
}

TEST(OperatorMessagesTest, EveryFailureResultCodeHasBothLanguages) {
  for (std::int16_t result :
       {OP_ERR_NOCOLL, OP_ERR_PORTCLOSE, OP_ERR_TIMEOUT, OP_ERR_CHKS, OP_ERR_EUROLOCK}) {
    ExpectComplete(ResultCodeMessage(result), result);
  }
}

TEST(OperatorMessagesTest, CodesWithoutMeaningHaveNoMessage) {
  // The two extremes of the range would expose a lookup that uses the code as an index without
  // checking it.
  for (std::int32_t code : {0, -1, 32, 99, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(PrinterErrorMessage(code), nullptr) << code;
  }
  // Success and the printer's refusal are not failures of the control.
  for (std::int16_t result : {std::int16_t{OP_OK}, std::int16_t{EERR}, std::int16_t{6},
                              std::int16_t{-2}, std::int16_t{INT16_MAX}}) {
    EXPECT_EQ(ResultCodeMessage(result), nullptr) << result;
  }
}

// The operator reads the message where the printer's own text is terse: it says more than the
// printer's words, and the English is not the Italian left untranslated.
TEST(OperatorMessagesTest, MessagesAreThePlainWordsNotThePrinterText){
// The braces give each expansion its own m. Here the ASSERT sits in the test body itself, so the
// first code without a message ends the test.
#define CORVANE_CHECK_MEMBER(name, value, printer_text)          \
  {                                                              \
    const OperatorMessage* m = PrinterErrorMessage(value);       \
    ASSERT_NE(m, nullptr);                                       \
    EXPECT_NE(m->text, std::string_view(printer_text)) << value; \
    EXPECT_NE(m->text, m->text_en) << value;                     \
    EXPECT_NE(m->remedy, m->remedy_en) << value;                 \
  }
    CORVANE_ENUM_INT_ERR(CORVANE_CHECK_MEMBER)
#undef CORVANE_CHECK_MEMBER
}

// One message is pinned word for word, since the other tests only ask that texts exist and differ.
TEST(OperatorMessagesTest, PaperOutSaysWhatToDo) {
  const OperatorMessage* m = PrinterErrorMessage(EERR_CARTA_SCONTRINO);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->text, "Carta dello scontrino esaurita");
  EXPECT_EQ(m->remedy, "Cambiare il rotolo, poi premere Riprendi");
  EXPECT_EQ(m->remedy_en, "Replace the receipt roll, then press Resume");
}

}  // namespace
}  // namespace corvane
