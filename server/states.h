// The server's states and kinds as types: a job's state, a job's kind and a printer's state, each
// with one table that gives its name (as stored in the journal and shown by the API) and its
// labels for the operator's page in Italian and in English. Text exists only at the edges: the
// JSON and SQL code turns a name into the enum with Parse and back with Name; the page's labels are
// generated from these same tables when the server is built. Beside them, the page's words of a
// document job's outcome status, whose names are the receipt layer's.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <corvane/nonfiscal_types.h>
#include <corvane/receipt_types.h>

namespace corvane::server {

// A job's state. A receipt being abandoned has a state of its own, so that a restart before it
// runs still abandons rather than resumes.
enum class JobState {
  kAccepted,
  kRunning,
  kAbandoning,
  kDone,
  kFailed,
  kNeedsAttention,
  // The printer stopped for something an operator clears (paper out, off line, silent): the
  // receipt keeps its printer until it is resumed or abandoned.
  kWaitingForPrinter,
};

// Whether a job in `state` stopped with its receipt unsettled and may be resumed or abandoned:
// needs-attention or waiting-for-printer.
constexpr bool IsJobStopped(JobState state) {
  return state == JobState::kNeedsAttention || state == JobState::kWaitingForPrinter;
}

// Whether a job in `state` has stopped running: done, failed, needs-attention or
// waiting-for-printer.
constexpr bool IsJobEnded(JobState state) {
  return state == JobState::kDone || state == JobState::kFailed || IsJobStopped(state);
}

// What a job does: a fiscal receipt, one command of the interface, or a non-fiscal document.
enum class JobKind {
  kReceipt,
  kCall,
  kPrebill,
  kKitchenTicket,
  kTestPage,
};

// A non-fiscal document, printed once as the printer's non-fiscal receipt.
constexpr bool IsNonFiscalJob(JobKind kind) {
  return kind == JobKind::kPrebill || kind == JobKind::kKitchenTicket || kind == JobKind::kTestPage;
}

// A job that prints a document step by step, with its progress journaled: a receipt or a
// non-fiscal document. What it may have left open on the printer holds the printer.
constexpr bool IsDocumentJob(JobKind kind) {
  return kind == JobKind::kReceipt || IsNonFiscalJob(kind);
}

// A printer's state as the status shows it, the first that holds in this order: a job runs on it
// (printing), another printer is behind its path, a receipt holds it waiting for the printer or
// for an operator, it does not answer (offline), else idle.
enum class PrinterState {
  kIdle,
  kPrinting,
  kWaitingForPrinter,
  kNeedsAttention,
  kOffline,
  kOtherPrinter,
};

// One row of a name table: the enumerator, its name, and its labels on the operator's page.
template <typename E>
struct StateName {
  E value;
  std::string_view name;
  std::string_view label_it;
  std::string_view label_en;
};

inline constexpr std::array<StateName<JobState>, 7> kJobStateNames = {{
    {JobState::kAccepted, "accepted", "accettato", "accepted"},
    {JobState::kRunning, "running", "in corso", "running"},
    {JobState::kAbandoning, "abandoning", "in abbandono", "being abandoned"},
    {JobState::kDone, "done", "eseguito", "done"},
    {JobState::kFailed, "failed", "non riuscito", "failed"},
    {JobState::kNeedsAttention, "needs-attention", "richiede attenzione", "needs attention"},
    {JobState::kWaitingForPrinter, "waiting-for-printer", "in attesa della stampante",
     "waiting for the printer"},
}};

inline constexpr std::array<StateName<JobKind>, 5> kJobKindNames = {{
    {JobKind::kReceipt, "receipt", "scontrino", "receipt"},
    {JobKind::kCall, "call", "comando", "command"},
    {JobKind::kPrebill, "prebill", "preconto", "pre-bill"},
    {JobKind::kKitchenTicket, "kitchen-ticket", "comanda", "kitchen ticket"},
    {JobKind::kTestPage, "test-page", "pagina di prova", "test page"},
}};

inline constexpr std::array<StateName<PrinterState>, 6> kPrinterStateNames = {{
    {PrinterState::kIdle, "idle", "Libera", "Idle"},
    {PrinterState::kPrinting, "printing", "In stampa", "Printing"},
    {PrinterState::kWaitingForPrinter, "waiting-for-printer", "In attesa della stampante",
     "Waiting for the printer"},
    {PrinterState::kNeedsAttention, "needs-attention", "Richiede attenzione", "Needs attention"},
    {PrinterState::kOffline, "offline", "Non in linea", "Offline"},
    {PrinterState::kOtherPrinter, "other-printer", "Stampante diversa", "Other printer"},
}};

// The words of a document job's outcome status (the "status" of its result) on the operator's
// page. The statuses and their names belong to the receipt layer, whose outcomes they are
// (receipts::Name); the server adds only the page's words, one row per name, shared by the
// receipt's and the non-fiscal document's outcome where both have it.
struct OutcomeLabel {
  std::string_view name;
  std::string_view label_it;
  std::string_view label_en;
};

inline constexpr std::array<OutcomeLabel, 6> kOutcomeStatusLabels = {{
    {receipts::Name(receipts::ReceiptOutcome::Status::kPrinted), "stampato", "printed"},
    {receipts::Name(receipts::ReceiptOutcome::Status::kRefused), "rifiutato", "refused"},
    {receipts::Name(receipts::ReceiptOutcome::Status::kVoided), "annullato", "voided"},
    {receipts::Name(receipts::ReceiptOutcome::Status::kNeedsAttention), "richiede attenzione",
     "needs attention"},
    {receipts::Name(receipts::ReceiptOutcome::Status::kWaitingForPrinter),
     "in attesa della stampante", "waiting for the printer"},
    {receipts::Name(receipts::NonFiscalOutcome::Status::kIncomplete), "incompleto", "incomplete"},
}};

// Whether every status of `table` has its words in kOutcomeStatusLabels.
template <typename Table>
constexpr bool HasOutcomeLabels(const Table& table) {
  for (const auto& status : table) {
    bool found = false;
    for (const auto& label : kOutcomeStatusLabels) found = found || label.name == status.name;
    if (!found) return false;
  }
  return true;
}
static_assert(HasOutcomeLabels(receipts::kReceiptStatusNames) &&
                  HasOutcomeLabels(receipts::kNonFiscalStatusNames),
              "an outcome status without its words on the page");

// The table of each enum, for Name and Parse.
constexpr const auto& NameTable(JobState /*unused*/) {
  return kJobStateNames;
}
constexpr const auto& NameTable(JobKind /*unused*/) {
  return kJobKindNames;
}
constexpr const auto& NameTable(PrinterState /*unused*/) {
  return kPrinterStateNames;
}

template <typename E>
constexpr std::string_view Name(E value) {
  for (const auto& row : NameTable(E{})) {
    if (row.value == value) return row.name;
  }
  return {};
}

// The name as an owned text, for the JSON and SQL edges.
template <typename E>
std::string NameText(E value) {
  return std::string(Name(value));
}

// The enumerator called `name`; nullopt for a name no row has (a hostile or damaged input).
template <typename E>
constexpr std::optional<E> Parse(std::string_view name) {
  for (const auto& row : NameTable(E{})) {
    if (row.name == name) return row.value;
  }
  return std::nullopt;
}

}  // namespace corvane::server
