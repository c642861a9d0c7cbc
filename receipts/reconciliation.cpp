#include "receipts/reconciliation.h"

#include <array>

namespace corvane::receipts {
namespace {

constexpr std::array<std::string_view, 5> kCauses = {"time-out", "corrupt reply", "line failure",
                                                     "resumed", "printer stopped"};
constexpr std::array<std::string_view, 7> kFindings = {
    "booked",         "not booked", "not needed", "receipt closed",
    "receipt voided", "not voided", "unknown"};
constexpr std::array<std::string_view, 5> kActions = {"continued", "sent again",
                                                      "continued without sending it again",
                                                      "stopped", "waiting for the printer"};

}  // namespace

std::string_view CauseName(Cause cause) {
  return kCauses.at(static_cast<std::size_t>(cause));
}

std::string_view FindingName(Finding finding) {
  return kFindings.at(static_cast<std::size_t>(finding));
}

std::string_view ActionName(Action action) {
  return kActions.at(static_cast<std::size_t>(action));
}

std::string Why::Text() const {
  std::string text(CauseName(cause));
  if (!detail.empty()) text += ": " + detail;
  return text;
}

Reconciliation MakeReconciliation(std::size_t step, std::string_view command, const Why& why,
                                  Finding finding, Action action) {
  return {step, std::string(command), why.Text(), std::string(FindingName(finding)),
          std::string(ActionName(action))};
}

}  // namespace corvane::receipts
