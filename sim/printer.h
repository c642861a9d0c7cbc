// The virtual fiscal printer's model: it takes the payload of a request frame (four-digit opcode
// and fields, wire bytes) and answers with the data part of a reply or a printer error code. It
// keeps the receipt state machine, the programmable tables, the totals behind the X and Z
// reports, the fiscal memory and the clock, and prints on a PaperSink. It knows nothing of frames,
// acknowledgements or serial lines: that is the Session's job (session.h).
//
// Receipt states and the commands each accepts:
//   idle        -> sale/void/return opens a fiscal receipt; non-fiscal open; reports, closure,
//                  programming, clock, Euro activation
//   fiscal      -> item lines, percentages, corrections, extra lines, subtotal, discounts, void,
//                  payments
//   payment     -> further payments, subtotal (amount due), extra lines, void
//   non-fiscal  -> text lines, close
// Reads, the drawer, the display, the keyboard lock and paper commands are accepted in any state.
// A command refused for its state answers SEQUENZA ERRATA (11), CHIUDI SCONTRINO (23) when a
// receipt must be closed first, or CHIUDI PAGAMENTO (24) while a payment is in progress.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/paper.h"
#include "sim/printer_state.h"

namespace corvane::sim {

enum class Phase { kIdle, kFiscal, kPayment, kNonFiscal };

struct Reply {
  int error = 0;     // printer error code (1-99); 0 for a normal reply
  std::string data;  // data part of a normal reply
};

struct PrinterOptions {
  CurrencyMode currency = CurrencyMode::kEuro;  // of a fresh printer
  std::function<std::time_t()> clock;           // the host's clock; default std::time
  PaperSink* paper = nullptr;                   // nullptr: printing goes nowhere
  // The fiscal serial number of a fresh printer, six digits; empty: 970042. A printer restored
  // from its state keeps its own.
  std::string serial;
};

struct ReceiptLine {
  enum class Kind { kSale, kVoid, kReturn, kDeptPercent, kSubtotalAdjust, kText };
  Kind kind = Kind::kText;
  int department = 0;
  std::string code;           // product code (40), echoed by the percentage reply
  std::int64_t quantity = 0;  // thousandths
  std::int64_t price = 0;
  std::array<std::int64_t, kVatSlots> effect{};  // signed amount per VAT slot
  FinField booked_as = kFinSales;
  bool corrected = false;

  std::int64_t Amount() const;
};

struct Payment {
  FinField kind = kFinCash;
  std::int64_t amount = 0;  // national currency
};

struct Receipt {
  int operator_number = 0;
  std::vector<ReceiptLine> lines;
  std::vector<Payment> payments;
  std::map<int, std::string> trailer;  // additional numbered lines, printed at the end
  int text_lines = 0;                  // lines of a non-fiscal receipt

  std::int64_t Total() const;
  std::int64_t Paid() const;
  std::array<std::int64_t, kVatSlots> VatGroups() const;
};

class Printer {
 public:
  explicit Printer(const PrinterOptions& options = {});
  // A printer restored from its state file.
  Printer(PrinterOptions options, FiscalState state);

  // Runs one command; `payload` is the opcode followed by its fields.
  Reply Execute(std::string_view payload);

  const FiscalState& state() const { return state_; }
  Phase phase() const { return phase_; }
  const Receipt& receipt() const { return receipt_; }
  bool paper_out() const { return paper_out_; }
  // Out of paper: printing commands answer CARTA SCONTRINO until the restart command (1149).
  void SetPaperOut(bool out) { paper_out_ = out; }
  // Switched on again after being off: a receipt that was open (fiscal or not) is lost, as a real
  // printer loses it, and printing starts afresh. The fiscal state stays.
  void PowerUp();
  // Whether the persistent state changed since the last call.
  bool TakeChanged();
  const std::string& display() const { return display_; }  // wire bytes
  int drawer_openings() const { return drawer_openings_; }
  // The printer's clock: the host's local time plus the offset set by the clock command.
  std::tm Now() const;

  // A command being handled, and an entry of the command table (printer_internal.h).
  struct Request;
  struct Command;

 private:
  static const std::vector<Command>& Commands();
  int PhaseError(unsigned allowed) const;
  void MarkChanged() { changed_ = true; }

  // Printing.
  void PrintLine(std::string_view wire);
  void EndDocument();
  void PrintHeader();
  void Event(std::string_view wire);  // a device event shown on the paper between brackets
  std::string Money(std::int64_t amount) const { return FormatAmount(amount, state_.currency); }
  int NextDocumentNumber();  // non-fiscal documents: receipts, reprints, reports

  // Device utilities.
  Reply OpenDrawer(Request& r);
  Reply FeedPaper(Request& r);
  Reply ActivateEuro(Request& r);
  Reply SetKeyboardLock(Request& r);
  Reply ShowOnDisplay(Request& r);
  Reply RestartAfterPaperOut(Request& r);
  Reply Reprint(Request& r);

  // The fiscal receipt.
  Reply SellItem(Request& r);
  Reply DepartmentPercent(Request& r);
  Reply SubtotalDiscount(Request& r);
  Reply SubtotalPercent(Request& r);
  Reply Correct(Request& r);
  Reply VoidReceipt(Request& r);
  Reply Subtotal(Request& r);
  Reply ExtraDescription(Request& r);
  Reply ExtraLine(Request& r);
  Reply PayCashOrCheque(Request& r);
  Reply PayForeign(Request& r);
  Reply PayCard(Request& r);
  Reply PayTicket(Request& r);
  void OpenFiscalReceipt(int operator_number);
  void PrintItemLine(const ReceiptLine& line, std::string_view label);
  void AddSubtotalAdjustment(std::int64_t amount, FinField booked_as, std::string_view label);
  // Takes a payment; returns the change (>= 0) when it closes the receipt, or minus the amount
  // still due.
  std::int64_t TakePayment(FinField kind, std::int64_t amount, std::string_view label);
  void CloseFiscalReceipt(std::int64_t change);
  void BookReceipt(const std::tm& now, std::int64_t change);
  void PrintFooter(std::string_view kind, int number);

  // Non-fiscal receipts.
  Reply OpenNonFiscal(Request& r);
  Reply NonFiscalLine(Request& r);
  Reply CloseNonFiscal(Request& r);

  // Tables and clock.
  Reply ProgramTable(Request& r);
  Reply ReadTable(Request& r);
  Reply SetClock(Request& r);
  Reply ReadClock(Request& r);
  Reply ReadSerialNumber(Request& r);

  // Reports and the fiscal closure.
  Reply TotalsReport(Request& r);
  Reply FiscalClosure(Request& r);
  Reply FiscalMemoryReport(Request& r);
  void PrintFinancial(const Totals& t);
  void PrintVat(const std::array<std::int64_t, kVatSlots>& gross,
                const std::array<std::int64_t, kVatSlots>& tax);
  std::int64_t VatRate(int slot) const;  // hundredths of a percent

  PrinterOptions options_;
  FiscalState state_;
  Phase phase_ = Phase::kIdle;
  Receipt receipt_;
  std::vector<std::string> document_;  // wire lines of the document being printed
  bool paper_out_ = false;
  bool changed_ = false;
  std::string display_;
  int drawer_openings_ = 0;
  std::tm closed_at_{};  // when the last fiscal receipt closed
};

}  // namespace corvane::sim
