/*
 * Checks that FindPrinterStop returns an entry for the codes that pause a receipt, with the
 * restart flag and remedy texts that belong to each, and null for other codes.
 */
#include "receipts/printer_stops.h"

#include <cstdint>

#include <gtest/gtest.h>

#include <corvane/operator_messages.h>
#include <corvane/values.h>

namespace corvane::receipts {
namespace {

struct StopCase {
  std::int32_t code;
  // True for the two paper errors, where resuming sends the restart command before anything else.
  bool restart;
  const OperatorMessage* message;  // where the stop's texts come from
};

// Each stop's remedy is the operator message of its code; a silent printer's is the time-out's.
TEST(PrinterStopsTest, RemediesAreTheOperatorMessages) {
  const StopCase cases[] = {
      {EERR_CARTA_SCONTRINO, true, PrinterErrorMessage(EERR_CARTA_SCONTRINO)},
      {EERR_CARTA_GIORNALE, true, PrinterErrorMessage(EERR_CARTA_GIORNALE)},
      {EERR_OFFLINE, false, PrinterErrorMessage(EERR_OFFLINE)},
      {kPrinterSilent, false, ResultCodeMessage(OP_ERR_TIMEOUT)},
  };
  for (const StopCase& c : cases) {
    const PrinterStop* stop = FindPrinterStop(c.code);
    // Both pointers are dereferenced below, so a null ends the whole test here and later cases do
    // not run.
    ASSERT_NE(stop, nullptr) << c.code;
    ASSERT_NE(c.message, nullptr) << c.code;
    EXPECT_EQ(stop->code, c.code);
    EXPECT_EQ(stop->restart, c.restart) << c.code;
    EXPECT_EQ(stop->remedy, c.message->remedy) << c.code;
    EXPECT_EQ(stop->remedy_en, c.message->remedy_en) << c.code;
  }
}

TEST(PrinterStopsTest, OtherErrorsAreNotStops) {
  // Zero must find nothing too: a run that is not waiting holds 0 in waiting_on.
  const std::int32_t others[] = {0, EERR_SEQUENZA_ERRATA, EERR_ERR_04, EERR_PC_NON_COLLEGATO, 32};
  for (std::int32_t code : others) {
    EXPECT_EQ(FindPrinterStop(code), nullptr) << code;
  }
}

}  // namespace
}  // namespace corvane::receipts
