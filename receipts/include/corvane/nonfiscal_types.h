// Non-fiscal documents, run exactly once: a pre-bill (preconto), a kitchen ticket (comanda) or
// any other text, printed as the printer's non-fiscal receipt (opened, one text line at a time,
// closed). They book nothing and never count in the day's fiscal figures.
//
// A pre-bill is made from the same items and subtotal adjustments as the receipt that will
// follow it, with the amounts the printer will compute, so that its total is what the receipt
// charges. A kitchen ticket carries quantities, descriptions and notes, no prices.
//
// A run reports its progress before each command goes out, as a receipt's does. A command whose
// outcome is not known (a time-out, a corrupt reply, a line that failed) is never sent again:
// the run stops needing attention, with what is known, and the document is not printed a second
// time on its own. Resuming a run that had begun only reports; abandoning it closes whatever
// non-fiscal document is open on the printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <corvane/receipt_types.h>

namespace corvane::receipts {

struct TextLine {
  std::string text;       // up to the printer's line width (40 characters), no control characters
  std::int16_t font = 0;  // the printer's font number for the line (one digit)
  friend bool operator==(const TextLine&, const TextLine&) = default;
};

// What goes on the paper, line by line.
struct NonFiscalDocument {
  std::int16_t operator_number = 1;
  std::vector<TextLine> lines;
};

// A pre-bill: the table's items and adjustments as the receipt will have them (a price on every
// item: a department's programmed price is the printer's and not known before the receipt).
struct Prebill {
  std::int16_t operator_number = 1;
  std::string table;  // "12": printed as "Tavolo 12"; empty prints no table line
  int covers = 0;     // printed as "Coperti 4"; 0 prints no covers line
  std::vector<Item> items;
  std::vector<SubtotalAdjustment> adjustments;
};

// One line of a kitchen ticket: "2 x PIZZA MARGHERITA", with its note under it.
struct KitchenLine {
  double quantity = 1;
  std::string description;
  std::string note;  // "senza cipolla"; empty prints none
};

struct KitchenTicket {
  std::int16_t operator_number = 1;
  std::string table;
  int covers = 0;
  std::vector<std::string> notes;  // for the whole order, printed under the heading
  std::vector<KitchenLine> lines;
};

// The characters one text line of a non-fiscal document holds (the line field's width).
std::size_t NonFiscalLineWidth();
// The most covers a ticket or pre-bill prints.
inline constexpr int kMostCovers = 999;

// Checks without sending anything; nullopt when the document can be run. Texts are counted in
// characters (UTF-8 in, Windows-1252 on the wire); a control character or a character the
// printer cannot print is refused, as is a longer text: nothing is ever cut.
std::optional<DocumentProblem> CheckNonFiscal(const NonFiscalDocument& document);
// Checks the items and adjustments as the receipt would be checked with a currency of
// `decimals` decimals, each item with its price, and every line of the result within the width.
std::optional<DocumentProblem> CheckPrebill(const Prebill& prebill, int decimals);
std::optional<DocumentProblem> CheckKitchenTicket(const KitchenTicket& ticket);

// The lines of a pre-bill, a kitchen ticket, a test page. The first two throw
// std::invalid_argument with the problem's text for a document their check refuses.
NonFiscalDocument PrebillDocument(const Prebill& prebill, int decimals);
NonFiscalDocument KitchenTicketDocument(const KitchenTicket& ticket);
NonFiscalDocument TestPageDocument();

// The total a pre-bill prints, in the currency's smallest unit: the receipt's total
// (DocumentTotal of the same items and adjustments).
std::int64_t PrebillTotal(const Prebill& prebill, int decimals);

struct NonFiscalOutcome {
  enum class Status {
    kPrinted,         // opened, every line printed, closed
    kRefused,         // nothing printed: the document was refused, or the printer refused to
                      // open it (a fiscal receipt open, paper out, ...)
    kIncomplete,      // cut short by a refusal and closed: the paper holds `lines_printed` lines
    kNeedsAttention,  // what the printer did is not known, or the document may still be open on
                      // it: nothing is sent again on its own; AbandonNonFiscal closes it
  };
  Status status = Status::kRefused;
  std::string message;             // why, for a person, when not kPrinted
  std::int16_t result = 0;         // the result code of the command that decided the outcome
  std::int32_t printer_error = 0;  // the printer's error code when it refused (LastEERR)
  std::size_t lines = 0;           // the document's text lines
  std::size_t lines_printed = 0;   // the text lines the printer confirmed
  bool line_failed = false;        // the serial line failed during the run
  // kNeedsAttention: the one thing the operator does next, in Italian and in English.
  std::string action;
  std::string action_en;
  // Steps are numbered 0 (open), 1..lines (the text lines), lines + 1 (close); phase kOpen once
  // the printer confirmed the opening, kClosed once it confirmed the closing.
  Progress progress;
};

inline constexpr std::array<StatusName<NonFiscalOutcome::Status>, 4> kNonFiscalStatusNames = {{
    {NonFiscalOutcome::Status::kPrinted, "printed"},
    {NonFiscalOutcome::Status::kRefused, "refused"},
    {NonFiscalOutcome::Status::kIncomplete, "incomplete"},
    {NonFiscalOutcome::Status::kNeedsAttention, "needs-attention"},
}};

// "printed", "refused", "incomplete" or "needs-attention".
constexpr std::string_view Name(NonFiscalOutcome::Status status) {
  return NameIn(kNonFiscalStatusNames, status);
}

}  // namespace corvane::receipts
