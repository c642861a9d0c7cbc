/*
 * Turns the enumerations of a reconciliation into the fixed words an outcome carries, and the
 * attention a run needs into an Italian and English instruction for the operator. Each lookup uses
 * the enumerator's value as an index into a constant table, so nothing here keeps state or depends
 * on call order. The record builder joins the cause, finding and action texts with the step index
 * and command.
 */
#include "receipts/reconciliation.h"

#include <array>

#include <corvane/operator_messages.h>
#include <corvane/values.h>

namespace corvane::receipts {
namespace {

// Entries stand in the order of Cause, because the enumerator's value is the index: inserting or
// reordering on one side alone would pair causes with the wrong words.
constexpr std::array<std::string_view, 6> kCauses = {"time-out",        "corrupt reply",
                                                     "line failure",    "resumed",
                                                     "printer stopped", "reply without figures"};
// Same order as Finding: kReceiptLost has the value 6 and picks the seventh entry, "receipt lost".
constexpr std::array<std::string_view, 8> kFindings = {
    "booked",         "not booked", "not needed",   "receipt closed",
    "receipt voided", "not voided", "receipt lost", "unknown"};
constexpr std::array<std::string_view, 5> kActions = {"continued", "sent again",
                                                      "continued without sending it again",
                                                      "stopped", "waiting for the printer"};

// The actions of a run that needs attention. A printer that cannot be reached takes the
// time-out's remedy from the operator messages.
constexpr std::array<ActionText, 7> kAttention = {{
    {"Controllare lo scontrino stampato: se è aperto premere Riprendi, altrimenti Abbandona",
     "Check the printed receipt: if it is still open press Resume, otherwise Abandon"},
    {{}, {}},
    {"Controllare lo scontrino stampato: se è chiuso è valido, altrimenti ripetere la vendita",
     "Check the printed receipt: if it closed it stands, otherwise ring the sale up again"},
    {"Leggere numero e resto sullo scontrino stampato: l'esito non è stato registrato",
     "Read the receipt number and the change on the printed receipt: the outcome was not "
     "recorded"},
    {"Controllare la stampante, poi premere Abbandona per annullare lo scontrino",
     "See to the printer, then press Abandon to void the receipt"},
    {"Sulla stampante è aperto uno scontrino non di questo lavoro: chiuderlo alla stampante e "
     "premere Riprendi, oppure premere Abbandona per annullarlo",
     "A receipt not of this job is open on the printer: close it at the printer and press "
     "Resume, or press Abandon to void it"},
    {"La stampante spenta ha perso lo scontrino aperto, che non vale: battere di nuovo lo "
     "scontrino",
     "The printer lost the open receipt when it was switched off, and it does not stand: ring "
     "the receipt up again"},
}};

}  // namespace

// kReachPrinter has the value 1, where kAttention holds an empty pair, so it must be answered
// before the table is read or the operator would get a blank instruction.
ActionText AttentionAction(Attention attention) {
  if (attention == Attention::kReachPrinter) {
    const OperatorMessage& m = *ResultCodeMessage(OP_ERR_TIMEOUT);
    return {m.remedy, m.remedy_en};
  }
  return kAttention.at(static_cast<std::size_t>(attention));
}

std::string_view CauseName(Cause cause) {
  // at() throws std::out_of_range for a value past the table instead of reading beyond it.
  return kCauses.at(static_cast<std::size_t>(cause));
}

std::string_view FindingName(Finding finding) {
  return kFindings.at(static_cast<std::size_t>(finding));
}

std::string_view ActionName(Action action) {
  return kActions.at(static_cast<std::size_t>(action));
}

// A line failure with detail "port lost" gives "line failure: port lost"; a time-out with no
// detail gives just "time-out".
std::string Why::Text() const {
  std::string text(CauseName(cause));
  if (!detail.empty()) text += ": " + detail;
  return text;
}

// The runner calls this before it advances next_step, so the index names the step in doubt, not
// the one after.
Reconciliation MakeReconciliation(std::size_t step, std::string_view command, const Why& why,
                                  Finding finding, Action action) {
  return {step, std::string(command), why.Text(), std::string(FindingName(finding)),
          std::string(ActionName(action))};
}

}  // namespace corvane::receipts
