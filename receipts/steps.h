// A receipt document as the steps that print it: one printer command each, with what the step
// does to the receipt, which decides how an unknown outcome of it is settled.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receipts/receipt.h"

namespace corvane {
class CorvaneControl;
}

namespace corvane::receipts {

// Every kind of step a receipt is made of; StepName gives its command's member.
enum class StepKind {
  kDisplay,
  kSale,
  kSaleWhole,
  kSaleDecimal,
  kReturn,
  kReturnWhole,
  kReturnDecimal,
  kVoid,
  kVoidWhole,
  kVoidDecimal,
  kLineSurcharge,
  kLineDiscount,
  kDescription,
  kSubtotalDiscount,
  kSubtotalSurcharge,
  kSubtotalPercentDiscount,
  kTrailer,
  kCash,
  kCheque,
  kCard,
  kTicket,
  kForeignCash,
  kDrawer,
};

// What a step does to the receipt.
enum class Effect {
  kDisplay,  // the courtesy display: nothing on the receipt, safe to send again
  kText,     // a description line: printed, changes no amount, cannot be told from the printer
  kTrailer,  // a numbered line for the foot: sending it again replaces it, so it is safe
  kBooking,  // changes the running subtotal
  kPayment,  // lowers the amount due, or closes the receipt
  kDrawer,   // the cash drawer, once the receipt closed: not fiscal, sent once (runner.cpp)
};

// How the subtotal follows from the reply of a booking step.
enum class Update { kAdd, kSubtract, kReplace };

// One row per step kind: the command it sends and how it acts on the receipt.
struct StepTraits {
  StepKind kind;
  std::string_view command;  // the member of the command table
  Effect effect;
  Update update;
  bool sale = false;  // an item sold: its amount is what a line percentage is taken of
};

const StepTraits& TraitsOf(StepKind kind);
// Whether the step books an item line (a sale, return or void of a department, any quantity).
bool IsItemLine(StepKind kind);
// Every row, in StepKind order (for the tests that check them against the command tables).
const std::vector<StepTraits>& AllStepTraits();

struct Step {
  StepKind kind = StepKind::kDisplay;
  std::function<std::int16_t(CorvaneControl&)> send;
  // Booking: the change to the subtotal may be zero (a tiny percentage), so an unchanged
  // subtotal would prove nothing.
  std::function<bool(const Progress&)> may_be_zero;
  // Payment: what it pays in the printer's unit, when that is known in advance (for the change
  // when the closing reply is lost); nullopt when it is not.
  std::optional<std::int64_t> pays;
  // Payment: its index in Receipt::payments, held against the amount due before it is sent.
  std::optional<std::size_t> payment;
  // What the step does, for a till's screen (SummarizeSteps).
  StepSummary summary;

  const StepTraits& traits() const { return TraitsOf(kind); }
  std::string command() const { return std::string(traits().command); }
  Effect effect() const { return traits().effect; }
};

// The steps of a document, in the order the printer expects them; `euro` is the control's
// EuroSettings, which the printer's unit of the amounts follows.
std::vector<Step> BuildSteps(const Receipt& receipt, std::int32_t euro);

// The printer's smallest unit of an amount the commands take: cents in euro, lire in lire.
std::int64_t ToPrinterUnits(Currency amount, std::int32_t euro);
Currency FromPrinterUnits(std::int64_t units, std::int32_t euro);

}  // namespace corvane::receipts
