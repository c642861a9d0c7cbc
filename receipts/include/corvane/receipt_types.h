// Receipts as documents, run exactly once: the documents, their outcomes and progress, as
// plain types. <corvane/receipt.h> runs them on a corvane::Control.
//
// A receipt document says what goes on one fiscal receipt: item lines (sale, return, void by
// department), line and subtotal adjustments, payments and a few texts. RunReceipt turns it into
// the command sequence the printer expects and runs it on a control, one command at a time.
//
// An outcome that leaves it unknown whether the printer booked a command (a time-out or a
// corrupt reply after the request went out, a serial line that failed mid-command, a run cut off
// and resumed) is never answered by sending the command again blindly: the runner first asks the
// printer (opSubTot gives the running subtotal, or the amount still due once payment started, or
// refuses when no receipt is open) and decides from that answer whether the command was booked.
// Then it goes on, sends the command again, or voids the receipt when it cannot finish it. What
// it cannot decide it reports as such, with what is known, for a person to settle; it never
// guesses. docs/receipts.md gives the algorithm and the protocol facts it relies on.
//
// The printer is asked only while no reply to an earlier request is owed: an answer taken then
// is the answer to that very request. While one is owed the runner first waits for it, and
// reports the run as needing attention when it does not come.
//
// A printer that stops for something an operator clears (paper out, off line, switched off or
// unplugged) does not void the receipt: the run ends waiting for the printer, with the printer's
// text and the remedy, and is resumed (or abandoned) from its progress.
//
// Amounts, in and out, are in the unit the control's commands take: euro (with cents as
// decimals) when EuroSettings is 2, whole lire when it is 1.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <corvane/values.h>

namespace corvane::receipts {

struct Item {
  enum class Kind { kSale, kReturn, kVoid };
  Kind kind = Kind::kSale;
  std::int16_t department = 1;
  std::string description;  // up to 20 characters; empty prints the department's name
  Currency price;           // unit price; 0 takes the department's programmed price
  // Quantity: 1 sends the plain command, another whole number the whole-quantity form, anything
  // else the decimal form (three decimals on the wire).
  double quantity = 1;
  std::string product_code;  // optional, up to 40 characters
  // A percentage on this line right after it (a sale only): above 0 a surcharge, below 0 a
  // discount, 0 none.
  float percent = 0;
  // Description lines printed under the item (opDescAgg), 20 characters each.
  std::vector<std::string> descriptions;
};

struct SubtotalAdjustment {
  enum class Kind { kDiscount, kPercentSurcharge, kPercentDiscount };
  Kind kind = Kind::kDiscount;
  Currency amount;    // kDiscount: the amount taken off the subtotal
  float percent = 0;  // the percentage kinds
};

struct Payment {
  enum class Kind { kCash, kCheque, kCard, kTicket, kCurrency };
  Kind kind = Kind::kCash;
  // kCash, kCheque, kTicket: the amount (cash 0 pays exactly what is due); kCurrency: the amount
  // in the foreign currency. kCard: the amount the till charged to the card. The printer's card
  // payment carries no amount and pays whatever is due, so a card must be the last payment and
  // its amount exactly what is then due; 0 charges the card with whatever is due.
  Currency amount;
  // kCard: the card's number in the printer's card table; kTicket: the ticket type; kCurrency:
  // the currency's number.
  std::int16_t number = 0;
};

struct Receipt {
  std::int16_t operator_number = 1;
  std::string display_text;  // shown on the courtesy display before the first line, if not empty
  std::vector<Item> items;
  std::vector<SubtotalAdjustment> adjustments;  // after the last item
  std::vector<std::string> trailer_lines;       // up to 9, printed at the foot of the receipt
  // In order. Only the last may close the receipt: the ones before it leave something due, a
  // card or cash without an amount (which pay whatever is due) or a foreign currency (whose
  // rate only the printer knows) come last. CheckReceipt(receipt, decimals) holds them to it.
  std::vector<Payment> payments;
  bool open_drawer = false;  // open the cash drawer (opApriCassetto) once the receipt is closed
};

// Where a run stands: enough to resume it after the process was stopped. A host that must
// survive a crash stores it each time the runner reports it, before the step is sent.
struct Progress {
  enum class Phase { kNotStarted, kOpen, kPaying, kClosed, kVoided };
  Phase phase = Phase::kNotStarted;
  std::size_t next_step = 0;  // the step to send next, or the one in flight
  bool in_flight = false;     // the step next_step may have reached the printer
  int sends = 0;              // how many times next_step went out
  std::int64_t subtotal = 0;  // the printer's running subtotal, in its smallest unit
  std::int64_t due = 0;       // the amount still due once paying, in its smallest unit
  // The amount of the last item sold, which a percentage on that line is taken of, and the
  // receipt's total once payment started (what was paid so far is total - due), both in the
  // printer's smallest unit: what a resumed run reports and reconciles with.
  std::int64_t last_sale = 0;
  std::int64_t total = 0;
  // While the run waits for the printer (kWaitingForPrinter): the printer error an operator
  // clears (1 journal paper, 2 receipt paper, 3 off line), or -1 when the printer stopped
  // answering; 0 otherwise. Resuming sends the printer's restart command after paper ran out.
  std::int32_t waiting_on = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};

// One command whose outcome was not known when it ended, and what the printer's answers showed.
struct Reconciliation {
  std::size_t step = 0;
  std::string command;  // e.g. "opReparto"
  std::string cause;    // "time-out", "corrupt reply", "line failure: …", "resumed",
                        // "reply without figures"
  std::string finding;  // "booked", "not booked", "receipt closed", "receipt voided", "unknown"
  std::string action;   // "continued", "sent again", "stopped", ... (receipts/reconciliation.h)
  friend bool operator==(const Reconciliation&, const Reconciliation&) = default;
};

struct ReceiptOutcome {
  enum class Status {
    kPrinted,         // the receipt was printed and closed as the document says
    kRefused,         // nothing was booked: the printer refused the first line, or the document
                      // was refused before anything was sent
    kVoided,          // the receipt was opened and then voided because it could not be finished
    kNeedsAttention,  // the printer's state could not be settled: see message and progress
    // The printer stopped for something an operator clears (paper out, off line, switched off
    // or unplugged): the receipt stays as it is, open when it was. After the remedy,
    // ResumeReceipt goes on from the progress; AbandonReceipt voids the receipt instead.
    kWaitingForPrinter,
  };
  Status status = Status::kRefused;
  std::string message;             // why, for a person, when not kPrinted
  std::int16_t result = 0;         // the result code of the command that decided the outcome
  std::int32_t printer_error = 0;  // the printer's error code when it refused (LastEERR)
  // As the printer reported it; nullopt when no reply with it was read (never 0).
  std::optional<std::int32_t> receipt_number;
  // kPrinted by RecoverReceipt without the closing reply: the number the receipt should have
  // taken, the one after RunOptions::last_receipt_number; nullopt when that was not given. It
  // stands as the receipt's number once the printer's next closing reply bears it out
  // (CheckExpectedNumber).
  std::optional<std::int32_t> expected_receipt_number;
  // kPrinted: the receipt's total as the printer reported it. A receipt left open
  // (kNeedsAttention, kWaitingForPrinter): the last amount known of it, the running subtotal
  // before payment and the total once payment began (never 0 while 7.50 is on it). kVoided: the
  // total the void reported. 0 when nothing is booked.
  Currency total;
  Currency change;               // change given, when the receipt closed
  bool voided_leftover = false;  // a receipt left open by someone else was voided first
  // RunOptions::void_leftover false: a receipt this run did not open was found open and left
  // as it is; nothing was sent.
  bool found_open = false;
  // kNeedsAttention: the printer had no receipt open when the run stopped (the receipt closed, or
  // the printer dropped it; the paper tells which). Abandoning then has nothing to void.
  bool no_receipt_open = false;
  // The serial line failed during the run (a device that vanished or hung up): the host should
  // close the port and open it again before the next command.
  bool line_failed = false;
  // Receipt::open_drawer: whether the printer confirmed opening the drawer after the receipt
  // closed; when it did not (refused, not reachable, or its outcome not known, and then it is
  // not sent again), why, for a person. The drawer does not change the status. Both stay false
  // and empty when the document asks for no drawer or the receipt did not close.
  bool drawer_opened = false;
  std::string drawer_problem;
  std::vector<Reconciliation> reconciliations;
  Progress progress;  // where the run ended (resume from it after kNeedsAttention)
  // kWaitingForPrinter: what the printer said ("CARTA SCONTRINO"; "the printer does not
  // answer" when it is silent) and what the operator does, in Italian and in English. Any other
  // outcome but kPrinted where the printer refused a command (printer_error): its text and the
  // remedy of that error (<corvane/operator_messages.h>).
  std::string printer_text;
  std::string remedy;
  std::string remedy_en;
  // The item lines (sales, returns, voids of a department) known booked on the receipt when the
  // run ended, a voided receipt's included; a line whose outcome is not known is not counted.
  // Every outcome has it; the message of kNeedsAttention and kWaitingForPrinter states it with
  // the subtotal or the total and the amount due ("known: 2 item lines booked, subtotal 7.50").
  std::size_t lines_booked = 0;
  // kNeedsAttention and kWaitingForPrinter: the one thing the operator does next, in Italian
  // and in English ("Controllare lo scontrino stampato: se è aperto premere Riprendi, altrimenti
  // Abbandona"); for kWaitingForPrinter the remedy. kVoided where the printer lost the receipt
  // while it was switched off: ring it up again. Empty for the other outcomes.
  std::string action;
  std::string action_en;
};

// One row of an outcome's name table: the status and its name, as hosts journal and show it.
template <typename Status>
struct StatusName {
  Status status;
  std::string_view name;
};

inline constexpr std::array<StatusName<ReceiptOutcome::Status>, 5> kReceiptStatusNames = {{
    {ReceiptOutcome::Status::kPrinted, "printed"},
    {ReceiptOutcome::Status::kRefused, "refused"},
    {ReceiptOutcome::Status::kVoided, "voided"},
    {ReceiptOutcome::Status::kNeedsAttention, "needs-attention"},
    {ReceiptOutcome::Status::kWaitingForPrinter, "waiting-for-printer"},
}};

// The name of `status` in `table`; empty for a value no row has.
template <typename Status, std::size_t N>
constexpr std::string_view NameIn(const std::array<StatusName<Status>, N>& table, Status status) {
  for (const auto& row : table) {
    if (row.status == status) return row.name;
  }
  return {};
}

// "printed", "refused", "voided", "needs-attention" or "waiting-for-printer".
constexpr std::string_view Name(ReceiptOutcome::Status status) {
  return NameIn(kReceiptStatusNames, status);
}

// Called with the progress before each step is sent and after each step settles. A host that
// must survive a crash stores it durably before returning.
using ProgressSink = std::function<void(const Progress&)>;

struct RunOptions {
  ProgressSink on_progress;
  // Called after every command the run sends (its steps, the reconciling reads, the voids) with
  // a line for a log: the member, the request's payload as it went out, and what came back.
  std::function<void(const std::string&)> on_command;
  int max_sends = 3;       // how often one step may go out before the receipt is voided
  int subtotal_reads = 3;  // how often the reconciling opSubTot is tried before giving up
  // How long to wait, before asking the printer with opSubTot, for replies still owed to earlier
  // requests (an answer taken while one is owed could be that one's); nullopt: the longest
  // time-out of any command.
  std::optional<std::chrono::milliseconds> owed_reply_wait;
  // The host knows that no receipt is open on the printer: it ran every command the printer
  // got since the port was opened, and the last run ended printed, refused or voided. The run
  // then skips its check for a receipt left open by someone else before the first line. A step
  // in flight on resuming is still settled by asking the printer.
  bool printer_known_idle = false;
  // A receipt found open before the first line (left by an earlier run or by another program)
  // is voided first (true), or left as it is (false): the run then stops kNeedsAttention with
  // `found_open` set, nothing sent, for a person to close it at the printer (and resume) or to
  // void it (AbandonReceipt).
  bool void_leftover = true;
  // RecoverReceipt: the fiscal receipt number the printer gave last before this receipt (from a
  // closing payment's reply, a void's or the day's closure), when the host knows it. A receipt
  // settled without its closing reply then expects the number after it.
  std::optional<std::int32_t> last_receipt_number;
};

// What one step of a receipt does, for a till's screen and a log: the steps are numbered as
// Progress::next_step counts them.
struct StepSummary {
  std::string command;              // the member it sends, e.g. "opReparto"
  std::string text;                 // the item's description, "Contanti", ...; may be empty
  std::optional<std::size_t> item;  // the index in Receipt::items of the line it belongs to
  // What it books or pays, as a magnitude in the commands' unit: price x quantity for an item,
  // the discount, the payment's amount. 0 when none or not known before the printer computes it
  // (a percentage, a card, cash of 0). docs/receipts.md lists the texts.
  Currency amount;
};

// The steps RunReceipt sends for a document that CheckReceipt accepts, in order.
std::vector<StepSummary> SummarizeSteps(const Receipt& receipt);

// Checks the document without sending anything: an empty string when it can be run, else what
// is wrong (e.g. "items[2].quantity: must be above 0").
std::string CheckReceipt(const Receipt& receipt);

// What is wrong with a document: the field at fault and why, in English and in Italian.
struct DocumentProblem {
  std::string field;      // "payments[1].amount"
  std::string reason;     // "the card pays exactly what is then due (10.00), not 20.00"
  std::string reason_it;  // "la carta paga esattamente quanto resta da pagare (10,00), non 20,00"
  // "field: reason", as CheckReceipt reports it.
  std::string Text() const { return field + ": " + reason; }
  friend bool operator==(const DocumentProblem&, const DocumentProblem&) = default;
};

// What CheckReceipt(receipt) finds, with the field and the reason in English and Italian apart.
std::optional<DocumentProblem> CheckFields(const Receipt& receipt);

// Checks the document for a currency of `decimals` decimals (2 in euro, 0 in lire) without
// sending anything: what CheckReceipt(receipt) checks, then every amount against the currency's
// decimals (1.005 is no amount in euro) and the width of the field it goes out in, each quantity
// and percentage against its field's decimals (a quantity of 1.0005 is not sent), then the
// payments, so that the paper shows each as it was sent: a card, cash without an amount and a
// foreign currency only as the last payment; and, when the document fixes its total (every item
// with its price), each payment before the last leaving something due, a card's amount exactly what
// is then due, and the payments covering the total. nullopt when it can be run. RunReceipt checks
// this with the control's currency, and holds each payment to the amount the printer reports due
// before it is sent.
std::optional<DocumentProblem> CheckDocument(const Receipt& receipt, int decimals);

// CheckDocument's problem as CheckReceipt reports one: "" or "field: reason".
std::string CheckReceipt(const Receipt& receipt, int decimals);

// The receipt's total as the printer computes it, in its smallest unit (cents with 2 decimals),
// when the document fixes it: nullopt when an item takes its department's programmed price.
std::optional<std::int64_t> DocumentTotal(const Receipt& receipt, int decimals);

// The payments from `from` on against what is due before them (in the printer's smallest unit):
// the first that could not print as sent, or nullopt.
std::optional<DocumentProblem> CheckPaymentsAgainst(const std::vector<Payment>& payments,
                                                    std::size_t from, std::int64_t due,
                                                    int decimals);

// The fiscal receipt number after `number`: the printer counts from 1 to 9999, then from 1 again.
std::int32_t NextReceiptNumber(std::int32_t number);

// What a closing reply read after a receipt settled without its own (RecoverReceipt) says of the
// number that receipt was expected to take.
enum class NumberCheck {
  kConfirmed,  // the receipt took the expected number
  kRefuted,    // the expected number went to a later document: the receipt took none
  kUnknown,    // the reply cannot tell (other documents in between, the numbering restarted)
};

// `expected`: ReceiptOutcome::expected_receipt_number. `reported`: LastNumSF of the first reply
// with a receipt number read on that printer afterwards. A closing payment or a void takes a
// number of its own (`takes_number`): it confirms with the number after the expected one and
// refutes with the expected one itself. The day's closure and the reports that carry the
// counter give the last number taken: they confirm with the expected number and refute with the
// one before it.
NumberCheck CheckExpectedNumber(std::int32_t expected, std::int32_t reported, bool takes_number);

// Whether a receipt of this run may be open on the printer: it was opened and not closed or
// voided, or its first line may have gone out. While it may, nothing else must run on the printer.
bool MayHoldPrinter(const Progress& progress);

}  // namespace corvane::receipts
