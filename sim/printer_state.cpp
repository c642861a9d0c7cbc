/*
 * Describes each programmable table once, as a layout of opcodes, entry numbers and field widths,
 * and uses that layout for blank entries, range checks and the step from entry number to vector
 * position. BlankState sizes the tables from the layouts, and DefaultState then programs some
 * entries through Table::Set. Field values stay strings in wire form: Digits and PadText produce
 * them at the right width, and Table::Number parses them when a value is needed.
 */
#include "sim/printer_state.h"

#include <stdexcept>

namespace corvane::sim {
namespace {

const std::array<TableLayout, kTableCount>& Layouts() {
  // Built on first use and kept until the program ends, so references from LayoutOf stay valid.
  // The TableId is the index, so the rows must keep the enum's order; a misplaced row would give a
  // table another one's widths and range.
  static const std::array<TableLayout, kTableCount> layouts = {{
      {"conf", 4015, 4215, 2, 0, 99, {{"value", FieldKind::kNumber, 3}}},
      {"card", 4007, 4207, 2, 1, 10, {{"desc", FieldKind::kText, 20}}},
      {"flag", 4014, 4214, 2, 0, 99, {{"value", FieldKind::kNumber, 1}}},
      {"operator",
       4013,
       4213,
       2,
       1,
       kOperators,
       {{"desc", FieldKind::kText, 20},
        {"code", FieldKind::kNumber, 4},
        {"perc", FieldKind::kNumber, 4}}},
      {"department",
       4002,
       4202,
       2,
       1,
       kDepartments,
       {{"desc", FieldKind::kText, 20},
        {"price1", FieldKind::kAmount, 9},
        {"price2", FieldKind::kAmount, 9},
        {"price3", FieldKind::kAmount, 9},
        {"item", FieldKind::kNumber, 1},
        {"vat", FieldKind::kNumber, 2},
        {"limit", FieldKind::kAmount, 9},
        {"group", FieldKind::kNumber, 2},
        {"supergroup", FieldKind::kNumber, 2},
        {"unit", FieldKind::kText, 2}}},
      {"vat", 4005, 4205, 2, 1, kVatSlots - 1, {{"rate", FieldKind::kNumber, 4}}},
      {"ticket",
       4010,
       4210,
       2,
       1,
       10,
       {{"desc", FieldKind::kText, 20}, {"value", FieldKind::kAmount, 9}}},
      {"currency",
       4006,
       4206,
       2,
       1,
       5,
       {{"desc", FieldKind::kText, 2}, {"rate", FieldKind::kNumber, 15}}},
      {"header", 3016, 0, 2, 1, kHeaderLines, {{"text", FieldKind::kText, 27}}},
      {"header-type", 4016, 4216, 1, 1, kHeaderLines, {{"type", FieldKind::kNumber, 1}}},
  }};
  return layouts;
}

// Indexed by FinField, so the names must keep that enum's order. The array size rejects a surplus
// name, but a missing one would leave a null pointer at the end.
constexpr std::array<const char*, kFinCount> kFinNames = {
    "sales", "voids",        "returns",       "surcharges", "discounts", "receipts",
    "total", "voided-count", "voided-amount", "nonfiscal",  "cash",      "cheque",
    "card",  "ticket",       "foreign",       "change"};

std::vector<std::string> BlankEntry(const TableLayout& layout) {
  std::vector<std::string> entry;
  for (const FieldLayout& f : layout.fields) {
    // Numbers start as zeros so that they are valid digits at full width: a blank department has
    // VAT field "00", which is slot 0.
    entry.push_back(f.kind == FieldKind::kText ? std::string(f.width, ' ')
                                               : std::string(f.width, '0'));
  }
  return entry;
}

}  // namespace

int TableLayout::FieldWidth() const {
  int w = 0;
  for (const FieldLayout& f : fields) w += f.width;
  return w;
}

const TableLayout& LayoutOf(TableId id) {
  return Layouts().at(id);
}

bool Table::Has(int number) const {
  const TableLayout& layout = LayoutOf(id);
  return number >= layout.first && number <= layout.last;
}

const std::string& Table::Field(int number, int field) const {
  if (!Has(number)) throw std::out_of_range("table entry out of range");
  // Entry numbers start at the layout's first, positions at 0: department 1 and conf 0 are both at
  // position 0. A bad field index throws as well.
  return entries.at(number - LayoutOf(id).first).at(field);
}

std::int64_t Table::Number(int number, int field) const {
  std::int64_t v = 0;
  for (char c : Field(number, field)) {
    // Other characters are skipped, so a blank field reads as 0.
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  }
  return v;
}

bool Table::Programmed(int number) const {
  // Answers false where Field would throw, so a number from outside can be tested here first.
  if (!Has(number)) return false;
  const std::string& first = Field(number, 0);
  // A numeric first field has no blank form, as 0 may be a programmed value, so an entry in range
  // counts as in use.
  if (LayoutOf(id).fields[0].kind != FieldKind::kText) return true;
  return first.find_first_not_of(' ') != std::string::npos;
}

void Table::Set(int number, int field, std::string value) {
  if (!Has(number)) throw std::out_of_range("table entry out of range");
  // The width is not checked here: callers pass the value already padded to its field.
  entries.at(number - LayoutOf(id).first).at(field) = std::move(value);
}

const char* FinFieldName(FinField f) {
  return kFinNames.at(f);
}

bool FinFieldIsCount(FinField f) {
  return f == kFinReceipts || f == kFinVoidedCount || f == kFinNonFiscal;
}

void Totals::ClearFinancial() {
  fin = {};
  vat_gross = {};
  vat_tax = {};
}

std::string Digits(std::int64_t value, int width) {
  std::int64_t max = 1;
  // Becomes 10 to the power of width, or INT64_MAX where that would overflow. Width 4 gives 10000,
  // so 12345 comes out as "9999", 7 as "0007" and -3 as "0000".
  for (int i = 0; i < width; ++i) max = max > INT64_MAX / 10 ? INT64_MAX : max * 10;
  if (value < 0) value = 0;
  if (value >= max) value = max - 1;
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

std::string PadText(std::string_view text, int width) {
  std::string s(text.substr(0, static_cast<std::size_t>(width)));
  s.resize(width, ' ');
  return s;
}

FiscalState BlankState() {
  FiscalState st;
  for (int id = 0; id < kTableCount; ++id) {
    const TableLayout& layout = LayoutOf(static_cast<TableId>(id));
    Table& t = st.tables[id];
    t.id = static_cast<TableId>(id);
    // Both ends count: conf 0-99 gets 100 entries, vat 1-8 gets 8.
    t.entries.assign(layout.last - layout.first + 1, BlankEntry(layout));
  }
  return st;
}

FiscalState DefaultState(CurrencyMode currency) {
  FiscalState st = BlankState();
  st.currency = currency;
  const bool euro = currency == CurrencyMode::kEuro;

  Table& vat = st.table(kVatTable);
  const std::array<int, 4> rates = {2200, 1000, 400, 500};
  // Rates are in hundredths of a percent, so 2200 is 22%. Numbering starts at 1 because slot 0,
  // exempt, has no table entry.
  for (int i = 0; i < 4; ++i) vat.Set(i + 1, 0, Digits(rates[i], 4));

  Table& dep = st.table(kDepartmentTable);
  for (int n = 1; n <= 5; ++n) {
    dep.Set(n, kDepDesc, PadText("REPARTO " + std::to_string(n), 20));
    // Departments 1 to 4 use the VAT slot of their own number; department 5 is exempt through slot
    // 0.
    dep.Set(n, kDepVat, Digits(n == 5 ? 0 : n, 2));
  }

  Table& opr = st.table(kOperatorTable);
  for (int n = 1; n <= 4; ++n) opr.Set(n, kOprDesc, PadText("OPERATORE " + std::to_string(n), 20));

  Table& card = st.table(kCardTable);
  card.Set(1, 0, PadText("CARTA DI CREDITO", 20));
  card.Set(2, 0, PadText("BANCOMAT", 20));

  Table& ticket = st.table(kTicketTable);
  ticket.Set(1, kTicketDesc, PadText("TICKET RESTAURANT", 20));
  // Amounts count the smallest unit: 700 is 7.00 euros, 10000 is 10,000 lire.
  ticket.Set(1, kTicketValue, Digits(euro ? 700 : 10000, 9));

  Table& cur = st.table(kCurrencyTable);
  cur.Set(1, kCurrencyDesc, euro ? "US" : "EU");
  // Stored as written, so each literal must fill its field's fifteen digits.
  cur.Set(1, kCurrencyRate, euro ? "000000920000000" : "001936270000000");

  Table& header = st.table(kHeaderTextTable);
  Table& header_type = st.table(kHeaderTypeTable);
  header.Set(1, 0, PadText("CORVANE", 27));
  header_type.Set(1, 0, "2");
  header.Set(2, 0, PadText("STAMPANTE FISCALE VIRTUALE", 27));
  header.Set(3, 0, PadText("VIA DEL PORTO 1 - GENOVA", 27));
  header.Set(4, 0, PadText("P.IVA 01234567897", 27));
  return st;
}

}  // namespace corvane::sim
