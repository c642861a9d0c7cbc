// The virtual printer's persistent state: its programmable tables, counters, totals and fiscal
// memory. Everything here survives a restart (see state_file.h); the receipt being printed does
// not. Texts are kept as wire bytes (Windows-1252), amounts as whole numbers of the printer's
// smallest unit (lire, or euro cents).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

enum class CurrencyMode { kLire, kEuro };

inline constexpr int kVatSlots = 9;  // slot 0: exempt; 1-8: programmable rates
inline constexpr int kDepartments = 40;
inline constexpr int kOperators = 12;
inline constexpr int kHeaderLines = 9;
inline constexpr int kReceiptWidth = 40;  // characters per printed line
// Lines one receipt holds, of any kind (sales, percentages, descriptions, subtotal
// adjustments); the line past them is refused.
inline constexpr std::size_t kMaxReceiptLines = 200;

// How a table field is written on the wire.
enum class FieldKind {
  kNumber,  // decimal digits of exactly the field's width
  kAmount,  // nine digits, an amount in the printer's smallest unit
  kText,    // printable characters, blank-padded to the width
};

struct FieldLayout {
  const char* name;
  FieldKind kind;
  int width;
};

// A programmable table. Its programming payload is the opcode, the entry number and the fields in
// order; the read reply is the read opcode followed by the same characters.
struct TableLayout {
  const char* name;  // key in the state file
  int prog_opcode;
  int read_opcode;  // 0: the table cannot be read back
  int index_width;  // digits of the entry number
  int first;        // entry numbers accepted
  int last;
  std::vector<FieldLayout> fields;

  int FieldWidth() const;  // the fields' widths added up
};

enum TableId {
  kConfTable,
  kCardTable,
  kFlagTable,
  kOperatorTable,
  kDepartmentTable,
  kVatTable,
  kTicketTable,
  kCurrencyTable,
  kHeaderTextTable,
  kHeaderTypeTable,
  kTableCount,
};

const TableLayout& LayoutOf(TableId id);

// Field positions within the entries of some tables.
enum OperatorField { kOprDesc, kOprCode, kOprPerc };
enum DepartmentField {
  kDepDesc,
  kDepPrice1,
  kDepPrice2,
  kDepPrice3,
  kDepItem,
  kDepVat,
  kDepLimit,
  kDepGroup,
  kDepSuperGroup,
  kDepUnit,
};
enum TicketField { kTicketDesc, kTicketValue };
enum CurrencyField { kCurrencyDesc, kCurrencyRate };

// Entries hold the fields exactly as they travel on the wire.
struct Table {
  TableId id = kConfTable;
  std::vector<std::vector<std::string>> entries;  // [number - first][field]

  bool Has(int number) const;
  const std::string& Field(int number, int field) const;
  std::int64_t Number(int number, int field) const;
  // Whether the entry is in use: its first field, when it is a text, is not blank.
  bool Programmed(int number) const;
  void Set(int number, int field, std::string value);

  friend bool operator==(const Table&, const Table&) = default;
};

// Financial totals, in the order the reports print them.
enum FinField {
  kFinSales,        // item lines sold
  kFinVoids,        // items voided and lines corrected
  kFinReturns,      // goods returned
  kFinSurcharges,   // percentage increases
  kFinDiscounts,    // percentage decreases and amount discounts
  kFinReceipts,     // count of fiscal receipts closed
  kFinTotal,        // net total of the fiscal receipts closed
  kFinVoidedCount,  // count of receipts voided
  kFinVoidedAmount,
  kFinNonFiscal,  // count of non-fiscal documents
  kFinCash,
  kFinCheque,
  kFinCard,
  kFinTicket,
  kFinForeign,  // foreign currency, at its national value
  kFinChange,
  kFinCount,
};
const char* FinFieldName(FinField f);  // state-file key
bool FinFieldIsCount(FinField f);

struct CountAmount {
  std::int64_t count = 0;  // receipts, or a quantity in thousandths for departments
  std::int64_t amount = 0;
  friend bool operator==(const CountAmount&, const CountAmount&) = default;
};

struct Totals {
  std::array<std::int64_t, kFinCount> fin{};
  std::array<std::int64_t, kVatSlots> vat_gross{};  // VAT included
  std::array<std::int64_t, kVatSlots> vat_tax{};
  std::array<CountAmount, 24> hours{};
  std::array<CountAmount, kOperators + 1> operators{};      // [0] unused
  std::array<CountAmount, kDepartments + 1> departments{};  // [0] unused

  void ClearFinancial();
  void ClearHours() { hours = {}; }
  friend bool operator==(const Totals&, const Totals&) = default;
};

// Daily totals are cleared by their Z reports and by the fiscal closure; periodic totals by their
// own Z reports only; the fiscal day feeds the fiscal closure and is cleared by it alone.
enum Period { kDaily, kPeriodic, kFiscalDay, kPeriodCount };

// One fiscal closure as recorded in the fiscal memory.
struct FiscalRecord {
  int z = 0;
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0;
  bool euro = true;
  std::int64_t total = 0;
  std::int64_t tax = 0;
  std::int64_t receipts = 0;
  std::int64_t voided = 0;
  std::int64_t grand_total = 0;
  friend bool operator==(const FiscalRecord&, const FiscalRecord&) = default;
};

struct FiscalState {
  CurrencyMode currency = CurrencyMode::kEuro;
  std::string serial = "970042";  // six digits
  std::int64_t clock_offset = 0;  // seconds added to the host's clock
  bool keyboard_locked = false;
  int receipt_number = 0;    // last fiscal receipt of the fiscal day
  int nonfiscal_number = 0;  // last non-fiscal document of the fiscal day
  int z_counter = 0;         // fiscal closures made
  std::int64_t grand_total = 0;
  std::array<Table, kTableCount> tables;
  std::array<Totals, kPeriodCount> totals;
  std::vector<FiscalRecord> fiscal_memory;
  std::vector<std::string> last_receipt;  // printed lines of the last fiscal receipt, for reprint

  Table& table(TableId id) { return tables[id]; }
  const Table& table(TableId id) const { return tables[id]; }

  friend bool operator==(const FiscalState&, const FiscalState&) = default;
};

// Every table entry blank, every counter and total zero.
FiscalState BlankState();
// A fresh printer: a few departments with VAT rates, operators, cards, a ticket type, a currency
// and header lines, so that it can sell at once.
FiscalState DefaultState(CurrencyMode currency);

// Formats a value as the digits of a field: zero-padded on the left; values that do not fit are
// clamped to the widest value of the field, negative ones to zero.
std::string Digits(std::int64_t value, int width);
// Left-aligned text, blank-padded or cut to the width.
std::string PadText(std::string_view text, int width);

}  // namespace corvane::sim
